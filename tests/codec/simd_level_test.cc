// The level a run may be held to from outside: never above what the
// processor has, and a name it does not know holds nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/simd.h"

namespace vesk {
namespace {

TEST(HeldLevel, NamesHoldTheLevelAtOrBelowThemNeverAboveTheProcessor) {
  struct Case {
    const char* name;
    int most;
    int want;
  };
  const Case cases[] = {
      {nullptr, 3, 3},  {"none", 3, 0},    {"ssse3", 3, 1},  {"avx2", 3, 2},   {"avx512", 3, 3},
      {"avx512", 2, 2}, {"avx2", 1, 1},    {"ssse3", 0, 0},  {"none", 0, 0},   {"", 3, 3},
      {"AVX2", 3, 3},   {"avx2 ", 3, 3},   {"sse2", 2, 2},   {"2", 3, 3},      {"avx", 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simd::HeldLevel(c.name, c.most), c.want) << (c.name ? c.name : "(unset)") << ", most " << c.most;
  }
}

TEST(HeldLevel, TheRunStartsAtTheLevelTheVariableHolds) {
  // Set by ctest for this program where the variable is given; otherwise the
  // run starts at the most the processor has.
  const int level = simd::UseSimdLevel(simd::MaxSimdLevel());
  simd::UseSimdLevel(level);
  EXPECT_EQ(level, simd::HeldLevel(std::getenv("VESK_SIMD"), simd::MaxSimdLevel()));
}

}  // namespace
}  // namespace vesk
