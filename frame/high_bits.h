// Eight bytes, or four UTF-16 units, tested at once in one 64-bit word.
#pragma once

#include <cstdint>

namespace vesk {

// The top bit of each of eight bytes: none is set in a word of ASCII.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The bits above 0x7F of each of four units: none is set in ASCII units.
inline constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

}  // namespace vesk
