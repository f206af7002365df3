#include "platform/stored_data_posix.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace vesk::posix {
namespace {

// A descriptor closed on every way out of a scope, running out of memory
// included.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A file of /proc or /sys, whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& name) {
  std::string text;
  const Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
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

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

struct Layer {
  std::string path;
  bool data_only = false;  // reached only through a metadata file's redirect
};

// The layers of a `lowerdir` value, the kernel's escapes undone: behind
// those the overlay's own, where a backslash takes the next byte as it is,
// a bare colon parts two layers and a double one puts the layers that hold
// data only behind it.
void AddLowerLayers(std::string_view shown, std::vector<Layer>& layers) {
  const std::string given = Unescape(shown);
  std::string name;
  bool data_only = false;
  for (std::size_t i = 0; i <= given.size(); ++i) {
    if (i < given.size() && given[i] == '\\') {
      if (++i < given.size()) name += given[i];
      continue;
    }
    if (i < given.size() && given[i] != ':') {
      name += given[i];
      continue;
    }
    if (!name.empty()) layers.push_back({std::move(name), data_only});
    name.clear();
    if (i + 1 < given.size() && given[i + 1] == ':') {
      data_only = true;
      ++i;
    }
  }
}

// The upper layer's name as shown: the kernel's escapes, and behind them
// the overlay's, a backslash before a byte taken as it is.
std::string UpperName(std::string_view shown) {
  const std::string given = Unescape(shown);
  std::string name;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == '\\' && ++i == given.size()) break;
    name += given[i];
  }
  return name;
}

// An overlay as the mount table shows it: where it is mounted (`point`),
// which of its directories that shows (`root`), its layers, the upper one
// first where it has one, and whether the file system it covers is mounted
// elsewhere too (`covers_shown`): what it hides of that may have other names.
struct Overlay {
  std::string root;
  std::string point;
  std::vector<Layer> layers;
  bool covers_shown = false;
};

// Whether the file system of mount `id` is mounted more than once.
bool MountedTwice(const std::vector<std::vector<std::string_view>>& table, std::string_view id) {
  auto mount = std::find_if(table.begin(), table.end(),
                            [&](const auto& fields) { return fields[0] == id; });
  if (mount == table.end()) return true;  // not shown: assume the worst
  return std::count_if(table.begin(), table.end(), [&](const auto& fields) {
           return fields[2] == (*mount)[2];
         }) > 1;
}

bool FindOverlay(std::string_view mount_id, Overlay* overlay) {
  const std::string text = ReadProcFile("/proc/self/mountinfo");
  std::vector<std::vector<std::string_view>> table;
  for (std::string_view line : Split(text, '\n')) {
    std::vector<std::string_view> fields = Split(line, ' ');
    if (fields.size() >= 10) table.push_back(std::move(fields));
  }
  for (const std::vector<std::string_view>& fields : table) {
    if (fields[0] != mount_id) continue;
    auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (fields.end() - dash < 4 || dash[1] != "overlay") return false;
    overlay->root = Unescape(fields[3]);
    overlay->point = Unescape(fields[4]);
    std::string upper;
    std::vector<Layer> lowers;
    for (std::string_view option : Split(dash[3], ',')) {
      const std::size_t equals = option.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = option.substr(0, equals);
      const std::string_view value = option.substr(equals + 1);
      if (key == "upperdir") upper = UpperName(value);
      if (key == "lowerdir") AddLowerLayers(value, lowers);
      // One layer each, its name taken as given.
      if (key == "lowerdir+") lowers.push_back({Unescape(value), false});
      if (key == "datadir+") lowers.push_back({Unescape(value), true});
    }
    if (!upper.empty()) overlay->layers.push_back({std::move(upper), false});
    for (Layer& lower : lowers) overlay->layers.push_back(std::move(lower));
    overlay->covers_shown = MountedTwice(table, fields[1]);
    return true;
  }
  return false;
}

// The mount an open file lies on, as /proc numbers it; empty if unknown.
std::string MountId(int fd) {
  const std::string info = ReadProcFile("/proc/self/fdinfo/" + std::to_string(fd));
  const std::size_t at = info.find("mnt_id:");
  if (at == std::string::npos) return {};
  const std::size_t begin = info.find_first_not_of(" \t", at + 7);
  if (begin == std::string::npos) return {};
  const std::size_t end = info.find_first_not_of("0123456789", begin);
  return info.substr(begin, end == std::string::npos ? end : end - begin);
}

bool OnOverlay(int fd, const struct stat& st) {
  // An overlay's device is an anonymous one, of major number 0: a file on a
  // disk needs no further question.
  constexpr decltype(statfs::f_type) kOverlayMagic = 0x794c7630;
  struct statfs fs;
  return major(st.st_dev) == 0 && ::fstatfs(fd, &fs) == 0 && fs.f_type == kOverlayMagic;
}

