// The built programs run as a user runs them: real files in a fresh
// directory, standard output and standard error captured apart, the exit
// status and every file left behind compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/texts.h"

namespace vesk::e2e {
namespace {

namespace fs = std::filesystem;

using testing::kCannotRead;
using testing::kCannotWrite;
using testing::kMark;
using testing::kNotFound;

std::string Usage(const Program* tool) { return testing::Usage(tool->name); }

constexpr fs::perms kReadWrite = kReadOnly | fs::perms::owner_write | fs::perms::group_write |
                                 fs::perms::others_write;

class E2e : public FreshDirectory {
 protected:
  E2e() : FreshDirectory("vesk-e2e") {}

  std::string Read(const std::string& name) const { return Slurp(Path(name)); }
  void Write(const std::string& name, const std::string& bytes) const { Spill(Path(name), bytes); }
  bool Exists(const std::string& name) const {
    return fs::exists(fs::symlink_status(Path(name)));
  }

  Outcome Run(const Program* tool, const std::vector<std::string>& args) const {
    return FreshDirectory::Run(*tool, args);
  }
  Outcome RunUnprivileged(const Program* tool, const std::vector<std::string>& args) const {
    return FreshDirectory::RunUnprivileged(*tool, args);
  }
};

// "<имя>АБВ</имя>" in windows-1251 under the declaration, and its UTF-8 form.
const std::string kSample =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
    "<\xE8\xEC\xFF>\xC0\xC1\xC2</\xE8\xEC\xFF>\r\n";
const std::string kSampleUtf8 = kMark +
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<имя>АБВ</имя>\r\n";

// ---------------------------------------------------------------------------
// Whole files against the files they must become.

struct FileCase {
  const char* name;
  const Program* tool;
  const char* folder;
  const char* input;
  const char* expected;
};

class ConvertsFile : public E2e, public ::testing::WithParamInterface<FileCase> {};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

TEST_P(ConvertsFile, ToTheExpectedBytes) {
  const FileCase& c = GetParam();
  const std::string source = Slurp(fs::path(c.folder) / c.input);
  const std::string expected = Slurp(fs::path(c.folder) / c.expected);
  ASSERT_FALSE(source.empty());
  Write("in.xml", source);

  ExpectSuccess(Run(c.tool, {"in.xml", "out.xml"}));
  EXPECT_TRUE(SameBytes(Read("out.xml"), expected));
  EXPECT_TRUE(SameBytes(Read("in.xml"), source));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConvertsFile,
    ::testing::Values(
        // Declaration, every Cyrillic letter, the three-byte characters, 0x98
        // and every other byte but the line ends and the end-of-file mark.
        FileCase{"TarvikDeclared", &kTarvik, FIXTURES_DIR, "declared-1251.xml",
                 "declared-utf8.xml"},
        FileCase{"SenvolDeclared", &kSenvol, FIXTURES_DIR, "declared-utf8.xml",
                 "declared-1251.xml"},
        // Single-quoted declaration: copied, lone CR dropped, LF made CR LF.
        FileCase{"TarvikUndeclared", &kTarvik, FIXTURES_DIR, "undeclared-1251.xml",
                 "undeclared-copied.xml"},
        FileCase{"TarvikExample", &kTarvik, EXAMPLES_DIR, "declaration-1251.xml",
                 "declaration-utf8.xml"},
        FileCase{"SenvolExample", &kSenvol, EXAMPLES_DIR, "declaration-utf8.xml",
                 "declaration-1251.xml"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(E2e, TarvikPassesMarkedUtf8ButForLineBreaks) {
  const std::string source = Slurp(fs::path(FIXTURES_DIR) / "marked-utf8.xml");
  ASSERT_EQ(source.compare(0, 3, kMark), 0);
  ASSERT_EQ(source.find('\r'), std::string::npos);
  std::string expected;
  for (char c : source) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  Write("in.xml", source);

  ExpectSuccess(Run(&kTarvik, {"in.xml", "out.xml"}));
  EXPECT_TRUE(SameBytes(Read("out.xml"), expected));
}

// ---------------------------------------------------------------------------
// Small inputs whose every byte matters.

struct BytesCase {
  const char* name;
  const Program* tool;
  std::string input;
  std::string expected;
};

class ConvertsBytes : public E2e, public ::testing::WithParamInterface<BytesCase> {};

std::string Repeat(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

TEST_P(ConvertsBytes, ToTheExpectedBytes) {
  const BytesCase& c = GetParam();
  Write("in.xml", c.input);

  ExpectSuccess(Run(c.tool, {"in.xml", "out.xml"}));
  EXPECT_TRUE(SameBytes(Read("out.xml"), c.expected));
  EXPECT_TRUE(SameBytes(Read("in.xml"), c.input));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConvertsBytes,
    ::testing::Values(
        // The frame always writes a second line after the first.
        BytesCase{"TarvikEmpty", &kTarvik, "", kMark + "\r\n\r\n"},
        BytesCase{"SenvolEmpty", &kSenvol, "", "\r\n\r\n"},
        BytesCase{"TarvikOneLine", &kTarvik, "<a/>", kMark + "<a/>\r\n\r\n"},
        BytesCase{"SenvolOneLineWithBreak", &kSenvol, "<a/>\n", "<a/>\r\n\r\n"},
        // 0x1A ends the input wherever it stands, also inside a line.
        BytesCase{"TarvikEndOfFileMark", &kTarvik,
                  kSample + "ab\x1A" "cd\r\nef\r\n",
                  kSampleUtf8 + "ab\r\n"},
        BytesCase{"SenvolEndOfFileMark", &kSenvol,
                  "l1\n\x1A\r\nl3\n", "l1\r\n\r\n"},
        // A character beyond U+FFFF is one '?', and its line survives.
        BytesCase{"SenvolFourByteCharacter", &kSenvol,
                  "<x>\r\na\xF0\x9F\x98\x80" "b\r\n\xD0\x96\r\n", "<x>\r\na?b\r\n\xC6\r\n"},
        // Lines far longer than the conversion's blocks: every pair, also
        // one of encoded surrogates split by a block's edge, is one '?'.
        // (A string first: g++ 12 with sanitizers at -O3 warns falsely of
        // overlap on a literal in front of a temporary.)
        BytesCase{"SenvolLongLineOfFourByteCharacters", &kSenvol,
                  std::string("a") + Repeat("\xF0\x9F\x98\x80", 40'000) + "b\n",
                  std::string("a") + std::string(40'000, '?') + "b\r\n\r\n"},
        BytesCase{"SenvolLongLineOfEncodedPairs", &kSenvol,
                  std::string("a") + Repeat("\xED\xA0\xBD\xED\xB8\x80", 40'000) + "b\n",
                  std::string("a") + std::string(40'000, '?') + "b\r\n\r\n"},
        // A form cut short is one '?'; the rest of the line stays.
        BytesCase{"SenvolCutShortForm", &kSenvol,
                  "<x>\na\xC3" "b\n\xE2\x84\x96\n", "<x>\r\na?b\r\n\xB9\r\n"},
        // A mark in front of the declaration is windows-1251 text like any other.
        BytesCase{"TarvikMarkBeforeDeclaration", &kTarvik,
                  kMark + "<?xml encoding=\"windows-1251\"?>\n",
                  kMark + "\xD0\xBF\xC2\xBB\xD1\x97<?xml encoding=\"UTF-8\"?>\r\n\r\n"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The command line.

struct UsageCase {
  const char* name;
  const Program* tool;
  std::vector<std::string> args;
};

class RefusesUsage : public E2e, public ::testing::WithParamInterface<UsageCase> {};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

TEST_P(RefusesUsage, WithoutTouchingAnyFile) {
  const UsageCase& c = GetParam();
  Write("a.xml", kSample);
  Write("c.xml", "keep");

  ExpectFailure(Run(c.tool, c.args), Usage(c.tool));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.xml", "c.xml"}));
  EXPECT_TRUE(SameBytes(Read("a.xml"), kSample));
  EXPECT_EQ(Read("c.xml"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusesUsage,
    ::testing::Values(UsageCase{"TarvikNone", &kTarvik, {}},
                      UsageCase{"TarvikOne", &kTarvik, {"a.xml"}},
                      UsageCase{"TarvikThree", &kTarvik, {"a.xml", "b.xml", "c.xml"}},
                      UsageCase{"TarvikEmptyThenOne", &kTarvik, {"", "a.xml"}},
                      UsageCase{"SenvolNone", &kSenvol, {}},
                      UsageCase{"SenvolOne", &kSenvol, {"a.xml"}},
                      UsageCase{"SenvolThree", &kSenvol, {"a.xml", "b.xml", "c.xml"}},
                      UsageCase{"SenvolOneThenEmpty", &kSenvol, {"a.xml", ""}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(E2e, EmptyArgumentsAreDisregarded) {
  Write("a.xml", kSample);
  ExpectSuccess(Run(&kTarvik, {"a.xml", "", "b.xml"}));
  EXPECT_TRUE(SameBytes(Read("b.xml"), kSampleUtf8));

  ExpectSuccess(Run(&kSenvol, {"", "b.xml", "", "c.xml", ""}));
  EXPECT_TRUE(SameBytes(Read("c.xml"), kSample));
}

// Names reach the file system and the messages exactly as given: blanks,
// UTF-8 Cyrillic and bytes that are no UTF-8 at all.
TEST_F(E2e, NamesAreKeptByteForByte) {
  const std::vector<std::string> names = {"мой файл.xml", "with  two blanks.xml",
                                          "\xC0\xFF\x98 raw.xml"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ExpectFailure(Run(&kTarvik, {name, "out.xml"}), kNotFound + name + "\n");

    Write("in.xml", kSample);
    const std::string missing_folder = "нет папки " + name + "/" + name;
    ExpectFailure(Run(&kTarvik, {"in.xml", missing_folder}),
                  kCannotWrite + missing_folder + "\n");

    ExpectSuccess(Run(&kTarvik, {"in.xml", name}));
    EXPECT_TRUE(SameBytes(Read(name), kSampleUtf8));
    const std::string back = name + " back";
    ExpectSuccess(Run(&kSenvol, {name, back}));
    EXPECT_TRUE(SameBytes(Read(back), kSample));
    fs::remove(Path("in.xml"));
  }
}

// ---------------------------------------------------------------------------
// Failures: the message, status 1, and files as they were.

class E2eBothTools : public E2e, public ::testing::WithParamInterface<const Program*> {};

INSTANTIATE_TEST_SUITE_P(Tools, E2eBothTools, ::testing::Values(&kTarvik, &kSenvol),
                         [](const ::testing::TestParamInfo<const Program*>& info) {
                           return std::string(info.param->name);
                         });

TEST_P(E2eBothTools, MissingInputLeavesOutputAlone) {
  Write("out.xml", "keep me\r\n");
  ExpectFailure(Run(GetParam(), {"нет.xml", "out.xml"}), kNotFound + "нет.xml\n");
  EXPECT_EQ(Read("out.xml"), "keep me\r\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.xml"});
}

TEST_P(E2eBothTools, DirectoryIsNoInput) {
  fs::create_directory(Path("папка"));
  ExpectFailure(Run(GetParam(), {"папка", "out.xml"}), kNotFound + "папка\n");
  ExpectFailure(Run(GetParam(), {"папка/", "out.xml"}), kNotFound + "папка/\n");
  EXPECT_FALSE(Exists("out.xml"));
}

TEST_P(E2eBothTools, SameFileUnderAnyNameKeepsItsContent) {
  Write("in.xml", kSample);
  fs::create_symlink("in.xml", Path("link.xml"));
  fs::create_hard_link(Path("in.xml"), Path("hard.xml"));
  fs::create_directory(Path("sub"));
  for (const char* output : {"in.xml", "./in.xml", "sub/../in.xml", "link.xml", "hard.xml"}) {
    SCOPED_TRACE(output);
    ExpectFailure(Run(GetParam(), {"in.xml", output}), kCannotWrite + output + "\n");
    EXPECT_TRUE(SameBytes(Read("in.xml"), kSample));
  }
  // The link as the input and the real name as the output meet the same file.
  ExpectFailure(Run(GetParam(), {"link.xml", "in.xml"}), kCannotWrite + "in.xml\n");
  EXPECT_TRUE(SameBytes(Read("in.xml"), kSample));
}

TEST_P(E2eBothTools, OutputInMissingFolder) {
  Write("in.xml", kSample);
  ExpectFailure(Run(GetParam(), {"in.xml", "nowhere/out.xml"}),
                kCannotWrite + "nowhere/out.xml\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"in.xml"});
}

// File modes, seen by a user they apply to.
TEST_P(E2eBothTools, UnreadableInputLeavesOutputAlone) {
  Write("in.xml", kSample);
  Write("out.xml", "keep me\r\n");
  fs::permissions(Path("in.xml"), fs::perms::owner_write);
  fs::permissions(Path("out.xml"), kReadWrite);

  ExpectFailure(RunUnprivileged(GetParam(), {"in.xml", "out.xml"}), kCannotRead + "in.xml\n");
  EXPECT_EQ(Read("out.xml"), "keep me\r\n");
  fs::permissions(Path("in.xml"), kReadOnly);
  EXPECT_TRUE(SameBytes(Read("in.xml"), kSample));
}

TEST_P(E2eBothTools, ReadOnlyOutputFileIsKept) {
  Write("in.xml", kSample);
  Write("out.xml", "keep me\r\n");
  fs::permissions(Path("in.xml"), kReadOnly);
  fs::permissions(Path("out.xml"), kReadOnly);

  ExpectFailure(RunUnprivileged(GetParam(), {"in.xml", "out.xml"}), kCannotWrite + "out.xml\n");
  EXPECT_EQ(Read("out.xml"), "keep me\r\n");
  EXPECT_TRUE(SameBytes(Read("in.xml"), kSample));
}

// The unprivileged runs above prove nothing unless the same run succeeds
// when the modes allow it.
TEST_F(E2e, UnprivilegedRunSucceedsWhereModesAllow) {
  Write("in.xml", kSample);
  fs::permissions(Path("in.xml"), kReadOnly);
  ExpectSuccess(RunUnprivileged(&kTarvik, {"in.xml", "out.xml"}));
  EXPECT_TRUE(SameBytes(Read("out.xml"), kSampleUtf8));
}

// ---------------------------------------------------------------------------
// A few megabytes there and back, with lines far longer than the buffer.

TEST_F(E2e, LargeFileRoundTripsByteForByte) {
  std::mt19937 random(20240611);
  std::string source = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
  while (source.size() < 4'000'000) {
    // Mostly short lines, some far beyond the 128-byte buffer, a few beyond
    // the 64 Ki blocks the conversions work in.
    std::uint32_t roll = random() % 400;
    std::size_t length = roll == 0 ? 70'000 + random() % 130'000
                         : roll % 40 == 0 ? 1000 + random() % 30'000
                                         : random() % 200;
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char byte = static_cast<unsigned char>(random() & 0xFF);
      if (byte == 0x0A || byte == 0x0D || byte == 0x1A) byte = 0x98;
      source += static_cast<char>(byte);
    }
    source += "\r\n";
  }
  Write("big.xml", source);

  ExpectSuccess(Run(&kTarvik, {"big.xml", "big-utf8.xml"}));
  const std::string utf8 = Read("big-utf8.xml");
  const std::string first_line = kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  EXPECT_EQ(utf8.compare(0, first_line.size(), first_line), 0);
  EXPECT_GT(utf8.size(), source.size() + source.size() / 3);

  ExpectSuccess(Run(&kSenvol, {"big-utf8.xml", "back.xml"}));
  EXPECT_TRUE(SameBytes(Read("back.xml"), source));
}

// One line of 64 MiB is read, moved and rewritten in room on the kernel's
// large pages: some 4,000 page faults a run, where on 4 KiB pages it meets
// some 56,000.
TEST_F(E2e, LongLineIsHeldOnLargePages) {
  if (!Emulator().empty()) {
    GTEST_SKIP() << "the emulator (" << Emulator() << ") would count its own page faults";
  }
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kSanitized = true;
#elif defined(__has_feature)
  constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
  constexpr bool kSanitized = false;
#endif
  // Built as this test is, the programs carry the sanitizer too.
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer's shadow memory has page faults of its own";
  std::ifstream policy("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(policy, modes);
  if (modes.find("[always]") == std::string::npos && modes.find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "the kernel gives no large pages on request here: '" << modes << "'";
  }
  std::string line = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  while (line.size() < (64u << 20)) line += "\xD1\xF2\xF0\xEE\xEA\xE0 \xB9 abc \x97 ";
  Write("in.xml", line);
  Outcome forward = Run(&kTarvik, {"in.xml", "utf8.xml"});
  ExpectSuccess(forward);
  Outcome back = Run(&kSenvol, {"utf8.xml", "back.xml"});
  ExpectSuccess(back);
  EXPECT_TRUE(SameBytes(Read("back.xml"), line + "\r\n\r\n"));
  EXPECT_LT(forward.minor_faults, 20'000);
  EXPECT_LT(back.minor_faults, 20'000);
}

}  // namespace
}  // namespace vesk::e2e
