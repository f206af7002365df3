// The way back from UTF-8 to a single-byte code page thirty-two bytes a
// step with AVX2, for the table of one-pass steps at level 2. Only the x86
// files of the codec include this.
#pragma once

#include "codec/code_page_utf8.h"

namespace vesk::simd::x86 {

// As Utf8ToCodePageSimd (simd.h), with the same room; it takes nothing
// where the index's bytes 00 to 7F are not ASCII.
const unsigned char* Utf8ToCodePageAvx2(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out);

// As Utf8ToCodePageFast with `runs` (code_page_utf8.h), where the index's
// bytes 00 to 7F are ASCII: the steps go on behind each run it lacks.
const unsigned char* Utf8ToCodePageAvx2(const CodePageIndex& index, const unsigned char* from,
                                        const unsigned char* to, unsigned char** out, UnheldRuns& runs);

// Where the steps of either width stopped: the forms the scalar code reads,
// up to eight bytes on, and the run of those the index lacks handed to
// `runs`; returns where the steps go on, or nullptr where the run failed.
const unsigned char* AfterStop(const CodePageIndex& index, const unsigned char* from, const unsigned char* to,
                               unsigned char** p, UnheldRuns& runs);

}  // namespace vesk::simd::x86
