// Which SIMD units this processor has, asked once at start-up; the only
// file of the codec that needs the C library's processor-feature header.
#if VESK_LIBC_CPU_FEATURES
#include <sys/platform/x86.h>
#endif

#include "codec/simd.h"
#include "codec/simd_x86.h"

namespace vesk::simd {
namespace {

// 0: none, 1: SSSE3, 2: AVX2 as well.
#if VESK_LIBC_CPU_FEATURES
// The C library asked the processor at start-up already. Asking again costs
// a program that converts a small file a few percent of its run in a virtual
// machine, where each question traps to the host.
int AskLevels() {
  if (!CPU_FEATURE_ACTIVE(SSSE3)) return 0;
  return CPU_FEATURE_ACTIVE(AVX2) ? 2 : 1;
}
#else
int AskLevels() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("ssse3")) return 0;
  return __builtin_cpu_supports("avx2") ? 2 : 1;
}
#endif
const int kLevels = AskLevels();

}  // namespace

int x86::level = kLevels;

int MaxSimdLevel() { return kLevels; }

int UseSimdLevel(int use) {
  int before = x86::level;
  x86::level = use < kLevels ? (use < 0 ? 0 : use) : kLevels;
  return before;
}

}  // namespace vesk::simd
