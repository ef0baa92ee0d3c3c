#include <cstdio>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

bool file_rename(const char *from, const char *to) {
    std::string a = host_path(from), b = host_path(to);
    if (std::rename(a.c_str(), b.c_str()) != 0) {
        set_errno_error();
        return false;
    }
    return true;
}

bool file_delete(const char *path) {
    std::string p = host_path(path);
    if (unlink(p.c_str()) != 0) {
        set_errno_error();
        return false;
    }
    return true;
}

} // namespace platform
