#include <cerrno>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

bool file_write_time(const char *path, uint64_t *time) {
    std::string host;
    if (!resolve_path(path, &host)) return false;
    struct stat st;
    if (stat(host.empty() ? "." : host.c_str(), &st) != 0) {
        set_path_error(errno, host);
        return false;
    }
    *time = file_time(st.st_mtim);
    return true;
}

bool console_request_size(handle h, int columns, int rows) {
    if (!isatty(h)) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    if (columns <= 0 || rows <= 0 || columns > 32767 || rows > 32767) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    std::string sequence = "\033[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
    return handle_write_all(h, sequence.data(), sequence.size());
}

} // namespace platform
