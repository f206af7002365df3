// What an open file stores, under every identity the kernel gives it, and
// the locks that keep other processes off it: the POSIX layer's share modes
// rest on both. What sharing guards is stored data, and the kernel shows the
// same data under more than one device and inode: an overlay's merged file
// is not the layer file that holds its data, and a loop device is the file
// behind it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>

namespace vesk::posix {

struct Identity {
  enum Kind : unsigned char { kFile, kDisk } kind = kFile;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

// Every identity one open file has; none for a device that stores nothing.
struct Stored {
  static constexpr int kMost = 8;
  Identity ids[kMost];
  int count = 0;

  void Add(const Identity& id) {
    if (count < kMost && !Holds(id)) ids[count++] = id;
  }
  bool Holds(const Identity& id) const {
    return std::find(ids, ids + count, id) != ids + count;
  }
  bool Shares(const Stored& other) const {
    return std::any_of(other.ids, other.ids + other.count,
                       [&](const Identity& id) { return Holds(id); });
  }
};

// A regular file or a FIFO is known by its device and inode, and a file on
// an overlay also by the layer file that holds its data; a block device by
// the device it is, whatever node names it, and a loop device also by the
// file behind it; a character device or a socket stores nothing and never
// conflicts. `st` is what fstat gave for `fd`. May throw std::bad_alloc.
Stored StoredData(int fd, const struct stat& st);

// Takes the lock that keeps other processes off the file as Windows' share
// modes would (`access` and `share` as CreateFileA takes them). False when
// another holds one that conflicts; a file system that takes no locks lets
// the run go on as it would without.
bool LockAsShared(int fd, const struct stat& st, std::uint32_t access, std::uint32_t share);

}  // namespace vesk::posix
