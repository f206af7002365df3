// Copies of a few bytes, made inline.
//
// The line files and the blocks hand over a few to a few hundred bytes at a
// time. A copy of a size the compiler cannot know goes into the C library,
// whose dispatch on the size costs those small copies a few percent of a run
// on Linux, and far more where the library copies a byte or a word at a time
// (Wine's msvcrt, which the Windows programs get under Wine, measured at a
// fifth of a run). Here every size below kInline is a few moves of sizes the
// compiler knows.
#pragma once

#include <cstddef>
#include <cstring>

namespace vesk {

// Copies `count` bytes; the two ranges must not overlap.
inline void CopyBytes(unsigned char* to, const unsigned char* from, std::size_t count) {
  constexpr std::size_t kInline = 512;
  if (count >= 32) {
    if (count >= kInline) {
      std::memcpy(to, from, count);
      return;
    }
    // Whole 32s, then the last 32 bytes once more, overlapping what went.
    const std::size_t last = count - 32;
    for (std::size_t at = 0; at < last; at += 32) std::memcpy(to + at, from + at, 32);
    std::memcpy(to + last, from + last, 32);
  } else if (count >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// kCount bytes, sixteen at a time; the ranges must not overlap. (One copy
// of the whole size is made with a string instruction where the compiler
// takes the path for a rare one, which costs more than the copy.)
template <std::size_t kCount>
inline void CopyWhole(unsigned char* to, const unsigned char* from) {
  static_assert(kCount % 16 == 0, "whole sixteens");
  for (std::size_t at = 0; at < kCount; at += 16) std::memcpy(to + at, from + at, 16);
}

// The same where nearly every call copies exactly kUsual bytes: that size
// is copied right here, in a few moves, and only another goes to CopyBytes.
template <std::size_t kUsual>
inline void CopyBytesMostly(unsigned char* to, const unsigned char* from, std::size_t count) {
  if (count == kUsual) {
    CopyWhole<kUsual>(to, from);
  } else {
    CopyBytes(to, from, count);
  }
}

}  // namespace vesk
