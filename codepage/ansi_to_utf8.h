// A line from the ANSI code page to UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame/system.h"

namespace vesk {

class AnsiToUtf8 {
 public:
  explicit AnsiToUtf8(System& system) : system_(system) {}

  // Replaces the line by its UTF-8 form; empty when the system cannot decode
  // it. Both the line and the converter keep their capacity for the next one.
  void Convert(std::string& line);

 private:
  static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

  // The UTF-8 form of `count` bytes, at most one block, into bytes_; its
  // size, or kFailed when the system cannot decode them.
  std::size_t EncodeBlock(const unsigned char* bytes, int count);

  System& system_;
  std::vector<char16_t> units_;
  std::vector<unsigned char> bytes_;
};

}  // namespace vesk
