// 32-bit x86: no 64-byte steps (they keep 64-bit masks in general
// registers); the level stays below them.
#include "codec/code_page_utf8_avx512.h"

namespace vesk::simd::x86 {

bool HasAvx512Steps() { return false; }

std::size_t CodePageToUtf8Avx512(const CodePageForms&, const unsigned char*, std::size_t, unsigned char**) {
  return 0;
}

const unsigned char* Utf8ToCodePageAvx512(const CodePageIndex&, const unsigned char* from, const unsigned char*,
                                          unsigned char**) {
  return from;
}

const unsigned char* Utf8ToCodePageAvx512(const CodePageIndex&, const unsigned char* from, const unsigned char*,
                                          unsigned char**, UnheldRuns&) {
  return from;
}

}  // namespace vesk::simd::x86
