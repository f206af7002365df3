// The one pass from a single-byte code page to UTF-8 with AVX2, thirty-two
// bytes a step. Thirty-two ASCII bytes are stored as they are. Where the
// code page's C0 to FF are letters in order (a Cyrillic one), a step of
// ASCII and letters makes each character in a 16-bit lane by arithmetic,
// and one other byte in a step (a dash, a quote) is written from its form
// with the letters in front of it, the next step beginning behind it. Any
// other step makes its characters with no branch on the text: the byte plus
// its row's shift, for the rows whose characters follow their bytes, or
// plus its own distance, looked up by byte shuffles in the other rows.
// Sixteen characters below U+0800 then become UTF-8 in one step, as the
// encoder of the two steps makes them; sixteen with one above, as two
// groups of eight of any value.
#include "codec/code_page_to_utf8_avx2.h"

#include <cstdint>
#include <cstring>

#include "codec/simd_x86.h"
#include "codec/utf8_x86.h"

namespace vesk::simd::x86 {
namespace {

// The steps are many small pieces; left to itself, GCC makes calls of some
// of them inside the loops.
#define VESK_INLINE inline __attribute__((always_inline))

// A step of 32 bytes stores up to sixteen bytes past the forms it reports
// (a group's last vector), and the padded last step 31 bytes of zeros
// before those: room the caller leaves behind its output.
static_assert(32 + sizeof(__m128i) <= kCodePageSlack);

VESK_AVX2 VESK_INLINE __m256i Load32(const unsigned char* at) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// The characters of 32 bytes in order, the first sixteen in *first, for a
// code page of kRows looked-up rows or fewer. The tables are read where they
// are used, from the forms, which hold them ready: taken into locals, they
// would be copied at every call, which costs a short line more than it
// saves.
template <int kRows>
VESK_AVX2 VESK_INLINE void UnitsOf(const CodePageForms& forms, __m256i b, __m256i* first, __m256i* second) {
  const CodePageForms& f = InMemory(forms);
  // The 64-bit quarters in the order 0, 2, 1, 3, so that widening each
  // lane's low and high halves gives the units in order.
  b = _mm256_permute4x64_epi64(b, 0xD8);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i row = _mm256_and_si256(_mm256_srli_epi16(b, 4), _mm256_set1_epi8(0x0F));
  __m256i low = _mm256_shuffle_epi8(Load32(f.wide_shift_low), row);
  __m256i high = _mm256_shuffle_epi8(Load32(f.wide_shift_high), row);
  for (int k = 0; k < kRows; ++k) {
    // A byte of this row becomes its place in the row (0 to 15); any other
    // one a value from 0x80 up, which the shuffle turns into zero. (Looking
    // a byte up twice adds nothing: only one row's look-up finds it.)
    const CodePageForms::WideRow& r = f.wide_looked_up[k];
    const __m256i at = _mm256_adds_epu8(_mm256_xor_si256(b, Load32(r.key)), _mm256_set1_epi8(0x70));
    low = _mm256_or_si256(low, _mm256_shuffle_epi8(Load32(r.distance_low), at));
    high = _mm256_or_si256(high, _mm256_shuffle_epi8(Load32(r.distance_high), at));
  }
  *first = _mm256_add_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(low, high));
  *second = _mm256_add_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(low, high));
}

// Sixteen units below U+0800 without EncodeShortSixteen's branch for
// sixteen ASCII units, which lines of words mispredict.
VESK_AVX2 VESK_INLINE unsigned char* ShortSixteen(__m256i v, const ShortFormConstants& c, unsigned char* p) {
  return p + EncodeShortSixteenForms(v, c, p);
}

// The UTF-8 form of sixteen units at p; returns where it ends.
VESK_AVX2 VESK_INLINE unsigned char* Sixteen(__m256i v, const ShortFormConstants& c, const Utf8Constants& k,
                                        unsigned char* p) {
  const __m256i above = _mm256_and_si256(v, c.above_two_bytes);
  if (_mm256_testz_si256(above, above)) return ShortSixteen(v, c, p);
  p += EncodeMixedEight(_mm256_castsi256_si128(v), p, k);
  return p + EncodeMixedEight(_mm256_extracti128_si256(v, 1), p, k);
}

