// windows-1251, the code page that stands in for the system's ANSI code page
// where there is none: its published table, and the two conversions that the
// POSIX layer's MultiByteToWideChar and WideCharToMultiByte hand on to. Each
// comes in a plain form, one unit at a time, and a fast form that works
// eight at a time and must give exactly what the plain one gives.
#pragma once

#include <array>
#include <cstdint>

namespace vesk::cp1251 {

// The character each byte stands for. 0x98, which the table leaves open,
// stands for U+0098 as the system maps it.
extern const std::array<char16_t, 256> kToUnicode;

// The byte for each UTF-16 unit, or -1 where windows-1251 lacks the
// character; one table indexed by the unit, for loops that look up many.
const std::array<std::int16_t, 0x10000>& FromUnicodeTable();

// What a character windows-1251 lacks becomes, as the system does it.
inline constexpr unsigned char kDefaultChar = '?';

// The `count` bytes as `count` units.
void Decode(const unsigned char* bytes, int count, char16_t* units);
void DecodeFast(const unsigned char* bytes, int count, char16_t* units);

// The `count` units as bytes, kDefaultChar for each character windows-1251
// lacks, a surrogate pair being one character; returns the count of bytes
// written, or -1 when they would not fit in `room`.
int Encode(const char16_t* units, int count, unsigned char* bytes, int room);
int EncodeFast(const char16_t* units, int count, unsigned char* bytes, int room);

}  // namespace vesk::cp1251
