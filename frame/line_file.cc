#include "frame/line_file.h"

#include <cstdint>
#include <cstring>

#include "frame/high_bits.h"
#include "frame/io_check.h"

namespace vesk {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndMark = 0x1A;
constexpr unsigned char kLineBreak[] = {kCr, kLf};

// Sixteen bytes side by side, where the processor can.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// The first eight bytes and the last eight, each as a word of LowByteFirst
// order.
struct Words2 {
  std::uint64_t low, high;
};

// The bytes that stop the copying of a line among sixteen, as the top bit
// of each in two words: LF ends a line, CR is left out, 0x1A ends the input.
// (The vector stays inside: 32-bit x86 would pass it by a different rule.)
inline Words2 Stops(const unsigned char* at) {
  Bytes16 block;
  std::memcpy(&block, at, 16);
  auto hits = (block == kLf) | (block == kCr) | (block == kEndMark);
  Words2 words;
  std::memcpy(&words, &hits, sizeof words);
  return {LowByteFirst(words.low), LowByteFirst(words.high)};
}

inline const unsigned char* FirstStop(const unsigned char* at, std::uint64_t low, std::uint64_t high) {
  return low != 0 ? at + FirstMarkedByte(low) : at + 8 + FirstMarkedByte(high);
}

// The first LF, CR or 0x1A from `from` on, or `to` when there is none.
// Sixteen bytes at a time: whole blocks are read up to `limit`, the end of
// the buffer, and what lies behind `to` does not count.
const unsigned char* FindStop(const unsigned char* from, const unsigned char* to,
                              const unsigned char* limit) {
  // Whole blocks while they fit in the buffer.
  const unsigned char* const whole = to < limit - 15 ? to : limit - 15;
  for (; from < whole; from += 16) {
    Words2 hits = Stops(from);
    if ((hits.low | hits.high) != 0) {
      const unsigned char* stop = FirstStop(from, hits.low, hits.high);
      return stop < to ? stop : to;
    }
  }
  if (from >= to) return to;
  // The last few bytes of the buffer: its last sixteen, with those in front
  // of `from` left out.
  const unsigned char* at = limit - 16;
  Words2 hits = Stops(at);
  const int skip = static_cast<int>(from - at);
  std::uint64_t low = skip >= 8 ? 0 : hits.low & (~std::uint64_t{0} << (8 * skip));
  std::uint64_t high = skip >= 8 ? hits.high & (~std::uint64_t{0} << (8 * (skip - 8))) : hits.high;
  if ((low | high) == 0) return to;
  const unsigned char* stop = FirstStop(at, low, high);
  return stop < to ? stop : to;
}

}  // namespace

void LineFile::Bind(std::string name) {
  name_ = std::move(name);
  handle_ = kInvalidFile;
  mode_ = Mode::kClosed;
  flush_each_line_ = false;
  ended_ = false;
  pos_ = end_ = 0;
}

void LineFile::OpenRead() {
  FileHandle file = system_.CreateFile(name_, kGenericRead, kShareRead, kOpenExisting,
                                       kAttributeNormal);
  if (file == kInvalidFile) {
    SetPendingIo(static_cast<int>(system_.LastError()));
    return;
  }
  handle_ = file;
  mode_ = Mode::kInput;
  ended_ = false;
  pos_ = end_ = 0;
}

void LineFile::OpenWrite() {
  FileHandle file = system_.CreateFile(name_, kGenericWrite, kShareRead, kCreateAlways,
                                       kAttributeNormal);
  if (file == kInvalidFile) {
    SetPendingIo(static_cast<int>(system_.LastError()));
    return;
  }
  FileType type = system_.GetFileType(file);
  if (type != FileType::kDisk && type != FileType::kChar && type != FileType::kPipe) {
    system_.CloseHandle(file);
    SetPendingIo(kIoFileNotOpenForOutput);
    return;
  }
  handle_ = file;
  mode_ = Mode::kOutput;
  flush_each_line_ = type == FileType::kChar;
  pos_ = end_ = 0;
}

bool LineFile::Load() {
  if (pos_ < end_) return true;
  if (ended_ || mode_ != Mode::kInput) return false;
  pos_ = end_ = 0;
  std::uint32_t done = 0;
  if (!system_.ReadFile(handle_, buffer_, kBufferSize, &done)) {
    std::uint32_t code = system_.LastError();
    if (code != kErrorBrokenPipe) SetPendingIo(static_cast<int>(code));
    ended_ = true;
    return false;
  }
  if (done == 0) {
    ended_ = true;
    return false;
  }
  end_ = done;
  return true;
}

void LineFile::ReadLine(std::string& line) {
  line.clear();
  while (Load()) {
    const unsigned char* from = buffer_ + pos_;
    const unsigned char* to = buffer_ + end_;
    for (;;) {
      const unsigned char* stop = FindStop(from, to, buffer_ + kBufferSize);
      line.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(stop - from));
      if (stop == to) break;
      if (*stop == kCr) {
        from = stop + 1;
        if (from < to && *from == kLf) {  // the usual CR LF, without another search
          pos_ = static_cast<std::size_t>(from + 1 - buffer_);
          return;
        }
        continue;
      }
      if (*stop == kLf) {
        pos_ = static_cast<std::size_t>(stop + 1 - buffer_);
        return;
      }
      ended_ = true;  // the end-of-file mark
      pos_ = end_ = 0;
      return;
    }
    pos_ = end_;
  }
}

bool LineFile::AtEnd() {
  if (!Load()) return true;
  if (buffer_[pos_] == kEndMark) {
    ended_ = true;
    pos_ = end_ = 0;
    return true;
  }
  return false;
}

bool LineFile::FlushBuffer() {
  std::uint32_t done = 0;
  bool ok = system_.WriteFile(handle_, buffer_, static_cast<std::uint32_t>(end_), &done);
  end_ = 0;
  if (!ok) SetPendingIo(static_cast<int>(system_.LastError()));
  return ok;
}

// Copies one request into the buffer, handing each full buffer to the
// system; after a failed hand-over the rest of the request is dropped.
void LineFile::Append(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    std::size_t room = kBufferSize - end_;
    std::size_t take = count < room ? count : room;
    std::memcpy(buffer_ + end_, bytes, take);
    end_ += take;
    bytes += take;
    count -= take;
    if (end_ == kBufferSize && !FlushBuffer()) return;
  }
}

void LineFile::WriteLine(const std::string& line) {
  if (mode_ != Mode::kOutput) {
    SetPendingIo(kIoFileNotOpenForOutput);
    return;
  }
  Append(reinterpret_cast<const unsigned char*>(line.data()), line.size());
  Append(kLineBreak, sizeof kLineBreak);
  if (flush_each_line_ && end_ > 0) FlushBuffer();
}

void LineFile::Close() {
  if (mode_ == Mode::kClosed) {
    SetPendingIo(kIoFileNotOpen);
    return;
  }
  // A failed last write is reported, and the handle is released all the same.
  bool flushed = mode_ != Mode::kOutput || end_ == 0 || FlushBuffer();
  mode_ = Mode::kClosed;
  FileHandle file = handle_;
  handle_ = kInvalidFile;
  pos_ = end_ = 0;
  if (!system_.CloseHandle(file) && flushed) SetPendingIo(static_cast<int>(system_.LastError()));
}

}  // namespace vesk
