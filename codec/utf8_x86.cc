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

namespace vesk::simd::x86 {
namespace {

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

// For each set of kept 16-bit lanes among eight (bit k: lane k), the
// shuffle that moves them together, in order, to the front.
constexpr std::array<Shuffle, 256> MakeKeepShuffles() {
  std::array<Shuffle, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (mask & (1u << k)) {
        table[mask].index[at++] = static_cast<std::uint8_t>(2 * k);
        table[mask].index[at++] = static_cast<std::uint8_t>(2 * k + 1);
      }
    }
    while (at < 16) table[mask].index[at++] = 0x80;
  }
  return table;
}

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

constexpr std::array<Shuffle, 256> kEncodeShuffles = MakeEncodeShuffles();
constexpr std::array<Shuffle, 256> kQuarterShuffles = MakeQuarterShuffles();
constexpr std::array<std::uint8_t, 256> kQuarterSizes = MakeQuarterSizes();
constexpr std::array<Shuffle, 16> kShiftShuffles = MakeShiftShuffles();
constexpr std::array<Shuffle, 256> kKeepShuffles = MakeKeepShuffles();
constexpr std::array<std::uint8_t, 256> kBitCounts = MakeBitCounts();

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
constexpr Utf8Constants kUtf8Constants;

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

// With AVX2: the UTF-8 form of eight units of any value, gaps closed, as two
// quarters side by side (as EncodeQuarter does each); returns its length.
// `bytes` has room for 28.
VESK_AVX2 inline unsigned EncodeMixedEight(__m128i v, unsigned char* bytes, const Utf8Constants& k) {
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

// With AVX2: sixteen units below 0x800 in one step, two lanes of eight.
VESK_AVX2 std::size_t EncodeAvx2(const char16_t* units, std::size_t count, unsigned char** out) {
  unsigned char* p = *out;
  unsigned char* const limit = p + 3 * count + 1;
  const __m256i zero = _mm256_setzero_si256();
  const Utf8Constants& k = InMemory(kUtf8Constants);
  // Loaded once: in registers for the whole line, where a load at each use
  // would be reloaded after every store.
  const __m256i above_two_bytes = Load(k.units_f800);
  const __m256i last_ascii = Load(k.units_7f);
  const __m256i lead_bits = Load(k.units_1f00);
  const __m256i low_six = Load(k.units_3f);
  const __m256i markers = Load(k.units_c080);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    __m256i high = _mm256_and_si256(v, above_two_bytes);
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
    __m256i two = _mm256_cmpgt_epi16(v, last_ascii);
    // Per lane: bits 0 to 7 the low eight units, 16 to 23 the high eight.
    unsigned masks = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(two, zero)));
    if (masks == 0) {
      // Sixteen ASCII units.
      __m256i packed = _mm256_packus_epi16(v, v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), _mm256_extracti128_si256(packed, 1));
      p += 16;
      continue;
    }
    unsigned low_mask = masks & 0xFF;
    unsigned high_mask = (masks >> 16) & 0xFF;
    // The form as a unit: 110xxxxx 10yyyyyy, the bits of the unit moved apart.
    __m256i form = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 2), lead_bits),
                        _mm256_and_si256(v, low_six)),
        markers);
    // (Not a byte blend: built with plain char unsigned, GCC 12 folds that
    // to its first operand.)
    __m256i pairs = _mm256_or_si256(_mm256_and_si256(two, form), _mm256_andnot_si256(two, v));
    __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(LoadShuffle(kEncodeShuffles[low_mask])),
        LoadShuffle(kEncodeShuffles[high_mask]), 1);
    __m256i bytes = _mm256_shuffle_epi8(pairs, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    p += 8 + kBitCounts[low_mask];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(bytes, 1));
    p += 8 + kBitCounts[high_mask];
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
    // The tail, padded with zeros whose units are dropped after:
    // the last sixteen bytes moved down, or, in a text that short, a copy.
    const std::size_t left = static_cast<std::size_t>(to - from);
    __m128i b;
    if (to - start >= 16) {
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to - 16));
      b = _mm_shuffle_epi8(b, LoadShuffle(kShiftShuffles[16 - left]));
    } else {
      alignas(16) unsigned char last[16] = {};
      std::memcpy(last, from, left);
      b = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    }
    from += DecodeBlock(b, static_cast<unsigned>(left), units, &n, &cut);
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