// An overlay extended attribute of a layer file, in the trusted space or,
// for an overlay mounted with `userxattr`, the user one; empty if neither.
std::string OverlayXattr(const std::string& path, const char* name) {
  for (const char* space : {"trusted.overlay.", "user.overlay."}) {
    const std::string key = std::string(space) + name;
    char value[PATH_MAX];
    const ssize_t length = ::lgetxattr(path.c_str(), key.c_str(), value, sizeof value);
    if (length >= 0) return std::string(value, static_cast<std::size_t>(length));
  }
  return {};
}

// A layer file that holds the metadata alone, its data lying further down.
// Who may not read the trusted attributes sees no mark; the file then
// shows no data anywhere in it, which a file that holds some never does.
bool MetadataOnly(int held, const std::string& path, const struct stat& st,
                  std::string* redirect) {
  bool marked = ::lgetxattr(path.c_str(), "trusted.overlay.metacopy", nullptr, 0) >= 0 ||
                ::lgetxattr(path.c_str(), "user.overlay.metacopy", nullptr, 0) >= 0;
  if (!marked && st.st_size > 0) {
    const std::string again = "/proc/self/fd/" + std::to_string(held);
    const Descriptor file(::open(again.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    marked = file.get() >= 0 && ::lseek(file.get(), 0, SEEK_DATA) < 0 && errno == ENXIO;
  }
  if (marked) *redirect = OverlayXattr(path, "redirect");
  return marked;
}

void AddLayers(int fd, const struct stat& st, Stored& stored, int depth);

// For a file on an overlay: the layer file that holds its data, the upper
// one once the file was copied up (but where that holds the metadata alone),
// else the topmost lower one; and behind it, should the layer be an overlay
// too, its own. Found through the mount table, which names the layers as
// they were given: where it names them relative to a directory we cannot
// know, or where /proc cannot be read, nothing is added.
void AddLayers(int fd, const struct stat& st, Stored& stored, int depth) {
  if (depth >= Stored::kMost || !OnOverlay(fd, st)) return;
  const std::string mount_id = MountId(fd);
  Overlay overlay;
  if (mount_id.empty() || !FindOverlay(mount_id, &overlay)) return;

  char link[PATH_MAX];
  const std::string fd_name = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(fd_name.c_str(), link, sizeof link);
  // A name as long as the room may have been cut short: another file's.
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof link) || link[0] != '/') return;
  std::string_view path(link, static_cast<std::size_t>(length));
  std::string_view point = overlay.point;
  if (point == "/") point = {};
  if (!path.starts_with(point) || (path.size() > point.size() && path[point.size()] != '/')) return;
  // The name looked up in each layer, which a redirect of a metadata file
  // changes for the layers below it; only one from the layer's top reaches
  // the layers of data alone.
  std::string inner =
      (overlay.root == "/" ? std::string() : overlay.root) + std::string(path.substr(point.size()));
  bool from_top = false;

  for (const Layer& layer : overlay.layers) {
    if (layer.path.empty() || layer.path[0] != '/') return;
    if (layer.data_only && !from_top) return;
    const std::string name = layer.path + inner;
    Descriptor held(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0) continue;
    struct stat layer_st;
    // Whatever stands in the topmost layer that has the name ends the search
    // (a whiteout, a directory), but a file of metadata alone.
    if (::fstat(held.get(), &layer_st) != 0 || !S_ISREG(layer_st.st_mode)) return;
    if (MountId(held.get()) == mount_id) {
      // The layer's name leads back into this overlay, mounted on its own
      // layer: the mount table no longer tells where that is. Where the
      // file system beneath is mounted nowhere else, nothing else shows it.
      stored.untraceable = overlay.covers_shown;
      return;
    }
    std::string redirect;
    const bool metadata_only = MetadataOnly(held.get(), name, layer_st, &redirect);
    stored.Add({Identity::kFile, layer_st.st_dev, layer_st.st_ino});
    const bool nested = OnOverlay(held.get(), layer_st);
    if (nested) AddLayers(held.get(), layer_st, stored, depth + 1);
    stored.Hold(held.release(), layer_st, !nested);
    if (!metadata_only) return;
    if (redirect.starts_with('/')) {
      inner = redirect;
      from_top = true;
    } else if (!redirect.empty()) {
      inner = inner.substr(0, inner.rfind('/') + 1) + redirect;
    }
  }
}

// What sysfs knows of a disk, under /sys/dev/block/MAJOR:MINOR/.
std::string DiskFile(const struct stat& st, const char* name) {
  return ReadProcFile("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                      std::to_string(minor(st.st_rdev)) + "/" + name);
}

// The node the kernel names a disk by under /dev, which every other node of
// it stands for: runs that name the disk under two nodes meet in its locks.
void HoldDiskNode(const struct stat& st, Stored& stored) {
  const std::string event = DiskFile(st, "uevent");
  const std::size_t at = event.find("DEVNAME=");
  if (at == std::string::npos || (at > 0 && event[at - 1] != '\n')) return;
  const std::size_t begin = at + 8;
  const std::size_t end = event.find('\n', begin);
  const std::string name =
      "/dev/" + event.substr(begin, end == std::string::npos ? end : end - begin);
  Descriptor node(::open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat node_st;
  if (node.get() < 0 || ::fstat(node.get(), &node_st) != 0 || !S_ISBLK(node_st.st_mode) ||
      node_st.st_rdev != st.st_rdev) {
    return;
  }
  stored.Hold(node.release(), node_st, true);
}

// A loop device is also the file it stores its data in, as the device
// itself records it, and the layers behind that; and the disk, where that
// is one.
void AddLoopBacking(const struct stat& st, int fd, Stored& stored) {
  loop_info64 info{};
  if (::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return;
  stored.Add({Identity::kFile, static_cast<dev_t>(info.lo_device),
              static_cast<ino_t>(info.lo_inode)});
  if (info.lo_rdevice != 0) stored.Add({Identity::kDisk, static_cast<dev_t>(info.lo_rdevice), 0});
  std::string name = DiskFile(st, "loop/backing_file");
  if (name.ends_with('\n')) name.pop_back();
  Descriptor backing(::open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat backing_st;
  if (backing.get() < 0 || ::fstat(backing.get(), &backing_st) != 0 ||
      !S_ISREG(backing_st.st_mode) || backing_st.st_dev != static_cast<dev_t>(info.lo_device) ||
      backing_st.st_ino != static_cast<ino_t>(info.lo_inode)) {
    return;  // not the file the device records, or gone
  }
  const bool layered = OnOverlay(backing.get(), backing_st);
  if (layered) AddLayers(backing.get(), backing_st, stored, 1);
  stored.Hold(backing.release(), backing_st, !layered);
}

bool Lock(int fd, short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0 || (errno != EAGAIN && errno != EACCES);
}

}  // namespace

Stored& Stored::operator=(Stored&& other) noexcept {
  if (this == &other) return *this;
  Release();
  std::copy(other.ids_, other.ids_ + other.count_, ids_);
  count_ = other.count_;
  std::copy(other.held_, other.held_ + other.held_count_, held_);
  held_count_ = other.held_count_;
  untraceable = other.untraceable;
  other.count_ = 0;
  other.held_count_ = 0;
  return *this;
}

void Stored::Release() {
  for (int i = 0; i < held_count_; ++i) {
    if (held_[i].fd >= 0) ::close(held_[i].fd);
  }
  held_count_ = 0;
}

void Stored::Hold(int fd, const struct stat& st, bool writable) {
  const bool known = std::any_of(held_, held_ + held_count_, [&](const Held& held) {
    return held.device == st.st_dev && held.inode == st.st_ino;
  });
  if (known || held_count_ == kMost) {
    if (fd >= 0) ::close(fd);
    return;
  }
  held_[held_count_++] = {st.st_dev, st.st_ino, fd, writable};
}

Stored StoredData(int fd, const struct stat& st) {
  Stored stored;
  stored.Hold(-1, st, false);
  if (S_ISBLK(st.st_mode)) {
    stored.Add({Identity::kDisk, st.st_rdev, 0});
    HoldDiskNode(st, stored);
    AddLoopBacking(st, fd, stored);
  } else if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
    stored.Add({Identity::kFile, st.st_dev, st.st_ino});
    if (S_ISREG(st.st_mode)) AddLayers(fd, st, stored, 1);
  }
  return stored;
}

// A lock on each open file description, shared for a reader that lets no
// one write, exclusive for a writer (whose sharing the tools never widen to
// writers). A file behind the one opened is opened anew for its lock, for
// reading where it may not be written or opening it for writing could
// change it, and then takes a shared lock, which keeps at least the other
// writers off. Locks of other programs that take them stop us in turn.
bool LockAsShared(int fd, const struct stat& st, std::uint32_t access, std::uint32_t share,
                  Stored& stored) {
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return true;
  short type;
  if (access & kGenericWrite) {
    type = F_WRLCK;
  } else if (!(share & kShareWrite)) {
    type = F_RDLCK;
  } else {
    return true;
  }
  if (!Lock(fd, type)) return false;
  for (int i = 0; i < stored.held_count_; ++i) {
    Stored::Held& held = stored.held_[i];
    if (held.fd < 0) continue;
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", held.fd);
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    short held_type = type;
    int opened = -1;
    if (type == F_WRLCK && held.writable) opened = ::open(name, O_WRONLY | flags);
    if (opened < 0) {
      opened = ::open(name, O_RDONLY | flags);
      held_type = F_RDLCK;
    }
    if (opened < 0) continue;  // left without a lock, as a file system that takes none
    ::close(held.fd);
    held.fd = opened;
    if (!Lock(opened, held_type)) return false;
  }
  return true;
}

}  // namespace vesk::posix
