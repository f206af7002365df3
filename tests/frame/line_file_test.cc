#include "frame/line_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/io_check.h"
#include "tests/support/fake_system.h"

namespace vesk {

// What the tools never ask of a line file.
struct LineFileProbe {
  // Reads the members directly, so the probe has to change along with name_ and mode_.
  static const std::string& Name(const LineFile& file) { return file.name_; }
  static bool IsOpen(const LineFile& file) { return file.mode_ != LineFile::Mode::kClosed; }
};

namespace {

using testing::FakeSystem;

// The fake, with the full arguments of every CreateFile kept.
class RecordingSystem : public FakeSystem {
 public:
  struct Open {
    std::string name;
    std::uint32_t access, share, disposition, attributes;
  };
  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t attributes) override {
    // Recorded before the call is passed on, so an opening that fails is kept as well.
    opens.push_back({name, access, share, disposition, attributes});
    return FakeSystem::CreateFile(name, access, share, disposition, attributes);
  }
  std::vector<Open> opens;
};

// Keeps only the byte count asked for in each call, in call order, so a test can compare a whole
// sequence of reads or writes at once.
std::vector<std::uint32_t> Counts(const std::vector<FakeSystem::Call>& calls) {
  std::vector<std::uint32_t> counts;
  for (const FakeSystem::Call& call : calls) counts.push_back(call.count);
  return counts;
}

// `content` as "in" on a system of its own whose loads hand over at most
// `limit` bytes, open for reading.
struct FreshInput {
  // The limit has to be set before the first load. A failed opening is not reported here; it would
  // show in the pending code and in the lines read.
  FreshInput(const std::string& content, std::uint32_t limit) {
    system.AddFile("in", content);
    system.LimitReads(limit);
    input.Bind("in");
    input.OpenRead();
  }

  // Every line until the end-of-input test answers true; with `whole`, each
  // line that lies whole in the buffer taken as a view of it, as the frame
  // takes them.
  std::vector<std::string> ReadAll(bool whole = false) {
    std::vector<std::string> lines;
    std::string line;
    // The guard turns an end test that stays false into a wrong list of lines instead of a hang.
    for (int guard = 0; guard < 10000 && !input.AtEnd(); ++guard) {
      const unsigned char* bytes = nullptr;
      std::size_t size = 0;
      if (whole && input.ReadWhole(&bytes, &size)) {
        // The view points into the file's buffer, so its bytes are copied before another call can
        // load over them.
        line.assign(reinterpret_cast<const char*>(bytes), size);
        ++views;
      } else {
        // A line that ReadWhole declines must still be there in full for ReadLine, so a refusal
        // may not consume anything.
        input.ReadLine(line);
      }
      lines.push_back(line);
    }
    return lines;
  }

  int views = 0;  // lines ReadAll took as views

  // Declared before the file, which is constructed from it: members are built in this order and
  // destroyed in reverse, so the system outlives the file.
  RecordingSystem system;
  LineFile input{system};
};

class LineFileTest : public ::testing::Test {
 protected:
  // The pending code outlives a test, so it is cleared on both sides: a code left by one test must
  // not decide the next.
  void SetUp() override { SetPendingIo(0); }
  void TearDown() override { SetPendingIo(0); }

  // Opens `content` for reading as "in".
  void OpenInput(const std::string& content) {
    system.AddFile("in", content);
    file.Bind("in");
    file.OpenRead();
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // a file that may not be open.
    ASSERT_EQ(PendingIo(), 0);
    ASSERT_TRUE(LineFileProbe::IsOpen(file));
  }

  void OpenOutput(FileType type = FileType::kDisk) {
    system.AddFile("out", "", type);
    file.Bind("out");
    file.OpenWrite();
    ASSERT_EQ(PendingIo(), 0);
    ASSERT_TRUE(LineFileProbe::IsOpen(file));
  }

  std::string Read() {
    // Starts empty for each call, so what comes back was put there by this read alone.
    std::string line;
    file.ReadLine(line);
    return line;
  }

  // Every line until the end-of-input test answers true.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 100000 && !file.AtEnd(); ++guard) lines.push_back(Read());
    return lines;
  }

  // Counts calls made, including loads that failed or returned no bytes.
  std::size_t Reads() const { return system.CallsOf("ReadFile").size(); }
  std::vector<std::uint32_t> WriteCounts() const { return Counts(system.CallsOf("WriteFile")); }

  RecordingSystem system;
  LineFile file{system};
};

// ---- reading -------------------------------------------------------------

struct ReadCase {
  std::string label;
  std::string content;
  std::vector<std::string> lines;
};

