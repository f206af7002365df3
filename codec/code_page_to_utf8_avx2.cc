// The one pass from a single-byte code page to UTF-8 with AVX2, thirty-two
// bytes a step. Where the code page's C0 to FF are letters in order (a
// Cyrillic one), a step of ASCII and letters makes their forms by
// arithmetic, byte by byte, with up to two other bytes (a dash, a quote)
// put in from their forms; elsewhere thirty-two ASCII bytes are stored as
// they are. One other byte that does not fit so is written from its form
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
  Wide bytes_3f = EveryLane<std::uint8_t>(0x3F);
};
constexpr LetterConstants kLetterConstants;

// Their address made anew in each step (as InMemory, but not to be moved
// out of the loop): held across it, it would take the register the output
// pointer needs, which then goes to memory and back at every step.
VESK_INLINE const LetterConstants& LetterConstantsHere() {
  const LetterConstants* at = &kLetterConstants;
  asm volatile("" : "+r"(at));
  return *at;
}

// Of 32 bytes, those that are neither ASCII nor a letter (C0 to FF, Yo and
// yo), bit k for byte k: the bytes from 80 to BF but those two.
VESK_AVX2 VESK_INLINE unsigned OtherBytes(const CodePageForms& f, const LetterConstants& l, __m256i b) {
  const __m256i middle = _mm256_cmpeq_epi8(_mm256_and_si256(b, Load(l.bytes_c0)), Load(l.bytes_80));
  const __m256i yo =
      _mm256_or_si256(_mm256_cmpeq_epi8(b, Load32(f.yo_lanes[0])), _mm256_cmpeq_epi8(b, Load32(f.yo_lanes[1])));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(yo, middle)));
}

// The forms of 32 bytes of ASCII and letters, byte by byte in two planes:
// the lead byte of each form (0 for ASCII) in *high, its last byte (the
// ASCII byte itself) in *low. The bytes' places in the rows of 64 their
// characters fall in come from one byte addition, whose carry moves the lead
// byte on. An other byte gets a wrong form, which the caller puts right.
VESK_AVX2 VESK_INLINE void LetterPlanes(const CodePageForms& f, const LetterConstants& l, __m256i b, __m256i* high,
                                        __m256i* low) {
  const __m256i at = _mm256_add_epi8(b, Load32(f.letter_bytes[0]));
  // (Below 0x80 for every letter: a signed compare.)
  const __m256i carry = _mm256_cmpgt_epi8(at, Load(l.bytes_3f));
  __m256i lead = _mm256_sub_epi8(Load32(f.letter_bytes[1]), carry);
  __m256i trail = _mm256_or_si256(_mm256_and_si256(at, Load(l.bytes_3f)), Load(l.bytes_80));
  const __m256i yo0 = _mm256_cmpeq_epi8(b, Load32(f.yo_lanes[0]));
  const __m256i yo1 = _mm256_cmpeq_epi8(b, Load32(f.yo_lanes[1]));
  lead = BlendBytes(BlendBytes(lead, Load32(f.letter_bytes[2]), yo0), Load32(f.letter_bytes[4]), yo1);
  trail = BlendBytes(BlendBytes(trail, Load32(f.letter_bytes[3]), yo0), Load32(f.letter_bytes[5]), yo1);
  // An ASCII byte (top bit clear) is its own form.
  *high = BlendBytes(_mm256_setzero_si256(), lead, b);
  *low = BlendBytes(b, trail, b);
}

// The forms of 32 bytes at p from their two planes, bit k of `two` set where
// byte k's form has two bytes in them: four groups of eight, gaps closed.
// Returns where they end.
VESK_AVX2 VESK_INLINE unsigned char* CloseUp(__m256i high, __m256i low, std::uint32_t two, unsigned char* p) {
  // Bytes 0 to 7 and 16 to 23 as 16-bit lanes, lead byte high; then 8 to
  // 15 and 24 to 31.
  const __m256i even = _mm256_unpacklo_epi8(low, high);
  const __m256i odd = _mm256_unpackhi_epi8(low, high);
  const unsigned m0 = two & 0xFF, m1 = (two >> 8) & 0xFF, m2 = (two >> 16) & 0xFF, m3 = two >> 24;
  const __m256i even_bytes = _mm256_shuffle_epi8(
      even, _mm256_inserti128_si256(_mm256_castsi128_si256(LoadShuffle(kEncodeShuffles[m0])),
                                    LoadShuffle(kEncodeShuffles[m2]), 1));
  const __m256i odd_bytes = _mm256_shuffle_epi8(
      odd, _mm256_inserti128_si256(_mm256_castsi128_si256(LoadShuffle(kEncodeShuffles[m1])),
                                   LoadShuffle(kEncodeShuffles[m3]), 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(even_bytes));
  p += 8u + kBitCounts[m0];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(odd_bytes));
  p += 8u + kBitCounts[m1];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(even_bytes, 1));
  p += 8u + kBitCounts[m2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(odd_bytes, 1));
  return p + 8u + kBitCounts[m3];
}

