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
// The files behind it (layer files, a loop device's backing file, a disk's
// own node) stay open here, so that their locks can be taken and kept as
// long as the file is: another run that opens one of them directly meets
// those locks. Moved, never copied; closes what it holds.
class Stored {
 public:
  static constexpr int kMost = 8;

  Stored() = default;
  Stored(Stored&& other) noexcept { *this = static_cast<Stored&&>(other); }
  Stored& operator=(Stored&& other) noexcept;
  ~Stored() { Release(); }

  void Add(const Identity& id) {
    if (count_ < kMost && !Holds(id)) ids_[count_++] = id;
  }
  bool Holds(const Identity& id) const {
    return std::find(ids_, ids_ + count_, id) != ids_ + count_;
  }
  bool Shares(const Stored& other) const {
    return std::any_of(other.ids_, other.ids_ + other.count_,
                       [&](const Identity& id) { return Holds(id); });
  }

  // Takes `fd`, open on the file `st` describes (O_PATH will do), to be
  // locked with the file opened; `writable` false where opening it for
  // writing could change it (a file on an overlay is copied up). Closes it
  // at once where that file is held already or there is no room. -1 marks
  // the file opened itself, which is locked through its own descriptor.
  void Hold(int fd, const struct stat& st, bool writable);

  // Set where the mount table names a layer that leads back into the
  // overlay itself: which file holds the data cannot be told.
  bool untraceable = false;

 private:
  friend bool LockAsShared(int, const struct stat&, std::uint32_t, std::uint32_t, Stored&);
  struct Held {
    dev_t device;
    ino_t inode;
    int fd;
    bool writable;
  };
  void Release();

  Identity ids_[kMost];
  int count_ = 0;
  Held held_[kMost];
  int held_count_ = 0;
};

// A regular file or a FIFO is known by its device and inode, and a file on
// an overlay also by the layer files that hold its data; a block device by
// the device it is, whatever node names it, and a loop device also by the
// file behind it; a character device or a socket stores nothing and never
// conflicts. `st` is what fstat gave for `fd`. May throw std::bad_alloc.
Stored StoredData(int fd, const struct stat& st);

// Takes the locks that keep other processes off the file and the files
// behind it, as Windows' share modes would (`access` and `share` as
// CreateFileA takes them): on a regular file or a block device, never on a
// FIFO, which two runs share by design. False when another holds one that
// conflicts; a file system that takes no locks lets the run go on as it
// would without. Allocates nothing, so throws nothing.
bool LockAsShared(int fd, const struct stat& st, std::uint32_t access, std::uint32_t share,
                  Stored& stored);

}  // namespace vesk::posix