TEST_F(LineFileTest, ReadsLines) {
  const std::string long_line(300, 'x');
  const ReadCase cases[] = {
      {"LF and CR LF", "abc\r\ndef\nghi", {"abc", "def", "ghi"}},
      {"last line with LF", "abc\n", {"abc"}},
      {"last line without LF", "abc", {"abc"}},
      {"empty input", "", {}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"lone CR joins", "a\rb\n", {"ab"}},
      {"CR CR LF", "a\r\r\nb", {"a", "b"}},
      {"CR at the very end dropped", "ab\r", {"ab"}},
      {"CR at the start dropped", "\rab\n\rcd", {"ab", "cd"}},
      {"300-byte line", long_line + "\nz", {long_line, "z"}},
      {"zero bytes kept", std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0')}},
      {"high bytes and the mark bytes kept", "\xEF\xBB\xBF\xC0\xFF\x98\n", {"\xEF\xBB\xBF\xC0\xFF\x98"}},
      {"0x1A inside a line", "ab\x1A" "cd\r\nef", {"ab"}},
      {"0x1A at a line start", "ab\n\x1A" "cd\nef", {"ab"}},
      {"0x1A first", "\x1A" "abc", {}},
      {"0x1A after a CR", "ab\r\x1A\n", {"ab"}},
  };
  std::vector<ReadCase> all(std::begin(cases), std::end(cases));
  // A load ends in a line's CR, lone or followed by LF, where the line lies
  // in the loads or moves to the front for the next.
  for (std::size_t at : {127u, 255u, 383u, 511u, 639u, 767u}) {
    for (std::size_t length : {50u, 127u, 200u}) {
      std::string filler;
      std::vector<std::string> lines;
      while (filler.size() + length < at) {
        lines.emplace_back(std::min<std::size_t>(99, at - length - filler.size() - 1), 'f');
        filler += lines.back() + "\n";
      }
      const std::string line(at - filler.size(), 'c');
      const std::string label = "CR at " + std::to_string(at) + " ending a line of " +
                                std::to_string(line.size());
      lines.push_back(line + "y");
      all.push_back({label + ", lone", filler + line + "\ry\n", lines});
      lines.back() = line;
      lines.push_back("y");
      all.push_back({label + ", LF behind", filler + line + "\r\ny\n", lines});
    }
  }
  for (const ReadCase& c : all) {
    for (std::uint32_t limit : {128u, 1u, 5u}) for (bool whole : {false, true}) {
      SCOPED_TRACE(c.label + ", reads of at most " + std::to_string(limit) +
                   (whole ? ", whole lines as views" : ""));
      FreshInput fresh(c.content, limit);
      LineFile& input = fresh.input;
      EXPECT_EQ(fresh.ReadAll(whole), c.lines);
      std::string line;
      // Reads after the end give empty lines and still no failure.
      for (int i = 0; i < 3; ++i) {
        line = "stale";
        input.ReadLine(line);
        EXPECT_EQ(line, "");
        EXPECT_TRUE(input.AtEnd());
      }
      EXPECT_EQ(PendingIo(), 0);
      for (const FakeSystem::Call& call : fresh.system.CallsOf("ReadFile")) EXPECT_EQ(call.count, 128u);
      input.Close();
    }
  }
}

// The mark at offset k lies in load k / limit + 1, and that must also be the number of loads. With
// k = 127 and a limit of 128 it is the last byte of the first load, with k = 128 the first byte of
// the second; with k = 300 and a limit of 7 it is in load 43.
TEST_F(LineFileTest, EndMarkAnywhereInAndAcrossLoads) {
  // The mark at offset k of the input, either starting a line or after "ab"
  // inside one; the lines in front are 9 bytes plus LF.
  for (std::size_t k : {0u, 1u, 2u, 10u, 126u, 127u, 128u, 129u, 130u, 255u, 256u, 257u, 300u}) {
    for (bool line_start : {true, false}) {
      // The variant inside a line needs two bytes in front of the mark for "ab".
      if (!line_start && k < 2) continue;
      for (std::uint32_t limit : {128u, 7u}) for (bool whole : {false, true}) {
        SCOPED_TRACE("mark at " + std::to_string(k) + (line_start ? " starting a line" : " inside a line") +
                     ", reads of at most " + std::to_string(limit) + (whole ? ", views" : ""));
        std::string content;
        std::vector<std::string> expected;
        const std::size_t prefix = line_start ? k : k - 2;
        while (content.size() < prefix) {
          // The last line is cut so that its LF lands on the prefix's last byte. For a prefix of
          // 126, twelve lines take 120 bytes and the next gets min(9, 126 - 120 - 1) = 5 bytes
          // plus LF. The subtraction cannot wrap, because the loop runs only while content is
          // shorter than the prefix.
          std::string line(std::min<std::size_t>(9, prefix - content.size() - 1),
                           static_cast<char>('a' + expected.size() % 26));
          content += line + "\n";
          expected.push_back(line);
        }
        if (!line_start) {
          content += "ab";
          expected.push_back("ab");
        }
        ASSERT_EQ(content.size(), k);
        content += "\x1A" "cd\r\nef\n";
        content += std::string(300, 'z');  // whatever follows is never read

        FreshInput fresh(content, limit);
        LineFile& input = fresh.input;
        EXPECT_EQ(fresh.ReadAll(whole), expected);
        std::string line;
        input.ReadLine(line);
        EXPECT_EQ(line, "");
        EXPECT_TRUE(input.AtEnd());
        // Nothing past the load holding the mark is asked for.
        EXPECT_EQ(fresh.system.CallsOf("ReadFile").size(), k / limit + 1);
        EXPECT_EQ(PendingIo(), 0);
        input.Close();
      }
    }
  }
}

TEST_F(LineFileTest, EachStopByteAtEveryPlaceOfTheBuffer) {
  // The search takes sixteen bytes at a time, in two words, and the buffer's
  // last sixteen from wherever the line starts: an LF, CR or 0x1A at each
  // place behind a line start at each place of a block must be found there.
  struct Stop {
    char byte;
    const char* label;
  };
  for (Stop stop : {Stop{'\n', "LF"}, Stop{'\r', "CR"}, Stop{'\x1A', "0x1A"}}) {
    for (std::size_t start = 0; start < 18; ++start) {
      // Going up to 139 takes the stop byte past the 128-byte buffer, so for the later places the
      // line begins in the first load and ends in the second.
      for (std::size_t at = start; at < 140; ++at) for (bool whole : {false, true}) {
        SCOPED_TRACE(std::string(stop.label) + " at " + std::to_string(at) +
                     ", line from " + std::to_string(start) + (whole ? ", views" : ""));
        // A line of `start - 1` bytes and its LF in front, where there is room.
        const std::string before = start == 0 ? "" : std::string(start - 1, 'p');
        const std::string head = start == 0 ? "" : before + "\n";
        const std::string text(at - start, 'x');
        FreshInput fresh(head + text + stop.byte + "yz\n", 128);
        std::vector<std::string> lines;
        if (start != 0) lines.push_back(before);
        if (stop.byte == '\n') {
          lines.insert(lines.end(), {text, "yz"});
        } else if (stop.byte == '\r') {
          // A CR is dropped without ending the line, so the text on both sides of it becomes one
          // line.
          lines.push_back(text + "yz");
        } else if (!text.empty()) {
          // The mark ends the input. With nothing between the line start and the mark there is no
          // line to return, so an empty text adds none.
          lines.push_back(text);
        }
        ASSERT_EQ(fresh.ReadAll(whole), lines);
        // The line in front lies whole in the first load.
        if (whole && start != 0) {
          // Only a lower bound, because whether the following lines also lie whole in a load
          // depends on where the stop byte falls.
          EXPECT_GE(fresh.views, 1);
        }
      }
    }
  }
}

TEST_F(LineFileTest, LinesAcrossEveryLoadLieWholeWithTheLoadsOfGathering) {
  // Lines of these lengths in turn, CR LF or LF, over many loads: a line that
  // runs past the loaded bytes takes the next load behind it, however many
  // loads came before, with each load at the very line where gathering
  // makes it.
  struct Case {
    const char* label;
    std::vector<std::size_t> lengths;
    std::uint32_t limit;
    bool all_views;  // every line no longer than a load lies whole
  };
  const Case cases[] = {
      {"74-byte lines", {74}, 128, true},
      {"a CR ending the first load", {63}, 128, true},
      {"a CR ending the second load", {84}, 128, true},
      {"lines of 1 to 126 bytes", {1, 126, 40, 0, 99, 13, 126, 64, 63, 65}, 128, true},
      {"lines of a whole load with their break", {126, 127, 126, 1, 127}, 128, true},
      {"lines of up to two loads", {129, 254, 200, 130, 1, 254}, 128, false},
      {"lines longer than a load", {129, 74, 300, 5, 200, 127}, 128, false},
      {"short reads", {74, 30, 126, 3}, 100, false},
      {"reads of 7", {3, 74, 1, 130, 20}, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string content;
    std::vector<std::string> lines;
    for (std::size_t i = 0; content.size() < 2000; ++i) {
      std::string line;
      for (std::size_t k = 0; k < c.lengths[i % c.lengths.size()]; ++k) {
        line += static_cast<char>('a' + (i + k) % 26);
      }
      lines.push_back(line);
      content += line + (i % 3 == 0 ? "\n" : "\r\n");
    }
    // The loads made by the line of each index, gathered and as views.
    std::vector<std::vector<std::size_t>> loads;
    for (bool whole : {false, true}) {
      FreshInput fresh(content, c.limit);
      std::vector<std::string> read;
      std::vector<std::size_t> after;
      std::string line;
      while (!fresh.input.AtEnd() && read.size() <= lines.size()) {
        const unsigned char* bytes = nullptr;
        std::size_t size = 0;
        if (whole && fresh.input.ReadWhole(&bytes, &size)) {
          line.assign(reinterpret_cast<const char*>(bytes), size);
          ++fresh.views;
        } else {
          fresh.input.ReadLine(line);
        }
        read.push_back(line);
        after.push_back(fresh.system.CallsOf("ReadFile").size());
      }
      EXPECT_EQ(read, lines) << (whole ? "views" : "gathered");
      EXPECT_EQ(PendingIo(), 0);
      if (whole && c.all_views) {
        EXPECT_EQ(fresh.views, static_cast<int>(lines.size()));
      }
      if (whole && !c.all_views) {
        EXPECT_GT(fresh.views, 0);
      }
      for (const FakeSystem::Call& call : fresh.system.CallsOf("ReadFile")) EXPECT_EQ(call.count, 128u);
      loads.push_back(after);
    }
    EXPECT_EQ(loads[0], loads[1]);
  }
}

TEST_F(LineFileTest, LoadsOnlyWhenEveryLoadedByteIsUsed) {
  // Ten lines of 19 bytes plus LF: 200 bytes, two loads and one empty load.
  std::string content;
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) {
    lines.push_back(std::string(19, static_cast<char>('0' + i)));
    content += lines.back() + "\n";
  }
  OpenInput(content);
  EXPECT_EQ(Reads(), 0u);  // opening loads nothing
  const std::size_t reads_after[] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Read(), lines[i]) << "line " << i;
    EXPECT_EQ(Reads(), reads_after[i]) << "line " << i;
  }
  // The second load ended exactly with the last LF: only the test loads again.
  EXPECT_TRUE(file.AtEnd());
  // The third load returns no bytes and marks the end. The end is remembered: the read and the
  // test that follow make no fourth call.
  EXPECT_EQ(Reads(), 3u);
  EXPECT_EQ(Read(), "");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(Reads(), 3u);
  EXPECT_EQ(Counts(system.CallsOf("ReadFile")), (std::vector<std::uint32_t>{128, 128, 128}));
}

