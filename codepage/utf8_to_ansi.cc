#include "codepage/utf8_to_ansi.h"

#include <algorithm>

#include "codec/utf8.h"
#include "codepage/block.h"
#include "codepage/line_rewrite.h"

namespace vesk {

void Utf8ToAnsi::Convert(std::string& line) {
  if (line.empty()) return;
  // Sized by the line, a short file's lines need no whole blocks (clearing
  // them would cost it more than its converting); with room beyond the
  // block, since the SIMD step runs only while seventeen units of room are
  // left, so that a block still goes in one round.
  const std::size_t block = std::min(line.size(), kConversionBlock);
  if (units_.size() < block + 32) units_.resize(block + 32);
  // Two bytes of room for each unit a round can make, as the call asks.
  if (bytes_.size() < 2 * units_.size()) bytes_.resize(2 * units_.size());
  // Each byte makes at most one unit, and in a single-byte code page each
  // unit at most one byte: the form in the code page fits where the UTF-8
  // stood.
  LineRewrite rewrite(line, 0, kConversionSlack);
  std::size_t count = 0;
  while (rewrite.UnreadSize() > 0) {
    const unsigned char* from = rewrite.Unread();
    const unsigned char* to = from + rewrite.UnreadSize();
    const unsigned char* next = DecodeUtf8Fast(from, to, units_.data(), units_.size(), &count);
    rewrite.Consume(static_cast<std::size_t>(next - from));
    // Hold back a high surrogate at a block's edge: its partner may follow,
    // and a pair is one character.
    std::size_t ready = count;
    if (next < to && units_[ready - 1] >= 0xD800 && units_[ready - 1] <= 0xDBFF) --ready;
    int made = system_.WideCharToMultiByte(kWindows1251, units_.data(), static_cast<int>(ready),
                                           bytes_.data(), static_cast<int>(bytes_.size()));
    if (made <= 0) {
      line.clear();
      return;
    }
    rewrite.Put(bytes_.data(), static_cast<std::size_t>(made));
    units_[0] = units_[count - 1];
    count -= ready;
  }
  rewrite.Finish();
}

}  // namespace vesk
