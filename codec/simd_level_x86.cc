// Which SIMD units this processor has, asked once at start-up; the only
// file of the codec that needs the C library's processor-feature header.
#if VESK_LIBC_CPU_FEATURES
#include <sys/platform/x86.h>
#endif

#include <cstdlib>

#include "codec/code_page_utf8_avx512.h"
#include "codec/simd.h"
#include "codec/simd_x86.h"

namespace vesk::simd {
namespace {

// 0: none, 1: SSSE3, 2: AVX2 as well, 3: AVX-512 with byte permutes and
// compression as well (only where this build has the steps for it).
#if VESK_LIBC_CPU_FEATURES
// The C library asked the processor at start-up already. Asking again costs
// a program that converts a small file a few percent of its run in a virtual
// machine, where each question traps to the host.
int AskLevels() {
  if (!CPU_FEATURE_ACTIVE(SSSE3)) return 0;
  if (!CPU_FEATURE_ACTIVE(AVX2)) return 1;
  const bool wide = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                    CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
                    CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(POPCNT);
  return wide && x86::HasAvx512Steps() ? 3 : 2;
}
#else
int AskLevels() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("ssse3")) return 0;
  if (!__builtin_cpu_supports("avx2")) return 1;
  const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("popcnt");
  return wide && x86::HasAvx512Steps() ? 3 : 2;
}
#endif
const int kLevels = AskLevels();

}  // namespace

int x86::level = HeldLevel(std::getenv("VESK_SIMD"), kLevels);

int MaxSimdLevel() { return kLevels; }

int UseSimdLevel(int use) {
  int before = x86::level;
  x86::level = use < kLevels ? (use < 0 ? 0 : use) : kLevels;
  return before;
}

}  // namespace vesk::simd
