// The system calls on POSIX: file descriptors behind the handles, errno
// turned into the Windows code of the same meaning, Windows share modes
// enforced within the process and, by locks, against other processes, and
// windows-1251 (codec/windows1251.h) as the ANSI code page.
//
// Callers hand over a few bytes a call; a kernel call for each would cap us
// at the speed of `dd` with a small block. So each handle reads ahead a large
// block, and gathers what is written to a disk file or a pipe into a large
// block that goes to the kernel when it is full and when the handle is
// closed. A character device (a terminal, /dev/full) is written through,
// so it sees each line as soon as it is written.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "codec/windows1251.h"
#include "frame/system.h"

namespace vesk {
namespace {

// errno to the Windows code of the same meaning; anything else is a general
// failure (31), which the tools show as "I/O error 31".
std::uint32_t WindowsCode(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EIO: return kErrorReadFault;
    case EFBIG: return kErrorFileTooLarge;
    case EPIPE: return kErrorNoData;
    default: return kErrorGenFailure;
  }
}

// Bytes a handle reads ahead or holds back from the kernel: large enough to
// make the kernel calls rare, small enough to stay in the processor's cache
// (measured: 64 KiB beats both 16 KiB and 256 KiB).
constexpr std::size_t kBlock = 64 * 1024;

// Hands every byte to the kernel, retrying EINTR and completing short
// writes: 0 when all went, else the Windows code of the refusal. A write
// that takes nothing of a request would be asked again for ever: it fails
// as WriteFile does when it reports success without a byte.
std::uint32_t WriteAll(int fd, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd, bytes, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return WindowsCode(errno);
    }
    if (put == 0) return kErrorWriteFault;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return 0;
}

// In pieces of 32 bytes, a size the compiler knows and makes into two vector
// moves, then the rest: a copy of a size it cannot know goes through the
// library's dispatch on the size, which costs the line files, whose calls
// hand over a little at a time, 2-4% a run (measured). Any size gains.
inline void CopyBytes(unsigned char* to, const unsigned char* from, std::size_t count) {
  for (; count >= 32; count -= 32, to += 32, from += 32) std::memcpy(to, from, 32);
  if (count > 0) std::memcpy(to, from, count);
}

