// The one-pass conversions some sixty-four bytes a step (63 to UTF-8, 64
// back), where the processor has AVX-512 with byte permutes and compression
// (BW, VBMI, VBMI2): table look-ups of 64 or 128 entries in one instruction,
// and the gaps that forms of different lengths leave closed by one more.
// 64-bit x86 only: the steps keep 64-bit masks in general registers.
#include <bit>
#include <cstdint>

#include "codec/code_page_utf8.h"
#include "codec/code_page_utf8_avx512.h"
#include "codec/simd_x86.h"
#include "codec/utf8_forms.h"
#include "codec/utf8_to_code_page_avx2.h"

namespace vesk::simd::x86 {
namespace {

#define VESK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The first `count` bits, 0 to 64.
VESK_AVX512 inline std::uint64_t FirstBits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
}

// Byte k of the result is byte index[k] of `table`. (The plain intrinsic of
// GCC 12 leaves its unused operand undefined and warns of it.)
VESK_AVX512 inline __m512i Permute(__m512i index, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table);
}

VESK_AVX512 inline __m512i Load64(const unsigned char* at) {
  return _mm512_load_si512(reinterpret_cast<const void*>(at));
}

// A step takes 63 bytes, three chunks of 21 forms of up to three bytes: one
// chunk fills a vector whatever its forms' lengths, so no branch depends on
// them.
constexpr unsigned kChunk = 21;
constexpr std::size_t kStep = 3 * kChunk;

// The permutes that put a chunk's forms into places of three bytes: for
// chunk c, place 3i + k takes byte 21c + i of the first column (k = 0) or,
// with bit 6 set, of the second (k = 1); `third` the same index without the
// bit, for the third column. Place 63 is never kept.
struct ChunkIndices {
  alignas(64) unsigned char first_two[3][64];
  alignas(64) unsigned char third[3][64];
};

constexpr ChunkIndices MakeChunkIndices() {
  ChunkIndices s{};
  for (unsigned c = 0; c < 3; ++c) {
    for (unsigned i = 0; i < kChunk; ++i) {
      for (unsigned k = 0; k < 3; ++k) {
        s.first_two[c][3 * i + k] = static_cast<unsigned char>(kChunk * c + i + (k == 1 ? 64 : 0));
        s.third[c][3 * i + k] = static_cast<unsigned char>(kChunk * c + i);
      }
    }
  }
  return s;
}

alignas(64) constexpr ChunkIndices kChunks = MakeChunkIndices();

// Places k = 0, 1 and 2 of a chunk's forms.
constexpr std::uint64_t kFirstPlaces = 0x1249249249249249ull;
constexpr std::uint64_t kSecondPlaces = kFirstPlaces << 1;
constexpr std::uint64_t kThirdPlaces = kFirstPlaces << 2;

// Each step stores a whole vector where it reports fewer bytes written (a
// compressed one, or the forms of fewer than 64 bytes; to UTF-8 also one of
// nothing, for a chunk beyond the text): the rest lies in the room the
// caller leaves behind its output.
static_assert(sizeof(__m512i) <= kCodePageSlack);

// One column of the forms for 64 bytes: the upper half of the table by the
// low seven bits of each byte; the lower half too, unless it is ASCII,
// where only the first column counts and is the byte itself.
template <bool kAscii>
VESK_AVX512 inline __m512i Column(const __m512i* table, __m512i b, __mmask64 high, bool first) {
  const __m512i upper = _mm512_permutex2var_epi8(table[2], b, table[3]);
  if (kAscii) return first ? _mm512_mask_blend_epi8(high, b, upper) : upper;
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(table[0], b, table[1]), upper);
}

