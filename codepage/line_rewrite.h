// A conversion's output written over the line it converts, so that a long
// line is never held twice.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "platform/large_pages.h"

namespace vesk {

// The output grows from the front of the line while the unread rest of the
// source stands behind it. A block of source is taken (Consume) before its
// output is put, and the output never passes the first unread byte: where
// it would, the unread rest moves further back first.
class LineRewrite {
 public:
  // The whole line is unread. `room` bytes are made in front of it at once,
  // what the output needs beyond the line's own length as far as known;
  // the line keeps `slack` bytes of capacity beyond what it holds, also
  // where it needs no room: what the rules add after the conversion must
  // not move a long line once more.
  LineRewrite(std::string& line, std::size_t room, std::size_t slack)
      : line_(line), slack_(slack) {
    MakeRoom(room);
  }

  const unsigned char* Unread() { return Data() + read_; }
  std::size_t UnreadSize() const { return line_.size() - read_; }
  void Consume(std::size_t count) { read_ += count; }

  void Put(const unsigned char* bytes, std::size_t size) {
    // Half the unread rest more, so that an output that keeps outgrowing
    // the guess moves the rest a few times only.
    if (write_ + size > read_) MakeRoom(write_ + size - read_ + UnreadSize() / 2);
    std::memcpy(Data() + write_, bytes, size);
    write_ += size;
  }

  // The line becomes the output put.
  void Finish() { line_.resize(write_); }

 private:
  unsigned char* Data() { return reinterpret_cast<unsigned char*>(line_.data()); }

  void MakeRoom(std::size_t room) {
    // A line longer than a string can be is a shortage of memory, not a
    // length that wraps round (on 32-bit processors, past 1.4 GB).
    const std::size_t most = line_.max_size() - line_.size();
    if (room > most || slack_ > most - room) throw std::bad_alloc();
    const std::size_t rest = UnreadSize();
    const std::size_t size = line_.size() + room;
    // Reserved first, exactly: growing by resize alone could double the
    // capacity and touch it all.
    ReserveLine(line_, size + slack_);
    if (room == 0) return;
    line_.resize(size);
    if (rest > 0) std::memmove(Data() + read_ + room, Data() + read_, rest);
    read_ += room;
  }

  std::string& line_;
  const std::size_t slack_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
};

}  // namespace vesk
