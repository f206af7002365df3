// The system calls on POSIX: file descriptors behind the handles, errno
// turned into the Windows code of the same meaning, Windows share modes
// enforced within the process and, by locks, against other processes, and
// windows-1251 (codec/windows1251.h) as the ANSI code page. The callers'
// small reads and writes reach these calls in blocks (blocks.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "codec/windows1251.h"
#include "platform/blocks.h"
#include "platform/stored_data_posix.h"
#include "platform/system.h"

namespace vesk {
namespace {

using posix::LockAsShared;
using posix::Stored;
using posix::StoredData;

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

// Hands every byte to the kernel, retrying EINTR and completing short
// writes: 0 when all went, else the Windows code of the refusal, with
// *taken the bytes that went before it. A write that takes nothing of a
// request would be asked again for ever: it fails as WriteFile does when it
// reports success without a byte.
std::uint32_t WriteAll(int fd, const unsigned char* bytes, std::size_t count,
                       std::size_t* taken) {
  *taken = 0;
  while (*taken < count) {
    ssize_t put = ::write(fd, bytes + *taken, count - *taken);
    if (put < 0) {
      if (errno == EINTR) continue;
      return WindowsCode(errno);
    }
    if (put == 0) return kErrorWriteFault;
    *taken += static_cast<std::size_t>(put);
  }
  return 0;
}

ssize_t ReadSome(int fd, unsigned char* bytes, std::size_t count) {
  ssize_t got;
  do {
    got = ::read(fd, bytes, count);
  } while (got < 0 && errno == EINTR);
  return got;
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
    ssize_t got = ReadSome(static_cast<int>(file), buffer, count);
    if (got < 0) return Fail(errno, false);
    *done = static_cast<std::uint32_t>(got);
    return true;
  }

  // Success means every byte was taken; on a refusal *done counts those
  // that went before it.
  bool WriteFile(FileHandle file, const unsigned char* buffer, std::uint32_t count,
                 std::uint32_t* done) override {
    std::size_t taken = 0;
    const std::uint32_t code = WriteAll(static_cast<int>(file), buffer, count, &taken);
    *done = static_cast<std::uint32_t>(taken);
    return code == 0 || Refuse(code);
  }

  bool CloseHandle(FileHandle file) override {
    const int fd = static_cast<int>(file);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->fd == fd) {
        open_.erase(it);
        break;
      }
    }
    // The descriptor is gone even when close reports an error; never retry.
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno, false);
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
  struct Open {
    int fd = -1;
    Stored stored;
    std::uint32_t access = 0;
    std::uint32_t share = 0;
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
  static PosixSystem raw;
  static BlockedSystem<PosixSystem> system(raw);
  return system;
}

}  // namespace vesk
