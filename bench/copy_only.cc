// The least a converter of one file can do, linked as the tools are: the
// input checked, read, and written to the output, with no converting. On
// many small files its time is the floor that start-up and the kernel set
// for any program the packaging accepts, ours or another.
//
//   copy_only IN OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct stat info;
  if (::stat(argv[1], &info) != 0) return 1;
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) return 1;
  static char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, block, sizeof block);
    if (got < 0) return 1;
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t done = ::write(out, block + put, static_cast<size_t>(got - put));
      if (done < 0) return 1;
      put += done;
    }
  }
  ::close(in);
  return ::close(out) == 0 ? 0 : 1;
}
