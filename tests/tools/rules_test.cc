#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "codepage/block.h"
#include "frame/io_check.h"
#include "platform/system.h"
#include "frame/tool_frame.h"
#include "tests/support/fake_system.h"
#include "tests/support/bytes.h"
#include "tests/support/texts.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace vesk {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::kMark;

// "Жук" in windows-1251 and in UTF-8.
const std::string kBeetle1251 = Bytes({0xC6, 0xF3, 0xEA});
const std::string kBeetleUtf8 = Bytes({0xD0, 0x96, 0xD1, 0x83, 0xD0, 0xBA});

// Later lines of a windows-1251 file and their UTF-8 form.
struct LaterLine {
  std::string ansi;
  std::string utf8;
};
const LaterLine kLaterLines[] = {
    {"<a>" + kBeetle1251 + "</a>", "<a>" + kBeetleUtf8 + "</a>"},
    {"", ""},
    {Bytes({0x41, 0x00, 0x98, 0xB9}), Bytes({0x41, 0x00, 0xC2, 0x98, 0xE2, 0x84, 0x96})},
    {kMark, Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97})},
    // Only the first line is rewritten.
    {"<b encoding=\"windows-1251\"/>", "<b encoding=\"windows-1251\"/>"},
};

// A tarvik run: the first line gives `out`, and every later line comes out
// converted or, when the first line did not declare windows-1251, as read.
void ExpectTarvikRun(const std::string& first, const std::string& out, bool converting) {
  tarvik::Rules rules(HostSystem());
  std::string line = first;
  rules.FirstLine(line);
  EXPECT_EQ(Hex(line), Hex(out)) << "first line " << first;
  for (const LaterLine& later : kLaterLines) {
    line = later.ansi;
    rules.Line(line);
    EXPECT_EQ(Hex(line), Hex(converting ? later.utf8 : later.ansi)) << "after " << first;
  }
}

TEST(TarvikRules, DeclarationFoundConvertsTheFile) {
  struct Case {
    std::string first;
    std::string out;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
       kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      // The whole document on one line: only the first occurrence is replaced.
      {"<?xml encoding=\"windows-1251\"?><a>" + kBeetle1251 + "</a><b encoding=\"windows-1251\"/>",
       kMark + "<?xml encoding=\"UTF-8\"?><a>" + kBeetleUtf8 + "</a><b encoding=\"windows-1251\"/>"},
      {"encoding=\"windows-1251\"", kMark + "encoding=\"UTF-8\""},
      // A mark in front of the declaration is windows-1251 text like any other.
      {kMark + "<?xml encoding=\"windows-1251\"?>",
       kMark + Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97}) + "<?xml encoding=\"UTF-8\"?>"},
      {Bytes({0x98, 0x00}) + "encoding=\"windows-1251\"" + kMark,
       kMark + Bytes({0xC2, 0x98, 0x00}) + "encoding=\"UTF-8\"" +
           Bytes({0xD0, 0xBF, 0xC2, 0xBB, 0xD1, 0x97})},
  };
  for (const Case& c : cases) ExpectTarvikRun(c.first, c.out, true);
}

