// Room for a long line on the kernel's large pages, where it has them.
//
// Each 4 KiB page of a block would cost a fault when first written, and a
// line of 64 MiB is filled, moved and rewritten through some 60,000 of them
// (half the run's time, measured). A block of some megabytes, which only a
// long line needs, is therefore marked before it is touched. One
// implementation per platform (large_pages_posix.cc, large_pages_win32.cc).
#pragma once

#include <cstddef>
#include <string>

namespace vesk {

// Blocks from this size on are marked.
inline constexpr std::size_t kLargeBlock = std::size_t{4} << 20;

// Asks for the whole large pages inside [at, at + size) to be large pages
// when first touched; the rest stays as it is. A hint: nothing where the
// platform has no such thing.
void AdviseLargePages(void* at, std::size_t size);

// Makes the line's capacity at least `capacity`, keeping its bytes. Room of
// a large block is taken afresh, marked while still untouched, and only then
// filled with the line.
inline void ReserveLine(std::string& line, std::size_t capacity) {
  if (line.capacity() >= capacity) return;
  if (capacity < kLargeBlock) {
    line.reserve(capacity);
    return;
  }
  std::string room;
  room.reserve(capacity);
  AdviseLargePages(room.data(), room.capacity() + 1);
  room.assign(line);
  line.swap(room);
}

}  // namespace vesk
