// The one-pass conversions driven over a whole text as a converter drives
// them, with the tables made from a system's own answer: for the tests and
// the fuzz target that hold them against the two steps through UTF-16.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "frame/system.h"

namespace vesk::testing {

// The system's characters for the 256 byte values and its bytes for those
// characters; `made` false where it did not answer with 256 of each.
struct OnePassTables {
  explicit OnePassTables(System& system) {
    unsigned char all[256];
    for (unsigned b = 0; b < 256; ++b) all[b] = static_cast<unsigned char>(b);
    char16_t units[256];
    unsigned char back[512];
    made = system.MultiByteToWideChar(kWindows1251, all, 256, units, 256) == 256 &&
           system.WideCharToMultiByte(kWindows1251, units, 256, back, sizeof back) == 256;
    MakeCodePageForms(units, &forms);
    index = std::make_unique<CodePageIndex>(units, back);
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

// The way back over a whole text with Utf8ToCodePage or Utf8ToCodePageFast:
// the kernel for what the index holds, the system for runs of the rest,
// `room` units at a time (a high surrogate at the end of a full round held
// back for its follower); "(failed)" where the system fails.
template <auto Kernel>
std::string OnePassBack(System& system, const CodePageIndex& index, const std::string& text,
                        std::size_t room) {
  std::string out;
  std::vector<unsigned char> buffer(text.size() + kCodePageSlack);
  std::vector<char16_t> units(room);
  std::vector<unsigned char> bytes(2 * room);
  const unsigned char* from = TextBytes(text);
  const unsigned char* const to = from + text.size();
  std::size_t count = 0;
  while (from < to || count > 0) {
    if (count == 0) {
      unsigned char* p = buffer.data();
      from = Kernel(index, from, to, &p);
      out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(p - buffer.data()));
      if (from == to) break;
    }
    from = Utf8Unheld(index, from, to, units.data(), room, &count);
    std::size_t ready = count;
    if (from < to && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --ready;
    const int made = system.WideCharToMultiByte(kWindows1251, units.data(), static_cast<int>(ready),
                                                bytes.data(), static_cast<int>(bytes.size()));
    if (made <= 0) return "(failed)";
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(made));
    units[0] = units[count - 1];
    count -= ready;
  }
  return out;
}

}  // namespace vesk::testing
