// A line from the ANSI code page to UTF-8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/code_page_utf8.h"
#include "codepage/write_short.h"
#include "frame/line_file.h"
#include "platform/system.h"

namespace vesk {

class AnsiToUtf8 {
 public:
  explicit AnsiToUtf8(System& system) : system_(system) {}

  // Replaces the line by its UTF-8 form; empty when the system cannot decode
  // it. Both the line and the converter keep their capacity for the next one.
  // In one pass (see ConvertInOnePass).
  void Convert(std::string& line) { ConvertInOnePass(line); }
  void ConvertInTwoSteps(std::string& line);

  // The line's UTF-8 form written to `output` as one line, straight into
  // its buffer; false, with nothing written, where the line is longer than
  // kShortLine or the output does not lend the room.
  // (Inline: it runs for nearly every line.)
  bool WriteInto(const unsigned char* bytes, std::size_t count, LineFile& output) {
    return WriteShort(*this, bytes, count, output);
  }

  // The UTF-8 form of `count` bytes into `out`, which needs ShortRoom(count)
  // bytes: its size, 0 when the system cannot decode them, the same bytes
  // as Convert; nothing where `out` is smaller.
  static constexpr std::size_t kShortPad = 16;  // zero units the SIMD step takes behind a block
  static constexpr std::size_t ShortRoom(std::size_t count) {
    return std::max(3 * (count + kShortPad) + 1, 3 * count + kCodePageSlack);
  }
  std::optional<std::size_t> ConvertShort(const unsigned char* bytes, std::size_t count,
                                          std::span<unsigned char> out);

  // The same in one pass where the system's code page has one byte a
  // character (it is asked at the first call), through UTF-16 otherwise;
  // byte for byte what the two steps give. On lines of text it beats the
  // two steps at every SIMD level.
  void ConvertInOnePass(std::string& line);

 private:
  // Asks the system for its code page at the first call; true where it has
  // one byte a character and the forms are made. (Inline: asked every line.)
  bool HasForms() { return way_ == Way::kOnePass || (way_ == Way::kNotAsked && AskOnce()); }
  bool AskOnce();
  // ConvertShort where the code page keeps the two steps; out of line, so
  // that the call of every line saves only the registers of the one pass.
  [[gnu::noinline]] std::size_t ConvertShortInTwoSteps(const unsigned char* bytes,
                                                       std::size_t count, unsigned char* out);

  // The line replaced block by block by what `encode(bytes, count)` makes of
  // each in bytes_ (its size, or nothing where the system cannot decode it).
  template <typename Encode>
  void Rewrite(std::string& line, std::size_t room, Encode encode);

  // The UTF-8 form of `count` bytes, at most one block, into `out` through
  // the system and UTF-16; its size, or nothing when the system cannot
  // decode them.
  std::optional<std::size_t> EncodeBlock(const unsigned char* bytes, int count, unsigned char* out);

  System& system_;
  enum class Way { kNotAsked, kOnePass, kTwoSteps } way_ = Way::kNotAsked;
  CodePageForms forms_;
  std::vector<char16_t> units_;
  std::vector<unsigned char> bytes_;
};

}  // namespace vesk