// The forms of 32 bytes of ASCII and letters at p, `above` the bytes above
// 7F; an other byte among them gets a form of two bytes too, which is not
// counted.
VESK_AVX2 VESK_INLINE unsigned char* Letters(const CodePageForms& f, const LetterConstants& l, __m256i b,
                                        std::uint32_t above, unsigned char* p) {
  __m256i high, low;
  LetterPlanes(f, l, b, &high, &low);
  return CloseUp(high, low, above, p);
}

// Where an other byte's form goes in the planes of 32 bytes, loaded at 32 -
// k for a byte at k: byte k alone, or (for the lead plane of a form of
// three bytes) byte k and k + 1, the ASCII byte behind it, whose form takes
// the third byte in front. A byte at 32 is none.
struct alignas(64) FormWindows {
  unsigned char bytes[2][64];
};
constexpr FormWindows MakeFormWindows() {
  FormWindows w{};
  w.bytes[0][32] = w.bytes[0][33] = 0xFF;
  w.bytes[1][32] = 0xFF;
  return w;
}
constexpr FormWindows kFormWindows = MakeFormWindows();

// The form of the other byte `byte` at k, of two bytes or (`three`) three,
// put into the planes of 32 bytes.
VESK_AVX2 VESK_INLINE void PutOther(const CodePageForms& f, unsigned k, unsigned char byte, unsigned three,
                                    __m256i* high, __m256i* low) {
  const std::uint32_t pair = f.pair_lanes[byte];
  // The first and third byte go to bytes k and k + 1 of the lead plane: at
  // an odd k the first is the high byte of a 16-bit lane.
  const auto leads = static_cast<std::uint16_t>(pair);
  const auto value = static_cast<std::uint16_t>((k & 1) != 0 ? leads << 8 | leads >> 8 : leads);
  const __m256i lead_window =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFormWindows.bytes[1 - three] + 32 - k));
  const __m256i trail_window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFormWindows.bytes[1] + 32 - k));
  *high = BlendBytes(*high, _mm256_set1_epi16(static_cast<short>(value)), lead_window);
  *low = BlendBytes(*low, _mm256_set1_epi8(static_cast<char>(pair >> 16)), trail_window);
}

// The forms of 32 bytes of ASCII and letters with up to two other bytes,
// bytes b0 at k0 and b1 at k1 (32 for none), of two bytes, or (three0,
// three1) three followed by an ASCII byte; `two` the bytes whose forms take
// two bytes of the planes.
VESK_AVX2 VESK_INLINE unsigned char* LettersAndOthers(const CodePageForms& f, const LetterConstants& l, __m256i b,
                                                 std::uint32_t two, unsigned k0, unsigned char b0, unsigned three0,
                                                 unsigned k1, unsigned char b1, unsigned three1, unsigned char* p) {
  __m256i high, low;
  LetterPlanes(f, l, b, &high, &low);
  PutOther(f, k0, b0, three0, &high, &low);
  PutOther(f, k1, b1, three1, &high, &low);
  return CloseUp(high, low, two, p);
}

// 32 bytes of any rows: out of line, so that the letters' loop keeps its
// registers, and with constants of its own, so that the loop's need not
// lie in memory for it nor hold their address.
template <int kRows>
VESK_AVX2 __attribute__((noinline)) unsigned char* AnyRows(const CodePageForms& f, __m256i b, unsigned char* p) {
  const Utf8Constants& k = InMemory(kUtf8Constants);
  const ShortFormConstants c(k);
  __m256i first, second;
  UnitsOf<kRows>(f, b, &first, &second);
  return Sixteen(second, c, k, Sixteen(first, c, k, p));
}

inline unsigned BitCount(std::uint32_t bits) {
  return kBitCounts[bits & 0xFF] + kBitCounts[(bits >> 8) & 0xFF] + kBitCounts[(bits >> 16) & 0xFF] +
         kBitCounts[bits >> 24];
}

