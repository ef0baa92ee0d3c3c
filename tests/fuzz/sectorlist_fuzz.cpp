// The sector tools' command line and sector lists: any text gives a result or a
// failure with a position inside the text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "utils/sectors/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<sector_item> items;
    parse_failure failure;
    if (!parse_sector_list(text, &items, &failure) && failure.has_context &&
        failure.position > text.size())
        __builtin_trap();
    for (const sector_item &item : items)
        if (item.position >= text.size()) __builtin_trap();
    sector_options options;
    parse_failure f2;
    if (parse_command_line(text, "abcdEfFHLTvxzZnVNst", "-/", &options, &f2) &&
        options.list_position > text.size())
        __builtin_trap();
    return 0;
}
