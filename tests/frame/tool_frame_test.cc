/*
 * Drives RunTool against an in-memory system and checks what a user would notice: the bytes of the
 * output, the error box and the exit status. A test fills a TestSystem with files, sets up a
 * TestRules that copies, marks or throws, and hands both to RunFrame, which adds the checks common
 * to these runs. To break a run at a certain call, Position rehearses the same setup on a system
 * of its own and looks the call up in the log; the number found goes to FailCall. This needs a
 * setup that leads to the same calls both times.
 */
#include "frame/tool_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/io_check.h"
#include "tests/support/fake_system.h"

namespace vesk {
namespace {

using testing::FakeSystem;

// The texts a user sees, written out here so that a slip in the frame's
// message table shows.
const std::string kUsage = "Вызов: tool.exe file1.xml file2.xml";
const std::string kNotFound = "Файл не найден: ";
const std::string kCannotRead = "Не удается открыть на чтение файл: ";
const std::string kCannotWrite = "Не удается открыть на запись файл: ";

// Copies lines, optionally tagging which rule saw them, and can run a hook
// (a throw, usually) at a chosen line.
class TestRules : public LineRules {
 public:
  void FirstLine(std::string& line) override { Handle(line, "1:"); }
  void Line(std::string& line) override { Handle(line, "n:"); }

  // When false, lines pass through unchanged, so the output shows the frame's own work alone.
  bool mark = false;
  std::size_t hook_at = 0;  // 1-based; 0 for none
  std::function<void()> hook;
  std::vector<std::string> seen;

 private:
  // The line is logged before the hook runs, so a line whose hook throws still counts in `seen`
  // but is not tagged. The size after the push is the 1-based number of the line, the first line
  // being 1.
  void Handle(std::string& line, const char* tag) {
    seen.push_back(line);
    if (seen.size() == hook_at && hook) hook();
    if (mark) line = tag + line;
  }
};

// The fake, where opening a chosen name can also throw.
class TestSystem : public FakeSystem {
 public:
  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t attributes) override {
    // Throws before the base class can log the call, so an opening that throws leaves no
    // "CreateFile" entry in Calls().
    if (name == throw_on) throw std::bad_alloc();
    return FakeSystem::CreateFile(name, access, share, disposition, attributes);
  }
  std::string throw_on;
};

using Arrange = std::function<void(TestSystem&, TestRules&)>;

// One run. Whatever happened, both files are released again and at most one
// box was shown.
int RunFrame(TestSystem& system, TestRules& rules, const std::vector<std::string>& arguments) {
  // Many runs share one process, so each starts from the same pending value.
  SetPendingIo(0);
  system.SetArguments(arguments);
  // 0 and nullptr will do for argc and argv: the fake's CommandLine ignores them and returns what
  // SetArguments stored.
  int status = RunTool(system, kUsage, rules, 0, nullptr);
  EXPECT_EQ(system.OpenHandles(), 0u);
  EXPECT_LE(system.Boxes().size(), 1u);
  // Ties the status to the box: success without one, failure with one. Tests that compare only the
  // boxes still get their status checked here.
  EXPECT_EQ(status, system.Boxes().empty() ? kExitSuccess : kExitFailure);
  return status;
}

// The 1-based position among all counted calls of the nth call `what` on
// `name`, found by a rehearsal of the same run without failures.
std::size_t Position(const Arrange& setup, const std::vector<std::string>& arguments,
                     const std::string& what, const std::string& name, int nth) {
  // The rehearsal has its own system and rules, so it uses up neither the files nor the hook count
  // of the real run. RunFrame's checks apply to it too.
  TestSystem system;
  TestRules rules;
  setup(system, rules);
  RunFrame(system, rules, arguments);
  int seen = 0;
  for (std::size_t i = 0; i < system.Calls().size(); ++i) {
    const FakeSystem::Call& call = system.Calls()[i];
    // `++seen` is reached only when both call and name match, so other calls don't advance the
    // count. The i + 1 suits FailCall, which counts from 1 on a system that has logged nothing
    // yet; adding files logs nothing.
    if (call.what == what && call.name == name && ++seen == nth) return i + 1;
  }
  ADD_FAILURE() << "no call " << nth << " of " << what << " on " << name;
  // On a fresh system FailCall(0, ...) arms no failure, so the run goes on normally; the test is
  // already marked as failed.
  return 0;
}

// A different letter for each line makes a lost or swapped line visible: Lines(2, 3, "\n") is
// "aaa\nbbb\n". Counts up to 26 stay within the letters.
std::string Lines(int count, std::size_t length, const char* end) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(length, static_cast<char>('a' + i)) + end;
  return text;
}

const std::vector<std::string> kInOut = {"in.xml", "out.xml"};

