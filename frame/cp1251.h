// The windows-1251 code page by its published table.
#pragma once

#include <array>
#include <cstdint>

namespace vesk::cp1251 {

// The character each byte stands for. 0x98, which the table leaves open,
// stands for U+0098 as the system maps it.
extern const std::array<char16_t, 256> kToUnicode;

// The byte for a UTF-16 unit, or -1 where windows-1251 lacks the character.
int FromUnicode(char16_t unit);

// The same answers as one table indexed by the unit, for loops that look up
// many units in a row.
const std::array<std::int16_t, 0x10000>& FromUnicodeTable();

}  // namespace vesk::cp1251
