#include "codepage/ansi_to_utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/high_bits.h"
#include "codec/utf8.h"
#include "codec/windows1251.h"
#include "codepage/block.h"
#include "codepage/code_page_table.h"
#include "codepage/line_rewrite.h"

namespace vesk {
namespace {

// Padding of zero units behind a block, so that the SIMD step takes the tail
// as a whole round (each zero makes one byte, taken off after):
// 2.5-3% on lines of some 70 bytes.
constexpr std::size_t kPad = AnsiToUtf8::kShortPad;

// How much longer than windows-1251 bytes their UTF-8 form is: each byte
// from 0x80 up takes one byte more, and the few that stand for characters
// above U+07FF (bytes 80 to BF only) two. At most twice the count, so it
// cannot wrap where the line's own length did not. Should the system map the
// bytes otherwise, the rewrite still comes out right; it only moves the line
// more.
std::size_t Utf8Extra(const unsigned char* bytes, std::size_t n) {
  std::size_t size = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t high = word & kHighBits;
    if (high == 0) continue;
    // The top bits moved to the bottom of each byte, summed by a multiply.
    size += static_cast<std::size_t>(((high >> 7) * 0x0101010101010101ull) >> 56);
    // A byte from 80 to BF has its top bit set and the next one clear.
    if ((high & ~(word << 1)) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) size += cp1251::kToUnicode[bytes[k]] >= 0x800;
  }
  for (; i < n; ++i) size += (bytes[i] >> 7) + (cp1251::kToUnicode[bytes[i]] >= 0x800);
  return size;
}

}  // namespace

std::optional<std::size_t> AnsiToUtf8::EncodeBlock(const unsigned char* bytes, int count,
                                                   unsigned char* out) {
  const int made = system_.MultiByteToWideChar(kWindows1251, bytes, count, units_.data(), count);
  if (made <= 0) return std::nullopt;
  const std::size_t units = static_cast<std::size_t>(made);
  const std::size_t padded = (units + kPad - 1) / kPad * kPad;
  std::memset(units_.data() + made, 0, kPad * sizeof(char16_t));
  return EncodeUtf8Fast(units_.data(), padded, out) - (padded - units);
}

std::optional<std::size_t> AnsiToUtf8::ConvertShort(const unsigned char* bytes, std::size_t count,
                                                    std::span<unsigned char> out) {
  if (out.size() < ShortRoom(count)) return std::nullopt;
  if (count == 0) return 0;
  if (HasForms()) return CodePageToUtf8Fast(forms_, bytes, count, out.data());
  return ConvertShortInTwoSteps(bytes, count, out.data());
}

std::size_t AnsiToUtf8::ConvertShortInTwoSteps(const unsigned char* bytes, std::size_t count,
                                               unsigned char* out) {
  if (units_.size() < count + kPad) units_.resize(count + kPad);
  return EncodeBlock(bytes, static_cast<int>(count), out).value_or(0);
}

template <typename Encode>
void AnsiToUtf8::Rewrite(std::string& line, std::size_t room, Encode encode) {
  const std::size_t block = std::min(line.size(), kConversionBlock);
  if (bytes_.size() < room) bytes_.resize(room);
  const auto* start = reinterpret_cast<const unsigned char*>(line.data());
  if (line.size() <= kConversionBlock) {
    // A line of one block is read whole before anything is put: its UTF-8
    // form simply takes its place.
    const std::optional<std::size_t> size = encode(start, block);
    if (!size) {
      line.clear();
    } else {
      line.assign(reinterpret_cast<const char*>(bytes_.data()), *size);
    }
    return;
  }
  // A longer one gets what its UTF-8 form needs at once.
  LineRewrite rewrite(line, Utf8Extra(start, line.size()), kConversionSlack);
  // A single-byte code page can be cut anywhere.
  while (rewrite.UnreadSize() > 0) {
    const std::size_t count = std::min(rewrite.UnreadSize(), kConversionBlock);
    const std::optional<std::size_t> size = encode(rewrite.Unread(), count);
    if (!size) {
      line.clear();
      return;
    }
    rewrite.Consume(count);
    rewrite.Put(bytes_.data(), *size);
  }
  rewrite.Finish();
}

void AnsiToUtf8::ConvertInTwoSteps(std::string& line) {
  if (line.empty()) return;
  const std::size_t block = std::min(line.size(), kConversionBlock);
  if (units_.size() < block + kPad) units_.resize(block + kPad);
  Rewrite(line, 3 * (block + kPad) + 1, [this](const unsigned char* bytes, std::size_t count) {
    return EncodeBlock(bytes, static_cast<int>(count), bytes_.data());
  });
}

bool AnsiToUtf8::AskOnce() {
  // The system is asked once: the table is its own answer.
  char16_t units[256];
  way_ = AskCodePageUnits(system_, units) ? Way::kOnePass : Way::kTwoSteps;
  if (way_ == Way::kOnePass) MakeCodePageForms(units, &forms_);
  return way_ == Way::kOnePass;
}

void AnsiToUtf8::ConvertInOnePass(std::string& line) {
  if (line.empty()) return;
  if (!HasForms()) return ConvertInTwoSteps(line);
  const std::size_t block = std::min(line.size(), kConversionBlock);
  Rewrite(line, 3 * block + kCodePageSlack, [this](const unsigned char* bytes, std::size_t count) {
    return std::optional<std::size_t>(CodePageToUtf8Fast(forms_, bytes, count, bytes_.data()));
  });
}

}  // namespace vesk
