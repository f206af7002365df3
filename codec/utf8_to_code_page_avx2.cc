// The way back from UTF-8 thirty-two bytes a step with AVX2. Which bytes are
// ASCII, lead bytes and continuation bytes, as bit masks; the run of
// characters that follow their bytes (the letters of a Cyrillic code page)
// by arithmetic on each lead byte and the byte behind it; then the bytes of
// the forms' first places closed up, eight at a time, by shuffles from a
// table indexed by which of them are kept. The few other forms of a step
// (a dash, a quote, a letter outside the run) go through the index one by
// one; a character it lacks, a broken or a four-byte form ends the step.
#include "codec/utf8_to_code_page_avx2.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/code_page_utf8.h"
#include "codec/simd_x86.h"
#include "codec/utf8_forms.h"
#include "codec/utf8_x86.h"

namespace vesk::simd::x86 {
namespace {

// Each step stores whole groups of eight bytes up to 32 past where it
// reports its output ends, and the ASCII step 32 bytes.
static_assert(sizeof(__m256i) <= kCodePageSlack);

// For each set of kept bytes among eight (bit k: byte k), the shuffle that
// moves them together to the front, for the first eight bytes of a lane and
// for the second eight: rows of eight bytes, so that a row's place is the
// mask itself scaled.
struct EightShuffle {
  alignas(8) std::uint8_t index[8];
};
constexpr std::array<EightShuffle, 256> MakeEight(std::uint8_t from) {
  const std::array<Shuffle, 256> keep = MakeKeepShuffles(1);
  std::array<EightShuffle, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    for (unsigned k = 0; k < 8; ++k) {
      const std::uint8_t at = keep[mask].index[k];
      table[mask].index[k] = at < 0x80 ? static_cast<std::uint8_t>(at + from) : at;
    }
  }
  return table;
}
constexpr std::array<EightShuffle, 256> kFirstEight = MakeEight(0);
constexpr std::array<EightShuffle, 256> kSecondEight = MakeEight(8);

struct BackConstants {
  Wide top_three = EveryLane<std::uint8_t>(0xE0);
  Wide top_four = EveryLane<std::uint8_t>(0xF0);
  Wide top_two = EveryLane<std::uint8_t>(0xC0);
  Wide continuation = EveryLane<std::uint8_t>(0x80);
  Wide low_six = EveryLane<std::uint8_t>(0x3F);
  Wide row = EveryLane<std::uint8_t>(0x70);
  Wide low_four = EveryLane<std::uint8_t>(0x0F);
  Wide low_five = EveryLane<std::uint8_t>(0x1F);
  Wide low_two = EveryLane<std::uint8_t>(0x03);
};
constexpr BackConstants kBack;

// The run's forms of the index (CodePageIndex::RunForms), in registers.
struct Run {
  __m256i lead, lowest, width, shift;
};

VESK_AVX2 inline Run RunOf(const CodePageIndex& index) {
  const CodePageIndex::RunForms& r = index.run_forms();
  return {_mm256_set1_epi8(static_cast<char>(r.lead)),
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(r.lowest))),
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(r.width))),
          _mm256_set1_epi8(static_cast<char>(r.shift))};
}

VESK_AVX2 inline __m256i Load(const unsigned char (&bytes)[32]) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

VESK_AVX2 inline std::uint64_t Mask(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }

// The count of set bits among the low 32 (POPCNT is not part of the level).
inline unsigned Count(std::uint64_t bits) {
  return kBitCounts[bits & 0xFF] + kBitCounts[bits >> 8 & 0xFF] + kBitCounts[bits >> 16 & 0xFF] +
         kBitCounts[bits >> 24 & 0xFF];
}

// Each byte moved `shift` places down, zeros coming in at the top.
template <int kShift>
VESK_AVX2 inline __m256i Down(__m256i v) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, kShift);
}

// `found` with the bytes of three-byte row r where a form of it begins, `row3`
// each form's row and `low2` the low four bits of its last byte.
VESK_AVX2 __attribute__((always_inline)) inline __m256i ThreeByteRow(const CodePageIndex::FormRows& rows,
                                                                     int r, __m256i b, __m256i row3,
                                                                     __m256i low2, __m256i found) {
  const __m256i in =
      _mm256_and_si256(_mm256_cmpeq_epi8(b, Load(rows.lead[r])), _mm256_cmpeq_epi8(row3, Load(rows.row[r])));
  return BlendBytes(found, _mm256_shuffle_epi8(Load(rows.bytes[r]), low2), in);
}