// The constants of the letters' arithmetic, read from memory (InMemory).
struct LetterConstants {
  Wide bytes_c0 = EveryLane<std::uint8_t>(0xC0);
  Wide bytes_80 = EveryLane<std::uint8_t>(0x80);
  Wide units_bf = EveryLane<std::uint16_t>(0xBF);
};
constexpr LetterConstants kLetterConstants;

VESK_AVX2 VESK_INLINE __m256i Lanes(const std::uint16_t* lanes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// Of 32 bytes, those that are neither ASCII nor a letter (C0 to FF, Yo and
// yo), bit k for byte k: the bytes from 80 to BF but those two.
VESK_AVX2 VESK_INLINE unsigned OtherBytes(const CodePageForms& f, const LetterConstants& l, __m256i b) {
  const __m256i middle = _mm256_cmpeq_epi8(_mm256_and_si256(b, Load(l.bytes_c0)), Load(l.bytes_80));
  const __m256i yo =
      _mm256_or_si256(_mm256_cmpeq_epi8(b, Load32(f.yo_lanes[0])), _mm256_cmpeq_epi8(b, Load32(f.yo_lanes[1])));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(yo, middle)));
}

// The characters of sixteen bytes of ASCII and letters, one in each 16-bit
// lane of x.
VESK_AVX2 VESK_INLINE __m256i LetterUnits(const CodePageForms& f, const LetterConstants& l, __m256i x) {
  const __m256i letters = _mm256_cmpgt_epi16(x, Load(l.units_bf));
  __m256i u = _mm256_add_epi16(x, _mm256_and_si256(letters, Lanes(f.letter_lanes[0])));
  u = _mm256_add_epi16(u, _mm256_and_si256(_mm256_cmpeq_epi16(x, Lanes(f.letter_lanes[1])), Lanes(f.letter_lanes[3])));
  return _mm256_add_epi16(u, _mm256_and_si256(_mm256_cmpeq_epi16(x, Lanes(f.letter_lanes[2])),
                                              Lanes(f.letter_lanes[4])));
}

// The forms of 32 bytes of ASCII and letters at p, two bytes for each
// letter; an other byte among them gets a form of two bytes too, which is
// not counted.
VESK_AVX2 VESK_INLINE unsigned char* Letters(const CodePageForms& f, const LetterConstants& l,
                                        const ShortFormConstants& c, __m256i b, unsigned char* p) {
  const __m256i zero = _mm256_setzero_si256();
  b = _mm256_permute4x64_epi64(b, 0xD8);
  p = ShortSixteen(LetterUnits(f, l, _mm256_unpacklo_epi8(b, zero)), c, p);
  return ShortSixteen(LetterUnits(f, l, _mm256_unpackhi_epi8(b, zero)), c, p);
}

// Sixteen units below U+0800 as 16-bit lanes of the bytes their forms are
// made of: an ASCII unit as it is, a two-byte form with its lead byte high;
// `two` is set in the lanes of two bytes.
struct FormLanes {
  __m256i lanes, two;
};

VESK_AVX2 VESK_INLINE FormLanes LanesOf(__m256i v, const ShortFormConstants& c) {
  const __m256i two = _mm256_cmpgt_epi16(v, c.last_ascii);
  const __m256i form = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 2), c.lead_bits), _mm256_and_si256(v, c.low_six)),
      c.markers);
  return {_mm256_or_si256(_mm256_and_si256(two, form), _mm256_andnot_si256(two, v)), two};
}