template <bool kAscii>
VESK_AVX512 std::size_t ToUtf8(const CodePageForms& f, const unsigned char* bytes, std::size_t count,
                               unsigned char** out) {
  __m512i table[3][4];
  for (int k = 0; k < 3; ++k) {
    for (int q = 0; q < 4; ++q) table[k][q] = Load64(f.column[k] + 64 * q);
  }
  unsigned char* p = *out;
  for (std::size_t i = 0; i < count; i += kStep) {
    const std::size_t n = count - i < kStep ? count - i : kStep;
    const __mmask64 in = FirstBits(n);
    const __m512i b = _mm512_maskz_loadu_epi8(in, bytes + i);
    const __mmask64 high = _mm512_movepi8_mask(b);
    const __m512i lead = Column<kAscii>(table[0], b, high, true);
    const __m512i second = Column<kAscii>(table[1], b, high, false);
    const __m512i third = Column<kAscii>(table[2], b, high, false);
    // The bytes whose forms have two bytes or more, and three (no form here
    // is longer): a second or third byte is a continuation byte, its top bit
    // set, and the table has zeros beyond a form's length; ASCII, whose
    // look-ups in the upper half mean nothing, left out. (Straight from the
    // look-ups, not from the lead bytes, which wait for one more blend.)
    const std::uint64_t kept = kAscii ? in & high : in;
    const std::uint64_t two = _mm512_movepi8_mask(second) & kept;
    const std::uint64_t three = _mm512_movepi8_mask(third) & kept;
    // All three chunks, also beyond the text, where they keep nothing: a
    // branch on how many the last step needs is mispredicted line after
    // line. Within a chunk the places of each form beyond its length are
    // left out.
    for (unsigned c = 0; c < 3; ++c) {
      __m512i forms = _mm512_permutex2var_epi8(lead, Load64(kChunks.first_two[c]), second);
      forms = _mm512_mask_permutexvar_epi8(forms, kThirdPlaces, Load64(kChunks.third[c]), third);
      const unsigned at = kChunk * c;
      const std::uint64_t keep = _pdep_u64(in >> at, kFirstPlaces) | _pdep_u64(two >> at, kSecondPlaces) |
                                 _pdep_u64(three >> at, kThirdPlaces);
      _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, forms));
      p += _mm_popcnt_u64(keep);
    }
  }
  *out = p;
  return count;
}

// The shapes of 64 bytes of UTF-8, bit k for byte k.
struct Shapes {
  std::uint64_t ascii, continuation, lead2, lead3;
};

VESK_AVX512 inline Shapes ShapesOf(__m512i b, std::uint64_t in) {
  Shapes s;
  s.ascii = _mm512_movepi8_mask(b) ^ in;
  s.continuation = _mm512_cmpeq_epi8_mask(_mm512_and_si512(b, _mm512_set1_epi8(static_cast<char>(0xC0))),
                                          _mm512_set1_epi8(static_cast<char>(0x80))) & in;
  s.lead2 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(b, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                   _mm512_set1_epi8(static_cast<char>(0xC0))) & in;
  s.lead3 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(b, _mm512_set1_epi8(static_cast<char>(0xF0))),
                                   _mm512_set1_epi8(static_cast<char>(0xE0))) & in;
  return s;
}

// Moves each byte up by one or two places (byte 0 again in front, where
// no form of two or three bytes can end).
struct BackIndices {
  alignas(64) unsigned char one[64];
  alignas(64) unsigned char two[64];
};

constexpr BackIndices MakeBackIndices() {
  BackIndices s{};
  for (unsigned k = 0; k < 64; ++k) {
    s.one[k] = static_cast<unsigned char>(k >= 1 ? k - 1 : 0);
    s.two[k] = static_cast<unsigned char>(k >= 2 ? k - 2 : 0);
  }
  return s;
}

alignas(64) constexpr BackIndices kBack = MakeBackIndices();

constexpr int kGroups = CodePageIndex::kGroups;

using FormGroups = CodePageIndex::FormGroups;

// What 64 bytes of UTF-8 `b` (the first `in` of them text, beginning at a
// form's start) give: at the end of each form of ASCII, two or three
// bytes, the code page's byte for it, ASCII as it is and 0 where the index
// lacks the character; bit k of `ends` for each byte where such a form
// ends, of `bad` for each that is no part of one.
struct Step {
  __m512i made;
  Shapes shapes;
  std::uint64_t ends, bad;
};