TEST_F(LineFileTest, ShortReadsAreJoinedAndEachAsksFor128) {
  system.LimitReads(3);
  OpenInput("abcdefgh\nij\r\nk");
  EXPECT_EQ(Read(), "abcdefgh");
  EXPECT_EQ(Reads(), 3u);  // abc def gh\n
  // This line's CR ends the fourth load and its LF begins the fifth, so the line break has to be
  // recognised across two loads.
  EXPECT_EQ(Read(), "ij");
  EXPECT_EQ(Reads(), 5u);  // ij\r \nk
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(Reads(), 5u);  // k is still loaded
  EXPECT_EQ(Read(), "k");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(Reads(), 6u);
  for (const FakeSystem::Call& call : system.CallsOf("ReadFile")) EXPECT_EQ(call.count, 128u);
}

TEST_F(LineFileTest, EndTestConsumesNothing) {
  // The loads are "abc" with its LF, "defg", "h" with two LFs and "i", then "j". After the first
  // line the buffer is used up exactly, so the end test itself has to load and must keep what it
  // loaded for the next read.
  system.LimitReads(4);
  OpenInput("abc\ndefgh\n\nij");
  std::vector<std::string> lines;
  for (int guard = 0; guard < 100; ++guard) {
    bool first = file.AtEnd();
    std::size_t reads = Reads();
    // Asked again, it neither loads nor moves.
    EXPECT_EQ(file.AtEnd(), first);
    EXPECT_EQ(Reads(), reads);
    if (first) break;
    lines.push_back(Read());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "defgh", "", "ij"}));
}

