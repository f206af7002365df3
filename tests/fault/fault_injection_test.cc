// Every system call of a whole run made to fail, one at a time: each tool's
// frame runs in-process against the fake system on a small multi-line file,
// and for each call of the clean run the same run is repeated with that call
// failing (once, then from there on). Each run must show the one message that
// belongs to the failed call, end with the right status, keep exactly what
// was written before the fault and release every handle. The sweep runs
// twice: on the calls the line file makes, and through the blocks that both
// platforms put between it and the system.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/io_check.h"
#include "frame/line_file.h"
#include "frame/tool_frame.h"
#include "platform/blocks.h"
#include "tests/fault/fixtures.h"
#include "tests/support/fake_system.h"

namespace vesk {
namespace {

using testing::FakeSystem;
using testing::kErrorInvalidHandle;
using namespace fault;

struct Outcome {
  int status = -1;
  // For each line ruled, the calls made while its rule ran: [first, end).
  std::vector<std::pair<std::size_t, std::size_t>> rule_calls;
  std::vector<std::string> boxes;
  std::optional<std::string> output;  // none when the output file does not exist
  std::vector<FakeSystem::Call> calls;
  std::size_t open_handles = 0;
  std::size_t open_searches = 0;
};

// A case's rules, noting which calls each line's rule made.
class NotingRules : public LineRules {
 public:
  NotingRules(LineRules& rules, FakeSystem& system, Outcome& outcome)
      : rules_(rules), system_(system), outcome_(outcome) {}
  void FirstLine(std::string& line) override {
    Note([&] { rules_.FirstLine(line); });
  }
  void Line(std::string& line) override {
    Note([&] { rules_.Line(line); });
  }

 private:
  template <typename Rule>
  void Note(Rule rule) {
    const std::size_t first = system_.CountedCalls();
    rule();
    outcome_.rule_calls.emplace_back(first, system_.CountedCalls());
  }

