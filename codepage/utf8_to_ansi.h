// A line from UTF-8 to the ANSI code page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame/system.h"

namespace vesk {

class Utf8ToAnsi {
 public:
  explicit Utf8ToAnsi(System& system) : system_(system) {}

  // Replaces the line by its form in the ANSI code page, where each
  // character the code page lacks becomes the system's default character;
  // empty when the system cannot encode it.
  void Convert(std::string& line);

 private:
  System& system_;
  std::vector<char16_t> units_;
  std::vector<unsigned char> bytes_;
};

}  // namespace vesk
