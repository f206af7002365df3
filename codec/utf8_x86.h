// What the x86 UTF-8 steps share with the one-pass steps of a code page:
// the shuffle rows that close the gaps variable-length forms leave, and the
// encoding of eight UTF-16 units held in a vector register. Only the x86
// files of the codec include this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/simd_x86.h"

namespace vesk::simd::x86 {

// For each set of two-byte units among eight (bit k: unit k), the shuffle
// that keeps an ASCII unit's low byte, and of a two-byte form, held as a
// unit with its lead byte high, the lead and then the low byte.
constexpr std::array<Shuffle, 256> MakeEncodeShuffles() {
  std::array<Shuffle, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (mask & (1u << k)) table[mask].index[at++] = static_cast<std::uint8_t>(2 * k + 1);
      table[mask].index[at++] = static_cast<std::uint8_t>(2 * k);
    }
    while (at < 16) table[mask].index[at++] = 0x80;
  }
  return table;
}

// For each set of kept lanes of `width` bytes among eight (bit k: lane k),
// the shuffle that moves them together, in order, to the front.
constexpr std::array<Shuffle, 256> MakeKeepShuffles(unsigned width) {
  std::array<Shuffle, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((mask & (1u << k)) == 0) continue;
      for (unsigned b = 0; b < width; ++b) table[mask].index[at++] = static_cast<std::uint8_t>(width * k + b);
    }
    while (at < 16) table[mask].index[at++] = 0x80;
  }
  return table;
}

// The count of set bits of each byte (POPCNT is not part of the levels
// these steps run at).
constexpr std::array<std::uint8_t, 256> MakeBitCounts() {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned bits = 0;
    for (unsigned m = mask; m != 0; m &= m - 1) ++bits;
    counts[mask] = static_cast<std::uint8_t>(bits);
  }
  return counts;
}

// For each count of bytes to drop from the front, the shuffle that moves
// the rest to the front and fills in zeros.
constexpr std::array<Shuffle, 16> MakeShiftShuffles() {
  std::array<Shuffle, 16> table{};
  for (unsigned shift = 0; shift < 16; ++shift) {
    for (unsigned k = 0; k < 16; ++k) {
      table[shift].index[k] = static_cast<std::uint8_t>(k + shift < 16 ? k + shift : 0x80);
    }
  }
  return table;
}

// For four units, by which are two or more bytes long (bits 0 to 3) and
// which three (bits 4 to 7), the shuffle that takes each unit's bytes from
// its 32 bits, and their total.
constexpr std::array<Shuffle, 256> MakeQuarterShuffles() {
  std::array<Shuffle, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned k = 0; k < 4; ++k) {
      unsigned size = 1 + ((index >> k) & 1) + ((index >> (4 + k)) & 1);
      for (unsigned b = 0; b < size; ++b) table[index].index[at++] = static_cast<std::uint8_t>(4 * k + b);
    }
    while (at < 16) table[index].index[at++] = 0x80;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> MakeQuarterSizes() {
  std::array<std::uint8_t, 256> sizes{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned size = 0;
    for (unsigned k = 0; k < 4; ++k) size += 1 + ((index >> k) & 1) + ((index >> (4 + k)) & 1);
    sizes[index] = static_cast<std::uint8_t>(size);
  }
  return sizes;
}

inline constexpr std::array<Shuffle, 256> kEncodeShuffles = MakeEncodeShuffles();
inline constexpr std::array<Shuffle, 256> kQuarterShuffles = MakeQuarterShuffles();
inline constexpr std::array<std::uint8_t, 256> kQuarterSizes = MakeQuarterSizes();
inline constexpr std::array<Shuffle, 16> kShiftShuffles = MakeShiftShuffles();
inline constexpr std::array<std::uint8_t, 256> kBitCounts = MakeBitCounts();

// The last `to - from` bytes of a text that begins at `start`, sixteen or
// fewer, in a vector padded with zeros: the last sixteen moved down, or, in
// a text that short, a copy.
VESK_SSSE3 inline __m128i LoadLastBytes(const unsigned char* start, const unsigned char* from,
                                        const unsigned char* to) {
  const std::size_t left = static_cast<std::size_t>(to - from);
  if (to - start >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to - 16));
    return _mm_shuffle_epi8(b, LoadShuffle(kShiftShuffles[16 - left]));
  }
  alignas(16) unsigned char last[16] = {};
  std::memcpy(last, from, left);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(last));
}