TEST_F(LineFileTest, EndTestLoadsWhenTheBufferIsUsedUpAndTheReadUsesThatLoad) {
  // 127 bytes and the LF fill one load exactly. Reading the line needs nothing more, so the second
  // load belongs to the end test.
  OpenInput(std::string(127, 'a') + "\n" + "bc\n");
  EXPECT_EQ(Read(), std::string(127, 'a'));
  EXPECT_EQ(Reads(), 1u);
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(Reads(), 2u);
  EXPECT_EQ(Read(), "bc");
  EXPECT_EQ(Reads(), 2u);
}

struct ReadFailureCase {
  const char* label;
  std::uint32_t code;
  int pending;  // 0: taken as the end of the input
};

TEST_F(LineFileTest, FailingLoadLeavesTheCodeAndReturnsTheBytesGathered) {
  // Code 109 is what a reader gets when the other end of a pipe has closed, so it counts as an
  // ordinary end and leaves no code.
  const ReadFailureCase cases[] = {{"read fault", 23, 23}, {"access denied", 5, 5}, {"broken pipe", 109, 0}};
  for (const ReadFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetPendingIo(0);
    FreshInput fresh("first\n" + std::string(200, 'b') + "\nlast\n", LineFile::kBufferSize);
    LineFile& input = fresh.input;
    std::string line;
    input.ReadLine(line);
    EXPECT_EQ(line, "first");
    fresh.system.FailNext("ReadFile", c.code);  // the second load
    input.ReadLine(line);
    // The first load holds "first" with its LF, 6 bytes, and 122 bytes of the long line. They are
    // handed out although the line was cut short, so a caller learns of the failure only from the
    // pending code.
    EXPECT_EQ(line, std::string(122, 'b'));  // the rest of the first load
    EXPECT_EQ(PendingIo(), c.pending);
    // Cleared to show that the calls after a failed load leave no code of their own. The failure
    // has ended the input: they do not try to load again, and the count of reads stays at 2.
    SetPendingIo(0);
    EXPECT_TRUE(input.AtEnd());
    input.ReadLine(line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(PendingIo(), 0);
    EXPECT_EQ(fresh.system.CallsOf("ReadFile").size(), 2u);
    input.Close();
    EXPECT_EQ(fresh.system.OpenHandles(), 0u);
  }
}

TEST_F(LineFileTest, FailingLoadInTheEndTestAnswersTrueWithTheCode) {
  OpenInput(std::string(127, 'a') + "\nmore");
  EXPECT_EQ(Read(), std::string(127, 'a'));
  system.FailNext("ReadFile", 23);
  // True here means only that nothing more can be read. A loop over the lines ends the same way on
  // a failure as at a real end, so the pending code has to be looked at afterwards.
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(PendingIo(), 23);
}

TEST_F(LineFileTest, FailedLoadReplacesAnEarlierCode) {
  // The code that counts is the latest failure's: 5 was pending before the read, and 23 takes its
  // place.
  OpenInput("abc");
  SetPendingIo(5);
  system.FailNext("ReadFile", 23);
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(PendingIo(), 23);
}

TEST_F(LineFileTest, SuccessfulReadLeavesAnEarlierCode) {
  OpenInput("abc\ndef");
  // Success does not reset the code, so a failure stays visible through later good reads until
  // someone takes or clears it.
  SetPendingIo(7);
  EXPECT_EQ(Read(), "abc");
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(PendingIo(), 7);
}

// ---- writing -------------------------------------------------------------

struct WriteCase {
  // The counts are kept apart for the two phases because the split shows when the buffer is
  // written: as soon as it is full, after each line on a device, and otherwise only at closing.
  const char* label;
  FileType type;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> during;    // WriteFile counts while writing
  std::vector<std::uint32_t> at_close;  // and when closing
};

TEST_F(LineFileTest, WritesThroughThe128ByteBuffer) {
  // Each line takes two more bytes for CR LF, so 298 bytes make 300, written as 128, 128 and 44.
  // With 127 bytes the CR is byte 128 and goes out at once, leaving the LF alone for closing. On a
  // device, 126 bytes plus the break fill the buffer exactly; the flush after the line then finds
  // it empty and makes no call.
  const WriteCase cases[] = {
      {"256 bytes in one line", FileType::kDisk, {std::string(254, 'x')}, {128, 128}, {}},
      {"256 bytes in many lines", FileType::kDisk, std::vector<std::string>(8, std::string(30, 'y')), {128, 128}, {}},
      {"300 bytes", FileType::kDisk, {std::string(298, 'x')}, {128, 128}, {44}},
      {"300 bytes in three lines", FileType::kDisk, std::vector<std::string>(3, std::string(98, 'y')), {128, 128}, {44}},
      {"CR fills the buffer", FileType::kDisk, {std::string(127, 'x')}, {128}, {1}},
      {"empty line", FileType::kDisk, {""}, {}, {2}},
      {"zero and high bytes", FileType::kDisk, {std::string("\0a\0\xFF\x1A\r\n", 7)}, {}, {9}},
      {"pipe is buffered", FileType::kPipe, {"ab", "cd"}, {}, {8}},
      {"device flushes each line", FileType::kChar, {"ab", "", "cde"}, {4, 2, 5}, {}},
      {"device, long line", FileType::kChar, {std::string(200, 'x')}, {128, 74}, {}},
      {"device, line filling the buffer", FileType::kChar, {std::string(126, 'x'), "z"}, {128, 3}, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSystem fresh;
    fresh.AddFile("out", "old content", c.type);
    LineFile output(fresh);
    output.Bind("out");
    output.OpenWrite();
    std::string expected;
    for (const std::string& line : c.lines) {
      output.WriteLine(line);
      expected += line + "\r\n";
    }
    EXPECT_EQ(Counts(fresh.CallsOf("WriteFile")), c.during);
    const std::size_t before_close = fresh.CallsOf("WriteFile").size();
    output.Close();
    std::vector<std::uint32_t> closing = Counts(fresh.CallsOf("WriteFile"));
    // Drops the calls already compared, so that only those made by Close remain.
    closing.erase(closing.begin(), closing.begin() + static_cast<std::ptrdiff_t>(before_close));
    EXPECT_EQ(closing, c.at_close);
    // Devices and pipes are not emptied.
    EXPECT_EQ(fresh.Content("out"), (c.type == FileType::kDisk ? "" : "old content") + expected);
    EXPECT_EQ(PendingIo(), 0);
    EXPECT_EQ(fresh.OpenHandles(), 0u);
  }
}

TEST_F(LineFileTest, WritingToAFileNotOpenForOutputGives105) {
  // Never opened, opened for input, and closed after output.
  system.AddFile("in", "abc\n");
  LineFile unopened(system), input(system), closed(system);
  unopened.Bind("x");
  input.Bind("in");
  input.OpenRead();
  closed.Bind("out");
  closed.OpenWrite();
  closed.Close();
  for (LineFile* target : {&unopened, &input, &closed}) {
    // Without this reset, the code left by one file would let the next one pass without setting
    // anything.
    SetPendingIo(0);
    target->WriteLine("data");
    EXPECT_EQ(PendingIo(), kIoFileNotOpenForOutput) << LineFileProbe::Name(*target);
  }
  // The refusal comes before the system is reached, even for the input file, whose handle is open.
  EXPECT_TRUE(system.CallsOf("WriteFile").empty());
  input.Close();
}

// A line made straight into the buffer gets exactly the room it asks for,
// up to the most the file lends, behind whatever is buffered; it is handed
// over 128 bytes at a time as a written line would be.
TEST_F(LineFileTest, MadeLineGetsTheRoomItAsksForBehindTheBufferedBytes) {
  OpenOutput();
  const std::string first(125, 'a');  // 127 bytes buffered with its break
  file.WriteLine(first);
  std::size_t lent = 0;
  ASSERT_TRUE(file.WriteMade(LineFile::kMostLent, [&](std::span<unsigned char> out) {
    lent = out.size();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>('0' + i % 10);
    return std::optional<std::size_t>(out.size());
  }));
  EXPECT_EQ(lent, LineFile::kMostLent);
  std::string made;
  for (std::size_t i = 0; i < LineFile::kMostLent; ++i) made += static_cast<char>('0' + i % 10);
  const std::string expected = first + "\r\n" + made + "\r\n";
  EXPECT_EQ(WriteCounts(), std::vector<std::uint32_t>(expected.size() / 128, 128));
  file.Close();
  EXPECT_EQ(system.Content("out"), expected);
  EXPECT_EQ(PendingIo(), 0);
}

// Made and written lines of every length, one after the other, so that the
// buffered bytes start ever further on and are moved back: each maker gets
// the whole room it asks for (it scribbles over all of it), and the system
// sees the same 128-byte calls and bytes as one stream.
TEST_F(LineFileTest, MadeLinesInARowKeepTheirRoomAndTheirOrder) {
  OpenOutput();
  const std::size_t sizes[] = {126, 200, 1, 0, 254, 127, 3000, 128, 75, LineFile::kMostLent, 129};
  std::string expected;
  for (int round = 0; round < 12; ++round) {
    for (std::size_t size : sizes) {
      const char fill = static_cast<char>('a' + (round + size) % 26);
      if (size % 2 == 0) {
        const std::size_t room = std::min(LineFile::kMostLent, size + 64);
        ASSERT_TRUE(file.WriteMade(room, [&](std::span<unsigned char> out) {
          EXPECT_EQ(out.size(), room);
          std::fill(out.begin(), out.end(), static_cast<unsigned char>('#'));
          std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size),
                    static_cast<unsigned char>(fill));
          return std::optional<std::size_t>(size);
        }));
      } else {
        file.WriteLine(std::string(size, fill));
      }
      expected += std::string(size, fill) + "\r\n";
    }
  }
  EXPECT_EQ(WriteCounts(), std::vector<std::uint32_t>(expected.size() / 128, 128));
  file.Close();
  EXPECT_EQ(system.Content("out"), expected);
  EXPECT_EQ(PendingIo(), 0);
}

