// The level a benchmark may hold a whole run to, on every processor.
#include <algorithm>
#include <cstring>

#include "codec/simd.h"

namespace vesk::simd {

int HeldLevel(const char* name, int most) {
  static constexpr const char* kNames[] = {"none", "ssse3", "avx2", "avx512"};
  if (name == nullptr) return most;
  for (int level = 0; level < 4; ++level) {
    if (std::strcmp(name, kNames[level]) == 0) return std::min(level, most);
  }
  return most;
}

}  // namespace vesk::simd
