// The one-pass conversions sixty-four bytes a step with AVX-512, for the x86
// SIMD steps to hand on to at level 3; on 32-bit x86 a stand-in that does
// nothing. Only the x86 files of the codec include this.
#pragma once

#include <cstddef>

#include "codec/code_page_utf8.h"

namespace vesk::simd::x86 {

// Whether this build has the steps below.
bool HasAvx512Steps();

// As CodePageToUtf8Simd and Utf8ToCodePageSimd (simd.h), with the same room.
std::size_t CodePageToUtf8Avx512(const CodePageForms& forms, const unsigned char* bytes, std::size_t count,
                                 unsigned char** out);
const unsigned char* Utf8ToCodePageAvx512(const CodePageIndex& index, const unsigned char* from,
                                          const unsigned char* to, unsigned char** out);
// As Utf8ToCodePageRunsSimd.
const unsigned char* Utf8ToCodePageAvx512(const CodePageIndex& index, const unsigned char* from,
                                          const unsigned char* to, unsigned char** out, UnheldRuns& runs);

}  // namespace vesk::simd::x86
