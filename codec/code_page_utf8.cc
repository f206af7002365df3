#include "codec/code_page_utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/high_bits.h"
#include "codec/simd.h"
#include "codec/utf8_forms.h"

namespace vesk {
namespace {

bool IsSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The byte for a form's value, or -1: a pair is no character of the index.
inline int ByteFor(const CodePageIndex& index, std::uint32_t value) {
  return value > 0xFFFF ? -1 : index.Byte(static_cast<char16_t>(value));
}

// Eight bytes at `at` with none above 7F.
inline bool EightAscii(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return (word & kHighBits) == 0;
}

}  // namespace

void MakeCodePageForms(const char16_t* units, CodePageForms* forms) {
  CodePageForms& f = *forms;
  f.ascii = true;
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned u = units[b];
    unsigned char* form = f.form[b];
    std::memset(form, 0, 4);
    if (u < 0x80) {
      form[0] = static_cast<unsigned char>(u);
      f.size[b] = 1;
    } else if (u < 0x800) {
      form[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
      form[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      f.size[b] = 2;
    } else {
      form[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
      form[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      form[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      f.size[b] = 3;
    }
    for (unsigned k = 0; k < 3; ++k) f.column[k][b] = form[k];
    f.pair_lanes[b] = form[0] | static_cast<std::uint32_t>(form[2]) << 8 | static_cast<std::uint32_t>(form[1]) << 16;
    if (b < 0x80 && u != b) f.ascii = false;
  }
  f.looked_up_count = 0;
  for (unsigned row = 0; row < 16; ++row) {
    const char16_t* first = units + 16 * row;
    bool follow = true;
    for (unsigned k = 1; k < 16; ++k) follow = follow && first[k] == static_cast<char16_t>(first[0] + k);
    const unsigned shift = follow ? (first[0] - 16 * row) & 0xFFFF : 0;
    for (unsigned lane = 0; lane < 32; lane += 16) {
      f.wide_shift_low[lane + row] = static_cast<unsigned char>(shift & 0xFF);
      f.wide_shift_high[lane + row] = static_cast<unsigned char>(shift >> 8);
    }
    if (!follow) f.looked_up_rows[f.looked_up_count++] = static_cast<unsigned char>(row);
  }
  for (int k = 0; k < 16; ++k) {
    CodePageForms::WideRow& wide = f.wide_looked_up[k];
    const unsigned row = f.looked_up_count == 0 ? 0 : f.looked_up_rows[std::min(k, f.looked_up_count - 1)];
    std::memset(wide.key, static_cast<int>(row << 4), sizeof wide.key);
    for (unsigned at = 0; at < 32; ++at) {
      const unsigned b = 16 * row + at % 16;
      const unsigned distance = (units[b] - b) & 0xFFFF;
      wide.distance_low[at] = static_cast<unsigned char>(distance & 0xFF);
      wide.distance_high[at] = static_cast<unsigned char>(distance >> 8);
    }
  }
  const unsigned first = units[0xC0];
  f.letters = f.ascii && first >= 0x80 && first + 63 < 0x800;
  for (unsigned b = 0xC1; b < 256; ++b) f.letters = f.letters && units[b] == first + (b - 0xC0);
  f.letters_shift = static_cast<std::uint16_t>(first - 0xC0);
  const char16_t yo[2] = {0x0401, 0x0451};
  for (unsigned k = 0; k < 2; ++k) {
    f.yo_byte[k] = 0;
    f.yo_unit[k] = 0;
    for (unsigned b = 0x80; b < 0xC0; ++b) {
      if (units[b] != yo[k]) continue;
      f.yo_byte[k] = static_cast<unsigned char>(b);
      f.yo_unit[k] = yo[k];
      break;
    }
  }
  const unsigned char letter_bytes[6] = {static_cast<unsigned char>(((first & 0x3F) - 0xC0) & 0xFF),
                                         static_cast<unsigned char>((0xC0 | (first >> 6)) & 0xFF),
                                         f.form[f.yo_byte[0]][0], f.form[f.yo_byte[0]][1],
                                         f.form[f.yo_byte[1]][0], f.form[f.yo_byte[1]][1]};
  for (unsigned k = 0; k < 6; ++k) std::memset(f.letter_bytes[k], letter_bytes[k], sizeof f.letter_bytes[k]);
  for (unsigned k = 0; k < 2; ++k) std::memset(f.yo_lanes[k], f.yo_byte[k], sizeof f.yo_lanes[k]);
}

// Writes up to three bytes for each input byte and no terminator; the caller provides the room.
std::size_t CodePageToUtf8(const CodePageForms& forms, const unsigned char* bytes,
                           std::size_t count, unsigned char* out) {
  unsigned char* p = out;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    for (unsigned k = 0; k < forms.size[b]; ++k) *p++ = forms.form[b][k];
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t CodePageToUtf8Fast(const CodePageForms& forms, const unsigned char* bytes,
                               std::size_t count, unsigned char* out) {
  unsigned char* p = out;
  std::size_t i = simd::CodePageToUtf8Simd(forms, bytes, count, &p);
  while (i < count) {
    if (forms.ascii && count - i >= 8 && EightAscii(bytes + i)) {
      std::memcpy(p, bytes + i, 8);
      p += 8;
      i += 8;
      continue;
    }
    // Without a branch on the length: all four bytes of the form are
    // stored, and what lies beyond it is overwritten by what follows (or
    // lies in the slack).
    static_assert(sizeof forms.form[0] <= kCodePageSlack);
    for (const std::size_t stop = std::min(count, i + 8); i < stop; ++i) {
      const unsigned char b = bytes[i];
      std::memcpy(p, forms.form[b], 4);
      p += forms.size[b];
    }
  }
  return static_cast<std::size_t>(p - out);
}

CodePageIndex::CodePageIndex(const char16_t* units, const unsigned char* back) {
  std::fill(std::begin(page_), std::end(page_), std::uint16_t{0});
  bytes_.assign(256, -1);
  for (unsigned b = 0; b < 256; ++b) {
    const char16_t u = units[b];
    if (back[b] != b || IsSurrogate(u)) continue;
    if (page_[u >> 8] == 0) {
      page_[u >> 8] = static_cast<std::uint16_t>(bytes_.size() / 256);
      bytes_.resize(bytes_.size() + 256, -1);
    }
    std::int16_t& slot = bytes_[page_[u >> 8] * 256u + (u & 0xFFu)];
    if (slot < 0) slot = static_cast<std::int16_t>(b);
  }
  ascii_ = true;
  for (unsigned u = 0; u < 0x80; ++u) ascii_ = ascii_ && Byte(static_cast<char16_t>(u)) == static_cast<int>(u);
  // The longest run above ASCII of bytes held whose characters follow one
  // another.
  unsigned best = 0;
  unsigned best_start = 0;
  for (unsigned start = 0x80; start < 256;) {
    unsigned end = start;
    while (end < 256 && Byte(units[end]) == static_cast<int>(end) &&
           (end == start || units[end] == static_cast<char16_t>(units[end - 1] + 1))) {
      ++end;
    }
    if (end - start > best) {
      best = end - start;
      best_start = start;
    }
    start = end > start ? end : start + 1;
  }
  if (best > 0) {
    run_first_ = units[best_start];
    run_size_ = static_cast<std::uint16_t>(best);
    run_shift_ = static_cast<std::uint16_t>(units[best_start] - best_start);
  }
  MakeRunForms();
  MakeFormRows(units);
  std::fill(std::begin(two_byte_), std::end(two_byte_), std::int16_t{-1});
  for (unsigned u = 0; u < 0x80; ++u) {
    two_byte_[u] = static_cast<std::int16_t>(Byte(static_cast<char16_t>(u)));
  }
  for (unsigned b = 0; b < 256; ++b) {
    if (units[b] < 0x800) two_byte_[units[b]] = static_cast<std::int16_t>(Byte(units[b]));
  }
  MakeGroups(units);
}

void CodePageIndex::MakeRunForms() {
  RunForms& r = run_forms_;
  std::memset(&r, 0, sizeof r);
  run_words_ = RunWords{};
  const unsigned first = run_first_;
  const unsigned last = first + run_size_ - 1u;
  if (run_size_ == 0 || first < 0x80 || last >= 0x800) return;
  // Four leads that share all but their last two bits spell 256 values in
  // a row, which their low bytes tell apart.
  RunWords& words = run_words_;
  words.usable = ascii_ && first >> 8 == last >> 8;
  words.leads = kEveryByte * ((0xC0 | (first >> 6)) & 0xFC);
  words.first_low7 = kEveryByte * (first & 0x7F);
  words.first_inverse = ~(kEveryByte * (first & 0xFF));
  words.size = kEveryByte * run_size_;
  words.first_byte = kEveryByte * ((first - run_shift_) & 0xFF);
  // The sixteen below the run and the sixteen above, within its leads.
  const unsigned from_below = first >= 16 ? first - 16 : 0;
  const unsigned starts[2] = {std::max(from_below, first & ~0xFFu), last + 1};
  for (int k = 0; k < 2; ++k) {
    unsigned extra = first;
    for (unsigned u = starts[k]; u < starts[k] + 16 && u >> 8 == first >> 8; ++u) {
      if (u >= 0x80 && Byte(static_cast<char16_t>(u)) >= 0) {
        extra = u;
        break;
      }
    }
    const unsigned made = (extra - run_shift_) & 0xFF;
    const unsigned byte = extra == first ? made : static_cast<unsigned>(Byte(static_cast<char16_t>(extra)));
    words.extra_low[k] = kEveryByte * (extra & 0xFF);
    words.extra_fix[k] = made ^ byte;
  }
  r.lead = static_cast<unsigned char>(0xC0 | (first >> 6));
  r.shift = static_cast<unsigned char>(run_shift_ & 0xFF);
  // A run of at most 128 characters spans at most three lead bytes.
  for (unsigned lead = first >> 6; lead <= last >> 6; ++lead) {
    const unsigned low = std::max(first, lead << 6) & 0x3F;
    const unsigned high = std::min(last, (lead << 6) | 0x3F) & 0x3F;
    const unsigned d = lead - (first >> 6);
    r.lowest[d] = static_cast<unsigned char>(0x80 | low);
    r.width[d] = static_cast<unsigned char>(high - low);
  }
}

void CodePageIndex::MakeFormRows(const char16_t* units) {
  FormRows& r = form_rows_;
  std::memset(&r, 0, sizeof r);
  std::memset(r.row, 0x80, sizeof r.row);
  // Each row's key (the character's value without its last four bits) and
  // how many held characters it has, in the order of their first bytes.
  unsigned keys[128];
  unsigned counts[128];
  unsigned found = 0;
  const RunForms& run = run_forms_;
  for (unsigned b = 0x80; b < 256; ++b) {
    const unsigned u = units[b];
    if (u < 0x80 || Byte(static_cast<char16_t>(u)) < 0 || IsSurrogate(u)) continue;
    if (run.lead != 0 && u >= run_first_ && u < run_first_ + run_size_) continue;
    unsigned at = 0;
    while (at < found && keys[at] != u >> 4) ++at;
    if (at == found) {
      keys[found] = u >> 4;
      counts[found++] = 0;
    }
    ++counts[at];
  }
  int* const used[2] = {&r.two_byte_rows, &r.three_byte_rows};
  for (unsigned pick = 0; pick < found; ++pick) {
    unsigned best = found;
    for (unsigned at = 0; at < found; ++at) {
      if (counts[at] == 0) continue;
      const bool more = best == found || counts[at] > counts[best];
      if (more || (counts[at] == counts[best] && keys[at] < keys[best])) best = at;
    }
    if (best == found) break;
    counts[best] = 0;
    const unsigned first = keys[best] << 4;
    const int three = first >= 0x800 ? 1 : 0;
    if (*used[three] == (three ? kThreeByteRows : kTwoByteRows)) continue;
    const int row = three * kTwoByteRows + (*used[three])++;
    const auto lead = static_cast<unsigned char>(0xE0 | (first >> 12));
    for (unsigned k = 0; k < 32; ++k) {
      const int byte = Byte(static_cast<char16_t>(first + k % 16));
      r.bytes[row][k] = static_cast<unsigned char>(byte < 0 ? 0 : byte);
      r.row[row][k] = static_cast<unsigned char>(first >> 4);
      r.lead[row][k] = three ? lead : 0;
    }
  }
}

void CodePageIndex::MakeGroups(const char16_t* units) {
  FormGroups& g = groups_;
  std::memset(&g, 0, sizeof g);
  g.usable = ascii_;
  int used[2] = {0, 0};
  for (unsigned b = 0; b < 256 && g.usable; ++b) {
    const unsigned u = units[b];
    const int byte = Byte(static_cast<char16_t>(u));
    if (u < 0x80 || byte < 0) continue;
    const bool three = u >= 0x800;
    const auto lead = static_cast<unsigned char>(three ? 0xE0 | (u >> 12) : 0xC0 | (u >> 6));
    const auto second = static_cast<unsigned char>(three ? 0x80 | ((u >> 6) & 0x3F) : 0);
    const int first = three ? kGroups : 0;
    int at = first;
    while (at < first + used[three] && (g.lead[at] != lead || g.second[at] != second)) ++at;
    if (at == first + used[three]) {
      if (used[three] == kGroups) {
        g.usable = false;
        break;
      }
      ++used[three];
      g.lead[at] = lead;
      g.second[at] = second;
    }
    g.bytes[at][u & 0x3F] = static_cast<unsigned char>(byte);
  }
  // (A free place's second byte, zero, is no continuation byte: it matches
  // no form whichever lead the steps compare.)
  g.one_three_byte_lead = true;
  for (int at = kGroups + 1; at < 2 * kGroups - 1; ++at) {
    g.one_three_byte_lead &= g.lead[at] == g.lead[kGroups] || g.lead[at] == 0;
  }
  for (int at = 0; at < 2 * kGroups; ++at) {
    std::memset(g.every_lead[at], g.lead[at], sizeof g.every_lead[at]);
    std::memset(g.every_second[at], g.second[at], sizeof g.every_second[at]);
  }
}

const unsigned char* Utf8ToCodePage(const CodePageIndex& index, const unsigned char* from,
                                    const unsigned char* to, unsigned char** out) {
  unsigned char* p = *out;
  while (from < to) {
    std::uint32_t value;
    const unsigned char* next = ReadLenientForm(from, to, &value);
    const int byte = ByteFor(index, value);
    if (byte < 0) break;
    *p++ = static_cast<unsigned char>(byte);
    from = next;
  }
  *out = p;
  return from;
}

namespace {

// Lead and continuation bits of four two-byte forms in a word of
// LowByteFirst order, and what they are there.
constexpr std::uint64_t kPairBits = 0xC0E0C0E0C0E0C0E0ull;
constexpr std::uint64_t kPairMarks = 0x80C080C080C080C0ull;

// The value the two-byte form in bits 16k to 16k + 15 spells.
inline unsigned PairValue(std::uint64_t word, unsigned k) {
  return ((word >> (16 * k) & 0x1F) << 6) | (word >> (16 * k + 8) & 0x3F);
}

// Forms from `from` on, a word at a time where they are ASCII or two-byte
// forms, until `stop` is passed or the index lacks a character (then
// *unheld, and `from` is that form's first byte).
const unsigned char* ScalarForms(const CodePageIndex& index, const unsigned char* from,
                                 const unsigned char* stop, const unsigned char* to, unsigned char** out,
                                 bool* unheld) {
  unsigned char* p = *out;
  const bool ascii = index.ascii();
  while (from < stop) {
    if (to - from >= 8) {
      std::uint64_t raw;
      std::memcpy(&raw, from, 8);
      const std::uint64_t word = LowByteFirst(raw);
      const std::uint64_t high = word & kHighBits;
      if (ascii && high == 0) {
        std::memcpy(p, &raw, 8);
        p += 8;
        from += 8;
        continue;
      }
      // The two-byte forms at the front, up to four, their bytes stored
      // whole (those beyond are overwritten by what follows).
      const std::uint64_t pairs = (word & kPairBits) ^ kPairMarks;
      if ((pairs & 0xFFFF) == 0) {
        const unsigned count = pairs == 0 ? 4 : static_cast<unsigned>(std::countr_zero(pairs)) / 16;
        const int b0 = index.TwoByteFormByte(PairValue(word, 0));
        const int b1 = index.TwoByteFormByte(PairValue(word, 1));
        const int b2 = index.TwoByteFormByte(PairValue(word, 2));
        const int b3 = index.TwoByteFormByte(PairValue(word, 3));
        if ((b0 | (count > 1 ? b1 : 0) | (count > 2 ? b2 : 0) | (count > 3 ? b3 : 0)) >= 0) {
          p[0] = static_cast<unsigned char>(b0);
          p[1] = static_cast<unsigned char>(b1);
          p[2] = static_cast<unsigned char>(b2);
          p[3] = static_cast<unsigned char>(b3);
          p += count;
          from += 2 * count;
          continue;
        }
      }
      if (ascii && (high & 0x80) == 0) {
        // The ASCII in front of the first other byte, in one store (the
        // word lies within the text, so within the room too).
        const int count = FirstMarkedByte(high);
        std::memcpy(p, &raw, 8);
        p += count;
        from += count;
        continue;
      }
    }
    const unsigned lead = from[0];
    int byte;
    const unsigned char* next;
    if (lead < 0x80) {
      byte = index.Byte(static_cast<char16_t>(lead));
      next = from + 1;
    } else if ((lead & 0xE0) == 0xC0 && to - from >= 2 && (from[1] & 0xC0) == 0x80) {
      byte = index.TwoByteFormByte(((lead & 0x1F) << 6) | (from[1] & 0x3F));
      next = from + 2;
    } else if (to - from >= 3 && IsThreeByteForm(lead, from[1], from[2])) {
      byte = index.Byte(ThreeByteUnit(lead, from[1], from[2]));
      next = from + 3;
    } else {
      std::uint32_t value;
      next = ReadLenientForm(from, to, &value);
      byte = ByteFor(index, value);
    }
    if (byte < 0) {
      *unheld = true;
      break;
    }
    *p++ = static_cast<unsigned char>(byte);
    from = next;
  }
  *out = p;
  return from;
}

// How a word of bytes closes up over its holes (bit k of the index: byte k
// is one; never byte 0): each other byte moves down by the holes before
// it, at most three, first by one byte where that count is odd, then by
// two where it is two or three. The bytes that stay in the first move and
// those that move in each; how many holes.
struct Closing {
  std::uint64_t stay;
  std::uint64_t by_one;
  std::uint64_t by_two;
  unsigned holes;
  unsigned kept;
};

constexpr std::array<Closing, 256> MakeClosings() {
  std::array<Closing, 256> closings{};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    Closing& c = closings[pattern];
    unsigned before = 0;
    for (unsigned k = 0; k < 8; ++k) {
      const std::uint64_t byte = std::uint64_t{0xFF} << (8 * k);
      if (pattern >> k & 1) {
        ++before;
        continue;
      }
      if (before & 1) c.by_one |= byte;
      if (before & 2) c.by_two |= byte >> (8 * (before & 1));
      if ((before & 1) == 0) c.stay |= byte;
    }
    c.holes = before;
    c.kept = 8 - before;
  }
  return closings;
}

constexpr std::array<Closing, 256> kClosings = MakeClosings();

// ASCII, the run's letters and the two beside them from `from` on, eight bytes of the text a
// word, the last eight (read from no earlier than `begin`, where the text
// begins) as the top of a word: returns at the first form of another kind
// the index lacks or the word cannot take, or at the end. The words follow
// one another whatever they hold, so that no load waits for the word
// before; a letter across two words is written with the first, and its
// trail is a hole at the front of the next.
const unsigned char* RunWordForms(const CodePageIndex& index, const unsigned char* begin,
                                  const unsigned char* from, const unsigned char* to, unsigned char** out) {
  const CodePageIndex::RunWords& run = index.run_words();
  constexpr std::uint64_t kLow7 = ~kHighBits;
  unsigned char* p = *out;
  std::uint64_t carried = 0;  // the top bit of the first byte: a trail written before
  for (;;) {
    const auto left = static_cast<std::size_t>(to - from);
    std::uint64_t word;
    std::uint64_t follower;  // each byte's follower
    std::uint64_t beyond = 0;  // the top bits of the bytes past the end
    if (left > 8) {
      std::uint64_t raw;
      std::memcpy(&raw, from, 8);
      word = LowByteFirst(raw);
      if (((word & kHighBits) | carried) == 0) {
        std::memcpy(p, &raw, 8);
        p += 8;
        from += 8;
        continue;
      }
      std::memcpy(&raw, from + 1, 8);
      follower = LowByteFirst(raw);
    } else if (left > 0 && to - begin >= 8) {
      std::uint64_t raw;
      std::memcpy(&raw, to - 8, 8);
      word = LowByteFirst(raw) >> (8 * (8 - left));
      follower = word >> 8;
      beyond = left == 8 ? 0 : kHighBits << (8 * left);
    } else {
      break;
    }
    // Bits 7 of the bytes: leads of the run's group (no bit of `shape`
    // set), followed by a trail, whose value lies in the run (`past_first`
    // below run_size).
    constexpr std::uint64_t kTop2 = 0xC0C0C0C0C0C0C0C0ull;
    const std::uint64_t shape = ((word ^ run.leads) & 0xFCFCFCFCFCFCFCFCull) | ((follower ^ kHighBits) & kTop2);
    const std::uint64_t low = ((word << 6) & kTop2) | (follower & ~kTop2);
    const std::uint64_t past_first =
        ((low | kHighBits) - run.first_low7) ^ ((low ^ run.first_inverse) & kHighBits);
    const std::uint64_t other_extra[2] = {low ^ run.extra_low[0], low ^ run.extra_low[1]};
    const std::uint64_t not_extra[2] = {((other_extra[0] & kLow7) + kLow7) | other_extra[0],
                                        ((other_extra[1] & kLow7) + kLow7) | other_extra[1]};
    const std::uint64_t outside = past_first | ((past_first | kHighBits) - run.size);
    const std::uint64_t letters =
        ~(((shape & kLow7) + kLow7) | shape | (outside & not_extra[0] & not_extra[1])) & kHighBits;
    const std::uint64_t holes = letters << 8;  // their trails in this word
    const std::uint64_t uncovered = ((word & kHighBits) & ~(letters | holes | carried)) | beyond;
    const std::uint64_t letter_bytes = (letters >> 7) * 0xFF;
    std::uint64_t bytes =
        (word & ~letter_bytes) | ((past_first & letter_bytes) + (run.first_byte & letter_bytes));
    // (A letter's sum carries into its trail alone, a hole.) The two more
    // characters' bytes from what the arithmetic made of them.
    bytes ^= ((letters & ~not_extra[0]) >> 7) * run.extra_fix[0] ^
             ((letters & ~not_extra[1]) >> 7) * run.extra_fix[1];
    // Closed up over the holes, the carried trail last.
    const auto pattern = static_cast<unsigned>((letters * 0x0004081020408100ull) >> 56);
    const Closing& closing = kClosings[pattern];
    bytes = (bytes & closing.stay) | ((bytes & closing.by_one) >> 8);
    bytes = (bytes & ~closing.by_two) | ((bytes & closing.by_two) >> 16);
    bytes >>= carried >> 4;
    const std::uint64_t stored = LowByteFirst(bytes);
    std::memcpy(p, &stored, 8);
    if (uncovered != 0) {
      const auto at = static_cast<unsigned>(FirstMarkedByte(uncovered));
      p += at - kClosings[pattern & ((1u << at) - 1)].holes - (carried >> 7);
      from += at;
      carried = 0;
      // Forms of two or three bytes that the index holds (a dash, a
      // quote) are taken here, up to the next ASCII byte or lead of the
      // run, and the words go on behind them.
      const unsigned char* const first = from;
      while (to - from >= 3) {
        const unsigned lead = from[0];
        if (from != first && (lead < 0x80 || (lead & 0xFC) == (run.leads & 0xFF))) break;
        int byte = -1;
        unsigned size = 0;
        if ((lead & 0xE0) == 0xC0 && (from[1] & 0xC0) == 0x80) {
          byte = index.TwoByteFormByte(((lead & 0x1F) << 6) | (from[1] & 0x3F));
          size = 2;
        } else if (IsThreeByteForm(lead, from[1], from[2])) {
          byte = index.Byte(ThreeByteUnit(lead, from[1], from[2]));
          size = 3;
        }
        if (byte < 0) break;
        *p++ = static_cast<unsigned char>(byte);
        from += size;
      }
      if (from == first) break;
      continue;
    }
    p += closing.kept - (carried >> 7);
    from += 8;
    carried = letters >> 56;
  }
  *out = p;
  return from;
}

}  // namespace

const unsigned char* Utf8ToCodePageFast(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out) {
  unsigned char* p = *out;
  const bool steps = simd::Utf8ToCodePageHasSteps();
  // (Not on 32-bit processors, which make each operation on the words of
  // two, and take a third longer by them.)
  constexpr bool kWideWords = sizeof(std::size_t) >= 8;
  if (kWideWords && !steps && index.run_words().usable) {
    // Without SIMD steps: the words of ASCII and letters, and the forms of
    // other kinds between them one at a time.
    const unsigned char* const begin = from;
    bool unheld = false;
    while (from != to) {
      from = RunWordForms(index, begin, from, to, &p);
      if (from == to) break;
      from = ScalarForms(index, from, to - begin >= 8 ? from + 1 : to, to, &p, &unheld);
      if (from == to || unheld) break;
    }
    *out = p;
    return from;
  }
  from = simd::Utf8ToCodePageSimd(index, from, to, &p);
  if (from != to) {
    // Where the SIMD steps stopped, a few forms before they go on; all of
    // the text where there are none.
    bool unheld = false;
    for (;;) {
      from = ScalarForms(index, from, steps ? std::min(to, from + 8) : to, to, &p, &unheld);
      if (from == to || unheld) break;
      from = simd::Utf8ToCodePageSimd(index, from, to, &p);
      if (from == to) break;
    }
  }
  *out = p;
  return from;
}

const unsigned char* Utf8ToCodePageFast(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out, UnheldRuns& runs) {
  from = simd::Utf8ToCodePageRunsSimd(index, from, to, out, runs);
  while (from != nullptr && from != to) {
    from = Utf8ToCodePageFast(index, from, to, out);
    if (from != to) from = runs.Take(from, to, out);
  }
  return from;
}

const unsigned char* Utf8Unheld(const CodePageIndex& index, const unsigned char* from,
                                const unsigned char* to, char16_t* units, std::size_t room,
                                std::size_t* count) {
  std::size_t n = *count;
  // A high surrogate held back from the last round still wants its follower.
  bool after_high = n > 0 && IsHighSurrogate(units[n - 1]);
  while (from < to && n + 1 < room) {
    std::uint32_t value;
    const unsigned char* next = ReadLenientForm(from, to, &value);
    if (!after_high && ByteFor(index, value) >= 0) break;
    if (value > 0xFFFF) {
      value -= 0x10000;
      units[n++] = static_cast<char16_t>(0xD800 + (value >> 10));
      units[n++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
      after_high = false;
    } else {
      units[n++] = static_cast<char16_t>(value);
      after_high = IsHighSurrogate(value);
    }
    from = next;
  }
  *count = n;
  return from;
}

}  // namespace vesk