  LineRules& rules_;
  FakeSystem& system_;
  Outcome& outcome_;
};

Outcome RunCase(const Case& c, bool blocked, const std::string& input,
            const std::function<void(FakeSystem&)>& arm = {}) {
  FakeSystem system;
  system.AddFile(kInputName, input);
  system.AddFile(kOutputName, kStaleOutput);
  system.SetArguments({kInputName, kOutputName});
  BlockedSystem<FakeSystem> blocks(system);
  System& tool_system = blocked ? static_cast<System&>(blocks) : system;
  std::unique_ptr<LineRules> rules = c.make_rules(tool_system);
  if (arm) arm(system);
  SetPendingIo(0);
  Outcome outcome;
  NotingRules noting(*rules, system, outcome);
  outcome.status = RunTool(tool_system, c.usage, noting, 0, nullptr);
  outcome.boxes = system.Boxes();
  if (system.Exists(kOutputName)) outcome.output = system.Content(kOutputName);
  outcome.calls = system.Calls();
  outcome.open_handles = system.OpenHandles();
  outcome.open_searches = system.OpenSearches();
  return outcome;
}

// What a user must get from a run with one fault injected.
struct Expected {
  std::string box;          // empty: no box at all
  int status = kExitSuccess;
  std::string output;
  const char* silent = "";  // why the fault cannot reach the user
};

std::string IoText(std::uint32_t code) {
  return code == 5 ? "File access denied" : "I/O error " + std::to_string(code);
}

bool IsConversion(const std::string& what) {
  return what == "MultiByteToWideChar" || what == "WideCharToMultiByte";
}

// The 1-based rank of calls[index] among the calls of the same kind.
std::size_t RankOf(const std::vector<FakeSystem::Call>& calls, std::size_t index) {
  std::size_t rank = 0;
  for (std::size_t i = 0; i <= index; ++i) rank += calls[i].what == calls[index].what;
  return rank;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  EXPECT_EQ(from, text.size()) << "every output line ends with CR LF";
  return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::size_t CountLf(std::string_view bytes) {
  std::size_t n = 0;
  for (char b : bytes) n += b == '\n';
  return n;
}

// The clean run, and what each fault does to it.
class Model {
 public:
  Model(const Case& c, bool blocked)
      : case_(c), blocked_(blocked), clean_(RunCase(c, blocked, c.input)) {
    EXPECT_EQ(clean_.status, kExitSuccess);
    EXPECT_TRUE(clean_.boxes.empty());
    output_ = clean_.output.value_or("");
    lines_ = SplitCrLf(output_);
  }

  const Outcome& Clean() const { return clean_; }
  const std::string& Output() const { return output_; }

  // Call `index` (0-based) of the clean run fails once with `code`.
  Expected Once(std::size_t index, std::uint32_t code) const {
    const FakeSystem::Call& call = clean_.calls[index];
    const std::string& what = call.what;
    const std::size_t rank = RankOf(clean_.calls, index);
    const std::size_t block = LineFile::kBufferSize;
    Expected e;
    if (what == "FindFirst") return Failed(NotFound(), kStaleOutput);
    if (what == "FindClose") {
      e.output = output_;
      e.silent = "a failed FindClose has no result to look at";
      return e;
    }
    if (what == "CreateFile") {
      return Failed(call.name == kInputName ? CannotRead() : CannotWrite(), kStaleOutput);
    }
    if (what == "GetFileType") return Failed(CannotWrite(), "");
    if (blocked_ && (what == "ReadFile" || what == "WriteFile")) {
      // The block is asked again in the line file's own pieces, which go.
      e.output = output_;
      e.silent = "a block refused once goes again in the line file's pieces";
      return e;
    }
    if (what == "ReadFile") {
      std::string_view loaded = std::string_view(case_.input).substr(0, block * (rank - 1));
      if (code == kErrorBrokenPipe) {
        // A broken pipe is the end of the input: the run is that of the bytes
        // loaded before it.
        e.output = RunCase(case_, blocked_, std::string(loaded)).output.value_or("");
        e.silent = "a broken pipe while reading is the end of the input";
        return e;
      }
      // Every line whose end was loaded is out; the line in progress is not.
      std::size_t complete = CountLf(loaded);
      return Failed(IoText(code), JoinCrLf({lines_.begin(), lines_.begin() + complete}));
    }
    if (what == "WriteFile") {
      std::string kept = output_.substr(0, block * (rank - 1));
      if (!ClosingWrite(index)) {
        // The failing block is lost with the rest of its line; the line
        // break still goes into the emptied buffer and out at closing.
        char last = output_[block * rank - 1];
        if (last != '\r' && last != '\n') kept += "\r\n";
      }
      return Failed(IoText(code), kept);
    }
    if (what == "CloseHandle") {
      if (call.name == kInputName) {
        e.output = output_;
        e.silent = "a failed close of the input cannot lose data";
        return e;
      }
      return Failed(IoText(code), output_);
    }
    if (IsConversion(what)) {
      if (rank == 1 && case_.asks_for_table) {
        // The first of its kind is the question for the code page's table:
        // without it the lines go through UTF-16, which gives the same.
        e.output = output_;
        e.silent = "a failed question for the table leaves the two steps";
        return e;
      }
      // The line whose conversion made the call comes out empty.
      std::vector<std::string> lines = lines_;
      std::size_t emptied = 0;
      for (std::size_t i = 0; i < clean_.rule_calls.size(); ++i) {
        const auto [first, end] = clean_.rule_calls[i];
        if (index < first || index >= end) continue;
        ++emptied;
        lines.at(i).resize(i == 0 && case_.marks_first_line ? kMark.size() : 0);
      }
      EXPECT_EQ(emptied, 1u) << "a conversion call belongs to one line";
      e.output = JoinCrLf(lines);
      e.silent = "a failed conversion empties its line";
      return e;
    }
    ADD_FAILURE() << "no expectation for " << what;
    return e;
  }

  // From call `index` (0-based) on, every call fails: the output keeps the
  // bytes of the writes made before it.
  std::string OutputFailingFrom(std::size_t index) const {
    bool opened = false;
    std::size_t written = 0;
    for (std::size_t i = 0; i < index; ++i) {
      const FakeSystem::Call& call = clean_.calls[i];
      if (call.what == "CreateFile" && call.name == kOutputName) opened = true;
      if (call.what == "WriteFile") written += call.count;
    }
    return opened ? output_.substr(0, written) : kStaleOutput;
  }

  // The box a failed call shows, or nullopt when it cannot reach the user.
  std::optional<std::string> BoxFor(const FakeSystem::Call& call, std::uint32_t code) const {
    const std::string& what = call.what;
    if (what == "FindFirst") return NotFound();
    if (what == "CreateFile") return call.name == kInputName ? CannotRead() : CannotWrite();
    if (what == "GetFileType") return CannotWrite();
    if (what == "ReadFile") {
      if (code == kErrorBrokenPipe) return std::nullopt;
      return IoText(code);
    }
    if (what == "WriteFile") return IoText(code);
    if (what == "CloseHandle" && call.name == kOutputName) return IoText(code);
    return std::nullopt;
  }

 private:
  Expected Failed(std::string box, std::string output) const {
    return {std::move(box), kExitFailure, std::move(output), ""};
  }
  std::string NotFound() const { return kNotFoundText + kInputName; }
  std::string CannotRead() const { return kCannotReadText + kInputName; }
  std::string CannotWrite() const { return kCannotWriteText + kOutputName; }

  // The write of the last bytes, made when the output is closed.
  bool ClosingWrite(std::size_t index) const {
    for (std::size_t i = 0; i < index; ++i) {
      const FakeSystem::Call& call = clean_.calls[i];
      if (call.what == "CloseHandle" && call.name == kInputName) return true;
    }
    return false;
  }

  const Case& case_;
  const bool blocked_;
  Outcome clean_;
  std::string output_;
  std::vector<std::string> lines_;
};

// Realistic codes for each call when it fails once: every code a call can
// give is tried.
const std::map<std::string, std::vector<std::uint32_t>> kCodesOnce = {
    {"FindFirst", {kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied}},
    {"FindClose", {kErrorInvalidHandle}},
    {"CreateFile",
     {kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorSharingViolation}},
    {"GetFileType", {kErrorInvalidHandle}},
    {"ReadFile", {kErrorReadFault, kErrorAccessDenied, kErrorBrokenPipe}},
    {"WriteFile", {kErrorDiskFull, kErrorAccessDenied, kErrorReadFault}},
    {"CloseHandle", {kErrorInvalidHandle, kErrorAccessDenied}},
    {"MultiByteToWideChar", {kErrorInvalidParameter, kErrorInsufficientBuffer}},
    {"WideCharToMultiByte", {kErrorInvalidParameter, kErrorInsufficientBuffer}},
};

// A system that goes bad gives each call its own typical code.
const std::map<std::string, std::uint32_t> kCodesPersisting = {
    {"FindFirst", kErrorPathNotFound},   {"FindClose", kErrorInvalidHandle},
    {"CreateFile", kErrorAccessDenied},  {"GetFileType", kErrorInvalidHandle},
    {"ReadFile", kErrorReadFault},       {"WriteFile", kErrorDiskFull},
    {"CloseHandle", kErrorInvalidHandle}, {"MultiByteToWideChar", kErrorInvalidParameter},
    {"WideCharToMultiByte", kErrorInvalidParameter},
};

std::string Describe(const FakeSystem::Call& call, std::size_t index, std::uint32_t code) {
  return "call " + std::to_string(index + 1) + " " + call.what + "(" + call.name + ") fails with " +
         std::to_string(code);
}

// Once the reported failure has happened, nothing but the closing follows:
// the handles, and at most one write of the output's last bytes. Through the
// blocks, a refused block is asked again in the line file's piece first, and
// the last bytes go as a block and, refused, as its first piece.
void ExpectOnlyClosingAfter(const Outcome& run, std::size_t failed, bool blocked) {
  int writes = 0;
  const int most_writes = blocked ? 2 : 1;
  for (std::size_t i = failed + 1; i < run.calls.size(); ++i) {
    const FakeSystem::Call& call = run.calls[i];
    if (blocked && i == failed + 1 && call.what == run.calls[failed].what) continue;
    if (call.what == "WriteFile" && call.name == kOutputName) {
      ++writes;
    } else {
      EXPECT_EQ(call.what, "CloseHandle") << "call " << i + 1 << " after the failure";
    }
  }
  EXPECT_LE(writes, most_writes);
}

void ExpectReleased(const Outcome& run) {
  EXPECT_EQ(run.open_handles, 0u);
  EXPECT_EQ(run.open_searches, 0u);
}

// A case, and whether the blocks stand between the line file and the system.
class FaultInjection : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(FaultInjection, EachCallFailingOnce) {
  const auto& [c, blocked] = GetParam();
  Model model(c, blocked);
  const std::vector<FakeSystem::Call>& calls = model.Clean().calls;
  ASSERT_NE(model.Output().size() % LineFile::kBufferSize, 0u) << "the fixture ends mid-block";
  std::size_t runs = 0;
  std::map<std::string, std::size_t> silent;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    auto codes = kCodesOnce.find(calls[index].what);
    ASSERT_NE(codes, kCodesOnce.end()) << "no codes for " << calls[index].what;
    for (std::uint32_t code : codes->second) {
      SCOPED_TRACE(Describe(calls[index], index, code));
      Expected expected = model.Once(index, code);
      Outcome run =
          RunCase(c, blocked, c.input, [&](FakeSystem& system) { system.FailCall(index + 1, code); });
      ++runs;
      ASSERT_GT(run.calls.size(), index);
      EXPECT_TRUE(run.calls[index].failed);
      EXPECT_EQ(run.status, expected.status);
      EXPECT_EQ(run.output.value_or("<missing>"), expected.output);
      ExpectReleased(run);
      if (expected.box.empty()) {
        EXPECT_TRUE(run.boxes.empty()) << "silent by design: " << expected.silent;
        ++silent[expected.silent];
      } else {
        EXPECT_EQ(run.boxes, std::vector<std::string>{expected.box});
        ExpectOnlyClosingAfter(run, index, blocked);
      }
    }
  }
  std::cout << "[ faults   ] " << c.name << (blocked ? " through the blocks" : "") << ": " << calls.size() << " calls, " << runs
            << " runs failing one call\n";
  for (const auto& [why, count] : silent) std::cout << "  silent (" << why << "): " << count << "\n";
}

TEST_P(FaultInjection, EveryCallFailingFromOneOn) {
  const auto& [c, blocked] = GetParam();
  Model model(c, blocked);
  const std::vector<FakeSystem::Call>& calls = model.Clean().calls;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    SCOPED_TRACE("calls " + std::to_string(index + 1) + " (" + calls[index].what + ") on fail");
    Outcome run = RunCase(c, blocked, c.input, [&](FakeSystem& system) {
      system.FailCallByKind(index + 1, kCodesPersisting, kErrorGenFailure, true);
    });
    // The first failure that reaches the user is the one reported; the
    // failures before it (a close of the input, a conversion) are silent.
    std::optional<std::string> box;
    std::size_t reported = run.calls.size();
    for (std::size_t i = index; i < run.calls.size() && !box; ++i) {
      ASSERT_TRUE(run.calls[i].failed) << "call " << i + 1 << " was to fail";
      box = model.BoxFor(run.calls[i], kCodesPersisting.at(run.calls[i].what));
      reported = i;
    }
    ASSERT_TRUE(box.has_value()) << "a run whose calls all fail reports one of them";
    EXPECT_EQ(run.boxes, std::vector<std::string>{*box});
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_EQ(run.output.value_or("<missing>"), model.OutputFailingFrom(index));
    ExpectOnlyClosingAfter(run, reported, blocked);
    ExpectReleased(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, FaultInjection,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_through_blocks" : "");
                         });

}  // namespace
}  // namespace vesk