// Nothing is written, nothing is asked of the system and no code is left
// where the room asked is more than the file lends (whatever its mode) or
// the maker gives nothing; a file not open for output takes the line as a
// written line, with 105, and the maker is not asked.
TEST_F(LineFileTest, MadeLineRefusedWritesNothing) {
  OpenOutput();
  file.WriteLine("kept");
  int asked = 0;
  auto make = [&](std::span<unsigned char> out) {
    ++asked;
    out[0] = 'x';
    return std::optional<std::size_t>();
  };
  EXPECT_FALSE(file.WriteMade(LineFile::kMostLent + 1, make));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(file.WriteMade(10, make));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_TRUE(system.CallsOf("WriteFile").empty());
  file.Close();
  EXPECT_EQ(system.Content("out"), "kept\r\n");

  SetPendingIo(0);
  EXPECT_FALSE(file.WriteMade(LineFile::kMostLent + 1, make));
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_TRUE(file.WriteMade(10, make));
  EXPECT_EQ(PendingIo(), kIoFileNotOpenForOutput);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Counts(system.CallsOf("WriteFile")), (std::vector<std::uint32_t>{6}));
}

TEST_F(LineFileTest, FailedWriteEmptiesTheBufferAndDropsTheRestOfTheRequest) {
  OpenOutput();
  // 300 bytes: the first full buffer fails, the other 172 bytes are dropped,
  // the line break still goes into the buffer.
  system.FailNext("WriteFile", 112);
  file.WriteLine(std::string(300, 'x'));
  EXPECT_EQ(PendingIo(), 112);
  EXPECT_EQ(Counts(system.CallsOf("WriteFile")), (std::vector<std::uint32_t>{128}));
  SetPendingIo(0);
  // The next line starts in an empty buffer.
  file.WriteLine(std::string(124, 'y'));
  // The buffer held the 2 bytes of the first line's break; 124 more and another break make 128,
  // which goes out at once. Had any of the 172 dropped bytes stayed, this content would differ.
  EXPECT_EQ(Counts(system.CallsOf("WriteFile")), (std::vector<std::uint32_t>{128, 128}));
  EXPECT_EQ(system.Content("out"), "\r\n" + std::string(124, 'y') + "\r\n");
  file.Close();
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_EQ(system.Content("out"), "\r\n" + std::string(124, 'y') + "\r\n");
}

