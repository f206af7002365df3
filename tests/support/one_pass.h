// The one-pass tables made from a system's own answer, as the converters
// make them, for the tests and the fuzz target that hold the one pass
// against the two steps through UTF-16.
#pragma once

#include <memory>
#include <string>

#include "codec/code_page_utf8.h"
#include "codepage/code_page_table.h"
#include "platform/system.h"

namespace vesk::testing {

// `made` false where the system did not answer with 256 of each.
struct OnePassTables {
  explicit OnePassTables(System& system) {
    char16_t units[256];
    unsigned char bytes[256];
    made = AskCodePageUnits(system, units) && AskCodePageBytes(system, units, bytes);
    MakeCodePageForms(units, &forms);
    index = std::make_unique<CodePageIndex>(units, bytes);
  }
  bool made = false;
  CodePageForms forms;
  std::unique_ptr<CodePageIndex> index;
};

inline const unsigned char* TextBytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A line to UTF-8 with CodePageToUtf8 or CodePageToUtf8Fast.
template <auto Convert>
std::string OnePassForward(const CodePageForms& forms, const std::string& line) {
  std::string out(3 * line.size() + kCodePageSlack, '\0');
  out.resize(Convert(forms, TextBytes(line), line.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace vesk::testing