// The tables are read from the index where they are used, not copied into
// locals first: the copy, made again at each call, cost more than the loads
// of the steps, as a line comes back after each character the index lacks.
template <bool kOneLead>
VESK_AVX512 inline Step StepOf(const FormGroups& t, __m512i b, std::uint64_t in) {
  Step step;
  const Shapes& s = step.shapes = ShapesOf(b, in);
  const std::uint64_t expected = (s.lead2 << 1) | (s.lead3 << 1) | (s.lead3 << 2);
  step.bad = ((s.continuation ^ expected) | ~(s.ascii | s.continuation | s.lead2 | s.lead3)) & in;
  const std::uint64_t end2 = s.continuation & (s.lead2 << 1);
  const std::uint64_t end3 = s.continuation & (s.lead3 << 2);
  step.ends = s.ascii | end2 | end3;
  const __m512i before1 = Permute(Load64(kBack.one), b);
  const __m512i before2 = Permute(Load64(kBack.two), b);
  const __m512i low = _mm512_and_si512(b, _mm512_set1_epi8(0x3F));
  // Each group by itself, so that the look-ups do not wait on each other,
  // nor on the shapes: a group is matched by the bytes before alone. Where
  // a two- or three-byte form ends, only its own group can match (a lead of
  // two bytes is never a second byte of three, nor a continuation byte a
  // lead, and a free place's zeros begin no form); elsewhere what is made
  // is never taken, or ASCII stands there. The last place of three-byte
  // forms comes apart, behind a branch that goes the same way for the whole
  // run: most code pages (windows-1251 among them) leave it free. Where
  // the other three-byte groups share their lead byte (E2 in windows-1251),
  // it is compared once for all of them.
  constexpr int kLast = 2 * kGroups - 1;
  const __mmask64 one_lead = kOneLead ? _mm512_cmpeq_epi8_mask(before2, Load64(t.every_lead[kGroups])) : 0;
  __m512i found[kLast];
  for (int h = 0; h < kLast; ++h) {
    __mmask64 match;
    if (h < kGroups) {
      match = _mm512_cmpeq_epi8_mask(before1, Load64(t.every_lead[h]));
    } else if (kOneLead) {
      match = _mm512_mask_cmpeq_epi8_mask(one_lead, before1, Load64(t.every_second[h]));
    } else {
      match = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(before1, Load64(t.every_second[h])), before2,
                                          Load64(t.every_lead[h]));
    }
    found[h] = _mm512_maskz_permutexvar_epi8(match, low, Load64(t.bytes[h]));
  }
  static_assert(kGroups == 4);
  __m512i all = _mm512_or_si512(
      _mm512_or_si512(_mm512_or_si512(found[0], found[1]), _mm512_or_si512(found[2], found[3])),
      _mm512_or_si512(_mm512_or_si512(found[4], found[5]), found[6]));
  if (__builtin_expect(t.lead[kLast] != 0, 0)) {
    const __mmask64 match = _mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(before1, Load64(t.every_second[kLast])), before2, Load64(t.every_lead[kLast]));
    all = _mm512_or_si512(all, _mm512_maskz_permutexvar_epi8(match, low, Load64(t.bytes[kLast])));
  }
  step.made = _mm512_mask_mov_epi8(all, s.ascii, b);
  return step;
}

// The first byte that is bad or ends a form whose character is not held,
// as a bit; 0 where there is none.
VESK_AVX512 inline std::uint64_t FirstStop(const Step& step) {
  const std::uint64_t held = _mm512_test_epi8_mask(step.made, step.made) | step.shapes.ascii;
  return _blsi_u64(step.bad | (step.ends & ~held));
}

