/*
 * Makes the byte-to-character table at compile time and derives the reverse table from it at the
 * first lookup, so the two directions cannot disagree.
 */
#include "frame/cp1251.h"

namespace vesk::cp1251 {
namespace {

constexpr std::array<char16_t, 256> MakeToUnicode() {
  constexpr char16_t kHigh[64] = {
      0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
      0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
      0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
      0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
      0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
      0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
      0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
      0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
  };
  std::array<char16_t, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[b] = static_cast<char16_t>(b);
  // Byte 0x88 takes kHigh[8], which is 0x20AC.
  for (int b = 0x80; b < 0xC0; ++b) table[b] = kHigh[b - 0x80];
  // C0 to FF: the 64 basic Cyrillic letters А to я in order.
  for (int b = 0xC0; b < 0x100; ++b) table[b] = static_cast<char16_t>(0x0410 + (b - 0xC0));
  return table;
}

struct Reverse {
  std::array<std::int16_t, 0x10000> byte_for;
  Reverse() {
    // -1 marks a lacking character, since 0 is the byte for U+0000. The 256 characters all differ,
    // so no byte overwrites another's entry.
    byte_for.fill(-1);
    for (int b = 0; b < 256; ++b) byte_for[kToUnicode[b]] = static_cast<std::int16_t>(b);
  }
};

}  // namespace

// Fixed before any code runs, so static initializers elsewhere can read it in any order.
constinit const std::array<char16_t, 256> kToUnicode = MakeToUnicode();

const std::array<std::int16_t, 0x10000>& FromUnicodeTable() {
  // Built once, by the first caller; others arriving meanwhile wait for it.
  static const Reverse reverse;
  return reverse.byte_for;
}

int FromUnicode(char16_t unit) { return FromUnicodeTable()[unit]; }

}  // namespace vesk::cp1251
