// The block layer between the line file and the raw calls, over the fake
// system: a whole run of each tool through it must leave what the line
// file's own 128-byte calls leave, wherever the medium fails, and must reach
// the system in blocks only where no one waits for a line.
#include "platform/blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame/io_check.h"
#include "frame/line_file.h"
#include "frame/messages.h"
#include "frame/tool_frame.h"
#include "tests/support/fake_system.h"
#include "tools/senvol/rules.h"
#include "tools/tarvik/rules.h"

namespace vesk {
namespace {

using testing::FakeSystem;

const std::string kIn = "in.xml";
const std::string kOut = "out.xml";

struct Tool {
  const char* name;
  std::string_view usage;
  std::function<std::unique_ptr<LineRules>(System&)> rules;
  std::string input;
};

// Lines of 20 to 200 bytes of markup and text, CR LF or LF, now and then a
// lone CR; letters of one to three UTF-8 bytes once converted.
std::string Body(std::mt19937& random, std::size_t size, bool utf8) {
  static const char* const kAnsi[] = {"<item id=\"7\">", "</item>", " ", "abc", "\xC0\xE1\xE2",
                                      "\xB8\xA8", "\x97", "\x85\xAB\xBB", "\xB9 12"};
  static const char* const kUtf8[] = {"<item id=\"7\">", "</item>", " ", "abc",
                                      "\xD0\x90\xD0\xB1\xD0\xB2", "\xD1\x91\xD0\x81",
                                      "\xE2\x80\x94", "\xE2\x80\xA6\xC2\xAB\xC2\xBB",
                                      "\xE2\x84\x96 12", "\xCE\xA9"};
  std::string text;
  while (text.size() < size) {
    const std::size_t length = 20 + random() % 180;
    const std::size_t start = text.size();
    while (text.size() - start < length) {
      text += utf8 ? kUtf8[random() % std::size(kUtf8)] : kAnsi[random() % std::size(kAnsi)];
      if (random() % 97 == 0) text += '\r';
    }
    text += random() % 3 ? "\r\n" : "\n";
  }
  return text;
}

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

std::vector<Tool> Tools() {
  std::mt19937 random(27);
  const std::size_t size = 2 * kBlockSize + 20000;  // drains in the run and at the close
  return {
      {"tarvik", messages::kTarvikUsage,
       [](System& s) -> std::unique_ptr<LineRules> { return std::make_unique<tarvik::Rules>(s); },
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" + Body(random, size, false)},
      {"senvol", messages::kSenvolUsage,
       [](System& s) -> std::unique_ptr<LineRules> { return std::make_unique<senvol::Rules>(s); },
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + Body(random, size, true)},
  };
}

struct Outcome {
  int status = -1;
  std::vector<std::string> boxes;
  std::string output;
  std::vector<FakeSystem::Call> calls;
  std::size_t open_handles = 0;
};

// One run of `tool` on the fake, through the blocks or straight to it.
Outcome RunOn(const Tool& tool, bool blocked, const std::function<void(FakeSystem&)>& arm,
            FileType output_type = FileType::kDisk) {
  FakeSystem fake;
  fake.AddFile(kIn, tool.input);
  fake.AddFile(kOut, "", output_type);
  fake.SetArguments({kIn, kOut});
  BlockedSystem<FakeSystem> blocks(fake);
  System& system = blocked ? static_cast<System&>(blocks) : fake;
  std::unique_ptr<LineRules> rules = tool.rules(system);
  if (arm) arm(fake);
  SetPendingIo(0);
  Outcome outcome;
  outcome.status = RunTool(system, tool.usage, *rules, 0, nullptr);
  outcome.boxes = fake.Boxes();
  outcome.output = fake.Content(kOut);
  outcome.calls = fake.Calls();
  outcome.open_handles = fake.OpenHandles();
  return outcome;
}

// Places around every block edge and piece edge of `size` bytes, and the
// ends: where a fault may meet a block, a piece or nothing at all; only
// multiples of `unit`.
std::set<std::size_t> Places(std::size_t size, std::size_t unit = 1) {
  std::set<std::size_t> places;
  auto add = [&](std::size_t at) {
    if (at <= size + unit) places.insert(at / unit * unit);
  };
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, size - 2, size - 1, size, size + 1}) {
    add(at);
  }
  for (std::size_t edge = kBlockSize; edge <= size + kBlockSize; edge += kBlockSize) {
    for (std::size_t near : {edge - 257, edge - 129, edge - 128, edge - 127, edge - 2, edge - 1,
                             edge, edge + 1, edge + 127, edge + 128, edge + 129}) {
      add(near);
    }
  }
  std::mt19937 random(static_cast<std::uint32_t>(size));
  for (int i = 0; i < 24; ++i) add(random() % size);
  return places;
}

class Blocks : public ::testing::TestWithParam<Tool> {};

TEST_P(Blocks, AFullDiskLeavesWhatThePiecesLeave) {
  const Tool& tool = GetParam();
  const Outcome clean = RunOn(tool, true, {});
  ASSERT_EQ(clean.status, kExitSuccess);
  ASSERT_EQ(clean.output, RunOn(tool, false, {}).output);
  for (bool whole : {false, true}) {
    // A disk that refuses a request whole fills a cluster at a time, and
    // every cluster is a whole number of pieces: it is full at a piece's
    // edge. (Were it full inside a piece and then took the smaller line
    // break written at the close, the blocks, which meet the failure at a
    // block's end, could write another break there.)
    for (std::size_t at : Places(clean.output.size(), whole ? LineFile::kBufferSize : 1)) {
      SCOPED_TRACE(std::string(whole ? "refused whole" : "taken to the place") + ", full at " +
                   std::to_string(at));
      auto arm = [&](FakeSystem& fake) { fake.BreakAt(kOut, at, kErrorDiskFull, whole); };
      const Outcome pieces = RunOn(tool, false, arm);
      const Outcome blocks = RunOn(tool, true, arm);
      EXPECT_EQ(blocks.status, pieces.status);
      EXPECT_EQ(blocks.boxes, pieces.boxes);
      EXPECT_EQ(blocks.open_handles, 0u);
      EXPECT_TRUE(blocks.output == pieces.output)
          << pieces.output.size() << " against " << blocks.output.size();
    }
  }
}

TEST_P(Blocks, AReadFailureIsMetAtTheSameLine) {
  const Tool& tool = GetParam();
  for (bool whole : {false, true}) {
    for (std::size_t at : Places(tool.input.size())) {
      SCOPED_TRACE(std::string(whole ? "refused whole" : "read to the place") + ", bad at " +
                   std::to_string(at));
      auto arm = [&](FakeSystem& fake) { fake.BreakAt(kIn, at, kErrorReadFault, whole); };
      const Outcome pieces = RunOn(tool, false, arm);
      const Outcome blocks = RunOn(tool, true, arm);
      EXPECT_EQ(blocks.status, pieces.status);
      EXPECT_EQ(blocks.boxes, pieces.boxes);
      EXPECT_TRUE(blocks.output == pieces.output);
      EXPECT_EQ(blocks.open_handles, 0u);
    }
  }
}

std::size_t Count(const Outcome& run, const std::string& what, const std::string& name) {
  std::size_t n = 0;
  for (const FakeSystem::Call& call : run.calls) n += call.what == what && call.name == name;
  return n;
}

TEST_P(Blocks, DiskFilesAndPipesGoInBlocksCharacterDevicesLineByLine) {
  const Tool& tool = GetParam();
  const std::size_t blocks_in = tool.input.size() / kBlockSize + 1;
  for (FileType type : {FileType::kDisk, FileType::kPipe}) {
    const Outcome run = RunOn(tool, true, {}, type);
    ASSERT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(Count(run, "ReadFile", kIn), blocks_in + 1) << "the last read finds the end";
    EXPECT_EQ(Count(run, "WriteFile", kOut), (run.output.size() + kBlockSize - 1) / kBlockSize);
  }
  // A device sees each line at once: the same calls as without the blocks.
  const Outcome device = RunOn(tool, true, {}, FileType::kChar);
  const Outcome direct = RunOn(tool, false, {}, FileType::kChar);
  ASSERT_EQ(device.status, kExitSuccess);
  EXPECT_TRUE(device.output == direct.output);
  EXPECT_EQ(Count(device, "WriteFile", kOut), Count(direct, "WriteFile", kOut));
  EXPECT_GT(Count(device, "WriteFile", kOut), 1000u);
}

TEST_P(Blocks, ARefusalAtTheCloseIsReportedAndTheHandleReleased) {
  const Tool& tool = GetParam();
  const Outcome clean = RunOn(tool, true, {});
  // The bytes after the last full block reach the system only at the close.
  const std::size_t tail = clean.output.size() / kBlockSize * kBlockSize;
  const Outcome run =
      RunOn(tool, true, [&](FakeSystem& fake) { fake.BreakAt(kOut, tail + 5, kErrorDiskFull, true); });
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.boxes, std::vector<std::string>{"I/O error 112"});
  EXPECT_EQ(run.open_handles, 0u);
  EXPECT_TRUE(run.output == clean.output.substr(0, tail));
}

INSTANTIATE_TEST_SUITE_P(Tools, Blocks, ::testing::ValuesIn(Tools()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk
