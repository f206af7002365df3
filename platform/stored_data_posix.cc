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
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace vesk::posix {
namespace {

// A file of /proc, whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& name) {
  std::string text;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  // Closed also when the text outgrows the memory there is.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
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

}  // namespace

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

// A lock on the open file description, shared for a reader that lets no
// one write, exclusive for a writer (whose sharing the tools never widen to
// writers). Locks of other programs that take them stop us in turn.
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

}  // namespace vesk::posix