TEST(TarvikRules, DeclarationNotFoundCopiesTheFile) {
  struct Case {
    std::string first;
    std::string out;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding='windows-1251'?>",
       kMark + "<?xml version=\"1.0\" encoding='windows-1251'?>"},
      {"<?xml encoding=\"WINDOWS-1251\"?>", kMark + "<?xml encoding=\"WINDOWS-1251\"?>"},
      {"<?xml encoding=\"Windows-1251\"?>", kMark + "<?xml encoding=\"Windows-1251\"?>"},
      {"<?xml encoding = \"windows-1251\"?>", kMark + "<?xml encoding = \"windows-1251\"?>"},
      {"<?xml encoding=\"windows-1251?>", kMark + "<?xml encoding=\"windows-1251?>"},
      // The declaration stands on the second line, which no one searches.
      {"<?xml version=\"1.0\"?>", kMark + "<?xml version=\"1.0\"?>"},
      {"", kMark},
      {"<a>" + kBeetle1251, kMark + "<a>" + kBeetle1251},
      // Already UTF-8 with its mark: unchanged.
      {kMark + "<?xml encoding=\"UTF-8\"?>", kMark + "<?xml encoding=\"UTF-8\"?>"},
      {kMark, kMark},
      // A mark further in, or a cut one in front, is no mark in front.
      {"<a>" + kMark, kMark + "<a>" + kMark},
      {Bytes({0xEF, 0xBB}) + "<a>", kMark + Bytes({0xEF, 0xBB}) + "<a>"},
      {Bytes({0xEF, 0xBB}), kMark + Bytes({0xEF, 0xBB})},
  };
  for (const Case& c : cases) ExpectTarvikRun(c.first, c.out, false);
}

TEST(TarvikRules, EachRunDecidesAfresh) {
  tarvik::Rules rules(HostSystem());
  std::string line = "encoding=\"windows-1251\"";
  rules.FirstLine(line);
  line = "<?xml version=\"1.0\"?>";
  rules.FirstLine(line);
  line = kBeetle1251;
  rules.Line(line);
  EXPECT_EQ(Hex(line), Hex(kBeetle1251));
}

TEST(SenvolRules, FirstLine) {
  struct Case {
    std::string first;
    std::string out;
  };
  const Case cases[] = {
      {kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"},
      {"<?xml encoding=\"UTF-8\"?><a>" + kBeetleUtf8 + "</a><b encoding=\"UTF-8\"/>",
       "<?xml encoding=\"windows-1251\"?><a>" + kBeetle1251 + "</a><b encoding=\"UTF-8\"/>"},
      // Converted, not rewritten.
      {"<?xml encoding=\"utf-8\"?>" + kBeetleUtf8, "<?xml encoding=\"utf-8\"?>" + kBeetle1251},
      {"<?xml encoding='UTF-8'?>", "<?xml encoding='UTF-8'?>"},
      {"", ""},
      {kMark, ""},
      // Only the mark at the very start is dropped; another goes through the conversion.
      {kMark + kMark + "<a/>", "?<a/>"},
      {"<a/>" + kMark, "<a/>?"},
      // Shorter than the mark: never a mark, and a cut form for the decoder.
      {Bytes({0xEF, 0xBB}), "?"},
      {Bytes({0xEF}), "?"},
      {Bytes({0xEF, 0xBB, 0x3C}), "?<"},
      // Conversion comes first: an overlong quote becomes part of the declaration.
      {std::string("encoding=") + Bytes({0xC0, 0xA2}) + "UTF-8\"", "encoding=\"windows-1251\""},
      // A malformed stretch costs one '?' and leaves the declaration to be found.
      {"<?xml encoding=\"UTF-8\"?>" + Bytes({0xC3}) + "x" + Bytes({0xF0, 0x9F, 0x98, 0x80}),
       "<?xml encoding=\"windows-1251\"?>?x?"},
      {Bytes({0x80}) + "encoding=\"UTF-8\"", "?encoding=\"windows-1251\""},
  };
  for (const Case& c : cases) {
    senvol::Rules rules(HostSystem());
    std::string line = c.first;
    rules.FirstLine(line);
    EXPECT_EQ(Hex(line), Hex(c.out)) << "first line " << Hex(c.first);
  }
}

TEST(SenvolRules, LaterLinesAreConvertedOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"<a>" + kBeetleUtf8 + "</a>", "<a>" + kBeetle1251 + "</a>"},
      {"", ""},
      {kMark + "<a/>", "?<a/>"},
      {"<b encoding=\"UTF-8\"/>", "<b encoding=\"UTF-8\"/>"},
      {Bytes({0x61, 0xC3, 0x62}), "a?b"},
      {Bytes({0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62}), "a?b"},
      {Bytes({0x41, 0x00, 0xC2, 0x98}), Bytes({0x41, 0x00, 0x98})},
  };
  senvol::Rules rules(HostSystem());
  std::string line = kMark + "<?xml encoding=\"UTF-8\"?>";
  rules.FirstLine(line);
  for (const Case& c : cases) {
    line = c.in;
    rules.Line(line);
    EXPECT_EQ(Hex(line), Hex(c.out)) << "line " << Hex(c.in);
  }
}

