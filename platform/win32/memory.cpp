// The heap's small blocks fall back to ordinary blocks until this layer reserves
// address space.
#include "platform/win32/internal.h"

namespace platform {

void *memory_reserve(size_t) {
    return nullptr;
}

void memory_discard(void *, size_t) {}

} // namespace platform
