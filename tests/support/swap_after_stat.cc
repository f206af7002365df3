// Loaded into a built program, this plays another process that swaps the
// input for a directory in the instant after the program looked at it: right
// after the first stat of $VESK_SWAP_NAME, $VESK_SWAP_WITH is renamed over it.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int stat(const char* path, struct stat* info) noexcept {
  using Stat = int (*)(const char*, struct stat*);
  static const Stat real = reinterpret_cast<Stat>(::dlsym(RTLD_NEXT, "stat"));
  static bool swapped = false;
  const int result = real(path, info);
  const char* name = std::getenv("VESK_SWAP_NAME");
  const char* with = std::getenv("VESK_SWAP_WITH");
  if (!swapped && name != nullptr && with != nullptr && std::strcmp(path, name) == 0) {
    swapped = true;
    std::rename(with, name);
  }
  return result;
}
