// Loaded into a built program, this plays a file system whose write takes
// nothing and reports no error: every write of a non-empty request to a
// descriptor past the standard three returns 0.
#include <dlfcn.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  if (fd > STDERR_FILENO && count > 0) return 0;
  return real(fd, bytes, count);
}
