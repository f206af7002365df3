// Tests of a fast path that run once with the scalar code alone, as on
// processors without SIMD units, and once with each SIMD level this
// processor has; the levels it lacks are skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codec/simd.h"

namespace vesk::testing {

class EachSimdLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > simd::MaxSimdLevel()) GTEST_SKIP() << "not on this processor";
    before_ = simd::UseSimdLevel(GetParam());
  }
  void TearDown() override { simd::UseSimdLevel(before_); }

 private:
  int before_ = 0;
};

// Every level there is on any processor: 0 scalar, 1 SSSE3, 2 AVX2, 3 AVX-512
// (the one-pass steps).
inline auto SimdLevels() { return ::testing::Range(0, 4); }

inline std::string SimdLevelName(const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "Scalar" : "SimdLevel" + std::to_string(info.param);
}

}  // namespace vesk::testing
