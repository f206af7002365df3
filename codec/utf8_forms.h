// The lenient reading of one UTF-8 form, which every decoder here shares,
// and the three-byte form (the dashes, quotes and No. of a text), which
// both fast decoders take whole beside their SIMD steps.
#pragma once

#include <cstdint>

namespace vesk {

inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// The form that begins at `from`, read leniently: its value in *value
// (above U+FFFF for a character a surrogate pair stands for), and where the
// next one begins. Overlong forms and encoded surrogates give the value they
// spell; a form cut short (its lead byte and the continuation bytes that did
// follow), a byte that cannot begin one and a value above U+10FFFF each give
// U+FFFD.
inline const unsigned char* ReadLenientForm(const unsigned char* from, const unsigned char* to,
                                            std::uint32_t* value) {
  const unsigned lead = *from++;
  if (lead < 0x80) {
    *value = lead;
    return from;
  }
  if (lead < 0xC0 || lead >= 0xF8) {
    *value = kReplacementCharacter;
    return from;
  }
  const int need = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  std::uint32_t v = lead & (0x3Fu >> need);
  int got = 0;
  while (got < need && from < to && (*from & 0xC0) == 0x80) {
    v = (v << 6) | (*from++ & 0x3Fu);
    ++got;
  }
  *value = got < need || v > 0x10FFFF ? kReplacementCharacter : v;
  return from;
}

// A lead byte from E0 to EF with two continuation bytes behind it.
inline bool IsThreeByteForm(unsigned b0, unsigned b1, unsigned b2) {
  return (b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80;
}

// The unit such a form spells.
inline char16_t ThreeByteUnit(unsigned b0, unsigned b1, unsigned b2) {
  return static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

}  // namespace vesk
