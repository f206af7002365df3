// A text file read or written a line at a time through a 128-byte buffer.
//
// Lines are read up to LF with every CR dropped and end at the first 0x1A;
// every written line gets CR LF. No operation throws: failures become the
// pending I/O result (io_check.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "frame/io_check.h"
#include "platform/system.h"

namespace vesk {

class LineFile {
 public:
  static constexpr std::size_t kBufferSize = 128;
  // The most WriteMade lends behind the buffered bytes: room for the UTF-8
  // form of the longest line written straight out (3,136 bytes), and some
  // to spare; a longer room asked for is refused, not overrun. Not a whole
  // page: the input's and the output's buffers would then lie 4 KiB apart,
  // where their loads and stores alias (1-2% on lines of some 60 bytes).
  static constexpr std::size_t kMostLent = 3200;
  // How far the buffered bytes of the output may start from the front:
  // the bytes left behind the full 128 handed over stay where they are
  // until then, instead of moving to the front after every line (reading
  // them back at once, across the conversion's stores, stalled the copy).
  // Sized so that the two line files' buffers lie more than 4 KiB apart.
  static constexpr std::size_t kMostAhead = 1024;

  explicit LineFile(System& system) : system_(system) {}
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Forgets everything an earlier use left; the file starts closed.
  void Bind(std::string name);

  void OpenRead();
  // Creates or empties the file.
  void OpenWrite();

  // The next line without its break; empty at the end of the input. The line
  // keeps its capacity between calls.
  void ReadLine(std::string& line);
  // The next line, when it lies whole in the loaded bytes, or in them and the
  // next load, and needs no CR dropped but its break: a view of it, valid
  // until the next read, and the file moves past it. False, consuming
  // nothing, otherwise.
  bool ReadWhole(const unsigned char** bytes, std::size_t* size);
  // True when nothing is left to read. Consumes nothing.
  bool AtEnd();
  // The line's bytes, then CR LF.
  void WriteLine(const std::string& line);
  // A line written straight into the buffer, then CR LF: `make` is lent a
  // span of `room` bytes behind the buffered ones and returns how many of
  // them it wrote, or nothing to have nothing written. False, with nothing
  // written, where it wrote nothing or the room is more than kMostLent.
  template <typename Make>
  bool WriteMade(std::size_t room, Make make) {
    // Asked first: a line refused goes by WriteLine, whatever the mode.
    if (room > kMostLent) return false;
    if (mode_ != Mode::kOutput) {
      SetPendingIo(kIoFileNotOpenForOutput);
      return true;
    }
    const std::optional<std::size_t> made = make(std::span<unsigned char>(buffer_ + end_, room));
    if (!made) return false;
    end_ += *made;
    HandOverFull();
    EndLine();
    return true;
  }
  void Close();

 private:
  // The tests look at the bound name and whether the file is open; the
  // tools never ask.
  friend struct LineFileProbe;

  enum class Mode { kClosed, kInput, kOutput };

  // Loads the buffer once every loaded byte is used; false at the end.
  // (Inline: it is asked at every piece of every line.)
  bool Load() { return pos_ < end_ || Refill(); }
  // One ReadFile of up to 128 bytes into `at`: the count, or 0 at the end
  // of the input, where a failure (but a broken pipe) is pending.
  std::uint32_t LoadAt(unsigned char* at);
  // Loads the next bytes from the system; false at the end.
  bool Refill();
  // Loads the next bytes behind those not yet used, moved to the front first
  // where two loads are in: a line that spans two loads then lies whole in
  // the buffer. False where more than 128 bytes are unused, and at the end.
  bool Extend();
  // The first LF, CR or 0x1A of the loaded bytes from `from` on, or end_.
  std::size_t NextStop(std::size_t from) const;
  // (Out of line: inlined, its registers were saved at every line's end.)
  [[gnu::noinline]] void Append(const unsigned char* bytes, std::size_t count);
  // One WriteFile of `count` bytes; a failure becomes the pending I/O result.
  bool Write(const unsigned char* bytes, std::size_t count);
  // The buffered bytes handed over; the buffer is empty after, whatever came.
  bool FlushBuffer();
  // Hands each full 128 bytes of a made line to the system, then moves the
  // rest to the front; after a failure the rest is dropped.
  void HandOverFull();
  // CR LF and the flush step.
  void EndLine();

  System& system_;
  std::string name_;
  FileHandle handle_ = kInvalidFile;
  Mode mode_ = Mode::kClosed;
  bool flush_each_line_ = false;
  // Set by an empty load, a broken pipe, a failed load or the 0x1A mark:
  // nothing further is ever read.
  bool ended_ = false;
  // 128 bytes as the system sees them, and room behind for a made line:
  // fewer than 128 bytes are ever buffered in front of it, from at most
  // kMostAhead on.
  unsigned char buffer_[kMostAhead + kBufferSize + kMostLent] = {};
  static_assert(kMostLent >= kBufferSize, "room for a second load behind the first");
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  // Writing: the buffered bytes are buffer_[start_, end_).
  std::size_t start_ = 0;
  // Reading: bit k (of the first word for bytes 0 to 63) marks buffer_[k]
  // as a stop, LF, CR or 0x1A; two loads at most.
  std::uint64_t stops_[4] = {};
};

}  // namespace vesk
