// The three-byte UTF-8 form (the dashes, quotes and No. of a text), which
// both fast decoders take whole beside their SIMD steps.
#pragma once

namespace vesk {

// A lead byte from E0 to EF with two continuation bytes behind it.
inline bool IsThreeByteForm(unsigned b0, unsigned b1, unsigned b2) {
  return (b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80;
}

// The unit such a form spells.
inline char16_t ThreeByteUnit(unsigned b0, unsigned b1, unsigned b2) {
  return static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

}  // namespace vesk
