// The wholesale steps with SSSE3, where the processor has it (nearly every
// x86-64 one does; the others take nothing and leave all to scalar code),
// and the encoder's common step with AVX2 where that is there too. What
// needs SSSE3 is the byte shuffle that closes the gaps a variable-length
// form leaves.
#include <immintrin.h>
#if VESK_LIBC_CPU_FEATURES
#include <sys/platform/x86.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/utf8_forms.h"
#include "codec/simd.h"
#include "codec/windows1251.h"

namespace vesk::vector {
namespace {

struct Shuffle {
  alignas(16) std::uint8_t index[16];
};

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

// The characters of windows-1251's 80 to BF by rows of sixteen: for row r,
// the low bytes of its characters (2r) and the high bytes (2r + 1), each
// looked up by the low four bits of the byte.
constexpr std::array<Shuffle, 8> MakeAnsiRows() {
  std::array<Shuffle, 8> table{};
  for (unsigned k = 0; k < 64; ++k) {
    table[2 * (k / 16)].index[k % 16] = static_cast<std::uint8_t>(cp1251::kHighCharacters[k] & 0xFF);
    table[2 * (k / 16) + 1].index[k % 16] = static_cast<std::uint8_t>(cp1251::kHighCharacters[k] >> 8);
  }
  return table;
}

constexpr std::array<Shuffle, 8> kAnsiRows = MakeAnsiRows();
constexpr std::array<Shuffle, 256> kEncodeShuffles = MakeEncodeShuffles();
constexpr std::array<Shuffle, 256> kQuarterShuffles = MakeQuarterShuffles();
constexpr std::array<std::uint8_t, 256> kQuarterSizes = MakeQuarterSizes();
constexpr std::array<Shuffle, 16> kShiftShuffles = MakeShiftShuffles();
constexpr std::array<Shuffle, 256> kKeepShuffles = MakeKeepShuffles();
constexpr std::array<std::uint8_t, 256> kBitCounts = MakeBitCounts();

// Every routine that touches a vector names the level it needs: 32-bit x86
// has not even SSE2 in its baseline, and the processor is asked at run time.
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

constexpr Wide BothLanes(const Shuffle& row) {
  Wide wide{};
  for (unsigned k = 0; k < 32; ++k) wide.bytes[k] = row.index[k % 16];
  return wide;
}

struct AvxConstants {
  Wide units_f800 = EveryLane<std::uint16_t>(0xF800);
  Wide units_7f = EveryLane<std::uint16_t>(0x7F);
  Wide units_d800 = EveryLane<std::uint16_t>(0xD800);
  Wide units_410 = EveryLane<std::uint16_t>(0x410);
  Wide units_bf = EveryLane<std::uint16_t>(0xBF);
  Wide units_1f00 = EveryLane<std::uint16_t>(0x1F00);
  Wide units_3f = EveryLane<std::uint16_t>(0x3F);
  Wide units_c080 = EveryLane<std::uint16_t>(0xC080);
  Wide units_350 = EveryLane<std::uint16_t>(0x350);
  Wide words_3f = EveryLane<std::uint32_t>(0x3F);
  Wide words_80 = EveryLane<std::uint32_t>(0x80);
  Wide words_7f = EveryLane<std::uint32_t>(0x7F);
  Wide words_7ff = EveryLane<std::uint32_t>(0x7FF);
  Wide words_c0 = EveryLane<std::uint32_t>(0xC0);
  Wide words_e0 = EveryLane<std::uint32_t>(0xE0);
  Wide bytes_70 = EveryLane<std::uint8_t>(0x70);
  Wide bytes_80 = EveryLane<std::uint8_t>(0x80);
  Wide bytes_c0 = EveryLane<std::uint8_t>(0xC0);
  Wide row_starts[4] = {EveryLane<std::uint8_t>(0x80), EveryLane<std::uint8_t>(0x90),
                        EveryLane<std::uint8_t>(0xA0), EveryLane<std::uint8_t>(0xB0)};
  // kAnsiRows in both lanes.
  Wide ansi_rows[8] = {BothLanes(kAnsiRows[0]), BothLanes(kAnsiRows[1]), BothLanes(kAnsiRows[2]),
                       BothLanes(kAnsiRows[3]), BothLanes(kAnsiRows[4]), BothLanes(kAnsiRows[5]),
                       BothLanes(kAnsiRows[6]), BothLanes(kAnsiRows[7])};
};
constexpr AvxConstants kAvxConstants;

// The AVX2 steps read their constants from memory, as operands where they
// are used: told their values, the compiler builds them in registers at
// every call, or inside the loop, which costs a line of 100 bytes 3-4%.
// It is told nothing of where this pointer goes.
inline const AvxConstants& AvxConstantsInMemory() {
  const AvxConstants* constants = &kAvxConstants;
  asm("" : "+r"(constants));
  return *constants;
}

VESK_AVX2 inline __m256i Load(const Wide& wide) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(wide.bytes));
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

// Encodes units[i] to units[count] at p, eight at a time, the last few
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
    // The last few units, padded with zeros that make bytes no one keeps:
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
VESK_AVX2 inline unsigned EncodeMixedEight(__m128i v, unsigned char* bytes, const AvxConstants& k) {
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
  const AvxConstants& k = AvxConstantsInMemory();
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
    // The last few bytes, padded with zeros that make units no one keeps:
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

// Sixteen windows-1251 bytes as units: ASCII stands for itself and C0 to FF
// are the letters U+0410 to U+044F in order, by arithmetic; 80 to BF are
// looked up in the four rows at once, with no branch on the text.
VESK_SSSE3 inline void DecodeAnsi16(const unsigned char* bytes, char16_t* units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i low = zero;
  __m128i high = zero;
  for (unsigned row = 0; row < 4; ++row) {
    // A byte of this row becomes its place in the row (0 to 15); any other
    // one a value from 0x80 up, which the shuffle turns into zero.
    __m128i at = _mm_xor_si128(b, _mm_set1_epi8(static_cast<char>(0x80 + 16 * row)));
    at = _mm_adds_epu8(at, _mm_set1_epi8(0x70));
    low = _mm_or_si128(low, _mm_shuffle_epi8(LoadShuffle(kAnsiRows[2 * row]), at));
    high = _mm_or_si128(high, _mm_shuffle_epi8(LoadShuffle(kAnsiRows[2 * row + 1]), at));
  }
  const __m128i looked_up = _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xC0))),
                                           _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i halves[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
  const __m128i tables[2] = {_mm_unpacklo_epi8(low, high), _mm_unpackhi_epi8(low, high)};
  const __m128i masks[2] = {_mm_unpacklo_epi8(looked_up, looked_up), _mm_unpackhi_epi8(looked_up, looked_up)};
  for (int half = 0; half < 2; ++half) {
    __m128i letters = _mm_cmpgt_epi16(halves[half], _mm_set1_epi16(0xBF));
    __m128i made = _mm_add_epi16(halves[half], _mm_and_si128(letters, _mm_set1_epi16(0x350)));
    made = _mm_or_si128(_mm_andnot_si128(masks[half], made), tables[half]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + 8 * half), made);
  }
}

