// The UTF-8 encoder's SIMD steps with SSSE3, where
// the processor has it (nearly every x86-64 one does; the others take
// nothing and leave all to the scalar code), and the encoder's common step
// with AVX2 where that is there too. What needs SSSE3 is the byte shuffle
// (PSHUFB) that closes the gaps a variable-length form leaves.
#include <array>
#include <cstdint>
#include <cstring>

#include "codec/simd.h"
#include "codec/simd_x86.h"
#include "codec/utf8_forms.h"
#include "codec/utf8_x86.h"

namespace vesk::simd::x86 {
namespace {

// Encodes units[i] to units[count] at p, eight at a time, the tail
// through a copy; returns where the bytes end. `limit` is the end of the
// room, three bytes a unit and one more.
VESK_SSSE3 inline unsigned char* EncodeRest(const char16_t* units, std::size_t i, std::size_t count,
                                            unsigned char* p, unsigned char* limit) {
  for (; i + 8 <= count; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    if (!HasThreeByteUnit(v)) {
      p += EncodeGroup(v, p);
    } else if (limit - p >= 28) {
      p += EncodeMixedGroup(v, p);
    } else {
      unsigned char bytes[28];
      unsigned size = EncodeMixedGroup(v, bytes);
      std::memcpy(p, bytes, size);
      p += size;
    }
  }
  if (i < count) {
    // The tail, padded with zeros whose bytes are dropped after:
    // the last eight units moved down, or, in a text that short, a copy.
    const std::size_t left = count - i;
    __m128i v;
    if (count >= 8) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + count - 8));
      v = _mm_shuffle_epi8(v, LoadShuffle(kShiftShuffles[2 * (8 - left)]));
    } else {
      alignas(16) char16_t last[8] = {};
      std::memcpy(last, units + i, left * sizeof(char16_t));
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    }
    unsigned char bytes[28];
    unsigned size = HasThreeByteUnit(v) ? EncodeMixedGroup(v, bytes) : EncodeGroup(v, bytes);
    size -= static_cast<unsigned>(8 - left);
    std::memcpy(p, bytes, size);
    p += size;
  }
  return p;
}

VESK_SSSE3 std::size_t EncodeSsse3(const char16_t* units, std::size_t count, unsigned char** out) {
  // Stores go sixteen bytes at a time; near the end of the room they go
  // through a copy.
  *out = EncodeRest(units, 0, count, *out, *out + 3 * count + 1);
  return count;
}

// With AVX2: sixteen units below 0x800 in one step, two lanes of eight.
VESK_AVX2 std::size_t EncodeAvx2(const char16_t* units, std::size_t count, unsigned char** out) {
  unsigned char* p = *out;
  unsigned char* const limit = p + 3 * count + 1;
  const Utf8Constants& k = InMemory(kUtf8Constants);
  const ShortFormConstants c(k);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    __m256i high = _mm256_and_si256(v, c.above_two_bytes);
    if (!_mm256_testz_si256(high, high)) {
      // A three-byte unit among them: the two halves as eight of any value,
      // each in one step; near the end of the room, through a copy.
      if (limit - p >= 56) {
        p += EncodeMixedEight(_mm256_castsi256_si128(v), p, k);
        p += EncodeMixedEight(_mm256_extracti128_si256(v, 1), p, k);
      } else {
        p = EncodeRest(units, i, i + 16, p, limit);
      }
      continue;
    }
    p += EncodeShortSixteen(v, c, p);
  }
  *out = EncodeRest(units, i, count, p, limit);
  return count;
}

}  // namespace
}  // namespace vesk::simd::x86

namespace vesk::simd {

std::size_t EncodeUtf8Simd(const char16_t* units, std::size_t count, unsigned char** out) {
  if (x86::level >= 2) return x86::EncodeAvx2(units, count, out);
  return x86::level == 1 ? x86::EncodeSsse3(units, count, out) : 0;
}

}  // namespace vesk::simd
