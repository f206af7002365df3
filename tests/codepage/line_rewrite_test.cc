#include "codepage/line_rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <limits>
#include <new>
#include <string>

namespace vesk {
namespace {

// A conversion stand-in: each byte taken gives `grow` copies of itself, in
// steps of `step` bytes. Where the room made at the start falls short, the
// unread rest must move back in time, never be overwritten.
struct Case {
  const char* name;
  std::size_t length;
  std::size_t room;
  std::size_t step;
  std::size_t grow;
};

const Case kCases[] = {
    {"exact room", 1000, 2000, 7, 3},
    {"no room, every step outgrows it", 1000, 0, 7, 3},
    {"some room, then short", 1000, 300, 64, 3},
    {"one byte steps", 257, 0, 1, 2},
    {"a step of the whole line", 300, 0, 300, 3},
    {"output as long as the line", 500, 0, 9, 1},
    {"output shorter than the line", 500, 0, 9, 0},
};

class LineRewriteTest : public ::testing::TestWithParam<Case> {};

TEST_P(LineRewriteTest, UnreadBytesSurviveAndTheOutputIsWhole) {
  const Case& c = GetParam();
  std::string line;
  for (std::size_t i = 0; i < c.length; ++i) line += static_cast<char>(0x20 + i % 95);
  const std::string source = line;
  std::string expected;

  LineRewrite rewrite(line, c.room, 4);
  std::size_t taken = 0;
  while (rewrite.UnreadSize() > 0) {
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(rewrite.Unread()), rewrite.UnreadSize()),
              source.substr(taken))
        << "the unread rest after " << taken << " bytes";
    const std::size_t count = std::min(c.step, rewrite.UnreadSize());
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.append(c.grow, source[taken + i]);
    rewrite.Consume(count);
    taken += count;
    rewrite.Put(reinterpret_cast<const unsigned char*>(out.data()), out.size());
    expected += out;
  }
  rewrite.Finish();
  EXPECT_EQ(line, expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LineRewriteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// senvol's declaration grows its first line by seven bytes after a
// conversion that needed no room: the slack must be there all the same, so
// that a long line does not move again.
TEST(LineRewriteSlack, IsKeptAlsoWhereTheOutputNeedsNoRoom) {
  for (std::size_t room : {0, 100}) {
    SCOPED_TRACE(room);
    std::string line(5000, 'x');
    line.shrink_to_fit();
    ASSERT_LT(line.capacity(), line.size() + 7);
    LineRewrite rewrite(line, room, 7);
    const std::string out(rewrite.UnreadSize(), 'y');
    rewrite.Consume(rewrite.UnreadSize());
    rewrite.Put(reinterpret_cast<const unsigned char*>(out.data()), out.size());
    rewrite.Finish();
    const char* before = line.data();
    line += "1234567";
    EXPECT_EQ(line.data(), before) << "the line moved";
    EXPECT_EQ(line, out + "1234567");
  }
}

TEST(LineRewriteLimits, RoomBeyondWhatAStringHoldsIsAShortageOfMemory) {
  std::string line = "abc";
  // Taken at run time, as a wrapped size would come.
  volatile std::size_t wrapped = std::numeric_limits<std::size_t>::max() - 1;
  volatile std::size_t just_beyond = line.max_size() - 3;
  EXPECT_THROW(LineRewrite(line, wrapped, 4), std::bad_alloc);
  EXPECT_THROW(LineRewrite(line, just_beyond, 4), std::bad_alloc);
  EXPECT_EQ(line, "abc");
}

}  // namespace
}  // namespace vesk
