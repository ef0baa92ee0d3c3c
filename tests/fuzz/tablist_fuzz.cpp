// The tab-list parser of tabs: any text is parsed or refused at a position inside it,
// and a parsed list always moves a tab forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/small/tablist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    tab_list list;
    size_t bad = tab_list_parse(text, &list);
    if (bad > text.size()) std::abort();
    if (bad != text.size()) {
        // A refused list leaves the default stops.
        if (!list.stops.empty() || list.interval != 8) std::abort();
        return 0;
    }
    for (size_t i = 1; i < list.stops.size(); ++i)
        if (list.stops[i] <= list.stops[i - 1]) std::abort();
    const int64_t probes[] = {0, 1, 7, 8, 9, 100, 12345, tab_column_limit - 1, tab_column_limit,
                              tab_column_limit * 4};
    for (int64_t column : probes) {
        int64_t next = tab_list_next(list, column);
        bool still = list.stops.empty() && list.interval == 0;
        if (still ? next != column : next <= column) std::abort();
    }
    if (!list.stops.empty()) {
        // Walking tab by tab meets each stop in turn, then the repeats past the last.
        int64_t column = 0;
        for (size_t i = 0; i < 64; ++i) {
            int64_t next = tab_list_next(list, column);
            if (next <= column) std::abort();
            if (i < list.stops.size() && list.stops[i] > 0 && column < list.stops[i] &&
                next != list.stops[i])
                std::abort();
            column = next;
        }
    }
    return 0;
}
