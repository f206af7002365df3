#include "codepage/utf8_to_ansi.h"

namespace vesk {
namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

const unsigned char* DecodeUtf8(const unsigned char* from, const unsigned char* to,
                                char16_t* units, std::size_t room, std::size_t* count) {
  std::size_t n = *count;
  while (from < to && n + 1 < room) {
    unsigned char lead = *from++;
    if (lead < 0x80) {
      units[n++] = lead;
      continue;
    }
    int need;
    std::uint32_t value;
    if (lead < 0xC0 || lead >= 0xF8) {
      units[n++] = kReplacement;
      continue;
    } else if (lead < 0xE0) {
      need = 1;
      value = lead & 0x1F;
    } else if (lead < 0xF0) {
      need = 2;
      value = lead & 0x0F;
    } else {
      need = 3;
      value = lead & 0x07;
    }
    int got = 0;
    while (got < need && from < to && IsContinuation(*from)) {
      value = (value << 6) | (*from++ & 0x3F);
      ++got;
    }
    if (got < need || value > 0x10FFFF) {
      units[n++] = kReplacement;
    } else if (value < 0x10000) {
      units[n++] = static_cast<char16_t>(value);
    } else {
      value -= 0x10000;
      units[n++] = static_cast<char16_t>(0xD800 + (value >> 10));
      units[n++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    }
  }
  *count = n;
  return from;
}

void Utf8ToAnsi::Convert(std::string& line) {
  if (line.empty()) return;
  result_.clear();
  const auto* from = reinterpret_cast<const unsigned char*>(line.data());
  const auto* to = from + line.size();
  units_.resize(kBlock + 1);
  std::size_t count = 0;
  while (from < to) {
    from = DecodeUtf8(from, to, units_.data(), units_.size(), &count);
    // Hold back a high surrogate at a block's edge: its partner may follow,
    // and a pair is one character.
    std::size_t ready = count;
    if (from < to && units_[ready - 1] >= 0xD800 && units_[ready - 1] <= 0xDBFF) --ready;
    std::size_t at = result_.size();
    result_.resize(at + 2 * ready);
    int made = system_.WideCharToMultiByte(kWindows1251, units_.data(), static_cast<int>(ready),
                                           reinterpret_cast<unsigned char*>(result_.data() + at),
                                           static_cast<int>(2 * ready));
    if (made <= 0) {
      line.clear();
      return;
    }
    result_.resize(at + static_cast<std::size_t>(made));
    units_[0] = units_[count - 1];
    count -= ready;
  }
  line.swap(result_);
}

}  // namespace vesk
