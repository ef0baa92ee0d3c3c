// Tab stops of the tabs utility: every n columns, or an increasing list of columns
// whose last spacing repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct tab_list {
    // Empty: every `interval` columns. Otherwise increasing columns.
    std::vector<int64_t> stops;
    int64_t interval = 8;
    // interval - 1 when the interval is a power of two (no division then), else -1.
    int64_t interval_mask = 7;
};

// Columns past this are refused, so column arithmetic never overflows.
inline constexpr int64_t tab_column_limit = int64_t(1) << 40;

// Numbers separated by single commas, each greater than the one before. Returns
// text.size() on success, else the offset of the first bad character (list untouched).
size_t tab_list_parse(std::string_view text, tab_list *list);

// The column a tab at `column` moves to.
int64_t tab_list_next_listed(const tab_list &list, int64_t column);
inline int64_t tab_list_next(const tab_list &list, int64_t column) {
    if (!list.stops.empty()) return tab_list_next_listed(list, column);
    if (list.interval_mask >= 0) return (column | list.interval_mask) + 1;
    if (list.interval <= 0) return column;
    return (column / list.interval + 1) * list.interval;
}
