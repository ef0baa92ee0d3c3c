// The status lines of the system's process list: any text is parsed or refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line(reinterpret_cast<const char *>(data), size);
    platform::system_process p{};
    uint64_t ticks = size ? data[0] : 100;
    platform::parse_process_status(line, ticks, 123456789, 4096, &p);
    return 0;
}