TEST(RunTool, CopiesEveryLineWithCrLf) {
  struct Case {
    const char* label;
    std::string input;
    std::string output;
  };
  // The output has at least two lines, so "abc" and "abc\n" both end in an extra empty one, while
  // twenty lines stay twenty. The literal after \x1A is split because the d would otherwise be
  // read as a further hex digit. The last case gives its lengths, 7 and 10, because a zero byte
  // would end a plain literal; the output gains a CR before the LF and a CR LF at the end.
  const Case cases[] = {
      {"empty input gives two line breaks", "", "\r\n\r\n"},
      {"one line gets a second, empty one", "abc", "abc\r\n\r\n"},
      {"one line with LF", "abc\n", "abc\r\n\r\n"},
      {"line breaks become CR LF", "a\nb\r\n\nc", "a\r\nb\r\n\r\nc\r\n"},
      {"lone CR dropped, 0x1A ends", "a\rb\nc\x1A" "d\n", "ab\r\nc\r\n"},
      {"long input", Lines(20, 70, "\n"), Lines(20, 70, "\r\n")},
      {"bytes kept", std::string("\0\xC0\xFF\n\xEF\xBB\xBF", 7), std::string("\0\xC0\xFF\r\n\xEF\xBB\xBF\r\n", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSystem system;
    system.AddFile("in.xml", c.input);
    // The fake's WriteFile appends, so this text would stay in front of the new lines if opening
    // the output didn't empty it.
    system.AddFile("out.xml", "old, longer content of the output");
    TestRules rules;
    EXPECT_EQ(RunFrame(system, rules, kInOut), kExitSuccess);
    EXPECT_EQ(system.Content("out.xml"), c.output);
    EXPECT_EQ(system.Content("in.xml"), c.input);
    EXPECT_TRUE(system.Boxes().empty());
  }
}

TEST(RunTool, FirstLineRuleOnceThenLineRule) {
  TestSystem system;
  system.AddFile("in.xml", "x\ny\nz");
  TestRules rules;
  rules.mark = true;
  RunFrame(system, rules, kInOut);
  EXPECT_EQ(system.Content("out.xml"), "1:x\r\nn:y\r\nn:z\r\n");

  // Even an empty input reaches both rules, each with an empty line.
  TestSystem empty;
  empty.AddFile("in.xml", "");
  TestRules empty_rules;
  empty_rules.mark = true;
  RunFrame(empty, empty_rules, kInOut);
  EXPECT_EQ(empty.Content("out.xml"), "1:\r\nn:\r\n");
}

TEST(RunTool, WrongArgumentCountGivesUsageAndTouchesNothing) {
  // Files exist for all the names used, so nothing but the number of arguments can cause the
  // refusal.
  const std::vector<std::string> cases[] = {{}, {"a.xml"}, {"a.xml", "b.xml", "c.xml"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    TestSystem system;
    system.AddFile("a.xml", "a\n");
    system.AddFile("b.xml", "b\n");
    system.AddFile("c.xml", "c\n");
    TestRules rules;
    EXPECT_EQ(RunFrame(system, rules, arguments), kExitFailure);
    EXPECT_EQ(system.Boxes(), std::vector<std::string>{kUsage});
    EXPECT_TRUE(system.CallsOf("CreateFile").empty());
    EXPECT_EQ(system.Content("a.xml"), "a\n");
    EXPECT_EQ(system.Content("b.xml"), "b\n");
    EXPECT_EQ(system.Content("c.xml"), "c\n");
  }
}

TEST(RunTool, InputThatIsNoFileIsNotFound) {
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "directory" : "missing");
    // The name holds a space and a byte that can't occur in UTF-8; the box must carry it byte for
    // byte.
    const std::string name = "my \xC0 input.xml";
    TestSystem system;
    if (directory) system.AddDirectory(name);
    system.AddFile("out.xml", "keep");
    TestRules rules;
    EXPECT_EQ(RunFrame(system, rules, {name, "out.xml"}), kExitFailure);
    EXPECT_EQ(system.Boxes(), std::vector<std::string>{kNotFound + name});
    // The refusal comes before any opening, so an existing output keeps its content.
    EXPECT_TRUE(system.CallsOf("CreateFile").empty());
    EXPECT_EQ(system.Content("out.xml"), "keep");
  }
}

TEST(RunTool, InputThatCannotBeOpenedShowsOnlyTheFrameMessage) {
  // A failure code of the system, or anything else going wrong in the opening.
  for (int code : {5, 23, 0}) {
    // Code 0 stands for the case where the opening throws instead of failing with a code.
    for (bool output_exists : {false, true}) {
      SCOPED_TRACE((code ? std::to_string(code) : "throws") + (output_exists ? ", output exists" : ", no output"));
      TestSystem system;
      system.AddFile("in.xml", "in\n");
      if (output_exists) system.AddFile("out.xml", "keep");
      // FailNext is enough here because the input is the first file to be opened.
      if (code) system.FailNext("CreateFile", static_cast<std::uint32_t>(code));  // the input's opening
      else system.throw_on = "in.xml";
      TestRules rules;
      EXPECT_EQ(RunFrame(system, rules, kInOut), kExitFailure);
      EXPECT_EQ(system.Boxes(), std::vector<std::string>{kCannotRead + "in.xml"});
      // One entry means that the output was not tried after the input failed. The throwing case
      // logs none, as TestSystem throws before the fake records the call.
      EXPECT_EQ(system.CallsOf("CreateFile").size(), code ? 1u : 0u);
      EXPECT_EQ(system.Exists("out.xml"), output_exists);
      if (output_exists) {
        EXPECT_EQ(system.Content("out.xml"), "keep");
      }
      EXPECT_EQ(system.Content("in.xml"), "in\n");
    }
  }
}

TEST(RunTool, OutputThatCannotBeOpenedShowsOnlyTheFrameMessage) {
  struct Case {
    const char* label;
    std::string output;
    Arrange setup;
    bool fail_create;  // the output's CreateFile fails with code 5
  };
  // The "odd" file can be opened in the fake, and only GetFileType tells it apart, so this run
  // also shows that a handle already obtained is released on refusal.
  const Case cases[] = {
      {"output is a directory", "dir", [](TestSystem& s, TestRules&) { s.AddDirectory("dir"); }, false},
      {"output is the input", "in.xml", [](TestSystem&, TestRules&) {}, false},
      {"output of unknown type", "odd",
       [](TestSystem& s, TestRules&) { s.AddFile("odd", "", FileType::kUnknown); }, false},
      {"creating fails", "out.xml", [](TestSystem&, TestRules&) {}, true},
      {"opening throws", "out.xml", [](TestSystem& s, TestRules&) { s.throw_on = "out.xml"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Kept as a function because it runs twice when creating is to fail: once in the rehearsal,
    // once on the system under test.
    const Arrange setup = [&c](TestSystem& s, TestRules& r) {
      s.AddFile("in.xml", "precious\n");
      c.setup(s, r);
    };
    const std::vector<std::string> arguments = {"in.xml", c.output};
    TestSystem system;
    TestRules rules;
    setup(system, rules);
    // FailNext would hit the opening of the input, which comes first, so the output's own
    // CreateFile is looked up by name.
    if (c.fail_create) system.FailCall(Position(setup, arguments, "CreateFile", c.output, 1), 5);
    EXPECT_EQ(RunFrame(system, rules, arguments), kExitFailure);
    EXPECT_EQ(system.Boxes(), std::vector<std::string>{kCannotWrite + c.output});
    // Matters most where output and input are the same file: opening it with kCreateAlways would
    // have emptied it.
    EXPECT_EQ(system.Content("in.xml"), "precious\n");
    EXPECT_TRUE(system.CallsOf("ReadFile").empty());
    EXPECT_TRUE(system.CallsOf("WriteFile").empty());
    EXPECT_TRUE(rules.seen.empty());
  }
}

// Ten input lines of 50 bytes plus LF; the output lines are 52 bytes long.
void TenLines(TestSystem& system, TestRules&) { system.AddFile("in.xml", Lines(10, 50, "\n")); }

TEST(RunTool, ReadFailureMidRunKeepsWhatWasWrittenAndNothingOfTheLine) {
  struct Case {
    const char* label;
    std::string input;
    int load;  // the failing one
    std::string output;
    std::size_t lines_seen;
  };
  const Case cases[] = {
      // Lines 1 to 5 were written, the last 4 of their 260 bytes reach the file only at closing.
      {"while line 6 is read", Lines(10, 50, "\n"), 3, Lines(5, 50, "\r\n"), 5},
      {"inside the first line", std::string(200, 'x') + "\nabc\n", 2, "", 0},
      {"at the first load", "abc\n", 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Arrange setup = [&c](TestSystem& s, TestRules&) { s.AddFile("in.xml", c.input); };
    TestSystem system;
    TestRules rules;
    setup(system, rules);
    system.FailCall(Position(setup, kInOut, "ReadFile", "in.xml", c.load), 23);
    EXPECT_EQ(RunFrame(system, rules, kInOut), kExitFailure);
    EXPECT_EQ(system.Boxes(), std::vector<std::string>{"I/O error 23"});
    EXPECT_EQ(system.Content("out.xml"), c.output);
    // A line that is only partly read reaches no rule.
    EXPECT_EQ(rules.seen.size(), c.lines_seen);
    // The failing read is the last one; nothing is read after it.
    EXPECT_EQ(system.CallsOf("ReadFile").size(), static_cast<std::size_t>(c.load));
  }
}

TEST(RunTool, WriteFailureMidRunKeepsTheLoadsWrittenBefore) {
  // The second 128-byte write fails during line 5.
  for (bool persist : {false, true}) {
    SCOPED_TRACE(persist ? "every later call fails" : "one write fails");
    TestSystem system;
    TestRules rules;
    TenLines(system, rules);
    system.FailCall(Position(TenLines, kInOut, "WriteFile", "out.xml", 2), 112, persist);
    EXPECT_EQ(RunFrame(system, rules, kInOut), kExitFailure);
    EXPECT_EQ(system.Boxes(), std::vector<std::string>{"I/O error 112"});
    // After one failed write the line break of that line still goes out at closing.
    const std::string kept = Lines(10, 50, "\r\n").substr(0, 128);
    EXPECT_EQ(system.Content("out.xml"), persist ? kept : kept + "\r\n");
    EXPECT_EQ(rules.seen.size(), 5u);
  }
}

TEST(RunTool, FailureWhileClosing) {
  struct Case {
    const char* label;
    std::string what;
    std::string name;
    std::uint32_t code;
    std::vector<std::string> boxes;
    std::string output;
  };
  // The six output bytes don't fill a 128-byte load, so the first WriteFile happens at closing.
  // When CloseHandle on the output fails, the content is already in the file but the run still
  // counts as failed.
  const Case cases[] = {
      {"last write of the output", "WriteFile", "out.xml", 112, {"I/O error 112"}, ""},
      {"closing the output", "CloseHandle", "out.xml", 5, {"File access denied"}, "a\r\nb\r\n"},
      {"closing the input is silent", "CloseHandle", "in.xml", 5, {}, "a\r\nb\r\n"},
  };
  const Arrange setup = [](TestSystem& s, TestRules&) { s.AddFile("in.xml", "a\nb\n"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSystem system;
    TestRules rules;
    setup(system, rules);
    system.FailCall(Position(setup, kInOut, c.what, c.name, 1), c.code);
    // The status needs no check here: RunFrame expects success exactly when there is no box, which
    // covers the silent case.
    RunFrame(system, rules, kInOut);
    EXPECT_EQ(system.Boxes(), c.boxes);
    EXPECT_EQ(system.Content("out.xml"), c.output);
  }
}

TEST(RunTool, FailureWhileClosingAfterAReportedFailureIsNotShownAgain) {
  const Arrange setup = [](TestSystem& s, TestRules& r) {
    s.AddFile("in.xml", "a\nb\nc\n");
    r.hook_at = 2;
    r.hook = [] { throw Exception("rule failed"); };
  };
  for (const char* what : {"WriteFile", "CloseHandle"}) {
    SCOPED_TRACE(what);
    TestSystem system;
    TestRules rules;
    setup(system, rules);
    system.FailCall(Position(setup, kInOut, what, "out.xml", 1), 112);
    EXPECT_EQ(RunFrame(system, rules, kInOut), kExitFailure);
    EXPECT_EQ(system.Boxes(), std::vector<std::string>{"rule failed"});
  }
}

// Derives from nothing, so no handler for a standard exception or an Exception can match it.
struct Unrelated {};

TEST(RunTool, EveryFailureOfARuleIsCaught) {
  struct Case {
    const char* label;
    std::size_t at;
    std::function<void()> hook;
    const char* box;  // nullptr: any one text
  };
  // For the last two cases the wording is left open and just one box is required.
  const Case cases[] = {
      {"out of memory", 2, [] { throw std::bad_alloc(); }, "Out of memory"},
      {"out of memory on the first line", 1, [] { throw std::bad_alloc(); }, "Out of memory"},
      {"a failure object", 2, [] { throw Exception("own message"); }, "own message"},
      {"an I/O failure", 3, [] { throw EInOutError(5); }, "File access denied"},
      {"a standard exception", 2, [] { throw std::runtime_error("boom"); }, nullptr},
      {"anything else", 2, [] { throw Unrelated{}; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSystem system;
    system.AddFile("in.xml", "one\ntwo\nthree\nfour\n");
    TestRules rules;
    rules.hook_at = c.at;
    rules.hook = c.hook;
    EXPECT_EQ(RunFrame(system, rules, kInOut), kExitFailure);
    // ASSERT rather than EXPECT, as the next check reads Boxes()[0].
    ASSERT_EQ(system.Boxes().size(), 1u);
    if (c.box) {
      EXPECT_EQ(system.Boxes()[0], c.box);
    }
    // Lines before the failing one are kept; nothing after it is handled.
    const char* kept[] = {"", "one\r\n", "one\r\ntwo\r\n"};
    // Indexed by the failing line: at = 3 picks "one\r\ntwo\r\n", at = 1 the empty text.
    EXPECT_EQ(system.Content("out.xml"), kept[c.at - 1]);
    EXPECT_EQ(rules.seen.size(), c.at);
  }
}

}  // namespace
}  // namespace vesk