ssize_t ReadSome(int fd, unsigned char* bytes, std::size_t count) {
  ssize_t got;
  do {
    got = ::read(fd, bytes, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// ---------------------------------------------------------------------------
// One file under several identities. What sharing guards is stored data,
// and the kernel shows the same data under more than one device and inode:
// an overlay's merged file is not the layer file that holds its data, and a
// loop device is the file behind it.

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

// A file of /proc, whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& name) {
  std::string text;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t got;
  while ((got = ReadSome(fd, reinterpret_cast<unsigned char*>(chunk), sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The kernel's escapes in a mount table: \ooo for a byte in octal.
std::string Unescape(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto digit = [&](std::size_t at, char most) { return text[at] >= '0' && text[at] <= most; };
    if (text[i] == '\\' && i + 3 < text.size() && digit(i + 1, '3') && digit(i + 2, '7') &&
        digit(i + 3, '7')) {
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// A layer's name as the mount table shows it: the kernel's escapes, and
// behind them the overlay's own, a backslash before a byte taken as it is.
std::string LayerName(std::string_view shown) {
  const std::string given = Unescape(shown);
  std::string name;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == '\\' && i + 1 < given.size()) ++i;
    name += given[i];
  }
  return name;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// An overlay as the mount table shows it: where it is mounted (`point`),
// which of its directories that shows (`root`), and its layers, the upper
// one first where it has one.
struct Overlay {
  std::string root;
  std::string point;
  std::vector<std::string> layers;
  bool has_upper = false;
};

bool FindOverlay(std::string_view mount_id, Overlay* overlay) {
  const std::string table = ReadProcFile("/proc/self/mountinfo");
  for (std::string_view line : Split(table, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    if (fields.size() < 10 || fields[0] != mount_id) continue;
    auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (fields.end() - dash < 4 || dash[1] != "overlay") return false;
    overlay->root = Unescape(fields[3]);
    overlay->point = Unescape(fields[4]);
    std::string upper;
    std::vector<std::string> lowers;
    for (std::string_view option : Split(dash[3], ',')) {
      const std::size_t equals = option.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = option.substr(0, equals);
      const std::string_view value = option.substr(equals + 1);
      if (key == "upperdir") upper = LayerName(value);
      if (key != "lowerdir" && key != "lowerdir+") continue;
      // Layers part at a bare colon; a colon of a name is escaped, as \072
      // or, by older kernels, behind a backslash (\134). An empty part
      // marks the layers that hold data only.
      std::size_t from = 0;
      for (std::size_t at = 0; at <= value.size(); ++at) {
        if (at < value.size() && (value[at] != ':' || value.substr(0, at).ends_with("\\134"))) {
          continue;
        }
        if (at == from) break;
        lowers.push_back(LayerName(value.substr(from, at - from)));
        from = at + 1;
      }
    }
    overlay->has_upper = !upper.empty();
    if (overlay->has_upper) overlay->layers.push_back(std::move(upper));
    for (std::string& lower : lowers) overlay->layers.push_back(std::move(lower));
    return true;
  }
  return false;
}

bool HasXattr(const std::string& path, const char* name) {
  return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

void AddLayers(int fd, const struct stat& st, Stored& stored, int depth);

// For a file on an overlay: the layer file that holds its data, the upper
// one once the file was copied up (but where that holds the metadata alone),
// else the topmost lower one; and behind it, should the layer be an overlay
// too, its own. Found through the mount table, which names the layers as
// they were given: where it names them relative to a directory we cannot
// know, or where /proc cannot be read, nothing is added.
void AddLayers(int fd, const struct stat& st, Stored& stored, int depth) {
  // An overlay's device is an anonymous one, of major number 0: a file on a
  // disk needs no further question.
  if (depth >= Stored::kMost || major(st.st_dev) != 0) return;
  constexpr decltype(statfs::f_type) kOverlayMagic = 0x794c7630;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0 || fs.f_type != kOverlayMagic) return;
  const std::string info = ReadProcFile("/proc/self/fdinfo/" + std::to_string(fd));
  const std::size_t at = info.find("mnt_id:");
  if (at == std::string::npos) return;
  const std::size_t begin = info.find_first_not_of(" \t", at + 7);
  const std::size_t end = info.find_first_not_of("0123456789", begin);
  if (begin == std::string::npos || end == begin) return;
  Overlay overlay;
  if (!FindOverlay(std::string_view(info).substr(begin, end - begin), &overlay)) return;

  char link[PATH_MAX + 1];
  const std::string fd_name = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(fd_name.c_str(), link, PATH_MAX);
  if (length <= 0 || link[0] != '/') return;
  std::string_view path(link, static_cast<std::size_t>(length));
  std::string_view point = overlay.point;
  if (point == "/") point = {};
  if (!path.starts_with(point) || (path.size() > point.size() && path[point.size()] != '/')) return;
  const std::string inner =
      (overlay.root == "/" ? std::string() : overlay.root) + std::string(path.substr(point.size()));

  for (std::size_t i = 0; i < overlay.layers.size(); ++i) {
    const std::string& layer = overlay.layers[i];
    if (layer.empty() || layer[0] != '/') return;
    const std::string name = layer + inner;
    const int held = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) continue;
    struct stat layer_st;
    const bool file = ::fstat(held, &layer_st) == 0 && S_ISREG(layer_st.st_mode);
    if (file) {
      stored.Add({Identity::kFile, layer_st.st_dev, layer_st.st_ino});
      AddLayers(held, layer_st, stored, depth + 1);
    }
    ::close(held);
    // Whatever stands in the topmost layer that has the name ends the search
    // (a whiteout, a directory), but an upper file of metadata alone.
    const bool metadata_only = i == 0 && overlay.has_upper &&
                               (HasXattr(name, "trusted.overlay.metacopy") ||
                                HasXattr(name, "user.overlay.metacopy"));
    if (!metadata_only) return;
  }
}

// A loop device is also the file it stores its data in, as the device
// itself records it; and the disk, where that is one.
void AddLoopBacking(int fd, Stored& stored) {
  loop_info64 info{};
  if (::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return;
  stored.Add({Identity::kFile, static_cast<dev_t>(info.lo_device),
              static_cast<ino_t>(info.lo_inode)});
  if (info.lo_rdevice != 0) stored.Add({Identity::kDisk, static_cast<dev_t>(info.lo_rdevice), 0});
}

// A regular file or a FIFO is known by its device and inode; a block device
// by the device it is, whatever node names it; a character device or a
// socket stores nothing and never conflicts.
Stored StoredData(int fd, const struct stat& st) {
  Stored stored;
  if (S_ISBLK(st.st_mode)) {
    stored.Add({Identity::kDisk, st.st_rdev, 0});
    AddLoopBacking(fd, stored);
  } else if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
    stored.Add({Identity::kFile, st.st_dev, st.st_ino});
    if (S_ISREG(st.st_mode)) AddLayers(fd, st, stored, 1);
  }
  return stored;
}

// Other processes, as Windows keeps them off a file a handle holds: a lock
// on the open file description, shared for a reader that lets no one write,
// exclusive for a writer (whose sharing the tools never widen to writers).
// Locks of other programs that take them stop us in turn. False when
// another holds one that conflicts; a file system that takes no locks lets
// the run go on as it would without.
bool LockAsShared(int fd, const struct stat& st, std::uint32_t access, std::uint32_t share) {
  if (!S_ISREG(st.st_mode)) return true;
  struct flock lock{};
  if (access & kGenericWrite) {
    lock.l_type = F_WRLCK;
  } else if (!(share & kShareWrite)) {
    lock.l_type = F_RDLCK;
  } else {
    return true;
  }
  lock.l_whence = SEEK_SET;
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0 || (errno != EAGAIN && errno != EACCES);
}

class PosixSystem final : public System {
 public:
  PosixSystem() {
    // A closed standard descriptor is the next one a file gets: the output
    // would take descriptor 2 and with it the error line. So each is held on
    // /dev/null before anything else is opened; where there is none (a bare
    // chroot), on the root folder, which takes no write either. Where neither
    // opens, the run ends here, before any file of the user is touched.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      if (::open("/dev/null", O_RDWR) != fd && ::open("/", O_RDONLY | O_DIRECTORY) != fd) {
        std::_Exit(1);
      }
    }
    // A reader that goes away, or a file-size limit, must be a write error,
    // not the end of us.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
  }

  std::vector<std::string> CommandLine(int argc, char** argv) override {
    std::vector<std::string> items;
    for (int i = 0; i < argc; ++i) {
      if (i == 0 || argv[i][0] != '\0') items.emplace_back(argv[i]);
    }
    return items;
  }

  SearchHandle FindFirst(const std::string& name, EntryInfo* info) override {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return Fail(errno, kInvalidSearch);
    info->directory = S_ISDIR(st.st_mode);
    return 0;
  }

  void FindClose(SearchHandle) override {}

  FileHandle CreateFile(const std::string& name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t) override {
    const bool reading = access & kGenericRead;
    const bool writing = access & kGenericWrite;
    int flags = O_CLOEXEC | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
    if (disposition == kCreateAlways) flags |= O_CREAT;
    // Room first: once the descriptor exists nothing may throw before it is
    // recorded, or running out of memory here would leak it.
    open_.reserve(open_.size() + 1);
    int fd;
    do {
      fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(errno, kInvalidFile);

    struct stat st;
    if (::fstat(fd, &st) != 0) return CloseAndFail(fd, errno);
    // CreateFileA opens no directory; open(2) does for reading, and an input
    // swapped for one after the existence test must not be read.
    if (S_ISDIR(st.st_mode)) return CloseAndFail(fd, EISDIR);
    Stored stored;
    try {
      stored = StoredData(fd, st);
    } catch (...) {  // out of memory: the descriptor is not ours to keep
      ::close(fd);
      throw;
    }
    for (const Open& other : open_) {
      if (other.stored.Shares(stored) && !SharingAllows(other, access, share)) {
        ::close(fd);
        last_error_ = kErrorSharingViolation;
        return kInvalidFile;
      }
    }
    if (!LockAsShared(fd, st, access, share)) {
      ::close(fd);
      last_error_ = kErrorSharingViolation;
      return kInvalidFile;
    }
    // Only now, past the share check, may an existing file be emptied.
    if (disposition == kCreateAlways && S_ISREG(st.st_mode) && st.st_size != 0 &&
        ::ftruncate(fd, 0) != 0) {
      return CloseAndFail(fd, errno);
    }
    Open& opened = open_.emplace_back();
    opened.fd = fd;
    opened.stored = stored;
    opened.access = access;
    opened.share = share;
    if (reading && !writing) {
      opened.use = Use::kReadAhead;
    } else if (writing && !reading && !S_ISCHR(st.st_mode)) {
      opened.use = Use::kWriteBehind;
    }
    return fd;
  }

  FileType GetFileType(FileHandle file) override {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) {
      last_error_ = WindowsCode(errno);
      return FileType::kUnknown;
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FileType::kDisk;
    if (S_ISCHR(st.st_mode)) return FileType::kChar;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileType::kPipe;
    return FileType::kUnknown;
  }

  bool ReadFile(FileHandle file, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* done) override {
    *done = 0;
    if (count == 0) return true;
    const int fd = static_cast<int>(file);
    Open* open = Find(fd);
    if (open && open->use == Use::kReadAhead && Buffer(*open)) {
      if (open->begin == open->end) {
        open->begin = open->end = 0;
        ssize_t got = ReadSome(fd, open->buffer.get(), kBlock);
        if (got < 0) return Fail(errno, false);
        open->end = static_cast<std::size_t>(got);
      }
      std::size_t take = std::min<std::size_t>(count, open->end - open->begin);
      CopyBytes(buffer, open->buffer.get() + open->begin, take);
      open->begin += take;
      *done = static_cast<std::uint32_t>(take);
      return true;
    }
    ssize_t got = ReadSome(fd, buffer, count);
    if (got < 0) return Fail(errno, false);
    *done = static_cast<std::uint32_t>(got);
    return true;
  }

  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override {
    *done = 0;
    const int fd = static_cast<int>(file);
    Open* open = Find(fd);
    if (!open || open->use != Use::kWriteBehind || !Buffer(*open)) {
      if (const std::uint32_t code = WriteAll(fd, buffer, count)) return Refuse(code);
      *done = count;
      return true;
    }
    std::size_t left = count;
    while (left > 0) {
      std::size_t take = std::min(left, kBlock - open->end);
      CopyBytes(open->buffer.get() + open->end, buffer, take);
      open->end += take;
      buffer += take;
      left -= take;
      if (open->end == kBlock) {
        if (const std::uint32_t code = Drain(*open)) return Refuse(code);
      }
    }
    *done = count;
    return true;
  }

  bool CloseHandle(FileHandle file) override {
    const int fd = static_cast<int>(file);
    std::uint32_t drain_error = 0;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->fd == fd) {
        drain_error = Drain(*it);
        open_.erase(it);  // and with it the block
        break;
      }
    }
    // The descriptor is gone even when close reports an error; never retry.
    bool closed = ::close(fd) == 0 || errno == EINTR;
    if (drain_error != 0) return Refuse(drain_error);
    if (!closed) return Fail(errno, false);
    return true;
  }

  std::uint32_t LastError() override { return last_error_; }

  // The code-page calls: windows-1251 stands in for the ANSI code page.
  int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                          char16_t* units, int room) override {
    if (!KnownCodePage(code_page) || count <= 0) return Invalid();
    if (room < count) return TooSmall();
    cp1251::DecodeFast(bytes, count, units);
    return count;
  }

  int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                          unsigned char* bytes, int room) override {
    if (!KnownCodePage(code_page) || count <= 0) return Invalid();
    int written = cp1251::EncodeFast(units, count, bytes, room);
    return written < 0 ? TooSmall() : written;
  }

  void MessageBox(std::string_view text, std::string_view caption, unsigned) override {
    static const char kSeparator[] = ": ";
    static const char kEnd[] = "\n";
    iovec parts[] = {
        {const_cast<char*>(caption.data()), caption.size()},
        {const_cast<char*>(kSeparator), 2},
        {const_cast<char*>(text.data()), text.size()},
        {const_cast<char*>(kEnd), 1},
    };
    // Best effort: there is nowhere else to report a failing standard error.
    while (::writev(STDERR_FILENO, parts, 4) < 0 && errno == EINTR) {
    }
  }

  [[noreturn]] void ExitProcess(int status) override { std::exit(status); }

 private:
  enum class Use { kDirect, kReadAhead, kWriteBehind };

  struct Open {
    int fd = -1;
    Stored stored;
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    Use use = Use::kDirect;
    // Made at the first read or write. Reading ahead: bytes begin..end are
    // read and not yet handed out. Writing behind: bytes 0..end wait for
    // the kernel.
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  Open* Find(int fd) {
    for (Open& open : open_) {
      if (open.fd == fd) return &open;
    }
    return nullptr;
  }

  // False when no block can be had; the handle then goes to the kernel
  // directly, which is slower but no failure.
  static bool Buffer(Open& open) {
    if (!open.buffer) open.buffer.reset(new (std::nothrow) unsigned char[kBlock]);
    return open.buffer != nullptr;
  }

  // Hands the bytes held back to the kernel; they leave the block whether
  // or not the kernel takes them, and a refusal is reported by the call that
  // drains. 0, or the Windows code of a refusal.
  static std::uint32_t Drain(Open& open) {
    if (open.use != Use::kWriteBehind || open.end == 0) return 0;
    std::size_t count = open.end;
    open.end = 0;
    return WriteAll(open.fd, open.buffer.get(), count);
  }

  // Windows rules: each side's access must be allowed by the other's sharing.
  static bool SharingAllows(const Open& other, std::uint32_t access, std::uint32_t share) {
    auto allowed = [](std::uint32_t wanted, std::uint32_t sharing) {
      return (!(wanted & kGenericRead) || (sharing & kShareRead)) &&
             (!(wanted & kGenericWrite) || (sharing & kShareWrite));
    };
    return allowed(access, other.share) && allowed(other.access, share);
  }

  static bool KnownCodePage(unsigned code_page) {
    return code_page == kAnsiCodePage || code_page == kWindows1251;
  }

  template <typename T>
  T Fail(int error, T result) {
    last_error_ = WindowsCode(error);
    return result;
  }

  bool Refuse(std::uint32_t code) {
    last_error_ = code;
    return false;
  }

  FileHandle CloseAndFail(int fd, int error) {
    ::close(fd);
    return Fail(error, kInvalidFile);
  }

  int Invalid() {
    last_error_ = kErrorInvalidParameter;
    return 0;
  }

  int TooSmall() {
    last_error_ = kErrorInsufficientBuffer;
    return 0;
  }

  std::vector<Open> open_;
  std::uint32_t last_error_ = 0;
};

}  // namespace

System& HostSystem() {
  static PosixSystem system;
  return system;
}

}  // namespace vesk