TEST_F(LineFileTest, FailedWriteInTheLineBreakDropsItsRest) {
  OpenOutput();
  system.FailNext("WriteFile", 112);
  file.WriteLine(std::string(127, 'x'));  // the CR fills the buffer; the LF is dropped
  EXPECT_EQ(PendingIo(), 112);
  // The failed write emptied the buffer, so closing has nothing to write, and the earlier 112
  // remains because a successful close does not reset it.
  file.Close();
  EXPECT_EQ(Counts(system.CallsOf("WriteFile")), (std::vector<std::uint32_t>{128}));
  EXPECT_EQ(system.Content("out"), "");
  EXPECT_EQ(PendingIo(), 112);
}

TEST_F(LineFileTest, FailedDeviceFlushLeavesTheCode) {
  OpenOutput(FileType::kChar);
  system.FailNext("WriteFile", 112);
  file.WriteLine("abc");
  EXPECT_EQ(PendingIo(), 112);
  SetPendingIo(0);
  file.WriteLine("d");
  file.Close();
  // The 5 bytes of the failed line are not tried again: the second flush carries only "d" and its
  // break.
  EXPECT_EQ(Counts(system.CallsOf("WriteFile")), (std::vector<std::uint32_t>{5, 3}));
  EXPECT_EQ(system.Content("out"), "d\r\n");
}

// ---- opening -------------------------------------------------------------

TEST_F(LineFileTest, OpeningPassesTheArgumentsOfEachDirection) {
  system.AddFile("in", "abc");
  LineFile input(system), output(system);
  input.Bind("in");
  input.OpenRead();
  output.Bind("new out");
  output.OpenWrite();
  // Stops before the indexing below if an opening made no call or more than one.
  ASSERT_EQ(system.opens.size(), 2u);
  const RecordingSystem::Open& in = system.opens[0];
  EXPECT_EQ(in.name, "in");
  // Compared with plain numbers instead of the named constants, so a constant with a wrong value
  // cannot match itself.
  EXPECT_EQ(in.access, 0x80000000u);
  EXPECT_EQ(in.share, 1u);
  EXPECT_EQ(in.disposition, 3u);
  EXPECT_EQ(in.attributes, 0x80u);
  const RecordingSystem::Open& out = system.opens[1];
  EXPECT_EQ(out.name, "new out");
  EXPECT_EQ(out.access, 0x40000000u);
  EXPECT_EQ(out.share, 1u);
  EXPECT_EQ(out.disposition, 2u);
  EXPECT_EQ(out.attributes, 0x80u);
  EXPECT_TRUE(system.Exists("new out"));
  EXPECT_EQ(PendingIo(), 0);
  input.Close();
  output.Close();
}

