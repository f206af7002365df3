// Processors without the SIMD units we use: the scalar code does it all.
#include "codec/code_page_utf8.h"

namespace vesk::vector {

std::size_t CodePageToUtf8(const CodePageForms&, const unsigned char*, std::size_t, unsigned char**) {
  return 0;
}

const unsigned char* Utf8ToCodePage(const CodePageIndex&, const unsigned char* from,
                                    const unsigned char*, unsigned char**) {
  return from;
}

}  // namespace vesk::vector
