// The way back from UTF-8 with SSSE3, where the processor has it, and the
// table of the one-pass steps of each level. Sixteen bytes a step: ASCII
// and two-byte forms in bulk, the three-byte forms between them. (To UTF-8
// at this level the scalar one pass is faster than any sixteen-byte step we
// had.)
#include <array>
#include <cstdint>
#include <cstring>

#include "codec/code_page_to_utf8_avx2.h"
#include "codec/code_page_utf8.h"
#include "codec/code_page_utf8_avx512.h"
#include "codec/simd.h"
#include "codec/simd_x86.h"
#include "codec/utf8_forms.h"
#include "codec/utf8_to_code_page_avx2.h"
#include "codec/utf8_x86.h"

namespace vesk::simd::x86 {
namespace {

constexpr std::array<Shuffle, 256> kKeepByteShuffles = MakeKeepShuffles(1);

// The steps store whole vectors of sixteen bytes past the bytes they report
// written: room the caller leaves behind its output.
static_assert(sizeof(__m128i) <= kCodePageSlack);

// What the way back needs of the index, in registers: the run of
// characters that follow their bytes, compared as unsigned values through a
// shift of the sign.
struct RunSsse3 {
  VESK_SSSE3 explicit RunSsse3(const CodePageIndex& index)
      : first(_mm_set1_epi16(static_cast<short>(index.run_first()))),
        end(_mm_set1_epi16(static_cast<short>(index.run_size() ^ 0x8000u))),
        shift(_mm_set1_epi16(static_cast<short>(index.run_shift()))) {}
  __m128i first, end, shift;
};

// One step of the way back over sixteen bytes `b`, `next` the sixteen
// behind the first of them, of which only the first `size` are text: the
// longest run of ASCII and whole two-byte forms at their start whose
// characters the index holds, in the code page at *p. A lead byte at the end
// takes its continuation byte from `next`. Returns the count of bytes taken
// (seventeen when that lead ends a full run); *cut is set when anything but
// the end of the sixteen ends the run.
VESK_SSSE3 inline unsigned BackStep(const CodePageIndex& index, const RunSsse3& run, __m128i b,
                                    __m128i next, unsigned size, unsigned char** p, bool* cut) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top_two = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i is_lead = _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xE0))), top_two);
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b));
  const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(is_lead));
  const unsigned continuations =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, top_two), continuation)));
  const unsigned followed =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(next, top_two), continuation)));
  // Bit k stands for byte k: what cannot be part of ASCII or of a whole
  // two-byte form, and what lies beyond the text.
  const unsigned bad = (high & ~(leads | continuations)) | (leads & ~followed) |
                       (continuations & ~(leads << 1)) | (0xFFFFu << size & 0xFFFFu);
  unsigned taken;
  unsigned keep;
  if (bad == 0) {
    taken = 16 + (leads >> 15);
    keep = ~continuations & 0xFFFF;
  } else {
    taken = static_cast<unsigned>(__builtin_ctz(bad));
    keep = ~continuations & ((1u << taken) - 1);
    *cut = true;
  }
  // Each position's character as if a form began there.
  const __m128i lead_lanes[2] = {_mm_unpacklo_epi8(is_lead, is_lead), _mm_unpackhi_epi8(is_lead, is_lead)};
  const __m128i own[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
  const __m128i follow[2] = {_mm_unpacklo_epi8(next, zero), _mm_unpackhi_epi8(next, zero)};
  const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
  __m128i value[2];
  __m128i made[2];
  __m128i direct[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i pair = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(own[half], _mm_set1_epi16(0x1F)), 6),
                                      _mm_and_si128(follow[half], _mm_set1_epi16(0x3F)));
    value[half] = _mm_or_si128(_mm_and_si128(lead_lanes[half], pair), _mm_andnot_si128(lead_lanes[half], own[half]));
    const __m128i ascii = _mm_cmpgt_epi16(_mm_set1_epi16(0x80), value[half]);
    const __m128i in = _mm_cmpgt_epi16(run.end, _mm_xor_si128(_mm_sub_epi16(value[half], run.first), sign));
    made[half] = _mm_or_si128(_mm_and_si128(ascii, value[half]),
                              _mm_and_si128(in, _mm_sub_epi16(value[half], run.shift)));
    direct[half] = _mm_or_si128(ascii, in);
  }
  const __m128i bytes = _mm_packus_epi16(made[0], made[1]);
  unsigned char* const start = *p;
  const unsigned low = keep & 0xFF;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(start), _mm_shuffle_epi8(bytes, LoadShuffle(kKeepByteShuffles[low])));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(start + kBitCounts[low]),
                   _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), LoadShuffle(kKeepByteShuffles[keep >> 8])));
  unsigned others = keep & ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(direct[0], direct[1])));
  if (others != 0) {
    // The few other characters through the index, one by one, put where
    // their byte went; the first it lacks ends the run there.
    alignas(16) char16_t units[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(units), value[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(units + 8), value[1]);
    for (; others != 0; others &= others - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(others));
      const unsigned before = keep & ((1u << k) - 1);
      const int byte = index.Byte(units[k]);
      if (byte < 0) {
        taken = k;
        keep = before;
        *cut = true;
        break;
      }
      start[kBitCounts[before & 0xFF] + kBitCounts[before >> 8]] = static_cast<unsigned char>(byte);
    }
  }
  *p = start + kBitCounts[keep & 0xFF] + kBitCounts[keep >> 8];
  return taken;
}

