// The system calls on POSIX: file descriptors behind the handles, errno
// turned into the Windows code of the same meaning, Windows share modes
// enforced within the process, and windows-1251 as the ANSI code page.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "frame/cp1251.h"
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
    case EPIPE: return kErrorNoData;
    default: return kErrorGenFailure;
  }
}

constexpr char16_t kDefaultChar = u'?';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

class PosixSystem final : public System {
 public:
  PosixSystem() {
    // A reader that goes away must be a write error, not the end of us.
    std::signal(SIGPIPE, SIG_IGN);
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
    for (const Open& other : open_) {
      if (other.device == st.st_dev && other.inode == st.st_ino &&
          !SharingAllows(other, access, share)) {
        ::close(fd);
        last_error_ = kErrorSharingViolation;
        return kInvalidFile;
      }
    }
    // Only now, past the share check, may an existing file be emptied.
    if (disposition == kCreateAlways && S_ISREG(st.st_mode) && st.st_size != 0 &&
        ::ftruncate(fd, 0) != 0) {
      return CloseAndFail(fd, errno);
    }
    open_.push_back({fd, st.st_dev, st.st_ino, access, share});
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
    ssize_t got;
    do {
      got = ::read(static_cast<int>(file), buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      *done = 0;
      return Fail(errno, false);
    }
    *done = static_cast<std::uint32_t>(got);
    return true;
  }

  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override {
    std::uint32_t written = 0;
    while (written < count) {
      ssize_t put = ::write(static_cast<int>(file), buffer + written, count - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        *done = written;
        return Fail(errno, false);
      }
      written += static_cast<std::uint32_t>(put);
    }
    *done = written;
    return true;
  }

  bool CloseHandle(FileHandle file) override {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->fd == file) {
        open_.erase(it);
        break;
      }
    }
    // The descriptor is gone even when close reports an error; never retry.
    if (::close(static_cast<int>(file)) != 0 && errno != EINTR) return Fail(errno, false);
    return true;
  }

  std::uint32_t LastError() override { return last_error_; }

  int MultiByteToWideChar(unsigned code_page, const unsigned char* bytes, int count,
                          char16_t* units, int room) override {
    if (!KnownCodePage(code_page) || count <= 0) return Invalid();
    if (room < count) return TooSmall();
    for (int i = 0; i < count; ++i) units[i] = cp1251::kToUnicode[bytes[i]];
    return count;
  }

  int WideCharToMultiByte(unsigned code_page, const char16_t* units, int count,
                          unsigned char* bytes, int room) override {
    if (!KnownCodePage(code_page) || count <= 0) return Invalid();
    int written = 0;
    for (int i = 0; i < count; ++i) {
      char16_t unit = units[i];
      int byte = cp1251::FromUnicode(unit);
      if (byte < 0) {
        // A surrogate pair is one character and gets one default character.
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(units[i + 1])) ++i;
        byte = kDefaultChar;
      }
      if (written == room) return TooSmall();
      bytes[written++] = static_cast<unsigned char>(byte);
    }
    return written;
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
  struct Open {
    int fd;
    dev_t device;
    ino_t inode;
    std::uint32_t access;
    std::uint32_t share;
  };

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
