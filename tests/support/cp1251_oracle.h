// windows-1251 by its published table, written out apart from the tools'
// own table so that a slip in either shows: the one table of the tests, the
// fuzz targets' model included.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing::oracle {

// The character each byte stands for, written as the characters themselves;
// 0x98 is left open in the table and maps to U+0098.
inline const std::array<char16_t, 256>& Windows1251() {
  static const std::array<char16_t, 256> table = [] {
    static const char16_t kHigh[] =
        u"ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"  // 80
        u"ђ‘’“”•–—\u0098™љ›њќћџ"  // 90
        u"\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"  // A0
        u"°±Ііґµ¶·ё№є»јЅѕї";  // B0
    static const char16_t kLetters[] =
        u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"   // C0
        u"абвгдежзийклмнопрстуфхцчшщъыьэюя";  // E0
    std::array<char16_t, 256> all{};
    for (int b = 0; b < 0x80; ++b) all[b] = static_cast<char16_t>(b);
    for (int b = 0x80; b < 0xC0; ++b) all[b] = kHigh[b - 0x80];
    for (int b = 0xC0; b < 0x100; ++b) all[b] = kLetters[b - 0xC0];
    return all;
  }();
  return table;
}

inline char16_t ToUnicode(unsigned char byte) { return Windows1251()[byte]; }

// The byte for a unit, or -1 where windows-1251 lacks the character.
inline int FromUnicode(char16_t unit) {
  static const std::vector<int> reverse = [] {
    std::vector<int> bytes(0x10000, -1);
    for (int b = 0; b < 256; ++b) bytes[Windows1251()[b]] = b;
    return bytes;
  }();
  return reverse[unit];
}

// Units as windows-1251 bytes, unit by unit: '?' for what windows-1251
// lacks, and one '?' for a surrogate pair.
inline std::string FromUnits(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    int byte = FromUnicode(units[i]);
    if (byte < 0 && units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    }
    out += static_cast<char>(byte < 0 ? '?' : byte);
  }
  return out;
}

// Bytes as units, byte by byte.
inline std::u16string ToUnits(std::string_view bytes) {
  std::u16string units;
  for (unsigned char byte : bytes) units += ToUnicode(byte);
  return units;
}

}  // namespace vesk::testing::oracle