TEST_F(LineFileTest, NameGoesToTheSystemUnchanged) {
  // Blanks at both ends, wildcard characters and high bytes: nothing may be trimmed, expanded or
  // converted on the way to the system.
  const std::string name = " \xC0\xFF*?.xml ";
  system.AddFile(name, "x");
  file.Bind(name);
  file.OpenRead();
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_EQ(system.opens.at(0).name, name);
  EXPECT_EQ(LineFileProbe::Name(file), name);
  file.Close();
}

TEST_F(LineFileTest, OpeningForWritingEmptiesAnExistingFile) {
  system.AddFile("out", "old content");
  file.Bind("out");
  file.OpenWrite();
  // Already empty before any line is written, so opening alone destroys the old content.
  EXPECT_EQ(system.Content("out"), "");
  file.Close();
}

TEST_F(LineFileTest, UnknownFileTypeClosesTheHandleAgainWith105) {
  for (bool failed_call : {false, true}) {
    SCOPED_TRACE(failed_call ? "GetFileType fails" : "type 0");
    SetPendingIo(0);
    RecordingSystem fresh;
    fresh.AddFile("out", "", failed_call ? FileType::kDisk : FileType::kUnknown);
    if (failed_call) fresh.FailNext("GetFileType", 6);
    LineFile output(fresh);
    output.Bind("out");
    output.OpenWrite();
    // Both variants give this code. When GetFileType itself fails, its own code 6 does not reach
    // the caller.
    EXPECT_EQ(PendingIo(), kIoFileNotOpenForOutput);
    EXPECT_FALSE(LineFileProbe::IsOpen(output));
    // The file was created before its type was asked for, so the handle must be given back here:
    // the LineFile counts as closed, and a later Close will not do it.
    EXPECT_EQ(fresh.CallsOf("CloseHandle").size(), 1u);
    EXPECT_EQ(fresh.OpenHandles(), 0u);
    SetPendingIo(0);
    output.WriteLine("x");
    EXPECT_EQ(PendingIo(), kIoFileNotOpenForOutput);
    output.Close();
    EXPECT_EQ(PendingIo(), kIoFileNotOpen);
    EXPECT_TRUE(fresh.CallsOf("WriteFile").empty());
  }
}

