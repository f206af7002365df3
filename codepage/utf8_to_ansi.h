// A line from UTF-8 to the ANSI code page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "platform/system.h"

namespace vesk {

class Utf8ToAnsi {
 public:
  explicit Utf8ToAnsi(System& system) : system_(system) {}

  // Replaces the line by its form in the ANSI code page, where each
  // character the code page lacks becomes the system's default character;
  // empty when the system cannot encode it. In one pass where the system's
  // code page has one byte a character (it is asked at the first line), the
  // characters it lacks written by the system; through UTF-16 otherwise.
  void Convert(std::string& line);

  // The form of `count` bytes, at most kShortLine, written to `out`, which
  // has room for kShortRoom bytes: its size, the same bytes as Convert
  // gives. kNotShort, with nothing of use written, where the index lacks a
  // character of it or the one pass does not serve.
  static constexpr std::size_t kShortLine = 1024;
  static constexpr std::size_t kShortRoom = kShortLine + kCodePageSlack;
  static constexpr std::size_t kNotShort = static_cast<std::size_t>(-1);
  std::size_t ConvertShort(const unsigned char* bytes, std::size_t count, unsigned char* out);

  // The same through UTF-16 always, the system writing every unit: the
  // plain way, which the one pass must match byte for byte.
  void ConvertInTwoSteps(std::string& line);

  // The one pass with at most `room` units a call for the system (at least
  // four), for tests that cut its rounds short (the two steps where the
  // system's code page rules it out). False where the system fails; the
  // line is then left half done.
  bool ConvertInOnePass(std::string& line, std::size_t room);

 private:
  // Whether the one pass serves, the system asked at the first call.
  bool OnePass();

  // Room for the units of each round and for what the system makes of them.
  void Reserve(std::size_t units);

  System& system_;
  enum class Way { kNotAsked, kOnePass, kTwoSteps } way_ = Way::kNotAsked;
  std::unique_ptr<CodePageIndex> index_;
  std::vector<char16_t> units_;
  std::vector<unsigned char> bytes_;
};

}  // namespace vesk
