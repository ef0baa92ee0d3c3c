#include <cerrno>

#include "platform/win32/internal.h"

namespace platform {

namespace {

struct errno_code {
    int e;
    error_code code;
};

// The C runtime's errno values that its functions can leave.
constexpr errno_code errno_table[] = {
    {0, Err_success},
    {EPERM, Err_access_denied},
    {ENOENT, Err_file_not_found},
    {ESRCH, Err_no_such_process},
    {EINTR, Err_operation_aborted},
    {EIO, Err_not_ready},
    {E2BIG, Err_filename_too_long},
    {ENOEXEC, Err_bad_exe_format},
    {EBADF, Err_invalid_handle},
    {ECHILD, Err_no_such_process},
    {EAGAIN, Err_no_data},
    {ENOMEM, Err_not_enough_memory},
    {EACCES, Err_access_denied},
    {EBUSY, Err_busy},
    {EEXIST, Err_file_exists},
    {EXDEV, Err_not_same_device},
    {ENOTDIR, Err_path_not_found},
    {EISDIR, Err_access_denied},
    {EINVAL, Err_invalid_parameter},
    {EMFILE, Err_too_many_open_files},
    {ENOSPC, Err_disk_full},
    {EROFS, Err_write_protect},
    {EPIPE, Err_broken_pipe},
    {ERANGE, Err_insufficient_buffer},
    {ENAMETOOLONG, Err_filename_too_long},
    {ENOSYS, Err_call_not_implemented},
    {ENOTEMPTY, Err_dir_not_empty},
    {EILSEQ, Err_invalid_name},
};

thread_local error_code thread_error = Err_success;

} // namespace

error_code map_errno(int e) {
    for (const errno_code &entry : errno_table)
        if (entry.e == e) return entry.code;
    return Err_invalid_function;
}

// Our codes are the system's own; only the few the callers know by another name change.
error_code map_system_error(DWORD e) {
    switch (e) {
    case ERROR_NO_MORE_FILES: return Err_file_not_found;
    case ERROR_INVALID_PARAMETER: return Err_invalid_parameter;
    case ERROR_OPERATION_ABORTED: return Err_operation_aborted;
    default: return error_code(e);
    }
}

error_code last_error() {
    return thread_error;
}
void set_last_error(error_code e) {
    thread_error = e;
}
void set_system_error(DWORD e) {
    thread_error = map_system_error(e);
}
void set_system_error() {
    thread_error = map_system_error(GetLastError());
}

} // namespace platform