// The bytes of `made` whose bits `keep` has (32 at most), closed up at
// `start`, eight at a time; returns where they end.
VESK_AVX2 __attribute__((always_inline)) inline unsigned char* Pack(__m256i made, std::uint64_t keep,
                                                                    unsigned char* start) {
  const unsigned m0 = keep & 0xFF, m1 = keep >> 8 & 0xFF, m2 = keep >> 16 & 0xFF, m3 = keep >> 24 & 0xFF;
  const __m128i low =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFirstEight[m0].index)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSecondEight[m1].index)));
  const __m128i high_rows =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFirstEight[m2].index)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSecondEight[m3].index)));
  const __m256i packed =
      _mm256_shuffle_epi8(made, _mm256_inserti128_si256(_mm256_castsi128_si256(low), high_rows, 1));
  const __m128i first = _mm256_castsi256_si128(packed);
  const __m128i second = _mm256_extracti128_si256(packed, 1);
  const unsigned c0 = kBitCounts[m0], c1 = c0 + kBitCounts[m1], c2 = c1 + kBitCounts[m2];
  // The high halves by the single-precision store: GCC's double one stores
  // through a double pointer, which must be aligned.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(start), first);
  _mm_storeh_pi(reinterpret_cast<__m64*>(start + c0), _mm_castsi128_ps(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(start + c1), second);
  _mm_storeh_pi(reinterpret_cast<__m64*>(start + c2), _mm_castsi128_ps(second));
  return start + c2 + kBitCounts[m3];
}

