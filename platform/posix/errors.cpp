#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

struct errno_code {
    int e;
    error_code code;
};

// EISDIR is "access denied": that is what the system answers when a directory is
// opened, written or deleted as a file.
constexpr errno_code errno_table[] = {
    {0, Err_success},
    {EPERM, Err_access_denied},
    {ENOENT, Err_file_not_found},
    {ESRCH, Err_no_such_process},
    {EINTR, Err_operation_aborted},
    {EIO, Err_not_ready},
    {ENXIO, Err_file_not_found},
    {E2BIG, Err_filename_too_long},
    {ENOEXEC, Err_bad_exe_format},
    {EBADF, Err_invalid_handle},
    {ECHILD, Err_no_such_process},
    {EAGAIN, Err_no_data},
    {ENOMEM, Err_not_enough_memory},
    {EACCES, Err_access_denied},
    {EFAULT, Err_invalid_parameter},
    {EBUSY, Err_busy},
    {EEXIST, Err_file_exists},
    {EXDEV, Err_not_same_device},
    {ENODEV, Err_not_ready},
    {ENOTDIR, Err_path_not_found},
    {EISDIR, Err_access_denied},
    {EINVAL, Err_invalid_parameter},
    {ENFILE, Err_too_many_open_files},
    {EMFILE, Err_too_many_open_files},
    {ENOTTY, Err_invalid_function},
    {ETXTBSY, Err_sharing_violation},
    {EFBIG, Err_disk_full},
    {ENOSPC, Err_disk_full},
    {ESPIPE, Err_invalid_function},
    {EROFS, Err_write_protect},
    {EMLINK, Err_access_denied},
    {EPIPE, Err_broken_pipe},
    {EDOM, Err_invalid_parameter},
    {ERANGE, Err_insufficient_buffer},
    {EDEADLK, Err_lock_violation},
    {ENAMETOOLONG, Err_filename_too_long},
    {ENOLCK, Err_lock_violation},
    {ENOSYS, Err_call_not_implemented},
    {ENOTEMPTY, Err_dir_not_empty},
    {ELOOP, Err_bad_pathname},
    {EOVERFLOW, Err_invalid_parameter},
    {EILSEQ, Err_invalid_name},
    {ENOTSOCK, Err_invalid_handle},
    {EOPNOTSUPP, Err_not_supported},
    {ECONNRESET, Err_broken_pipe},
    {ENOBUFS, Err_not_enough_memory},
    {ENOTCONN, Err_broken_pipe},
    {ETIMEDOUT, Err_wait_timeout},
    {ESTALE, Err_not_ready},
    {EDQUOT, Err_disk_full},
    {ECANCELED, Err_operation_aborted},
};

thread_local error_code thread_error = Err_success;
// A missing file whose directory is still to be looked at: file not found or path not
// found is told only when someone asks, so the searches that just try the next place
// (the command search, the path searches) pay one system call per try, not two.
thread_local bool classify_pending = false;
thread_local std::string missing_parent;

void classify_missing() {
    classify_pending = false;
    struct stat st;
    if (stat(missing_parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        thread_error = Err_path_not_found;
}

} // namespace

error_code map_errno(int e) {
    for (const errno_code &entry : errno_table)
        if (entry.e == e) return entry.code;
    return Err_invalid_function;
}

error_code last_error() {
    if (classify_pending) classify_missing();
    return thread_error;
}
void set_last_error(error_code e) {
    classify_pending = false;
    thread_error = e;
}
void set_errno_error(int e) {
    classify_pending = false;
    thread_error = map_errno(e);
}

void set_path_error(int e, const std::string &host) {
    classify_pending = false;
    thread_error = map_errno(e);
    if (e == ENOENT) {
        size_t slash = host.find_last_of('/');
        if (slash != std::string::npos && slash != 0) {
            missing_parent.assign(host, 0, slash);
            classify_pending = true;
        }
    }
}

int fd_above_std(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int saved = errno;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = high < 0 ? e : saved;
    return high;
}

} // namespace platform