// The UTF-8 form of eight units below 0x800, gaps closed; returns its
// length. `bytes` has room for sixteen.
VESK_SSSE3 inline unsigned EncodeGroup(__m128i v, unsigned char* bytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i two = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));  // below 0x800: no sign trouble
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, zero)));
  if (mask == 0) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(v, v));
    return 8;
  }
  // The form as a unit: 110xxxxx 10yyyyyy, the bits of the unit moved apart.
  __m128i form = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 2), _mm_set1_epi16(0x1F00)),
                                           _mm_and_si128(v, _mm_set1_epi16(0x3F))),
                              _mm_set1_epi16(static_cast<short>(0xC080)));
  __m128i pairs = _mm_or_si128(_mm_and_si128(two, form), _mm_andnot_si128(two, v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                   _mm_shuffle_epi8(pairs, LoadShuffle(kEncodeShuffles[mask])));
  return 8 + kBitCounts[mask];
}

VESK_SSSE3 inline bool HasThreeByteUnit(__m128i v) {
  __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF;
}

// The UTF-8 form of the four units in the low half of v, any value, gaps
// closed; returns its length. `bytes` has room for sixteen.
VESK_SSSE3 inline unsigned EncodeQuarter(__m128i v, unsigned char* bytes) {
  const __m128i w = _mm_unpacklo_epi16(v, _mm_setzero_si128());  // one unit in each 32 bits
  const __m128i low_six = _mm_set1_epi32(0x3F);
  const __m128i continuation = _mm_set1_epi32(0x80);
  __m128i two = _mm_cmpgt_epi32(w, _mm_set1_epi32(0x7F));
  __m128i three = _mm_cmpgt_epi32(w, _mm_set1_epi32(0x7FF));
  // Lead byte: the unit itself, or its top bits under the two- or
  // three-byte marker; then the continuation bytes, low six bits last.
  __m128i lead2 = _mm_or_si128(_mm_srli_epi32(w, 6), _mm_set1_epi32(0xC0));
  __m128i lead3 = _mm_or_si128(_mm_srli_epi32(w, 12), _mm_set1_epi32(0xE0));
  __m128i lead = _mm_or_si128(_mm_andnot_si128(two, w),
                              _mm_or_si128(_mm_and_si128(three, lead3),
                                           _mm_andnot_si128(three, _mm_and_si128(two, lead2))));
  __m128i last = _mm_or_si128(_mm_and_si128(w, low_six), continuation);
  __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 6), low_six), continuation);
  // Two-byte: lead, last. Three-byte: lead, middle, last.
  __m128i second = _mm_or_si128(_mm_and_si128(three, middle), _mm_andnot_si128(three, last));
  __m128i forms = _mm_or_si128(lead, _mm_or_si128(_mm_slli_epi32(second, 8),
                                                  _mm_slli_epi32(_mm_and_si128(three, last), 16)));
  unsigned index = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two))) |
                   static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three))) << 4;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                   _mm_shuffle_epi8(forms, LoadShuffle(kQuarterShuffles[index])));
  return kQuarterSizes[index];
}

// Eight units of any value: two quarters. `bytes` has room for 28.
VESK_SSSE3 inline unsigned EncodeMixedGroup(__m128i v, unsigned char* bytes) {
  unsigned size = EncodeQuarter(v, bytes);
  return size + EncodeQuarter(_mm_srli_si128(v, 8), bytes + size);
}

// The constants of the AVX2 encoding steps, read from memory (InMemory).
struct Utf8Constants {
  Wide units_f800 = EveryLane<std::uint16_t>(0xF800);
  Wide units_7f = EveryLane<std::uint16_t>(0x7F);
  Wide units_1f00 = EveryLane<std::uint16_t>(0x1F00);
  Wide units_3f = EveryLane<std::uint16_t>(0x3F);
  Wide units_c080 = EveryLane<std::uint16_t>(0xC080);
  Wide words_3f = EveryLane<std::uint32_t>(0x3F);
  Wide words_80 = EveryLane<std::uint32_t>(0x80);
  Wide words_7f = EveryLane<std::uint32_t>(0x7F);
  Wide words_7ff = EveryLane<std::uint32_t>(0x7FF);
  Wide words_c0 = EveryLane<std::uint32_t>(0xC0);
  Wide words_e0 = EveryLane<std::uint32_t>(0xE0);
};
inline constexpr Utf8Constants kUtf8Constants;

