#include "platform/large_pages.h"

namespace vesk {

// Windows gives large pages only to a process holding a privilege the tools
// are not given, and only through an allocator of its own: no hint.
void AdviseLargePages(void*, std::size_t) {}

}  // namespace vesk
