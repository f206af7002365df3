// A line from UTF-8 to the ANSI code page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame/system.h"

namespace vesk {

// Decodes UTF-8 leniently into UTF-16 units, from `from` up to `to` or until
// at least `room - 1` units are made, and returns where it stopped; the
// units made are added to *count. `units` needs room for `room` units.
//
// Overlong forms and encoded surrogates are taken as the value they spell; a
// four-byte form becomes a surrogate pair. A form cut short (its lead byte
// and the continuation bytes that did follow), a byte that cannot begin a
// form, and a value above U+10FFFF each become one U+FFFD.
//
// This is the plain form of the decoder; DecodeUtf8Fast must match it unit
// for unit and stop where it stops.
const unsigned char* DecodeUtf8(const unsigned char* from, const unsigned char* to,
                                char16_t* units, std::size_t room, std::size_t* count);

// DecodeUtf8 with runs of ASCII taken sixteen bytes at a time and one- and
// two-byte forms without a branch; the rest goes as in the plain form.
const unsigned char* DecodeUtf8Fast(const unsigned char* from, const unsigned char* to,
                                    char16_t* units, std::size_t room, std::size_t* count);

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