// The bytes of sixteen such lanes at p, gaps closed, in two groups of
// eight; returns where they end.
VESK_AVX2 VESK_INLINE unsigned char* CloseUp(const FormLanes& l, unsigned char* p) {
  // A lane whose high byte alone is set in `two` saturates to 0x80 too.
  const auto masks = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(l.two, _mm256_setzero_si256())));
  const unsigned low_mask = masks & 0xFF;
  const unsigned high_mask = (masks >> 16) & 0xFF;
  const __m256i shuffle = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadShuffle(kEncodeShuffles[low_mask])),
                                                  LoadShuffle(kEncodeShuffles[high_mask]), 1);
  const __m256i bytes = _mm256_shuffle_epi8(l.lanes, shuffle);
  const unsigned low_size = 8u + kBitCounts[low_mask];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + low_size), _mm256_extracti128_si256(bytes, 1));
  return p + low_size + 8u + kBitCounts[high_mask];
}

// Where an other byte's form goes among the lanes of 32 bytes, by its
// size: for a byte at k, loaded at 64 - 2k over the first sixteen lanes and
// at 96 - 2k over the second, the bytes of lane k and, for three bytes, the
// high byte of lane k + 1 (whose low byte, an ASCII byte, stays). A byte at
// 32 is none.
struct alignas(64) FormWindows {
  unsigned char bytes[2][128];
};
constexpr FormWindows MakeFormWindows() {
  FormWindows w{};
  w.bytes[0][64] = w.bytes[0][65] = w.bytes[0][67] = 0xFF;
  w.bytes[1][64] = w.bytes[1][65] = 0xFF;
  return w;
}
constexpr FormWindows kFormWindows = MakeFormWindows();

// The form of the other byte `byte` at k, of `size` bytes (2 or 3), put
// into the lanes of 32 bytes.
VESK_AVX2 VESK_INLINE void PutOther(const CodePageForms& f, unsigned k, unsigned char byte, unsigned size,
                                    FormLanes* first, FormLanes* second) {
  // The lanes go in pairs of 32 bits: at an odd k the form's lane is the
  // high one.
  const std::uint32_t pair = f.pair_lanes[byte];
  const std::uint32_t value = (k & 1) != 0 ? pair << 16 | pair >> 16 : pair;
  const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  const unsigned char* window = kFormWindows.bytes[3 - size];
  const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 64 - 2 * k));
  const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 96 - 2 * k));
  first->lanes = BlendBytes(first->lanes, v, w0);
  first->two = _mm256_or_si256(first->two, w0);
  second->lanes = BlendBytes(second->lanes, v, w1);
  second->two = _mm256_or_si256(second->two, w1);
}

// The forms of 32 bytes of ASCII and letters with up to two other bytes,
// bytes b0 at k0 and b1 at k1 (32 for none), of s0 and s1 bytes: two, or
// three followed by an ASCII byte.
VESK_AVX2 VESK_INLINE unsigned char* LettersAndOthers(const CodePageForms& f, const LetterConstants& l,
                                                 const ShortFormConstants& c, __m256i b, unsigned k0,
                                                 unsigned char b0, unsigned s0, unsigned k1,
                                                 unsigned char b1, unsigned s1, unsigned char* p) {
  const __m256i zero = _mm256_setzero_si256();
  b = _mm256_permute4x64_epi64(b, 0xD8);
  FormLanes first = LanesOf(LetterUnits(f, l, _mm256_unpacklo_epi8(b, zero)), c);
  FormLanes second = LanesOf(LetterUnits(f, l, _mm256_unpackhi_epi8(b, zero)), c);
  PutOther(f, k0, b0, s0, &first, &second);
  PutOther(f, k1, b1, s1, &first, &second);
  return CloseUp(second, CloseUp(first, p));
}

// 32 bytes of any rows: out of line, so that the letters' loop keeps its
// registers, and with constants of its own, so that the loop's need not
// lie in memory for it.
template <int kRows>
VESK_AVX2 __attribute__((noinline)) unsigned char* AnyRows(const CodePageForms& f, const Utf8Constants& k,
                                                          __m256i b, unsigned char* p) {
  const ShortFormConstants c(k);
  __m256i first, second;
  UnitsOf<kRows>(f, b, &first, &second);
  return Sixteen(second, c, k, Sixteen(first, c, k, p));
}

