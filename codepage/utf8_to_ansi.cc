#include "codepage/utf8_to_ansi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codepage/block.h"
#include "codepage/line_rewrite.h"
#include "codec/utf8_forms.h"
#include "codec/simd.h"
#include "codec/high_bits.h"

namespace vesk {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One step of the plain decoder: the form that begins at `from`.
inline const unsigned char* DecodeOne(const unsigned char* from, const unsigned char* to,
                                      char16_t* units, std::size_t* n) {
  unsigned char lead = *from++;
  if (lead < 0x80) {
    units[(*n)++] = lead;
    return from;
  }
  int need;
  std::uint32_t value;
  if (lead < 0xC0 || lead >= 0xF8) {
    units[(*n)++] = kReplacement;
    return from;
  } else if (lead < 0xE0) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    need = 2;
    value = lead & 0x0F;
  } else {
    need = 3;
    value = lead & 0x07;
  }
  int got = 0;
  while (got < need && from < to && IsContinuation(*from)) {
    value = (value << 6) | (*from++ & 0x3F);
    ++got;
  }
  if (got < need || value > 0x10FFFF) {
    units[(*n)++] = kReplacement;
  } else if (value < 0x10000) {
    units[(*n)++] = static_cast<char16_t>(value);
  } else {
    value -= 0x10000;
    units[(*n)++] = static_cast<char16_t>(0xD800 + (value >> 10));
    units[(*n)++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  }
  return from;
}

}  // namespace

const unsigned char* DecodeUtf8(const unsigned char* from, const unsigned char* to,
                                char16_t* units, std::size_t room, std::size_t* count) {
  std::size_t n = *count;
  while (from < to && n + 1 < room) from = DecodeOne(from, to, units, &n);
  *count = n;
  return from;
}

const unsigned char* DecodeUtf8Fast(const unsigned char* from, const unsigned char* to,
                                    char16_t* units, std::size_t room, std::size_t* count) {
  std::size_t n = *count;
  while (from < to && n + 1 < room) {
    // (Through a copy, so that n itself can stay in a register.)
    std::size_t made = n;
    const unsigned char* next = simd::DecodeUtf8ShortFormsSimd(from, to, units, room, &made);
    n = made;
    if (next != from) {
      // The vector step stopped at the end, near the end of the room, or
      // at a form it leaves: that one the plain way, then on with it.
      from = next;
      if (from < to && n + 1 < room) from = DecodeOne(from, to, units, &n);
      continue;
    }
    if (to - from < 16 || n + 17 >= room) {
      from = DecodeOne(from, to, units, &n);
      continue;
    }
    // Without the vector step: sixteen ASCII bytes at once, or up to eight
    // forms of up to three bytes. Each form begins at least three bytes
    // before the end of the sixteen, so it is read within them; eight make
    // at most eight units (and the plain way two more), so neither end is
    // passed.
    std::uint64_t low, high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, from + 8, 8);
    if (((low | high) & kHighBits) == 0) {
      for (int k = 0; k < 16; ++k) units[n + k] = from[k];
      from += 16;
      n += 16;
      continue;
    }
    const unsigned char* const last = from + 13;
    for (int k = 0; k < 8 && from <= last; ++k) {
      unsigned b0 = from[0];
      unsigned b1 = from[1];
      unsigned high = b0 >> 7;
      unsigned two = ((b0 & 0xE0) == 0xC0) & ((b1 & 0xC0) == 0x80);
      if (high > two) {
        unsigned b2 = from[2];
        if (IsThreeByteForm(b0, b1, b2)) {
          units[n++] = ThreeByteUnit(b0, b1, b2);
          from += 3;
          continue;
        }
        // Anything else: the plain way.
        from = DecodeOne(from, to, units, &n);
        break;
      }
      unsigned pair = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
      units[n++] = static_cast<char16_t>(b0 ^ ((b0 ^ pair) & (0u - high)));
      from += 1 + high;
    }
  }
  *count = n;
  return from;
}

void Utf8ToAnsi::Convert(std::string& line) {
  if (line.empty()) return;
  // Sized by the line, a short file's lines need no whole blocks (clearing
  // them would cost it more than its converting); with room beyond the
  // block, since the vector step runs only while seventeen units of room are
  // left, so that a block still goes in one round.
  const std::size_t block = std::min(line.size(), kConversionBlock);
  if (units_.size() < block + 32) units_.resize(block + 32);
  // Two bytes of room for each unit a round can make, as the call asks.
  if (bytes_.size() < 2 * units_.size()) bytes_.resize(2 * units_.size());
  // Each byte makes at most one unit, and in a single-byte code page each
  // unit at most one byte: the form in the code page fits where the UTF-8
  // stood.
  LineRewrite rewrite(line, 0, kConversionSlack);
  std::size_t count = 0;
  while (rewrite.UnreadSize() > 0) {
    const unsigned char* from = rewrite.Unread();
    const unsigned char* to = from + rewrite.UnreadSize();
    const unsigned char* next = DecodeUtf8Fast(from, to, units_.data(), units_.size(), &count);
    rewrite.Consume(static_cast<std::size_t>(next - from));
    // Hold back a high surrogate at a block's edge: its partner may follow,
    // and a pair is one character.
    std::size_t ready = count;
    if (next < to && units_[ready - 1] >= 0xD800 && units_[ready - 1] <= 0xDBFF) --ready;
    int made = system_.WideCharToMultiByte(kWindows1251, units_.data(), static_cast<int>(ready),
                                           bytes_.data(), static_cast<int>(bytes_.size()));
    if (made <= 0) {
      line.clear();
      return;
    }
    rewrite.Put(bytes_.data(), static_cast<std::size_t>(made));
    units_[0] = units_[count - 1];
    count -= ready;
  }
  rewrite.Finish();
}

}  // namespace vesk
