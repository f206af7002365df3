#include "codepage/utf8_to_ansi.h"

#include <algorithm>
#include <cstring>

#include "codec/copy_bytes.h"
#include "codec/utf8.h"
#include "codepage/block.h"
#include "codepage/code_page_table.h"
#include "codepage/line_rewrite.h"

namespace vesk {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Where a block of UTF-8 may end without cutting a form: before the last
// byte up to `from + block` that is no continuation byte (every such byte
// begins a form), or there, where the three bytes before it are
// continuation bytes too (no lead takes more than three).
const unsigned char* FormEdge(const unsigned char* from, const unsigned char* to, std::size_t block) {
  if (static_cast<std::size_t>(to - from) <= block) return to;
  const unsigned char* const edge = from + block;
  for (const unsigned char* at = edge; at > edge - 4; --at) {
    if ((*at & 0xC0) != 0x80) return at;
  }
  return edge;
}

}  // namespace

void Utf8ToAnsi::Grow(std::size_t units) {
  if (units_.size() < units) units_.resize(units);
  // Two bytes of room for each unit a round can make, as the call asks.
  if (bytes_.size() < 2 * units) bytes_.resize(2 * units);
}

void Utf8ToAnsi::ConvertInTwoSteps(std::string& line) {
  if (line.empty()) return;
  // Sized by the line, a short file's lines need no whole blocks (clearing
  // them would cost it more than its converting); with room beyond the
  // block, so that a block goes in one round.
  Reserve(std::min(line.size(), kConversionBlock) + 32);
  // Each byte makes at most one unit, and in a single-byte code page each
  // unit at most one byte: the form in the code page fits where the UTF-8
  // stood.
  LineRewrite rewrite(line, 0, kConversionSlack);
  std::size_t count = 0;
  while (rewrite.UnreadSize() > 0) {
    const unsigned char* from = rewrite.Unread();
    const unsigned char* to = from + rewrite.UnreadSize();
    const unsigned char* next = DecodeUtf8(from, to, units_.data(), units_.size(), &count);
    rewrite.Consume(static_cast<std::size_t>(next - from));
    // Hold back a high surrogate at a block's edge: its partner may follow,
    // and a pair is one character.
    std::size_t ready = count;
    if (next < to && IsHighSurrogate(units_[ready - 1])) --ready;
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

bool Utf8ToAnsi::AskOnce() {
  // The system is asked once: the index is its own answer, both ways.
  char16_t units[256];
  unsigned char bytes[256];
  way_ = Way::kTwoSteps;
  if (AskCodePageUnits(system_, units) && AskCodePageBytes(system_, units, bytes)) {
    index_ = std::make_unique<CodePageIndex>(units, bytes);
    way_ = Way::kOnePass;
  }
  return way_ == Way::kOnePass;
}

bool Utf8ToAnsi::ConvertInOnePass(std::string& line, std::size_t room) {
  if (line.empty()) return true;
  if (!OnePass()) {
    ConvertInTwoSteps(line);
    return true;
  }
  const std::size_t block = std::min(line.size(), kConversionBlock);
  Reserve(room);
  if (bytes_.size() < block + kCodePageSlack) bytes_.resize(block + kCodePageSlack);
  // One byte a form from the index, and no more from the system for the
  // units of a form: the result fits where the UTF-8 stood.
  LineRewrite rewrite(line, 0, kConversionSlack);
  std::size_t count = 0;  // a high surrogate held back from the last round
  while (rewrite.UnreadSize() > 0) {
    const unsigned char* from = rewrite.Unread();
    const unsigned char* const to = from + rewrite.UnreadSize();
    if (count == 0) {
      // What the index holds, a block at a time.
      const unsigned char* const edge = FormEdge(from, to, kConversionBlock);
      unsigned char* out = bytes_.data();
      const unsigned char* next = Utf8ToCodePageFast(*index_, from, edge, &out);
      rewrite.Consume(static_cast<std::size_t>(next - from));
      rewrite.Put(bytes_.data(), static_cast<std::size_t>(out - bytes_.data()));
      if (next == edge) continue;
      from = next;
    }
    const unsigned char* next;
    const int made = SystemRun(from, to, room, &count, &next);
    if (made <= 0) return false;
    rewrite.Consume(static_cast<std::size_t>(next - from));
    rewrite.Put(bytes_.data(), static_cast<std::size_t>(made));
  }
  rewrite.Finish();
  return true;
}

int Utf8ToAnsi::SystemRun(const unsigned char* from, const unsigned char* to, std::size_t room,
                          std::size_t* count, const unsigned char** next) {
  // The run of what the index lacks, for the system, which may join a pair.
  *next = Utf8Unheld(*index_, from, to, units_.data(), room, count);
  std::size_t ready = *count;
  if (*next < to && IsHighSurrogate(units_[ready - 1])) --ready;
  const int made = system_.WideCharToMultiByte(kWindows1251, units_.data(), static_cast<int>(ready),
                                               bytes_.data(), static_cast<int>(2 * room));
  units_[0] = units_[*count - 1];
  *count -= ready;
  return made;
}

// The runs of a short line that the index lacks, through the system, into
// the room the line is written into.
class Utf8ToAnsi::ShortRuns final : public UnheldRuns {
 public:
  ShortRuns(Utf8ToAnsi& converter, std::size_t room, unsigned char* end)
      : converter_(converter), room_(room), end_(end) {}

  const unsigned char* Take(const unsigned char* from, const unsigned char* to, unsigned char** out) override {
    converter_.Reserve(room_);
    std::size_t held = 0;  // a high surrogate held back for its partner
    do {
      const unsigned char* next;
      const int made = converter_.SystemRun(from, to, room_, &held, &next);
      if (made <= 0) {
        failed_ = true;
        return nullptr;
      }
      // The fast forms need the slack behind what the rest may write.
      const auto rest = static_cast<std::size_t>(to - next) + kCodePageSlack;
      if (static_cast<std::size_t>(made) + rest > static_cast<std::size_t>(end_ - *out)) return nullptr;
      // Mostly a byte or a few: sixteen at once, within the slack (and
      // the system's buffer holds two bytes for each of at least 32 units).
      static_assert(16 <= kCodePageSlack);
      if (made <= 16) {
        std::memcpy(*out, converter_.bytes_.data(), 16);
      } else {
        CopyBytes(*out, converter_.bytes_.data(), static_cast<std::size_t>(made));
      }
      *out += made;
      from = next;
    } while (held != 0);
    return from;
  }

  // Whether the system failed, not the room.
  bool failed() const { return failed_; }

 private:
  Utf8ToAnsi& converter_;
  const std::size_t room_;
  unsigned char* const end_;
  bool failed_ = false;
};

bool Utf8ToAnsi::MakeShort(const unsigned char* bytes, std::size_t count, std::span<unsigned char> out,
                           std::size_t* made) {
  *made = 0;
  if (out.size() < ShortRoom(count)) return false;
  if (count == 0) return true;
  if (!OnePass()) return false;
  unsigned char* p = out.data();
  // The runs the index lacks go to the system as Convert hands them over,
  // so that a line with a character the code page lacks is still converted
  // once, and straight out.
  ShortRuns runs(*this, count + 32, out.data() + out.size());
  if (Utf8ToCodePageFast(*index_, bytes, bytes + count, &p, runs) == nullptr) {
    // The system failed: the line comes out empty, as Convert leaves it.
    return runs.failed();
  }
  *made = static_cast<std::size_t>(p - out.data());
  return true;
}

void Utf8ToAnsi::Convert(std::string& line) {
  if (line.empty()) return;
  if (!OnePass()) return ConvertInTwoSteps(line);
  if (!ConvertInOnePass(line, std::min(line.size(), kConversionBlock) + 32)) line.clear();
}

}  // namespace vesk
