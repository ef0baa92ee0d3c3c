// printf formats from arbitrary text with a few arguments of every kind.
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/allocate.h"
#include "shell/printf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 12) return 0;
    static bool ready = [] {
        heap_init();
        return true;
    }();
    (void)ready;
    std::string format(reinterpret_cast<const char *>(data), size);
    value_list cells[5];
    cells[0].v = value_text(format.data(), uint32_t(format.size()));
    cells[1].v = value_int(-42);
    cells[2].v = value_float(3.25e30);
    cells[3].v = value_text("x", 1);
    cells[4].v = value_text("0x1f", 4);
    // The number of arguments follows the first byte, so missing operands are reached too.
    int count = size ? 1 + data[0] % 5 : 1;
    for (int i = 0; i < count; ++i)
        cells[i].next = i + 1 < count ? &cells[i + 1] : nullptr;
    value result;
    const char *failure = format_printf(cells, size > 1 ? data[1] % 20 : 6, &result);
    if (!failure) {
        if (result.s[result.length] != '\0') __builtin_trap();
        value_release(&result);
    }
    return 0;
}
