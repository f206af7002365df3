// Eight bytes, or four UTF-16 units, tested at once in one 64-bit word.
#pragma once

#include <bit>
#include <cstdint>

namespace vesk {

// A byte repeated in every byte of a word, by multiplication.
inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// The top bit of each of eight bytes: none is set in a word of ASCII.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The bits above 0x7F of each of four units: none is set in ASCII units.
inline constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

// A word of eight bytes as read from memory, put in the order a little-endian
// processor reads it: byte k of memory in bits 8k to 8k+7 on every processor,
// so that a byte's place follows from a bit's.
inline constexpr std::uint64_t LowByteFirst(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// The place in memory of the first byte marked in its top bit, in a word of
// LowByteFirst order that has one.
inline int FirstMarkedByte(std::uint64_t marks) { return std::countr_zero(marks) / 8; }

}  // namespace vesk
