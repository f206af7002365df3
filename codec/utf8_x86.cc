// The UTF-8 encoder's and short-form decoder's SIMD steps with SSSE3, where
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

constexpr std::array<Shuffle, 256> kKeepShuffles = MakeKeepShuffles(2);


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

// Decodes the longest run of ASCII and whole two-byte forms at the start of
// the first `size` of sixteen bytes (the rest zeros) into units + *n and
// returns the count of bytes it took; *cut is set when a form of another
// kind (or one cut short) ends the run, and left alone when the run reaches
// the end of the sixteen bytes, where a lead byte waits for the next round.
// Sixteen units of room are needed.
VESK_SSSE3 inline unsigned DecodeBlock(__m128i b, unsigned size, char16_t* units, std::size_t* n,
                                       bool* cut) {
  const __m128i zero = _mm_setzero_si128();
  unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b));
  if (high == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + *n), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + *n + 8), _mm_unpackhi_epi8(b, zero));
    *n += size;
    return size;
  }
  const __m128i top_two = _mm_set1_epi8(static_cast<char>(0xC0));
  __m128i is_continuation =
      _mm_cmpeq_epi8(_mm_and_si128(b, top_two), _mm_set1_epi8(static_cast<char>(0x80)));
  __m128i is_lead =
      _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xE0))), top_two);
  unsigned continuations = static_cast<unsigned>(_mm_movemask_epi8(is_continuation));
  unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(is_lead));
  // Bit k stands for byte k. A whole form: a lead with a continuation byte
  // right behind it. The run ends at the first byte that is neither ASCII
  // nor part of a whole form, or at the end of the text; a lead whose
  // follower lies beyond the sixteen bytes waits.
  unsigned pairs = leads & (continuations >> 1);
  unsigned in_run = ~high | pairs | (pairs << 1);
  unsigned edge_lead = (leads >> 15) & (size == 16);
  unsigned stop = (~in_run & ~(edge_lead << 15) & 0xFFFF) | (1u << size);
  unsigned taken = static_cast<unsigned>(__builtin_ctz(stop));
  if (taken == 16 || taken == size) {
    taken -= edge_lead;
  } else {
    *cut = true;
  }
  if (taken == 0) return 0;

  // Each position's unit as if it began a form: the byte itself for ASCII,
  // the byte with its successor for a lead.
  __m128i next = _mm_srli_si128(b, 1);
  __m128i lead_lanes[2] = {_mm_unpacklo_epi8(is_lead, is_lead), _mm_unpackhi_epi8(is_lead, is_lead)};
  __m128i own[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
  __m128i follow[2] = {_mm_unpacklo_epi8(next, zero), _mm_unpackhi_epi8(next, zero)};
  unsigned keep = ~continuations & ((1u << taken) - 1);
  for (int half = 0; half < 2; ++half) {
    __m128i pair = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(own[half], _mm_set1_epi16(0x1F)), 6),
                                _mm_and_si128(follow[half], _mm_set1_epi16(0x3F)));
    __m128i value = _mm_or_si128(_mm_and_si128(lead_lanes[half], pair),
                                 _mm_andnot_si128(lead_lanes[half], own[half]));
    unsigned lanes = (keep >> (8 * half)) & 0xFF;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + *n),
                     _mm_shuffle_epi8(value, LoadShuffle(kKeepShuffles[lanes])));
    *n += kBitCounts[lanes];
  }
  return taken;
}

VESK_SSSE3 const unsigned char* DecodeSsse3(const unsigned char* from, const unsigned char* to,
                                            char16_t* units, std::size_t room, std::size_t* count) {
  std::size_t n = *count;
  const unsigned char* const start = from;
  bool cut = false;
  while (to - from >= 16 && n + 17 < room) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    from += DecodeBlock(b, 16, units, &n, &cut);
    if (cut) {
      // What most often ends a run in a text, a three-byte form (a dash, a
      // quote, No.), is taken here and the run goes on behind it.
      if (to - from >= 3 && IsThreeByteForm(from[0], from[1], from[2])) {
        units[n++] = ThreeByteUnit(from[0], from[1], from[2]);
        from += 3;
        cut = false;
        continue;
      }
      break;
    }
  }
  if (!cut && to - from > 0 && to - from < 16 && n + 17 < room) {
    // The tail, padded with zeros whose units are dropped after.
    const std::size_t left = static_cast<std::size_t>(to - from);
    from += DecodeBlock(LoadLastBytes(start, from, to), static_cast<unsigned>(left), units, &n, &cut);
  }
  *count = n;
  return from;
}

}  // namespace
}  // namespace vesk::simd::x86

namespace vesk::simd {

std::size_t EncodeUtf8Simd(const char16_t* units, std::size_t count, unsigned char** out) {
  if (x86::level >= 2) return x86::EncodeAvx2(units, count, out);
  return x86::level == 1 ? x86::EncodeSsse3(units, count, out) : 0;
}

const unsigned char* DecodeUtf8ShortFormsSimd(const unsigned char* from, const unsigned char* to,
                                              char16_t* units, std::size_t room, std::size_t* count) {
  return x86::level >= 1 ? x86::DecodeSsse3(from, to, units, room, count) : from;
}

}  // namespace vesk::simd
