// Loaded into a built program, this plays a file system whose writes fail.
// Writes to descriptors past the standard three take the first
// VESK_WRITE_AFTER bytes (default 0), cut short where the limit falls, as a
// kernel cuts a write at a full disk; then each write fails with errno
// VESK_WRITE_ERRNO, or, where that is 0 or unset, takes nothing and reports
// no error.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atol(value) : 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  static const long after = Setting("VESK_WRITE_AFTER");
  static const int error = static_cast<int>(Setting("VESK_WRITE_ERRNO"));
  static long taken = 0;
  if (fd <= STDERR_FILENO || count == 0) return real(fd, bytes, count);
  if (taken < after) {
    const size_t room = static_cast<size_t>(after - taken);
    const ssize_t put = real(fd, bytes, count < room ? count : room);
    if (put > 0) taken += put;
    return put;
  }
  if (error == 0) return 0;
  errno = error;
  return -1;
}
