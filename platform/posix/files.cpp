#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

// What the layer knows of each descriptor it handed out: a regular file never
// blocks, so its reads need no poll beside the interrupt. Set when a file is
// opened (or first read), dropped when the descriptor is closed or replaced.
enum fd_kind : uint8_t { Fd_unknown = 0, Fd_disk = 1, Fd_other = 2 };
constexpr int known_fds = 4096;
std::atomic<uint8_t> fd_kinds[known_fds];

void note_kind(int fd, fd_kind kind) {
    if (fd >= 0 && fd < known_fds) fd_kinds[fd].store(kind, std::memory_order_relaxed);
}

fd_kind kind_of(int fd) {
    if (fd < 0 || fd >= known_fds) return Fd_other;
    auto kind = fd_kind(fd_kinds[fd].load(std::memory_order_relaxed));
    if (kind != Fd_unknown) return kind;
    struct stat st;
    if (fstat(fd, &st) != 0) return Fd_other;
    kind = S_ISREG(st.st_mode) ? Fd_disk : Fd_other;
    note_kind(fd, kind);
    return kind;
}

// A descriptor another program left non-blocking would make reads fail at random.
bool wait_ready(handle h, short events) {
    pollfd p{h, events, 0};
    for (;;) {
        int n = poll(&p, 1, -1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

} // namespace

handle std_handle(std_handle_id which) {
    int fd = int(which);
    if (fd < 0 || fd > 2 || fcntl(fd, F_GETFD) < 0) return invalid_handle;
    return fd;
}

file_type handle_type(handle h) {
    struct stat st;
    if (fstat(h, &st) != 0) {
        set_errno_error();
        return File_type_unknown;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return File_type_disk;
    if (S_ISCHR(st.st_mode)) return File_type_char;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return File_type_pipe;
    return File_type_unknown;
}

bool handle_read(handle h, void *buffer, uint32_t size, uint32_t *got) {
    if (got) *got = 0;
    for (;;) {
        ssize_t n = read(h, buffer, size);
        if (n >= 0) {
            if (got) *got = uint32_t(n);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_ready(h, POLLIN)) continue;
        set_errno_error();
        return false;
    }
}

bool handle_write(handle h, const void *data, uint32_t size, uint32_t *written) {
    const char *p = static_cast<const char *>(data);
    uint32_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = write(h, p + done, size - done);
        if (n > 0) {
            done += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_ready(h, POLLOUT)) continue;
        if (n == 0) errno = ENOSPC;
        set_errno_error();
        ok = false;
        break;
    }
    if (written) *written = done;
    return ok;
}

bool handle_write_all(handle h, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        uint32_t chunk = size > (1u << 30) ? (1u << 30) : uint32_t(size);
        uint32_t written;
        if (!handle_write(h, p, chunk, &written)) return false;
        p += written;
        size -= written;
    }
    return true;
}

bool handle_close(handle h) {
    note_kind(h, Fd_unknown);
    // Linux releases the descriptor even when close is interrupted.
    if (close(h) != 0 && errno != EINTR) {
        set_errno_error();
        return false;
    }
    return true;
}

bool handle_duplicate(handle h, handle *copy) {
    int fd = fcntl(h, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        set_errno_error();
        *copy = invalid_handle;
        return false;
    }
    note_kind(fd, Fd_unknown);
    *copy = fd;
    return true;
}

bool handle_read_interruptible(handle h, void *buffer, uint32_t size, uint32_t *got,
                               object *interrupt) {
    if (!interrupt) return handle_read(h, buffer, size, got);
    if (got) *got = 0;
    if (kind_of(h) == Fd_disk) {
        // Nothing to wait for: the interrupt is looked at once, then the file read.
        if (object_signalled(interrupt)) {
            set_last_error(Err_operation_aborted);
            return false;
        }
        return handle_read(h, buffer, size, got);
    }
    for (;;) {
        if (interrupt->kind == Kind_event && interrupt->manual_reset &&
            object_signalled(interrupt)) {
            set_last_error(Err_operation_aborted);
            return false;
        }
        pollfd fds[2] = {{interrupt->fd, POLLIN, 0}, {h, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno_error();
            return false;
        }
        if (fds[0].revents & POLLIN) {
            // The interrupt wins over data that is also ready; an auto-reset
            // interrupt is taken as a wait would take it.
            bool taken = true;
            if (interrupt->kind == Kind_event && !interrupt->manual_reset) {
                uint64_t count;
                taken = read(interrupt->fd, &count, sizeof count) == sizeof count;
            }
            if (taken) {
                set_last_error(Err_operation_aborted);
                return false;
            }
        }
        if (fds[1].revents & POLLNVAL) {
            set_last_error(Err_invalid_handle);
            return false;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) return handle_read(h, buffer, size, got);
    }
}

bool pipe_create(handle *read_end, handle *write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        set_errno_error();
        return false;
    }
    fds[0] = fd_above_std(fds[0]);
    fds[1] = fd_above_std(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        set_errno_error();
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        return false;
    }
    note_kind(fds[0], Fd_other);
    note_kind(fds[1], Fd_other);
    *read_end = fds[0];
    *write_end = fds[1];
    return true;
}

handle file_open(const char *path, uint32_t access, disposition disp, uint32_t flags) {
    std::string host;
    if (!resolve_path(path, &host)) return invalid_handle;
    int oflags = O_CLOEXEC | O_NOCTTY;
    bool reading = access & Access_read, writing = access & Access_write;
    oflags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (disp) {
    case Create_new:
        oflags |= O_CREAT | O_EXCL;
        break;
    case Create_always:
        oflags |= O_CREAT | O_TRUNC;
        break;
    case Open_existing:
        break;
    case Open_always:
        oflags |= O_CREAT;
        break;
    case Truncate_existing:
        oflags |= O_TRUNC;
        break;
    default:
        set_last_error(Err_invalid_parameter);
        return invalid_handle;
    }
    if (disp == Truncate_existing && !writing) {
        set_last_error(Err_invalid_parameter);
        return invalid_handle;
    }
    // Truncating needs write access on POSIX, not on the system.
    if (disp == Create_always && !writing) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
    if (flags & Open_append) oflags |= O_APPEND;
    mode_t mode = (flags & Open_owner_only) ? 0600 : 0666;
    int fd;
    do {
        fd = open(host.c_str(), oflags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_path_error(errno, host);
        return invalid_handle;
    }
    // A directory is not a file to read, as the system answers for one.
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        set_last_error(Err_access_denied);
        return invalid_handle;
    }
    fd = fd_above_std(fd);
    if (fd < 0) {
        set_errno_error();
        return fd;
    }
    note_kind(fd, known && S_ISREG(st.st_mode) ? Fd_disk : Fd_other);
    return fd;
}

bool file_seek(handle h, int64_t offset, seek_origin origin, int64_t *position) {
    int whence = origin == Seek_begin ? SEEK_SET : origin == Seek_current ? SEEK_CUR : SEEK_END;
    off_t at = lseek(h, off_t(offset), whence);
    if (at < 0) {
        set_errno_error();
        return false;
    }
    if (position) *position = int64_t(at);
    return true;
}

bool file_set_end(handle h) {
    off_t at = lseek(h, 0, SEEK_CUR);
    if (at < 0) {
        set_errno_error();
        return false;
    }
    while (ftruncate(h, at) != 0) {
        if (errno == EINTR) continue;
        set_errno_error();
        return false;
    }
    return true;
}

uint32_t file_attributes(const char *path) {
    std::string host;
    if (!resolve_path(path, &host)) return invalid_attributes;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        set_path_error(errno, host);
        return invalid_attributes;
    }
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= Attr_directory;
    // Read-only is the owner's write bit, so it holds for root as for anyone.
    if (!(st.st_mode & S_IWUSR)) attributes |= Attr_readonly;
    size_t end = host.find_last_not_of('/');
    if (end != std::string::npos) {
        size_t start = host.find_last_of('/', end);
        start = start == std::string::npos ? 0 : start + 1;
        std::string name = host.substr(start, end + 1 - start);
        if (name[0] == '.' && name != "." && name != "..") attributes |= Attr_hidden;
    }
    return attributes ? attributes : uint32_t(Attr_normal);
}

} // namespace platform