// ---- lines taken whole from the read buffer -----------------------------

// A tool's rules with every further line gathered into the current line and
// converted there, as before lines were taken whole.
class Gathered final : public LineRules {
 public:
  explicit Gathered(LineRules& rules) : rules_(rules) {}
  void FirstLine(std::string& line) override { rules_.FirstLine(line); }
  void Line(std::string& line) override { rules_.Line(line); }

 private:
  LineRules& rules_;
};

// The tool's rules, counting the lines they took whole.
class Counted final : public LineRules {
 public:
  explicit Counted(LineRules& rules) : rules_(rules) {}
  void FirstLine(std::string& line) override { rules_.FirstLine(line); }
  void Line(std::string& line) override { rules_.Line(line); }
  bool LineInto(const unsigned char* bytes, std::size_t size, LineFile& output) override {
    const bool taken = rules_.LineInto(bytes, size, output);
    whole += taken;
    return taken;
  }
  int whole = 0;

 private:
  LineRules& rules_;
};

// What a run left: the output, the box, and every call with its count.
struct Outcome {
  std::string output;
  std::vector<std::string> boxes;
  std::vector<std::string> calls;
  std::size_t counted = 0;
};

struct WholeCase {
  const char* label;
  bool senvol;
  std::string input;
  FileType type;
  std::uint32_t read_limit;
};

Outcome RunOnce(const WholeCase& c, bool gathered, std::size_t fail_at, int* whole) {
  testing::FakeSystem system;
  system.AddFile("in.xml", c.input);
  system.AddFile("out.xml", "", c.type);
  system.LimitReads(c.read_limit);
  system.SetArguments({"in.xml", "out.xml"});
  if (fail_at > 0) system.FailCall(fail_at, kErrorDiskFull);
  SetPendingIo(0);
  tarvik::Rules tarvik(system);
  senvol::Rules senvol(system);
  LineRules& tool = c.senvol ? static_cast<LineRules&>(senvol) : tarvik;
  Gathered gathering(tool);
  Counted counting(tool);
  LineRules& rules = gathered ? static_cast<LineRules&>(gathering) : counting;
  RunTool(system, "usage", rules, 0, nullptr);
  if (whole) *whole = counting.whole;
  Outcome run{system.Content("out.xml"), system.Boxes(), {}, system.CountedCalls()};
  for (const testing::FakeSystem::Call& call : system.Calls()) {
    run.calls.push_back(call.what + " " + call.name + " " + std::to_string(call.count) +
                        (call.failed ? " failed" : ""));
  }
  return run;
}

void ExpectSame(const Outcome& whole, const Outcome& gathered, const std::string& where) {
  EXPECT_EQ(Hex(whole.output), Hex(gathered.output)) << where;
  EXPECT_EQ(whole.boxes, gathered.boxes) << where;
  EXPECT_EQ(whole.calls, gathered.calls) << where;
}

// Lines of lengths from 0 to past two loads and past 1,024 bytes, of the given bytes, with each
// kind of line end; lone CRs, zero bytes and a last line without LF.
std::string MixedLines(const std::string& first, const std::vector<std::string>& pieces) {
  std::string text = first + "\r\n";
  const char* const ends[] = {"\r\n", "\n", "\r\r\n"};
  for (std::size_t i = 0; i < 60; ++i) {
    std::string line;
    // Past the longest line converted straight into the write buffer too.
    const std::size_t length = i % 2 ? i % 40 : i == 20 ? 1024 : i == 30 ? 1500 : i * 37 % 290;
    for (std::size_t k = 0; line.size() < length; ++k) {
      if (k == 3 && i % 11 == 5) line += '\r';
      if (k == 2 && i % 13 == 6) line += '\0';
      line += pieces[(k + i) % pieces.size()];
    }
    text += line;
    text += ends[i % 3];
  }
  return text + pieces[0] + "end";
}

