#include "utils/small/curdrive.h"

#include "platform/platform.h"

int current_drive(std::string *cwd) {
    if (!platform::current_directory(cwd)) return 0;
    uint32_t mask = platform::logical_drives();
    int best = 3;
    size_t best_length = 0;
    for (int d = 1; d <= 26; ++d) {
        std::string host;
        if (d == 3 || !(mask & (1u << (d - 1))) || !platform::drive_host_path(d, &host)) continue;
        bool inside = cwd->compare(0, host.size(), host) == 0 &&
                      (cwd->size() == host.size() || (*cwd)[host.size()] == '/');
        if (inside && host.size() > best_length) {
            best = d;
            best_length = host.size();
        }
    }
    return best;
}
