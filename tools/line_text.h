// Byte-exact text operations the rules apply to a line.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Replaces the first occurrence of `from` (compared byte for byte) by `to`;
// false when there is none.
inline bool ReplaceFirst(std::string& line, std::string_view from, std::string_view to) {
  std::size_t at = line.find(from);
  if (at == std::string::npos) return false;
  line.replace(at, from.size(), to);
  return true;
}

// The UTF-8 form of U+FEFF, which marks a file as UTF-8.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace vesk