VESK_SSSE3 std::size_t DecodeAnsiSsse3(const unsigned char* bytes, std::size_t count, char16_t* units) {
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) DecodeAnsi16(bytes + i, units + i);
  if (i < count) DecodeAnsi16(bytes + count - 16, units + count - 16);
  return count;
}

// With AVX2: thirty-two bytes a step, the same arithmetic and rows in both
// lanes (4% a run on lines of 70 to 200 bytes). The 64-bit quarters go in
// the order 0, 2, 1, 3 first, so that widening each lane's low and high
// halves gives the units in order.
VESK_AVX2 inline void DecodeAnsi32(const unsigned char* bytes, char16_t* units, const AvxConstants& k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i b = _mm256_permute4x64_epi64(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)), 0xD8);
  __m256i low = zero;
  __m256i high = zero;
  for (unsigned row = 0; row < 4; ++row) {
    __m256i at = _mm256_adds_epu8(_mm256_xor_si256(b, Load(k.row_starts[row])), Load(k.bytes_70));
    low = _mm256_or_si256(low, _mm256_shuffle_epi8(Load(k.ansi_rows[2 * row]), at));
    high = _mm256_or_si256(high, _mm256_shuffle_epi8(Load(k.ansi_rows[2 * row + 1]), at));
  }
  const __m256i looked_up = _mm256_cmpeq_epi8(_mm256_and_si256(b, Load(k.bytes_c0)), Load(k.bytes_80));
  const __m256i halves[2] = {_mm256_unpacklo_epi8(b, zero), _mm256_unpackhi_epi8(b, zero)};
  const __m256i tables[2] = {_mm256_unpacklo_epi8(low, high), _mm256_unpackhi_epi8(low, high)};
  const __m256i masks[2] = {_mm256_unpacklo_epi8(looked_up, looked_up),
                            _mm256_unpackhi_epi8(looked_up, looked_up)};
  for (int half = 0; half < 2; ++half) {
    __m256i letters = _mm256_cmpgt_epi16(halves[half], Load(k.units_bf));
    __m256i made = _mm256_add_epi16(halves[half], _mm256_and_si256(letters, Load(k.units_350)));
    made = _mm256_or_si256(_mm256_andnot_si256(masks[half], made), tables[half]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(units + 16 * half), made);
  }
}

