// The one pass from a single-byte code page to UTF-8 with AVX2, for the x86
// SIMD steps to hand on to at level 2. Only the x86 files of the codec
// include this.
#pragma once

#include <cstddef>

#include "codec/code_page_utf8.h"

namespace vesk::simd::x86 {

// As CodePageToUtf8Simd (simd.h), with the same room.
std::size_t CodePageToUtf8Avx2(const CodePageForms& forms, const unsigned char* bytes, std::size_t count,
                               unsigned char** out);

}  // namespace vesk::simd::x86
