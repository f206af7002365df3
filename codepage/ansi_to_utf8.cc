#include "codepage/ansi_to_utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codepage/block.h"
#include "codepage/line_rewrite.h"
#include "codec/simd.h"
#include "codec/windows1251.h"
#include "codec/high_bits.h"

namespace vesk {
namespace {

// The UTF-8 form of each unit below 0x800, as the two bytes it is stored as,
// first byte first in memory on either byte order: one byte below 0x80 (the
// second is 0), two from there on.
constexpr std::array<std::uint16_t, 0x800> MakeShortForms() {
  std::array<std::uint16_t, 0x800> forms{};
  for (unsigned u = 0; u < 0x800; ++u) {
    unsigned first = u < 0x80 ? u : 0xC0 | (u >> 6);
    unsigned second = u < 0x80 ? 0 : 0x80 | (u & 0x3F);
    forms[u] = static_cast<std::uint16_t>(std::endian::native == std::endian::little
                                              ? first | second << 8
                                              : first << 8 | second);
  }
  return forms;
}
constexpr std::array<std::uint16_t, 0x800> kShortForms = MakeShortForms();

unsigned char* EncodeOne(unsigned u, unsigned char* p) {
  if (u < 0x80) {
    *p++ = static_cast<unsigned char>(u);
  } else if (u < 0x800) {
    *p++ = static_cast<unsigned char>(0xC0 | (u >> 6));
    *p++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
  } else {
    *p++ = static_cast<unsigned char>(0xE0 | (u >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
  }
  return p;
}

// Units of zero room behind a block, so that the vector step takes its last
// few units as a whole round (each zero makes one byte, taken off after):
// 2.5-3% on lines of some 70 bytes.
constexpr std::size_t kPad = 16;

// How much longer than windows-1251 bytes their UTF-8 form is: each byte
// from 0x80 up takes one byte more, and the few that stand for characters
// above U+07FF (bytes 80 to BF only) two. At most twice the count, so it
// cannot wrap where the line's own length did not. Should the system map the
// bytes otherwise, the rewrite still comes out right; it only moves the line
// more.
std::size_t Utf8Extra(const unsigned char* bytes, std::size_t n) {
  std::size_t size = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t high = word & kHighBits;
    if (high == 0) continue;
    // The top bits moved to the bottom of each byte, summed by a multiply.
    size += static_cast<std::size_t>(((high >> 7) * 0x0101010101010101ull) >> 56);
    // A byte from 80 to BF has its top bit set and the next one clear.
    if ((high & ~(word << 1)) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) size += cp1251::kToUnicode[bytes[k]] >= 0x800;
  }
  for (; i < n; ++i) size += (bytes[i] >> 7) + (cp1251::kToUnicode[bytes[i]] >= 0x800);
  return size;
}

}  // namespace

void AppendUtf8(const char16_t* units, std::size_t count, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + 3 * count);
  auto* start = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* p = start + at;
  for (std::size_t i = 0; i < count; ++i) p = EncodeOne(units[i], p);
  out.resize(static_cast<std::size_t>(p - start));
}

std::size_t EncodeUtf8Fast(const char16_t* units, std::size_t count, unsigned char* out) {
  unsigned char* end = out;
  std::size_t i = simd::EncodeUtf8Simd(units, count, &end);
  // What the vector step left (all of it, where there is none): ASCII
  // eight units at a time, the rest one by one.
  unsigned char* p = end;
  while (i < count) {
    std::size_t stop = std::min(count, i + 8);
    if (stop - i == 8) {
      std::uint64_t low, high;
      std::memcpy(&low, units + i, 8);
      std::memcpy(&high, units + i + 4, 8);
      if (((low | high) & kNonAsciiUnits) == 0) {
        for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(units[i + k]);
        p += 8;
        i += 8;
        continue;
      }
    }
    for (; i < stop; ++i) {
      unsigned u = units[i];
      if (u < 0x800) {
        // Without a branch on the length: both bytes of the form are
        // stored, and an ASCII unit's second byte is overwritten by what
        // follows (or lies in the one byte of room beyond three a unit).
        std::uint16_t form = kShortForms[u];
        std::memcpy(p, &form, 2);
        p += 1 + (u > 0x7F);
      } else {
        p = EncodeOne(u, p);
      }
    }
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t AnsiToUtf8::EncodeBlock(const unsigned char* bytes, int count) {
  const int made = system_.MultiByteToWideChar(kWindows1251, bytes, count, units_.data(), count);
  if (made <= 0) return kFailed;
  const std::size_t units = static_cast<std::size_t>(made);
  const std::size_t padded = (units + kPad - 1) / kPad * kPad;
  std::memset(units_.data() + made, 0, kPad * sizeof(char16_t));
  return EncodeUtf8Fast(units_.data(), padded, bytes_.data()) - (padded - units);
}

void AnsiToUtf8::Convert(std::string& line) {
  if (line.empty()) return;
  const std::size_t block = std::min(line.size(), kConversionBlock);
  if (units_.size() < block + kPad) units_.resize(block + kPad);
  if (bytes_.size() < 3 * (block + kPad) + 1) bytes_.resize(3 * (block + kPad) + 1);
  const auto* start = reinterpret_cast<const unsigned char*>(line.data());
  if (line.size() <= kConversionBlock) {
    // A line of one block is read whole before anything is put: its UTF-8
    // form simply takes its place.
    const std::size_t size = EncodeBlock(start, static_cast<int>(line.size()));
    if (size == kFailed) {
      line.clear();
    } else {
      line.assign(reinterpret_cast<const char*>(bytes_.data()), size);
    }
    return;
  }
  // A longer one gets what its UTF-8 form needs at once.
  LineRewrite rewrite(line, Utf8Extra(start, line.size()), kConversionSlack);
  // A single-byte code page can be cut anywhere.
  while (rewrite.UnreadSize() > 0) {
    const int count = static_cast<int>(std::min(rewrite.UnreadSize(), kConversionBlock));
    const std::size_t size = EncodeBlock(rewrite.Unread(), count);
    if (size == kFailed) {
      line.clear();
      return;
    }
    rewrite.Consume(static_cast<std::size_t>(count));
    rewrite.Put(bytes_.data(), size);
  }
  rewrite.Finish();
}

}  // namespace vesk