// One step over the 32 bytes `b` at `at`, `n1` and `n2` the bytes one and
// two places behind each. Bit k of `text` stands for byte k of the text;
// `stop` has the bit where the text ends (32 at most). Where the text goes
// on behind the 32, the last `wait` bytes, which may begin a form that ends
// behind them, wait for the next step. Writes the code page's bytes of the
// forms taken at *p and moves it; returns the count of bytes taken; *cut is
// set where a form the step does not take ends it. (Made inline: as a call
// of its own it costs a third of the speed.)
VESK_AVX2 __attribute__((always_inline)) inline unsigned Step(const CodePageIndex& index, const Run& run,
                                                              const BackConstants& k, const unsigned char* at,
                                                              __m256i b, __m256i n1, __m256i n2,
                                                              std::uint64_t text, std::uint64_t stop,
                                                              unsigned wait, unsigned char** p, bool* cut) {
  const __m256i top_two = Load(k.top_two);
  const __m256i continuation = Load(k.continuation);
  const __m256i top_four = Load(k.top_four);
  const __m256i top_bits = _mm256_and_si256(b, top_four);
  const __m256i lead2v = _mm256_cmpeq_epi8(_mm256_and_si256(b, Load(k.top_three)), top_two);
  const std::uint64_t lead2 = Mask(lead2v) & text;
  const std::uint64_t lead3 =
      Mask(_mm256_cmpeq_epi8(top_bits, Load(k.top_three))) & text;
  // Bytes from F0 up, which begin no form the step takes.
  const std::uint64_t four = Mask(_mm256_cmpeq_epi8(top_bits, top_four)) & text;
  const std::uint64_t follower = Mask(_mm256_cmpeq_epi8(_mm256_and_si256(b, top_two), continuation));
  // Whether the next byte and the one behind it are continuation bytes: not
  // known for the last two, where a form that waits begins or the text ends.
  const std::uint64_t follower1 = follower >> 1;
  const std::uint64_t follower2 = follower >> 2;
  // What cannot be ASCII or part of a whole form of two or three bytes.
  const std::uint64_t bad = four | (lead2 & ~follower1) | (lead3 & ~(follower1 & follower2)) |
                            (follower & text & ~(lead2 << 1 | lead3 << 1 | lead3 << 2));
  const std::uint64_t waits = (std::uint64_t{0xFFFFFFFFu} << (32 - wait)) & 0xFFFFFFFFu;
  unsigned taken;
  if (__builtin_expect((bad & ~waits) == 0 && stop >> 32 != 0, 1)) {
    // Where the next step begins follows from the last bytes alone, so
    // that it need not wait for the masks.
    taken = 32 - wait;
  } else {
    taken = static_cast<unsigned>(__builtin_ctzll(bad | waits | stop));
    *cut = (bad & ~waits) >> taken & 1;
  }
  const std::uint64_t keep = text & ~follower & ((std::uint64_t{1} << taken) - 1);

  // The run by arithmetic: a lead byte of the run's (its place among them
  // as a shuffle index, any other byte one from 0x80 up, which gives zero)
  // with a trail byte in its range. (No other lead byte of a whole form
  // passes: its place gives range zero, its trail is one from 0x80 up.)
  const __m256i place = _mm256_adds_epu8(_mm256_sub_epi8(b, run.lead), Load(k.row));
  const __m256i above = _mm256_sub_epi8(n1, _mm256_shuffle_epi8(run.lowest, place));
  const __m256i in_run = _mm256_cmpeq_epi8(_mm256_min_epu8(above, _mm256_shuffle_epi8(run.width, place)), above);
  const __m256i pair = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b, 6), top_two),
                                       _mm256_and_si256(n1, Load(k.low_six)));
  __m256i made = BlendBytes(b, _mm256_sub_epi8(pair, run.shift), b);

  // The rows of other characters, each by one shuffle where its lead byte,
  // its second byte and the high bits of its last byte are a row's.
  const CodePageIndex::FormRows& rows = index.form_rows();
  const __m256i low_four = Load(k.low_four);
  const __m256i low_two = Load(k.low_two);
  __m256i found = _mm256_setzero_si256();
  {
    // A two-byte form's row is its value without the last four bits: the
    // lead's five bits and the trail's two high ones; any other byte gets
    // one from 0x80 up, which is no row's.
    const __m256i row2 =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b, Load(k.low_five)), 2),
                                        _mm256_and_si256(_mm256_srli_epi16(n1, 4), low_two)),
                        _mm256_andnot_si256(lead2v, continuation));
    const __m256i low1 = _mm256_and_si256(n1, low_four);
    for (int r = 0; r < CodePageIndex::kTwoByteRows; ++r) {
      found = BlendBytes(found, _mm256_shuffle_epi8(Load(rows.bytes[r]), low1),
                                 _mm256_cmpeq_epi8(row2, Load(rows.row[r])));
    }
    // A three-byte form's the same beside its lead byte: the second byte's
    // six bits and the third's two high ones.
    const __m256i row3 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(n1, Load(k.low_six)), 2),
                                         _mm256_and_si256(_mm256_srli_epi16(n2, 4), low_two));
    const __m256i low2 = _mm256_and_si256(n2, low_four);
    // The rows most text needs in every step; the others only where a
    // three-byte form is left over (rare in text, nearly every step on a
    // line of dashes and quotes).
    constexpr int kEveryStep = CodePageIndex::kTwoByteRows + 2;
    for (int r = CodePageIndex::kTwoByteRows; r < kEveryStep; ++r)
      found = ThreeByteRow(rows, r, b, row3, low2, found);
    if ((lead3 & keep & Mask(_mm256_cmpeq_epi8(found, _mm256_setzero_si256()))) != 0) {
      for (int r = kEveryStep; r < CodePageIndex::kRows; ++r)
        found = ThreeByteRow(rows, r, b, row3, low2, found);
    }
  }
  // (A byte found is one from 80 up.)
  made = BlendBytes(made, found, found);
  // The lead bytes kept that neither the run nor a row has made.
  const std::uint64_t unmade =
      Mask(_mm256_andnot_si256(in_run, _mm256_and_si256(b, _mm256_cmpeq_epi8(found, _mm256_setzero_si256()))));

  unsigned char* const start = *p;
  *p = Pack(made, keep, start);
  // The other characters through the index, one by one, put in their
  // places; the first it lacks ends the step there.
  for (std::uint64_t others = keep & unmade; others != 0; others &= others - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(others));
    const unsigned char* const form = at + i;
    const int byte = lead2 >> i & 1 ? index.TwoByteFormByte(((form[0] & 0x1Fu) << 6) | (form[1] & 0x3Fu))
                                    : index.Byte(ThreeByteUnit(form[0], form[1], form[2]));
    const unsigned place = Count(keep & ((std::uint64_t{1} << i) - 1));
    if (byte < 0) {
      *p = start + place;
      *cut = true;
      return i;
    }
    start[place] = static_cast<unsigned char>(byte);
  }
  return taken;
}

