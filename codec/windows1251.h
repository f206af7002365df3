// windows-1251, the code page that stands in for the system's ANSI code page
// where there is none: its published table, and the two conversions that the
// POSIX layer's MultiByteToWideChar and WideCharToMultiByte hand on to. Each
// comes in a plain form, one unit at a time, and a fast form that works
// eight or sixteen at a time and must give exactly what the plain one gives.
#pragma once

#include <array>
#include <cstdint>

namespace vesk::cp1251 {

// The characters of 80 to BF, which follow no rule (below them ASCII, from
// C0 on the letters U+0410 to U+044F in order); 0x98, which the table leaves
// open, stands for U+0098 as the system maps it.
inline constexpr std::array<char16_t, 64> kHighCharacters = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// The character each byte stands for.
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