TEST_F(LineFileTest, FailedCreateLeavesTheSystemCodeAndTheFileClosed) {
  struct Case {
    const char* label;
    bool output;
    std::uint32_t code;
  };
  const Case cases[] = {{"input, missing", false, 2}, {"input, denied", false, 5},
                        {"output, denied", true, 5},  {"output, path", true, 3},
                        {"output, odd code", true, 1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetPendingIo(0);
    RecordingSystem fresh;
    // For code 2 the file is simply not there and the fake reports that itself; the other codes
    // are forced on a file that exists.
    if (c.code != 2) fresh.AddFile("f", "content");
    if (c.code != 2) fresh.FailNext("CreateFile", c.code);
    LineFile f(fresh);
    f.Bind("f");
    if (c.output) f.OpenWrite();
    else f.OpenRead();
    // The system's code is passed on as it is, including 1234, which has no text of its own in the
    // message table.
    EXPECT_EQ(PendingIo(), static_cast<int>(c.code));
    EXPECT_FALSE(LineFileProbe::IsOpen(f));
    EXPECT_TRUE(fresh.CallsOf("GetFileType").empty());
    SetPendingIo(0);
    std::string line = "stale";
    f.ReadLine(line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(f.AtEnd());
    // Reading and testing for the end both answer as at the end of the input, without using a
    // handle that was not obtained.
    EXPECT_TRUE(fresh.CallsOf("ReadFile").empty());
    f.Close();
    EXPECT_EQ(PendingIo(), kIoFileNotOpen);
    EXPECT_TRUE(fresh.CallsOf("CloseHandle").empty());
    if (c.code != 2) {
      // An opening for output that failed must not have emptied the file.
      EXPECT_EQ(fresh.Content("f"), "content");
    }
  }
}

TEST_F(LineFileTest, OutputOfAFileHeldOpenForInputFailsWithSharingViolation) {
  OpenInput("keep\n");
  LineFile output(system);
  output.Bind("in");
  output.OpenWrite();
  EXPECT_EQ(PendingIo(), 32);
  EXPECT_FALSE(LineFileProbe::IsOpen(output));
  // The refusal comes before anything is emptied, so naming one file as both input and output
  // costs no data, and the reader can go on.
  EXPECT_EQ(system.Content("in"), "keep\n");
  EXPECT_EQ(Read(), "keep");
  file.Close();
}

// ---- closing -------------------------------------------------------------

TEST_F(LineFileTest, CloseWritesTheRestThenClosesTheHandle) {
  OpenOutput();
  file.WriteLine("abc");
  SetPendingIo(7);  // closing neither looks at nor resets the pending code
  file.Close();
  EXPECT_EQ(PendingIo(), 7);
  EXPECT_FALSE(LineFileProbe::IsOpen(file));
  const std::vector<FakeSystem::Call>& calls = system.Calls();
  // Keeps size() - 2 below from wrapping round when there are fewer than two calls.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].what, "WriteFile");
  EXPECT_EQ(calls[calls.size() - 2].count, 5u);
  // The order matters: once the handle is closed, the 5 buffered bytes could no longer be written.
  EXPECT_EQ(calls.back().what, "CloseHandle");
  EXPECT_EQ(system.Content("out"), "abc\r\n");
  EXPECT_EQ(system.OpenHandles(), 0u);
}

TEST_F(LineFileTest, CloseOfInputOnlyClosesTheHandle) {
  OpenInput("abc\ndef\n");
  EXPECT_EQ(Read(), "abc");
  file.Close();
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_FALSE(LineFileProbe::IsOpen(file));
  // The unread "def" is still in the buffer when the file closes. It must be discarded, not taken
  // for output waiting to be written.
  EXPECT_TRUE(system.CallsOf("WriteFile").empty());
  EXPECT_EQ(system.CallsOf("CloseHandle").size(), 1u);
  EXPECT_EQ(system.OpenHandles(), 0u);
}

TEST_F(LineFileTest, CloseOfAFileNotOpenGives103AndCallsNothing) {
  LineFile never(system);
  never.Close();  // not even bound
  EXPECT_EQ(PendingIo(), kIoFileNotOpen);
  SetPendingIo(0);
  OpenOutput();
  file.Close();
  EXPECT_EQ(PendingIo(), 0);
  // Taken after the first, successful close, so the comparison below covers the second one alone.
  const std::size_t calls = system.CountedCalls();
  file.Close();  // a second time
  EXPECT_EQ(PendingIo(), kIoFileNotOpen);
  EXPECT_EQ(system.CountedCalls(), calls);
}

TEST_F(LineFileTest, FailedLastWriteIsPendingAndTheHandleIsReleasedAllTheSame) {
  OpenOutput();
  file.WriteLine("abc");
  system.FailNext("WriteFile", 112);
  file.Close();
  EXPECT_EQ(PendingIo(), 112);
  EXPECT_FALSE(LineFileProbe::IsOpen(file));
  // A failed last write must not cut the closing short, or the handle would stay open with a file
  // that already counts as closed.
  EXPECT_EQ(system.CallsOf("CloseHandle").size(), 1u);
  EXPECT_EQ(system.OpenHandles(), 0u);
  EXPECT_EQ(system.Content("out"), "");
  // Nothing is left to be written a second time.
  SetPendingIo(0);
  file.Close();
  EXPECT_EQ(PendingIo(), kIoFileNotOpen);
  EXPECT_EQ(system.CallsOf("WriteFile").size(), 1u);
}

TEST_F(LineFileTest, FailedCloseHandleIsPendingButCountsAsClosed) {
  for (bool output : {false, true}) {
    SCOPED_TRACE(output ? "output" : "input");
    SetPendingIo(0);
    RecordingSystem fresh;
    fresh.AddFile("f", "abc\n");
    LineFile f(fresh);
    f.Bind("f");
    if (output) f.OpenWrite();
    else f.OpenRead();
    fresh.FailNext("CloseHandle", 6);
    f.Close();
    EXPECT_EQ(PendingIo(), 6);
    EXPECT_FALSE(LineFileProbe::IsOpen(f));
    SetPendingIo(0);
    f.Close();
    EXPECT_EQ(PendingIo(), kIoFileNotOpen);
    // One call in all, although the first one failed. A second attempt could hit a handle number
    // that the system has given to another file by then.
    EXPECT_EQ(fresh.CallsOf("CloseHandle").size(), 1u);
  }
}

// ---- binding -------------------------------------------------------------

TEST_F(LineFileTest, BindStartsAfreshAndClosed) {
  system.AddFile("a", "a1\na2\n");
  system.AddFile("b", "b1\nb2\n");
  file.Bind("a");
  EXPECT_FALSE(LineFileProbe::IsOpen(file));
  file.OpenRead();
  // Closing now leaves "a2" loaded but unread; if Bind or OpenRead kept the buffer, it would turn
  // up as the first line of "b".
  EXPECT_EQ(Read(), "a1");
  file.Close();
  // Nothing of the first file's buffer or end leaks into the second use.
  file.Bind("b");
  EXPECT_EQ(LineFileProbe::Name(file), "b");
  EXPECT_FALSE(LineFileProbe::IsOpen(file));
  // Binding alone opens nothing, so closing is refused. The code is then cleared, so that the
  // check for zero at the end speaks for the steps after it.
  file.Close();
  EXPECT_EQ(PendingIo(), kIoFileNotOpen);
  SetPendingIo(0);
  file.OpenRead();
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"b1", "b2"}));
  file.Close();
  // After reading to the end, a new binding reads again from the start.
  file.Bind("a");
  file.OpenRead();
  // The end reached while reading "b" must be forgotten too, otherwise this list would be empty.
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a1", "a2"}));
  file.Close();
  // A binding after output reads normally and writes nothing.
  file.Bind("c");
  file.OpenWrite();
  file.WriteLine("c1");
  file.Close();
  file.Bind("c");
  file.OpenRead();
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"c1"}));
  file.Close();
  // Still one line: closing the file after reading wrote nothing left over from its use as output.
  EXPECT_EQ(system.Content("c"), "c1\r\n");
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_EQ(system.OpenHandles(), 0u);
}

}  // namespace
}  // namespace vesk