// The steps from `from` up to `to`, or to the first form they do not take;
// the text is readable from `begin` on (the last step may look back).
VESK_AVX2 __attribute__((always_inline)) inline const unsigned char* Steps(const CodePageIndex& index,
                                                                           const unsigned char* begin,
                                                                           const unsigned char* from,
                                                                           const unsigned char* to,
                                                                           unsigned char** out) {
  const BackConstants& k = InMemory(kBack);
  const Run run = RunOf(index);
  unsigned char* p = *out;
  bool cut = false;
  // Whole steps while the byte behind the 32 is text.
  while (to - from >= 33) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    if (_mm256_movemask_epi8(b) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b);
      p += 32;
      from += 32;
      continue;
    }
    const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
    // A lead byte last waits; else one from E0 up before it, with no branch.
    const unsigned last = (from[31] + 0x40u) >> 8;
    const unsigned wait = last | ((((from[30] + 0x20u) >> 8) & (last ^ 1)) << 1);
    const __m256i n2 =
        to - from >= 34 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2)) : Down<1>(n1);
    from += Step(index, run, k, from, b, n1, n2, 0xFFFFFFFFu, std::uint64_t{1} << 32, wait, &p, &cut);
    if (cut) break;
  }
  // The last bytes, 32 at most: the last 32 of the text with those before
  // `from` left out, or, in a text that short, a copy padded with zeros.
  if (!cut && from < to) {
    const unsigned left = static_cast<unsigned>(to - from);
    if (to - begin >= 32) {
      const unsigned char* const at = to - 32;
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      const unsigned skip = 32 - left;
      const std::uint64_t text = 0xFFFFFFFFu & ~((std::uint64_t{1} << skip) - 1);
      // Markup often ends a line in ASCII alone: only the closing up is due.
      if ((Mask(b) & text) == 0) {
        p = Pack(b, text, p);
        *out = p;
        return to;
      }
      from += Step(index, run, k, at, b, Down<1>(b), Down<2>(b), text, std::uint64_t{1} << 32, 0, &p, &cut) -
              skip;
    } else {
      unsigned char copy[32] = {};
      std::memcpy(copy, from, left);
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(copy));
      from += Step(index, run, k, copy, b, Down<1>(b), Down<2>(b), (std::uint64_t{1} << left) - 1,
                   std::uint64_t{1} << left, 0, &p, &cut);
    }
  }
  *out = p;
  return from;
}

}  // namespace

const unsigned char* AfterStop(const CodePageIndex& index, const unsigned char* from, const unsigned char* to,
                               unsigned char** p, UnheldRuns& runs) {
  for (const unsigned char* const stop = to - from > 8 ? from + 8 : to; from < stop;) {
    std::uint32_t value;
    const unsigned char* const next = ReadLenientForm(from, to, &value);
    const int byte = value > 0xFFFF ? -1 : index.Byte(static_cast<char16_t>(value));
    if (byte < 0) return runs.Take(from, to, p);
    *(*p)++ = static_cast<unsigned char>(byte);
    from = next;
  }
  return from;
}

// (A code page whose bytes 00 to 7F are not ASCII is left to the scalar
// code.)
VESK_AVX2 const unsigned char* Utf8ToCodePageAvx2(const CodePageIndex& index, const unsigned char* from,
                                                  const unsigned char* to, unsigned char** out) {
  return index.ascii() ? Steps(index, from, from, to, out) : from;
}

// The steps go on behind each run the index lacks; their constants are
// read where they are used, so that going on sets up nothing but the run.
VESK_AVX2 const unsigned char* Utf8ToCodePageAvx2(const CodePageIndex& index, const unsigned char* from,
                                                  const unsigned char* to, unsigned char** out,
                                                  UnheldRuns& runs) {
  if (!index.ascii()) return from;
  const unsigned char* const begin = from;
  while ((from = Steps(index, begin, from, to, out)) != to) {
    from = AfterStop(index, from, to, out, runs);
    if (from == nullptr) break;
  }
  return from;
}

}  // namespace vesk::simd::x86
