#include "codec/code_page_utf8.h"

#include <algorithm>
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
    if (b < 0x80 && u != b) f.ascii = false;
    f.low[b / 16][b % 16] = static_cast<unsigned char>(u & 0xFF);
    f.high[b / 16][b % 16] = static_cast<unsigned char>(u >> 8);
  }
  f.looked_up_count = 0;
  for (unsigned row = 0; row < 16; ++row) {
    const char16_t* first = units + 16 * row;
    bool follow = true;
    for (unsigned k = 1; k < 16; ++k) follow = follow && first[k] == static_cast<char16_t>(first[0] + k);
    const unsigned shift = follow ? (first[0] - 16 * row) & 0xFFFF : 0;
    f.shift_low[row] = static_cast<unsigned char>(shift & 0xFF);
    f.shift_high[row] = static_cast<unsigned char>(shift >> 8);
    f.looked_up[row] = follow ? 0 : 0xFF;
    if (!follow) f.looked_up_rows[f.looked_up_count++] = static_cast<unsigned char>(row);
  }
}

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
  MakeGroups(units);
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

const unsigned char* Utf8ToCodePageFast(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out) {
  unsigned char* p = *out;
  while (from < to) {
    const unsigned char* next = simd::Utf8ToCodePageSimd(index, from, to, &p);
    if (next == to) return *out = p, next;
    // Where the SIMD step stopped, or where it took nothing: eight ASCII
    // bytes at once, or forms one by one up to the next eight bytes.
    if (next == from && index.ascii() && to - from >= 8 && EightAscii(from)) {
      std::memcpy(p, from, 8);
      p += 8;
      from += 8;
      continue;
    }
    from = next;
    for (const unsigned char* const stop = std::min(to, from + 8); from < stop;) {
      std::uint32_t value;
      next = ReadLenientForm(from, to, &value);
      const int byte = ByteFor(index, value);
      if (byte < 0) return *out = p, from;
      *p++ = static_cast<unsigned char>(byte);
      from = next;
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
