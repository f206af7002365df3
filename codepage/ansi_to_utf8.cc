#include "codepage/ansi_to_utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codepage/block.h"
#include "codepage/vector_kernels.h"
#include "frame/high_bits.h"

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

// What a line of n bytes will likely need in UTF-8: each byte from 0x80 up
// becomes at least two, and a few three. Only a guess: the string still
// grows if it falls short, but a good guess saves moving a long line.
std::size_t Utf8SizeGuess(const std::string& line) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  std::size_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // The top bits moved to the bottom of each byte, summed by a multiply.
    high += static_cast<std::size_t>((((word & kHighBits) >> 7) * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) high += bytes[i] >> 7;
  return n + high + n / 64 + kConversionSlack;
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
  std::size_t i = vector::EncodeUnits(units, count, &end);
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

void AnsiToUtf8::Convert(std::string& line) {
  if (line.empty()) return;
  result_.clear();
  // A line of one block gets room for the worst case at once; for a longer
  // one the worst case is a lot of memory, so it gets what it likely needs.
  std::size_t need = line.size() <= kConversionBlock ? 3 * line.size() + kConversionSlack
                                                      : Utf8SizeGuess(line);
  if (result_.capacity() < need) result_.reserve(need);
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t left = line.size();
  std::size_t block = std::min(left, kConversionBlock);
  if (units_.size() < block) units_.resize(block);
  if (bytes_.size() < 3 * block + 1) bytes_.resize(3 * block + 1);
  // A single-byte code page can be cut anywhere.
  while (left > 0) {
    int count = static_cast<int>(std::min(left, kConversionBlock));
    int made = system_.MultiByteToWideChar(kWindows1251, bytes, count, units_.data(), count);
    if (made <= 0) {
      line.clear();
      return;
    }
    std::size_t size = EncodeUtf8Fast(units_.data(), static_cast<std::size_t>(made), bytes_.data());
    result_.append(reinterpret_cast<const char*>(bytes_.data()), size);
    bytes += count;
    left -= static_cast<std::size_t>(count);
  }
  line.swap(result_);
}

}  // namespace vesk