// kLetters is the forms' `letters` (which holds `ascii` too), fixed for the
// loop: as a flag read in it, it took a register the steps need.
template <int kRows, bool kLetters>
VESK_AVX2 std::size_t ToUtf8(const CodePageForms& f, const unsigned char* bytes, std::size_t count,
                             unsigned char** out) {
  const bool ascii = kLetters || f.ascii;
  constexpr bool letters = kLetters;
  unsigned char* p = *out;
  // A pointer into the bytes rather than an index beside them: one register
  // fewer, which the loop is short of.
  const unsigned char* at = bytes;
  const unsigned char* const end = bytes + count;
  while (at < end) {
    // 32 bytes, or the last few padded with zero bytes, each one byte of
    // UTF-8 that is not counted: byte 00 must be U+0000.
    const auto left = static_cast<std::size_t>(end - at);
    __m256i b;
    unsigned n = 32;
    if (left >= 32) {
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    } else {
      if (!ascii) break;
      n = static_cast<unsigned>(left);
      __m128i low;
      __m128i high = _mm_setzero_si128();
      if (left > 16) {
        low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        high = LoadLastBytes(bytes, at + 16, end);
      } else {
        low = LoadLastBytes(bytes, at, end);
      }
      b = _mm256_set_m128i(high, low);
    }
    const auto above_ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(b));
    // Where the letters' step runs, it takes ASCII too: a line of markup
    // and words would otherwise choose between the two at every step.
    if (!letters && ascii && above_ascii == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b);
      p += n;
      at += n;
      continue;
    }
    if constexpr (letters) {
      const LetterConstants& l = LetterConstantsHere();
      const unsigned others = OtherBytes(f, l, b);
      if (others == 0) {
        // (A branch, so that the next step's bytes are loaded before these
        // are known.)
        p = Letters(f, l, b, above_ascii, p) - (32 - n);
        at += n;
        continue;
      }
      const unsigned rest = others & (others - 1);
      if ((rest & (rest - 1)) == 0) {
        // One or two other bytes, put into the planes where each has two
        // bytes, or three and an ASCII byte behind it in the step (a dash,
        // a quote before a blank); the second is none at 32.
        const unsigned k0 = static_cast<unsigned>(__builtin_ctz(others));
        const auto k1 = static_cast<unsigned>(__builtin_ctzll(rest | std::uint64_t{1} << 32));
        const unsigned char b0 = at[k0];
        const unsigned char b1 = at[k1 & 31];
        // Whether they fit is worked out without a branch: on dense text
        // which of them has three bytes, and whether there is a second,
        // change from step to step.
        const unsigned s0 = f.size[b0];
        const unsigned s1 = f.size[b1];
        const unsigned second = (k1 >> 5) ^ 1u;
        const unsigned three0 = s0 == 3;
        const unsigned three1 = (s1 == 3) & second;
        const unsigned one = (s0 == 1) | ((s1 == 1) & second);
        // Where the third byte of each form of three goes: the next byte,
        // which must be ASCII inside the step.
        const std::uint64_t thirds = std::uint64_t{three0} << (k0 + 1) | std::uint64_t{three1} << (k1 + 1);
        const std::uint64_t after = above_ascii | std::uint64_t{1} << 32;
        if (((thirds & after) | one) == 0) {
          // A form of three bytes makes the ASCII byte behind it two.
          const auto two = static_cast<std::uint32_t>(above_ascii | thirds);
          p = LettersAndOthers(f, l, b, two, k0, b0, three0, k1, b1, three1, p) - (32 - n);
          at += n;
          continue;
        }
      }
      if (rest == 0) {
        // Letters up to the one other byte that does not fit so (three
        // bytes before a letter, or at the step's end), which is written
        // from its form; the next step begins behind it.
        Letters(f, l, b, above_ascii, p);
        const unsigned before = static_cast<unsigned>(__builtin_ctz(others));
        p += before + BitCount(above_ascii & ((1u << before) - 1));
        const unsigned char byte = at[before];
        std::memcpy(p, f.form[byte], 4);
        p += f.size[byte];
        at += before + 1;
        continue;
      }
    }
    p = AnyRows<kRows>(f, b, p) - (32 - n);
    at += n;
  }
  *out = p;
  return static_cast<std::size_t>(at - bytes);
}

}  // namespace

std::size_t CodePageToUtf8Avx2(const CodePageForms& forms, const unsigned char* bytes, std::size_t count,
                               unsigned char** out) {
  if (forms.letters) {
    return ForLookedUpRows(forms.looked_up_count,
                           [&]<int kRows>() { return ToUtf8<kRows, true>(forms, bytes, count, out); });
  }
  return ForLookedUpRows(forms.looked_up_count,
                         [&]<int kRows>() { return ToUtf8<kRows, false>(forms, bytes, count, out); });
}

}  // namespace vesk::simd::x86