VESK_AVX2 std::size_t DecodeAnsiAvx2(const unsigned char* bytes, std::size_t count,
                                     char16_t* units) {
  if (count < 32) return DecodeAnsiSsse3(bytes, count, units);
  const AvxConstants& k = AvxConstantsInMemory();
  std::size_t i = 0;
  for (; count - i >= 32; i += 32) DecodeAnsi32(bytes + i, units + i, k);
  if (i < count) DecodeAnsi32(bytes + count - 32, units + count - 32, k);
  return count;
}

// With AVX2: sixteen units to sixteen bytes a step. ASCII and the letters
// U+0410 to U+044F (C0 to FF) go by arithmetic, the few others by the table;
// the first of those without asking whether there is one (with none, the
// last unit is, which does no harm).
VESK_AVX2 std::size_t EncodeAnsiAvx2(const char16_t* units, std::size_t count, unsigned char* bytes,
                                     const std::int16_t* table, unsigned char fallback) {
  const AvxConstants& k = AvxConstantsInMemory();
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    const __m256i surrogates = _mm256_cmpeq_epi16(_mm256_and_si256(v, Load(k.units_f800)), Load(k.units_d800));
    if (!_mm256_testz_si256(surrogates, surrogates)) break;
    const __m256i from_a = _mm256_sub_epi16(v, Load(k.units_410));
    const __m256i letters = _mm256_cmpeq_epi16(_mm256_min_epu16(from_a, Load(k.units_3f)), from_a);
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_min_epu16(v, Load(k.units_7f)), v);
    const __m256i made = _mm256_sub_epi16(v, _mm256_and_si256(letters, Load(k.units_350)));
    // Packed in each lane, then the lanes' halves put in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(made, made), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm256_castsi256_si128(packed));
    // Two bits a unit, the low one kept: unit j at bit 2j.
    unsigned others =
        ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(letters, ascii))) & 0x55555555u;
    auto look_up = [&](unsigned j) {
      const int byte = table[units[i + j]];
      bytes[i + j] = static_cast<unsigned char>(byte < 0 ? fallback : byte);
    };
    look_up(static_cast<unsigned>(__builtin_ctz(others | 0x40000000u)) / 2);
    for (others &= others - 1; others != 0; others &= others - 1) {
      look_up(static_cast<unsigned>(__builtin_ctz(others)) / 2);
    }
  }
  return i;
}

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

int level = kLevels;

}  // namespace

std::size_t EncodeUnits(const char16_t* units, std::size_t count, unsigned char** out) {
  if (level >= 2) return EncodeAvx2(units, count, out);
  return level == 1 ? EncodeSsse3(units, count, out) : 0;
}

const unsigned char* DecodeShortForms(const unsigned char* from, const unsigned char* to,
                                      char16_t* units, std::size_t room, std::size_t* count) {
  return level >= 1 ? DecodeSsse3(from, to, units, room, count) : from;
}

std::size_t DecodeWindows1251(const unsigned char* bytes, std::size_t count, char16_t* units) {
  if (level >= 2) return DecodeAnsiAvx2(bytes, count, units);
  return level >= 1 ? DecodeAnsiSsse3(bytes, count, units) : 0;
}

std::size_t EncodeWindows1251(const char16_t* units, std::size_t count, unsigned char* bytes,
                              const std::int16_t* table, unsigned char fallback) {
  return level >= 2 ? EncodeAnsiAvx2(units, count, bytes, table, fallback) : 0;
}

int VectorLevels() { return kLevels; }

int UseVectorLevel(int use) {
  int before = level;
  level = use < kLevels ? (use < 0 ? 0 : use) : kLevels;
  return before;
}

}  // namespace vesk::vector
