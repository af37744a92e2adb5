// Host pages made present ahead of their writes (host_pages.h).
#include "platform/services/host_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void fill_in_pages(void* at, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto from = reinterpret_cast<std::uintptr_t>(at);
    std::uintptr_t first = (from + page - 1) & ~(page - 1);
    std::uintptr_t end = (from + size) & ~(page - 1);
    // A host without it says EINVAL: the pages then come in as they are written.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)size;
#endif
}

}  // namespace platform