inline unsigned BitCount(std::uint32_t bits) {
  return kBitCounts[bits & 0xFF] + kBitCounts[(bits >> 8) & 0xFF] + kBitCounts[(bits >> 16) & 0xFF] +
         kBitCounts[bits >> 24];
}

template <int kRows>
VESK_AVX2 std::size_t ToUtf8(const CodePageForms& f, const unsigned char* bytes, std::size_t count,
                             unsigned char** out) {
  const Utf8Constants& k = InMemory(kUtf8Constants);
  const LetterConstants& l = InMemory(kLetterConstants);
  const ShortFormConstants c(k);
  const bool ascii = f.ascii;
  const bool letters = f.letters;
  unsigned char* p = *out;
  std::size_t i = 0;
  while (i < count) {
    // 32 bytes, or the last few padded with zero bytes, each one byte of
    // UTF-8 that is not counted: byte 00 must be U+0000.
    const std::size_t left = count - i;
    __m256i b;
    unsigned n = 32;
    if (left >= 32) {
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    } else {
      if (!ascii) break;
      n = static_cast<unsigned>(left);
      __m128i low;
      __m128i high = _mm_setzero_si128();
      if (left > 16) {
        low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        high = LoadLastBytes(bytes, bytes + i + 16, bytes + count);
      } else {
        low = LoadLastBytes(bytes, bytes + i, bytes + count);
      }
      b = _mm256_set_m128i(high, low);
    }
    const auto above_ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(b));
    if (ascii && above_ascii == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b);
      p += n;
      i += n;
      continue;
    }
    if (letters) {
      const unsigned others = OtherBytes(f, l, b);
      if (others == 0) {
        // (A branch, so that the next step's bytes are loaded before these
        // are known.)
        p = Letters(f, l, c, b, p) - (32 - n);
        i += n;
        continue;
      }
      const unsigned rest = others & (others - 1);
      if ((rest & (rest - 1)) == 0) {
        // One or two other bytes, made in their lanes where each has two
        // bytes, or three and an ASCII byte behind it in the step (a dash,
        // a quote before a blank); the second is none at 32.
        const unsigned k0 = static_cast<unsigned>(__builtin_ctz(others));
        const auto k1 = static_cast<unsigned>(__builtin_ctzll(rest | std::uint64_t{1} << 32));
        const unsigned char b0 = bytes[i + k0];
        const unsigned char b1 = bytes[i + (k1 & 31)];
        const unsigned s0 = f.size[b0];
        const unsigned s1 = k1 < 32 ? f.size[b1] : 2;
        const std::uint64_t after = above_ascii | std::uint64_t{1} << 32;
        const bool fits = s0 != 1 && s1 != 1 && (s0 != 3 || ((after >> (k0 + 1)) & 1) == 0) &&
                          (s1 != 3 || ((after >> (k1 + 1)) & 1) == 0);
        if (fits) {
          p = LettersAndOthers(f, l, c, b, k0, b0, s0, k1, b1, s1, p) - (32 - n);
          i += n;
          continue;
        }
      }
      if (rest == 0) {
        // Letters up to the one other byte, which is written from its
        // form; the next step begins behind it. (Most lines of words hold
        // one now and then: a dash, a quote.)
        Letters(f, l, c, b, p);
        const unsigned before = static_cast<unsigned>(__builtin_ctz(others));
        p += before + BitCount(above_ascii & ((1u << before) - 1));
        const unsigned char byte = bytes[i + before];
        std::memcpy(p, f.form[byte], 4);
        p += f.size[byte];
        i += before + 1;
        continue;
      }
    }
    p = AnyRows<kRows>(f, k, b, p) - (32 - n);
    i += n;
  }
  *out = p;
  return i;
}

}  // namespace

std::size_t CodePageToUtf8Avx2(const CodePageForms& forms, const unsigned char* bytes, std::size_t count,
                               unsigned char** out) {
  return ForLookedUpRows(forms.looked_up_count,
                         [&]<int kRows>() { return ToUtf8<kRows>(forms, bytes, count, out); });
}

}  // namespace vesk::simd::x86
