#include "codepage/ansi_to_utf8.h"

#include <algorithm>

namespace vesk {
namespace {

// Long lines go through the system a block at a time, so the UTF-16 text is
// never held whole. A single-byte code page can be cut anywhere.
constexpr std::size_t kBlock = 1 << 16;

}  // namespace

void AppendUtf8(const char16_t* units, std::size_t count, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + 3 * count);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned u = units[i];
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *p++ = static_cast<char>(0xC0 | (u >> 6));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (u >> 12));
      *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void AnsiToUtf8::Convert(std::string& line) {
  if (line.empty()) return;
  result_.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t left = line.size();
  units_.resize(std::min(left, kBlock));
  while (left > 0) {
    int count = static_cast<int>(std::min(left, kBlock));
    int made = system_.MultiByteToWideChar(kWindows1251, bytes, count, units_.data(), count);
    if (made <= 0) {
      line.clear();
      return;
    }
    AppendUtf8(units_.data(), static_cast<std::size_t>(made), result_);
    bytes += count;
    left -= static_cast<std::size_t>(count);
  }
  line.swap(result_);
}

}  // namespace vesk
