// The system's own answer for its code page, asked once at the start of a
// run: what makes the one-pass conversions possible, or rules them out.
#pragma once

#include "platform/system.h"

namespace vesk {

// The character of each of the 256 byte values, in `units`; false unless
// the system gives one unit for each, as for a single-byte code page.
inline bool AskCodePageUnits(System& system, char16_t* units) {
  unsigned char all[256];
  for (unsigned b = 0; b < 256; ++b) all[b] = static_cast<unsigned char>(b);
  return system.MultiByteToWideChar(kWindows1251, all, 256, units, 256) == 256;
}

// The byte the system writes for each of those 256 characters, in `bytes`;
// false unless it gives one for each.
inline bool AskCodePageBytes(System& system, const char16_t* units, unsigned char* bytes) {
  unsigned char made[512];
  if (system.WideCharToMultiByte(kWindows1251, units, 256, made, sizeof made) != 256) return false;
  for (unsigned b = 0; b < 256; ++b) bytes[b] = made[b];
  return true;
}

}  // namespace vesk
