// Byte strings written as numbers, and shown as hex when a test fails.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk::testing {

inline std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned value : values) out.push_back(static_cast<char>(static_cast<unsigned char>(value)));
  return out;
}

inline std::string Hex(std::string_view bytes) {
  std::string out;
  char piece[4];
  for (unsigned char byte : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", byte);
    out += piece;
  }
  return out;
}

}  // namespace vesk::testing