VESK_SSSE3 const unsigned char* FromUtf8Ssse3(const CodePageIndex& index, const unsigned char* from,
                                              const unsigned char* to, unsigned char** out) {
  const unsigned char* const start = from;
  unsigned char* p = *out;
  const RunSsse3 run(index);
  for (;;) {
    bool cut = false;
    if (to - from >= 17) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      if (_mm_movemask_epi8(b) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
        p += 16;
        from += 16;
        continue;
      }
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
      from += BackStep(index, run, b, next, 16, &p, &cut);
    } else if (from < to) {
      // The last few bytes, padded with zeros that are not taken.
      const std::size_t left = static_cast<std::size_t>(to - from);
      const __m128i b = LoadLastBytes(start, from, to);
      from += BackStep(index, run, b, _mm_srli_si128(b, 1), static_cast<unsigned>(left), &p, &cut);
    } else {
      break;
    }
    if (!cut) continue;
    // What most often ends a run in a text, a three-byte form (a dash, a
    // quote, No.), is taken here with any that follow it, and the run goes
    // on behind them.
    const unsigned char* const before = from;
    while (to - from >= 3 && IsThreeByteForm(from[0], from[1], from[2])) {
      const int byte = index.Byte(ThreeByteUnit(from[0], from[1], from[2]));
      if (byte < 0) break;
      *p++ = static_cast<unsigned char>(byte);
      from += 3;
    }
    if (from == before) break;
  }
  *out = p;
  return from;
}

std::size_t ToUtf8ByScalar(const CodePageForms&, const unsigned char*, std::size_t, unsigned char**) {
  return 0;
}

// (A code page whose bytes 00 to 7F are not ASCII is left to the scalar
// code.)
const unsigned char* FromUtf8BySsse3(const CodePageIndex& index, const unsigned char* from,
                                     const unsigned char* to, unsigned char** out) {
  return index.ascii() ? FromUtf8Ssse3(index, from, to, out) : from;
}

const unsigned char* FromUtf8ByAvx512(const CodePageIndex& index, const unsigned char* from,
                                      const unsigned char* to, unsigned char** out) {
  if (!index.ascii()) return from;
  return index.groups().usable ? Utf8ToCodePageAvx512(index, from, to, out) : FromUtf8Ssse3(index, from, to, out);
}

const unsigned char* FromUtf8ByScalar(const CodePageIndex&, const unsigned char* from, const unsigned char*,
                                      unsigned char**) {
  return from;
}

// The one-pass steps of each level, the fastest there on lines of text.
struct OnePassSteps {
  std::size_t (*to_utf8)(const CodePageForms&, const unsigned char*, std::size_t, unsigned char**);
  const unsigned char* (*from_utf8)(const CodePageIndex&, const unsigned char*, const unsigned char*,
                                    unsigned char**);
};

constexpr OnePassSteps kOnePassSteps[4] = {
    {ToUtf8ByScalar, FromUtf8ByScalar},
    {ToUtf8ByScalar, FromUtf8BySsse3},
    {CodePageToUtf8Avx2, Utf8ToCodePageAvx2},
    {CodePageToUtf8Avx512, FromUtf8ByAvx512},
};

// The way back that goes on behind each run the index lacks, where a level
// has it: the 32- and 64-byte steps. At the others the same runs are taken
// between calls of their steps (Utf8ToCodePageFast).
const unsigned char* FromUtf8AndRunsByAvx512(const CodePageIndex& index, const unsigned char* from,
                                             const unsigned char* to, unsigned char** out, UnheldRuns& runs) {
  return index.ascii() ? Utf8ToCodePageAvx512(index, from, to, out, runs) : from;
}

constexpr const unsigned char* (*kFromUtf8AndRuns[4])(const CodePageIndex&, const unsigned char*,
                                                      const unsigned char*, unsigned char**, UnheldRuns&) = {
    nullptr, nullptr, Utf8ToCodePageAvx2, FromUtf8AndRunsByAvx512};

}  // namespace
}  // namespace vesk::simd::x86

namespace vesk::simd {

std::size_t CodePageToUtf8Simd(const CodePageForms& forms, const unsigned char* bytes,
                               std::size_t count, unsigned char** out) {
  return x86::kOnePassSteps[x86::level].to_utf8(forms, bytes, count, out);
}

const unsigned char* Utf8ToCodePageSimd(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out) {
  return x86::kOnePassSteps[x86::level].from_utf8(index, from, to, out);
}

bool Utf8ToCodePageHasSteps() { return x86::kOnePassSteps[x86::level].from_utf8 != x86::FromUtf8ByScalar; }

const unsigned char* Utf8ToCodePageRunsSimd(const CodePageIndex& index, const unsigned char* from,
                                            const unsigned char* to, unsigned char** out, UnheldRuns& runs) {
  const auto steps = x86::kFromUtf8AndRuns[x86::level];
  return steps == nullptr ? from : steps(index, from, to, out, runs);
}

}  // namespace vesk::simd