// With AVX2: the UTF-8 form of eight units of any value, gaps closed, as two
// quarters side by side (as EncodeQuarter does each); returns its length.
// `bytes` has room for 28.
VESK_AVX2 inline __attribute__((always_inline)) unsigned EncodeMixedEight(__m128i v, unsigned char* bytes,
                                                                         const Utf8Constants& k) {
  const __m256i w = _mm256_cvtepu16_epi32(v);  // one unit in each 32 bits
  const __m256i low_six = Load(k.words_3f);
  const __m256i continuation = Load(k.words_80);
  __m256i two = _mm256_cmpgt_epi32(w, Load(k.words_7f));
  __m256i three = _mm256_cmpgt_epi32(w, Load(k.words_7ff));
  __m256i lead2 = _mm256_or_si256(_mm256_srli_epi32(w, 6), Load(k.words_c0));
  __m256i lead3 = _mm256_or_si256(_mm256_srli_epi32(w, 12), Load(k.words_e0));
  __m256i lead = _mm256_or_si256(_mm256_andnot_si256(two, w),
                                 _mm256_or_si256(_mm256_and_si256(three, lead3),
                                                 _mm256_andnot_si256(three, _mm256_and_si256(two, lead2))));
  __m256i last = _mm256_or_si256(_mm256_and_si256(w, low_six), continuation);
  __m256i middle = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 6), low_six), continuation);
  __m256i second = _mm256_or_si256(_mm256_and_si256(three, middle), _mm256_andnot_si256(three, last));
  __m256i forms = _mm256_or_si256(
      lead, _mm256_or_si256(_mm256_slli_epi32(second, 8), _mm256_slli_epi32(_mm256_and_si256(three, last), 16)));
  unsigned twos = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
  unsigned threes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
  unsigned low_index = (twos & 0xF) | (threes & 0xF) << 4;
  unsigned high_index = (twos >> 4) | (threes >> 4) << 4;
  __m256i shuffle = _mm256_inserti128_si256(
      _mm256_castsi128_si256(LoadShuffle(kQuarterShuffles[low_index])),
      LoadShuffle(kQuarterShuffles[high_index]), 1);
  __m256i made = _mm256_shuffle_epi8(forms, shuffle);
  const unsigned low_size = kQuarterSizes[low_index];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(made));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + low_size), _mm256_extracti128_si256(made, 1));
  return low_size + kQuarterSizes[high_index];
}

// The constants of EncodeShortSixteen, loaded once: in registers for the
// whole line, where a load at each use would be reloaded after every store.
struct ShortFormConstants {
  VESK_AVX2 explicit ShortFormConstants(const Utf8Constants& k)
      : above_two_bytes(Load(k.units_f800)),
        last_ascii(Load(k.units_7f)),
        lead_bits(Load(k.units_1f00)),
        low_six(Load(k.units_3f)),
        markers(Load(k.units_c080)) {}
  __m256i above_two_bytes, last_ascii, lead_bits, low_six, markers;
};

// With AVX2: the UTF-8 form of sixteen units below 0x800 in one step, two
// lanes of eight, gaps closed, with no branch on the text; returns its
// length. `p` has room for 32.
VESK_AVX2 inline __attribute__((always_inline)) unsigned EncodeShortSixteenForms(__m256i v, const ShortFormConstants& c,
                                                                               unsigned char* p) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i two = _mm256_cmpgt_epi16(v, c.last_ascii);
  // Per lane: bits 0 to 7 the low eight units, 16 to 23 the high eight.
  unsigned masks = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(two, zero)));
  unsigned low_mask = masks & 0xFF;
  unsigned high_mask = (masks >> 16) & 0xFF;
  // The form as a unit: 110xxxxx 10yyyyyy, the bits of the unit moved apart.
  __m256i form = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 2), c.lead_bits), _mm256_and_si256(v, c.low_six)),
      c.markers);
  // (Not a byte blend: built with plain char unsigned, GCC 12 folds that
  // to its first operand.)
  __m256i pairs = _mm256_or_si256(_mm256_and_si256(two, form), _mm256_andnot_si256(two, v));
  __m256i shuffle = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadShuffle(kEncodeShuffles[low_mask])),
                                            LoadShuffle(kEncodeShuffles[high_mask]), 1);
  __m256i bytes = _mm256_shuffle_epi8(pairs, shuffle);
  const unsigned low_size = 8u + kBitCounts[low_mask];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + low_size), _mm256_extracti128_si256(bytes, 1));
  return low_size + 8u + kBitCounts[high_mask];
}

// The same, sixteen ASCII units first by a branch of their own (the two
// steps' encoder, over text with runs of ASCII).
VESK_AVX2 inline unsigned EncodeShortSixteen(__m256i v, const ShortFormConstants& c, unsigned char* p) {
  const __m256i two = _mm256_cmpgt_epi16(v, c.last_ascii);
  if (_mm256_testz_si256(two, two)) {
    // Sixteen ASCII units.
    __m256i packed = _mm256_packus_epi16(v, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), _mm256_extracti128_si256(packed, 1));
    return 16;
  }
  return EncodeShortSixteenForms(v, c, p);
}

}  // namespace vesk::simd::x86