// The forms of a step in front of `stop` (0: all of them) into *p; moves
// *from past them.
VESK_AVX512 inline void TakeBefore(const Step& step, std::uint64_t stop, const unsigned char** from,
                                   unsigned char** p) {
  const std::uint64_t taken = stop == 0 ? step.ends : step.ends & (stop - 1);
  _mm512_storeu_si512(*p, _mm512_maskz_compress_epi8(taken, step.made));
  *p += _mm_popcnt_u64(taken);
  if (taken != 0) *from += 64 - std::countl_zero(taken);
}

// The steps up to `to`, or to the first form they cannot take; *p moves
// past what they wrote.
template <bool kOneLead>
VESK_AVX512 inline const unsigned char* Steps(const FormGroups& t, const unsigned char* from,
                                              const unsigned char* to, unsigned char** out) {
  // The output pointer in a register: the stores through it might reach
  // *out for all the compiler knows, which kept it in memory.
  unsigned char* q = *out;
  unsigned char** const p = &q;
  // Whole steps: where the next one begins depends only on the last two
  // bytes, so that it need not wait for the look-ups.
  while (to - from >= 64) {
    const Step step = StepOf<kOneLead>(t, _mm512_loadu_si512(from), ~std::uint64_t{0});
    const std::uint64_t stop = FirstStop(step);
    if (stop != 0) {
      // The forms before what it cannot take.
      TakeBefore(step, stop, &from, p);
      *out = q;
      return from;
    }
    _mm512_storeu_si512(*p, _mm512_maskz_compress_epi8(step.ends, step.made));
    *p += _mm_popcnt_u64(step.ends);
    // A form cut off by the end of the step begins at byte 62 or 63: it
    // waits for the next one. Read from the two bytes themselves, so that
    // the next load waits for them alone and not for the masks (a lead of
    // three bytes at 62 has a continuation byte at 63, or the step stopped).
    from += 64 - ((from[63] + 0x40u) >> 8) - 2 * ((from[62] + 0x20u) >> 8);
  }
  // The rest, up to where it stops. Mostly nothing stops it: then where
  // the output ends, which the next line's output waits for, depends on the
  // shapes alone, not on the look-ups.
  if (from < to) {
    const std::uint64_t in = FirstBits(static_cast<std::size_t>(to - from));
    const Step step = StepOf<kOneLead>(t, _mm512_maskz_loadu_epi8(in, from), in);
    const std::uint64_t stop = FirstStop(step);
    if (__builtin_expect(stop == 0, 1)) {
      TakeBefore(step, 0, &from, p);
    } else {
      TakeBefore(step, stop, &from, p);
    }
  }
  *out = q;
  return from;
}

}  // namespace

bool HasAvx512Steps() { return true; }

std::size_t CodePageToUtf8Avx512(const CodePageForms& forms, const unsigned char* bytes, std::size_t count,
                                 unsigned char** out) {
  return forms.ascii ? ToUtf8<true>(forms, bytes, count, out) : ToUtf8<false>(forms, bytes, count, out);
}

VESK_AVX512 const unsigned char* Utf8ToCodePageAvx512(const CodePageIndex& index, const unsigned char* from,
                                                      const unsigned char* to, unsigned char** out) {
  const FormGroups& t = index.groups();
  if (!t.usable) return from;
  return t.one_three_byte_lead ? Steps<true>(t, from, to, out) : Steps<false>(t, from, to, out);
}

// The steps go on behind each run the index lacks, without leaving them.
VESK_AVX512 const unsigned char* Utf8ToCodePageAvx512(const CodePageIndex& index, const unsigned char* from,
                                                      const unsigned char* to, unsigned char** out,
                                                      UnheldRuns& runs) {
  const FormGroups& t = index.groups();
  if (!t.usable) return from;
  const bool one_lead = t.one_three_byte_lead;
  while ((from = one_lead ? Steps<true>(t, from, to, out) : Steps<false>(t, from, to, out)) != to) {
    from = AfterStop(index, from, to, out, runs);
    if (from == nullptr) break;
  }
  return from;
}

}  // namespace vesk::simd::x86
