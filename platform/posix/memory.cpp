#include <sys/mman.h>

#include "platform/platform.h"

namespace platform {

void *memory_reserve(size_t bytes) {
    // Not counted against the commit limit: only touched pages cost memory.
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void memory_discard(void *p, size_t bytes) {
    madvise(p, bytes, MADV_DONTNEED);
}

} // namespace platform
