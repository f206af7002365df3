#include "codec/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/high_bits.h"
#include "codec/simd.h"
#include "codec/utf8_forms.h"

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

// One step of the plain decoder: the form that begins at `from`, as one
// unit or a surrogate pair.
inline const unsigned char* DecodeOne(const unsigned char* from, const unsigned char* to,
                                      char16_t* units, std::size_t* n) {
  std::uint32_t value;
  from = ReadLenientForm(from, to, &value);
  if (value < 0x10000) {
    units[(*n)++] = static_cast<char16_t>(value);
  } else {
    value -= 0x10000;
    units[(*n)++] = static_cast<char16_t>(0xD800 + (value >> 10));
    units[(*n)++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  }
  return from;
}

}  // namespace

std::size_t EncodeUtf8(const char16_t* units, std::size_t count, unsigned char* out) {
  unsigned char* p = out;
  for (std::size_t i = 0; i < count; ++i) p = EncodeOne(units[i], p);
  return static_cast<std::size_t>(p - out);
}

std::size_t EncodeUtf8Fast(const char16_t* units, std::size_t count, unsigned char* out) {
  unsigned char* end = out;
  std::size_t i = simd::EncodeUtf8Simd(units, count, &end);
  // The tail the SIMD step left (all of it, where there is none): ASCII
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

const unsigned char* DecodeUtf8(const unsigned char* from, const unsigned char* to,
                                char16_t* units, std::size_t room, std::size_t* count) {
  std::size_t n = *count;
  while (from < to && n + 1 < room) from = DecodeOne(from, to, units, &n);
  *count = n;
  return from;
}

}  // namespace vesk