// A line converted straight into the write buffer, taken whole from the
// read buffer or gathered, makes the same calls, the same output and the
// same reports as the same line converted in the current line: lines that
// span a load, the first line the rules rewrite, devices that flush each
// line, characters the code page lacks (which senvol leaves to the system),
// and a failure at every call.
TEST(WholeLines, SameCallsAndBytesAsGathered) {
  const std::string declared = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  const std::string ansi = MixedLines(declared, {kBeetle1251, "<a>", Bytes({0x98, 0xB9, 0xFF}), " "});
  const std::string utf8 =
      MixedLines(kMark + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                 {kBeetleUtf8, "<a>", "\xE2\x80\x94\xE2\x84\x96", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xD0"});
  const WholeCase cases[] = {
      {"tarvik", false, ansi, FileType::kDisk, UINT32_MAX},
      {"tarvik, short loads", false, ansi, FileType::kDisk, 50},
      {"tarvik, device", false, ansi, FileType::kChar, UINT32_MAX},
      {"tarvik, not declared: copied", false, "<?xml?>" + ansi, FileType::kDisk, UINT32_MAX},
      {"senvol", true, utf8, FileType::kDisk, UINT32_MAX},
      {"senvol, short loads", true, utf8, FileType::kDisk, 50},
      {"senvol, device", true, utf8, FileType::kChar, UINT32_MAX},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto run = [&](bool gathered, std::size_t fail_at, int* whole) {
      return RunOnce(c, gathered, fail_at, whole);
    };
    int whole = 0;
    const Outcome taken = run(false, 0, &whole);
    const Outcome gathered = run(true, 0, nullptr);
    ExpectSame(taken, gathered, "no failure");
    EXPECT_TRUE(taken.boxes.empty());
    EXPECT_GT(whole, 5);  // the path was taken at all
    for (std::size_t n = 1; n <= gathered.counted; ++n) {
      ExpectSame(run(false, n, nullptr), run(true, n, nullptr), "failing call " + std::to_string(n));
    }
  }
  SetPendingIo(0);
}

// The longest line each rule writes straight out gets its room from the
// output: a line of that many bytes whose form is the longest (three bytes a
// byte to UTF-8; two-byte forms back, each ending one a step) is taken
// whole, and one byte more is not; either way the output is the gathered one.
TEST(WholeLines, LongestStraightLineGetsItsRoom) {
  const std::string declared = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
  auto copies = [](const std::string& piece, std::size_t size) {
    std::string line;
    while (line.size() < size) line += piece;
    return line.substr(0, size);
  };
  struct Case {
    const char* label;
    bool senvol;
    bool declared;
    std::string line;
    int whole;
  };
  const Case cases[] = {
      {"tarvik, dashes", false, true, std::string(kShortLine, '\x97'), 1},
      {"tarvik, one byte more", false, true, std::string(kShortLine + 1, '\x97'), 0},
      {"tarvik, not declared: copied", false, false, std::string(kShortLine, 'x'), 1},
      {"senvol, letters", true, true, copies("\xD0\x96", kShortLine), 1},
      {"senvol, one byte more", true, true, copies("\xD0\x96", kShortLine) + "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string first = c.declared ? declared : "<?xml?>\r\n";
    const WholeCase run{c.label, c.senvol, first + c.line + "\r\n", FileType::kDisk, UINT32_MAX};
    int whole = -1;
    const Outcome taken = RunOnce(run, false, 0, &whole);
    EXPECT_EQ(whole, c.whole);
    ExpectSame(taken, RunOnce(run, true, 0, nullptr), "longest line");
  }
  SetPendingIo(0);
}

}  // namespace
}  // namespace vesk
