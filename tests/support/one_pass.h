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

// A stand-in for the system on the way back: each run of forms the index
// lacks, read as the converter reads it (a few units at a time), becomes one
// byte, the count of its units; the run numbered `failing` (from 1) fails,
// and so does one that begins with a form the index holds.
class CountedRuns final : public UnheldRuns {
 public:
  explicit CountedRuns(const CodePageIndex& index, int failing = 0) : index_(index), failing_(failing) {}

  const unsigned char* Take(const unsigned char* from, const unsigned char* to, unsigned char** out) override {
    if (++taken_ == failing_) return nullptr;
    char16_t units[8];
    std::size_t count = 0;
    const unsigned char* next = Utf8Unheld(index_, from, to, units, 8, &count);
    if (next == from) return nullptr;
    *(*out)++ = static_cast<unsigned char>('0' + count);
    return next;
  }

 private:
  const CodePageIndex& index_;
  const int failing_;
  int taken_ = 0;
};

// The way back with the runs handed over, in the plain kernel: what the fast
// one must give. Returns `to`, or nullptr where a run failed.
inline const unsigned char* PlainWithRuns(const CodePageIndex& index, const unsigned char* from,
                                          const unsigned char* to, unsigned char** out, UnheldRuns& runs) {
  while (from != nullptr && (from = Utf8ToCodePage(index, from, to, out)) != to) from = runs.Take(from, to, out);
  return from;
}

}  // namespace vesk::testing
