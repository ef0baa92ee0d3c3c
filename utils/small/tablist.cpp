#include "utils/small/tablist.h"

#include <algorithm>

size_t tab_list_parse(std::string_view text, tab_list *list) {
    std::vector<int64_t> stops;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (value > tab_column_limit) return start;
            ++i;
        }
        // An empty number (",," or a leading comma) or a character that is no digit.
        if (i == start) return i;
        if (!stops.empty() && value <= stops.back()) return start;
        stops.push_back(value);
        if (i == text.size()) break;
        if (text[i] != ',') return i;
        ++i;
        if (i == text.size()) return i - 1;
    }
    if (stops.empty()) return 0;
    if (stops.size() == 1) {
        list->stops.clear();
        list->interval = stops[0];
        bool power = stops[0] > 0 && (stops[0] & (stops[0] - 1)) == 0;
        list->interval_mask = power ? stops[0] - 1 : -1;
    } else {
        list->stops = std::move(stops);
        list->interval = 0;
        list->interval_mask = -1;
    }
    return text.size();
}

int64_t tab_list_next_listed(const tab_list &list, int64_t column) {
    const std::vector<int64_t> &s = list.stops;
    if (column < s.back()) return *std::upper_bound(s.begin(), s.end(), column);
    int64_t step = s[s.size() - 1] - s[s.size() - 2];
    return s.back() + ((column - s.back()) / step + 1) * step;
}
