// The programs' allocations, as the C++ run-time makes them (from malloc),
// with one addition: a block of some megabytes, which only a long line
// needs, is marked for the kernel's large pages before it is touched. Each
// 4 KiB page of it would otherwise cost a fault when first written, and a
// line of 64 MiB is filled, moved and rewritten through some 60,000 of them
// (half the run's time, measured). Where the kernel has no large pages the
// mark does nothing. Linked into the programs only, on POSIX systems.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

void* Allocate(std::size_t size) {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
      if (size >= kLargeBlock) {
        // The whole large pages inside the block; the rest stays as it is.
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t first = (at + kLargePage - 1) & ~(kLargePage - 1);
        const std::uintptr_t end = (at + size) & ~(kLargePage - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
      }
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
