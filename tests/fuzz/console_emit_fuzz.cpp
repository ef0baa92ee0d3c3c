// Text shown on the console: control characters, escape sequences split anywhere and
// tab stops from TABS never take the cursor off the screen.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = con_init_simulated(13, 7, platform::invalid_handle);
    if (!ready) std::abort();
    // The first line is TABS, the rest is written in pieces cut at the zero bytes.
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    std::string tabs = input.substr(0, nl == std::string::npos ? 0 : nl);
    set_tab_stops(tabs.c_str());
    for (int c = 0; c < 40; ++c) {
        int stop = next_tab_stop(c);
        if (stop < c) std::abort();
    }
    size_t at = nl == std::string::npos ? 0 : nl + 1;
    while (at <= input.size()) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos) end = input.size();
        con_emit(input.data() + at, end - at);
        int row, column;
        con_get_cursor(&row, &column);
        if (row < 0 || row >= 7 || column < 0 || column >= 13) std::abort();
        at = end + 1;
    }
    set_tab_stops("");
    return 0;
}
