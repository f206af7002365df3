// What the x86 SIMD steps share: the 16-byte shuffle rows and 32-byte
// constants they load, and the target attributes that let each routine use
// SSSE3 or AVX2 where the baseline has neither. Only the x86 files of the
// codec include this.
#pragma once

#include <immintrin.h>
#include <type_traits>

#include <cstdint>

namespace vesk::simd::x86 {

// A row of PSHUFB indices (0x80: a zero byte).
struct Shuffle {
  alignas(16) std::uint8_t index[16];
};

// Every routine that touches a vector register names the level it needs:
// 32-bit x86 has not even SSE2 in its baseline, and the processor is asked
// at run time.
#define VESK_SSSE3 __attribute__((target("ssse3")))
#define VESK_AVX2 __attribute__((target("avx2")))

VESK_SSSE3 inline __m128i LoadShuffle(const Shuffle& shuffle) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.index));
}

// Thirty-two bytes of constant for the AVX2 steps.
struct alignas(32) Wide {
  std::uint8_t bytes[32];
};

// x86 stores the low byte of a lane first.
template <typename Lane>
constexpr Wide EveryLane(Lane value) {
  Wide wide{};
  for (unsigned k = 0; k < 32; ++k) {
    wide.bytes[k] = static_cast<std::uint8_t>(value >> (8 * (k % sizeof(Lane))));
  }
  return wide;
}

// A shuffle row in both 128-bit lanes.
constexpr Wide BothLanes(const Shuffle& row) {
  Wide wide{};
  for (unsigned k = 0; k < 32; ++k) wide.bytes[k] = row.index[k % 16];
  return wide;
}

// The AVX2 steps read their constants from memory, as operands where they
// are used: told their values, the compiler builds them in registers at
// every call, or inside the loop, which costs a line of 100 bytes 3-4%.
// It is told nothing of where this pointer goes.
template <typename Constants>
inline const Constants& InMemory(const Constants& constants) {
  const Constants* at = &constants;
  asm("" : "+r"(at));
  return *at;
}

// The bytes of `b` where the top bit of `mask`'s is set, of `a` elsewhere.
// GCC 12 folds the blend into a test of plain chars below zero, never true
// where char is unsigned, so there the same is made of logic operations.
VESK_AVX2 inline __m256i BlendBytes(__m256i a, __m256i b, __m256i mask) {
  if constexpr (std::is_signed_v<char>) {
    return _mm256_blendv_epi8(a, b, mask);
  } else {
    const __m256i top = _mm256_cmpgt_epi8(_mm256_setzero_si256(), mask);
    return _mm256_or_si256(_mm256_and_si256(top, b), _mm256_andnot_si256(top, a));
  }
}

VESK_AVX2 inline __m256i Load(const Wide& wide) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(wide.bytes));
}

// The one-pass steps to UTF-8 made for as many looked-up rows of the code
// page as it has, rounded up to 0, 4, 8 or 16 (four cover a Cyrillic code
// page; with none, the rows' shifts do all): step.template operator()<kRows>().
template <typename Step>
inline auto ForLookedUpRows(int rows, Step step) {
  if (rows == 0) return step.template operator()<0>();
  if (rows <= 4) return step.template operator()<4>();
  if (rows <= 8) return step.template operator()<8>();
  return step.template operator()<16>();
}

// The SIMD level in use: 0 none, 1 SSSE3, 2 AVX2 as well, 3 AVX-512 for the
// one-pass steps (simd_level_x86.cc).
extern int level;

}  // namespace vesk::simd::x86
