// Processors without the SIMD units we use: the scalar code does it all.
#include "codec/simd.h"

namespace vesk::simd {

// Takes no units and leaves `*out` where it was, so EncodeUtf8Fast starts its scalar loop at unit
// 0 and the front of its buffer.
std::size_t EncodeUtf8Simd(const char16_t*, std::size_t, unsigned char**) { return 0; }

std::size_t CodePageToUtf8Simd(const CodePageForms&, const unsigned char*, std::size_t,
                               unsigned char**) {
  return 0;
}

const unsigned char* Utf8ToCodePageSimd(const CodePageIndex&, const unsigned char* from,
                                        const unsigned char*, unsigned char**) {
  return from;
}

bool Utf8ToCodePageHasSteps() { return false; }

const unsigned char* Utf8ToCodePageRunsSimd(const CodePageIndex&, const unsigned char* from,
                                            const unsigned char*, unsigned char**, UnheldRuns&) {
  return from;
}

int MaxSimdLevel() { return 0; }

// Level 0 is the sole setting here, so it is also the one before, whatever is asked for.
int UseSimdLevel(int) { return 0; }

}  // namespace vesk::simd
