// Processors without the vector units we use: the scalar code does it all.
#include "codec/simd.h"

namespace vesk::vector {

std::size_t EncodeUnits(const char16_t*, std::size_t, unsigned char**) { return 0; }

const unsigned char* DecodeShortForms(const unsigned char* from, const unsigned char*, char16_t*,
                                      std::size_t, std::size_t*) {
  return from;
}

std::size_t DecodeWindows1251(const unsigned char*, std::size_t, char16_t*) { return 0; }

std::size_t EncodeWindows1251(const char16_t*, std::size_t, unsigned char*, const std::int16_t*,
                              unsigned char) {
  return 0;
}

int VectorLevels() { return 0; }

int UseVectorLevel(int) { return 0; }

}  // namespace vesk::vector
