#include "frame/line_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "codec/copy_bytes.h"
#include "codec/high_bits.h"
#include "frame/io_check.h"
#include "platform/large_pages.h"

namespace vesk {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kEndMark = 0x1A;
constexpr unsigned char kLineBreak[] = {kCr, kLf};

// The bytes that stop the copying of a line among sixteen, as sixteen bits,
// bit k for byte k: LF ends a line, CR is left out, 0x1A ends the input.
// (The vector stays inside: 32-bit x86 would pass it by a different rule.)
// MarkStops ORs them into `stops` for the sixteens from the one holding
// byte `from` up to byte `to`.
#if defined(__SSE2__) || defined(__i386__)
// One instruction gathers the marks where the processor has it.
#if defined(__SSE2__)
#define VESK_SSE2
#else
#define VESK_SSE2 __attribute__((target("sse2")))
#endif
VESK_SSE2 inline unsigned StopBitsSse2(const unsigned char* at) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(kLf)),
                                                 _mm_cmpeq_epi8(block, _mm_set1_epi8(kCr))),
                                    _mm_cmpeq_epi8(block, _mm_set1_epi8(kEndMark)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

VESK_SSE2 inline void MarkStopsSse2(const unsigned char* buffer, std::size_t from, std::size_t to,
                                    std::uint64_t* stops) {
  if (from % 64 == 0 && to - from == 128) {
    // A whole load at a word's start, as nearly every one is: its two words
    // made in registers and put in once each.
    for (std::size_t at = from; at < to; at += 64) {
      stops[at / 64] |= std::uint64_t{StopBitsSse2(buffer + at)} |
                        std::uint64_t{StopBitsSse2(buffer + at + 16)} << 16 |
                        std::uint64_t{StopBitsSse2(buffer + at + 32)} << 32 |
                        std::uint64_t{StopBitsSse2(buffer + at + 48)} << 48;
    }
    return;
  }
  for (std::size_t at = from & ~std::size_t{15}; at < to; at += 16) {
    stops[at / 64] |= std::uint64_t{StopBitsSse2(buffer + at)} << (at % 64);
  }
}
#undef VESK_SSE2
#endif

#if !defined(__SSE2__)
// Sixteen bytes side by side, where the processor can.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// Eight byte marks of a LowByteFirst word as eight bits, bit k for byte k:
// the multiply gathers the marks' low bits in its top byte.
inline unsigned MarkBits(std::uint64_t marks) {
  return static_cast<unsigned>(((marks & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

inline unsigned StopBits(const unsigned char* at) {
  Bytes16 block;
  std::memcpy(&block, at, 16);
  auto hits = (block == kLf) | (block == kCr) | (block == kEndMark);
  std::uint64_t words[2];
  std::memcpy(words, &hits, sizeof words);
  return MarkBits(LowByteFirst(words[0])) | MarkBits(LowByteFirst(words[1])) << 8;
}

void MarkStopsPlain(const unsigned char* buffer, std::size_t from, std::size_t to,
                    std::uint64_t* stops) {
  for (std::size_t at = from & ~std::size_t{15}; at < to; at += 16) {
    stops[at / 64] |= std::uint64_t{StopBits(buffer + at)} << (at % 64);
  }
}
#endif

#if defined(__SSE2__)
inline void MarkStops(const unsigned char* buffer, std::size_t from, std::size_t to,
                      std::uint64_t* stops) {
  MarkStopsSse2(buffer, from, to, stops);
}
#elif defined(__i386__)
// 32-bit x86 built for processors before SSE2, which has no vectors for the
// plain form: it took half of a run there. Nearly every such processor has
// SSE2 all the same; it is asked once.
const bool kHasSse2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") != 0;
}();

void MarkStops(const unsigned char* buffer, std::size_t from, std::size_t to,
               std::uint64_t* stops) {
  if (kHasSse2) {
    MarkStopsSse2(buffer, from, to, stops);
  } else {
    MarkStopsPlain(buffer, from, to, stops);
  }
}
#else
inline void MarkStops(const unsigned char* buffer, std::size_t from, std::size_t to,
                      std::uint64_t* stops) {
  MarkStopsPlain(buffer, from, to, stops);
}
#endif

}  // namespace

void LineFile::Bind(std::string name) {
  name_ = std::move(name);
  handle_ = kInvalidFile;
  mode_ = Mode::kClosed;
  flush_each_line_ = false;
  ended_ = false;
  pos_ = end_ = start_ = 0;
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
  pos_ = end_ = start_ = 0;
}

std::uint32_t LineFile::LoadAt(unsigned char* at) {
  std::uint32_t done = 0;
  if (!system_.ReadFile(handle_, at, kBufferSize, &done)) {
    std::uint32_t code = system_.LastError();
    if (code != kErrorBrokenPipe) SetPendingIo(static_cast<int>(code));
    done = 0;
  }
  if (done == 0) ended_ = true;
  return done;
}

bool LineFile::Refill() {
  if (ended_ || mode_ != Mode::kInput) return false;
  pos_ = end_ = 0;
  const std::uint32_t done = LoadAt(buffer_);
  if (done == 0) return false;
  end_ = done;
  // Where the stops are, once a load: finding a line's end is then a bit
  // search. Bytes beyond the load stay clear.
  if (done < kBufferSize) std::memset(buffer_ + done, 0, kBufferSize - done);
  stops_[0] = stops_[1] = stops_[2] = stops_[3] = 0;
  MarkStops(buffer_, 0, kBufferSize, stops_);
  return true;
}

bool LineFile::Extend() {
  if (ended_ || mode_ != Mode::kInput || end_ - pos_ > kBufferSize) return false;
  if (end_ > kBufferSize) {
    // Two loads in already: the unused bytes, no more than 128 and none of
    // them a stop but a CR at the end, move to end at 128, and the load goes
    // behind them. The last 128 bytes move at once; they overlap where the
    // load was short. The last byte is read before the move, not from the
    // copy's stores.
    const bool cr_last = buffer_[end_ - 1] == kCr;
    if (end_ == 2 * kBufferSize) {
      CopyWhole<kBufferSize>(buffer_, buffer_ + kBufferSize);
    } else {
      std::memmove(buffer_, buffer_ + end_ - kBufferSize, kBufferSize);
    }
    pos_ -= end_ - kBufferSize;
    end_ = kBufferSize;
    stops_[0] = stops_[1] = stops_[2] = stops_[3] = 0;
    if (cr_last) stops_[1] = std::uint64_t{1} << 63;
  }
  const std::uint32_t done = LoadAt(buffer_ + end_);
  if (done == 0) return false;
  // The stops of the new bytes, from the sixteen that hold the first of
  // them; none past the last.
  const std::size_t from = end_;
  end_ += done;
  MarkStops(buffer_, from, end_, stops_);
  if (end_ % 64 != 0) stops_[end_ / 64] &= (std::uint64_t{1} << (end_ % 64)) - 1;
  return true;
}

std::size_t LineFile::NextStop(std::size_t from) const {
  if (from >= end_) return end_;
  std::size_t word = from / 64;
  std::uint64_t ahead = stops_[word] >> (from % 64);
  if (ahead != 0) return from + static_cast<std::size_t>(std::countr_zero(ahead));
  for (++word; word * 64 < end_; ++word) {
    if (stops_[word] != 0) return word * 64 + static_cast<std::size_t>(std::countr_zero(stops_[word]));
  }
  return end_;
}

void LineFile::ReadLine(std::string& line) {
  line.clear();
  while (Load()) {
    for (;;) {
      const std::size_t stop = NextStop(pos_);
      // Grown as the string would grow it, but a long line's room comes
      // marked for large pages.
      if (stop - pos_ > line.capacity() - line.size()) [[unlikely]] {
        ReserveLine(line, std::min(std::max(line.size() + (stop - pos_), 2 * line.capacity()),
                                   line.max_size()));
      }
      line.append(reinterpret_cast<const char*>(buffer_ + pos_), stop - pos_);
      if (stop == end_) break;
      const unsigned char byte = buffer_[stop];
      pos_ = stop + 1;
      if (byte == kCr) {
        if (pos_ < end_ && buffer_[pos_] == kLf) {  // the usual CR LF, without another search
          ++pos_;
          return;
        }
        continue;
      }
      if (byte == kLf) return;
      ended_ = true;  // the end-of-file mark
      pos_ = end_ = 0;
      return;
    }
    pos_ = end_;
  }
}

bool LineFile::ReadWhole(const unsigned char** bytes, std::size_t* size) {
  if (pos_ >= end_) return false;
  std::size_t stop = NextStop(pos_);
  // A line that runs past the load, or whose load ends in its CR, is taken
  // whole once the next load lies behind it: the same load, at the same
  // moment, as gathering it would make.
  const bool cr_last = stop + 1 == end_ && buffer_[stop] == kCr;
  if (stop == end_ || cr_last) {
    const std::size_t seen = stop - pos_;  // Extend may move the line
    if (!Extend()) return false;
    stop = cr_last ? pos_ + seen : NextStop(pos_ + seen);
    if (stop == end_) return false;
  }
  std::size_t next = stop + 1;
  if (buffer_[stop] == kCr) {
    if (next == end_ || buffer_[next] != kLf) return false;
    ++next;
  } else if (buffer_[stop] != kLf) {
    return false;
  }
  *bytes = buffer_ + pos_;
  *size = stop - pos_;
  pos_ = next;
  return true;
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

bool LineFile::Write(const unsigned char* bytes, std::size_t count) {
  std::uint32_t done = 0;
  const bool ok = system_.WriteFile(handle_, bytes, static_cast<std::uint32_t>(count), &done);
  if (!ok) SetPendingIo(static_cast<int>(system_.LastError()));
  return ok;
}

bool LineFile::FlushBuffer() {
  const bool ok = Write(buffer_ + start_, end_ - start_);
  start_ = end_ = 0;
  return ok;
}

// Copies one request into the buffer, handing each full buffer to the
// system; after a failed hand-over the rest of the request is dropped.
void LineFile::Append(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    std::size_t room = kBufferSize - (end_ - start_);
    std::size_t take = count < room ? count : room;
    CopyBytes(buffer_ + end_, bytes, take);
    end_ += take;
    bytes += take;
    count -= take;
    if (end_ - start_ == kBufferSize && !FlushBuffer()) return;
  }
}

void LineFile::HandOverFull() {
  std::size_t at = start_;
  for (; end_ - at >= kBufferSize; at += kBufferSize) {
    if (!Write(buffer_ + at, kBufferSize)) {
      start_ = end_ = 0;
      return;
    }
  }
  // The rest stays where it lies while the room behind it is whole.
  if (at <= kMostAhead) {
    start_ = at;
    return;
  }
  // Fewer than 128 bytes are left, from 128 bytes on or further: they do
  // not overlap where they go. A whole 128 move at once, unused bytes and
  // all, where the buffer holds them.
  if (at + kBufferSize <= sizeof buffer_) {
    CopyWhole<kBufferSize>(buffer_, buffer_ + at);
  } else {
    CopyBytes(buffer_, buffer_ + at, end_ - at);
  }
  end_ -= at;
  start_ = 0;
}

void LineFile::WriteLine(const std::string& line) {
  if (mode_ != Mode::kOutput) {
    SetPendingIo(kIoFileNotOpenForOutput);
    return;
  }
  Append(reinterpret_cast<const unsigned char*>(line.data()), line.size());
  EndLine();
}

void LineFile::EndLine() {
  if (end_ - start_ + sizeof kLineBreak <= kBufferSize) {  // the usual case, without a copy of unknown size
    buffer_[end_++] = kCr;
    buffer_[end_++] = kLf;
    if (end_ - start_ == kBufferSize) FlushBuffer();
  } else {
    Append(kLineBreak, sizeof kLineBreak);
  }
  if (flush_each_line_ && end_ > start_) FlushBuffer();
}

void LineFile::Close() {
  if (mode_ == Mode::kClosed) {
    SetPendingIo(kIoFileNotOpen);
    return;
  }
  // A failed last write is reported, and the handle is released all the same.
  bool flushed = mode_ != Mode::kOutput || end_ == start_ || FlushBuffer();
  mode_ = Mode::kClosed;
  FileHandle file = handle_;
  handle_ = kInvalidFile;
  pos_ = end_ = start_ = 0;
  if (!system_.CloseHandle(file) && flushed) SetPendingIo(static_cast<int>(system_.LastError()));
}

}  // namespace vesk
