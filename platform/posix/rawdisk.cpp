#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/common/fat.h"
#include "platform/posix/internal.h"

namespace platform {

namespace {

bool medium_size(int fd, uint64_t *size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
        *size = bytes;
    } else {
        *size = uint64_t(st.st_size);
    }
    return true;
}

bool in_medium(int fd, uint64_t offset, size_t size) {
    uint64_t total;
    if (!medium_size(fd, &total)) {
        set_errno_error();
        return false;
    }
    if (offset > total || size > total - offset) {
        set_last_error(Err_sector_not_found);
        return false;
    }
    return true;
}

} // namespace

handle raw_disk_open(int drive, bool write, raw_disk_info *info) {
    std::string host;
    if (!drive_host_path(drive, &host)) return invalid_handle;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        set_errno_error();
        return invalid_handle;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        set_last_error(Err_not_supported);
        return invalid_handle;
    }
    // An image whose owner may not write it is a write-protected diskette, for root too.
    if (write && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        set_last_error(Err_write_protect);
        return invalid_handle;
    }
    int fd;
    do {
        fd = open(host.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        set_last_error(write && (e == EACCES || e == EPERM || e == EROFS) ? Err_write_protect
                                                                            : map_errno(e));
        return invalid_handle;
    }
    fd = fd_above_std(fd);
    if (info) {
        info->block_device = S_ISBLK(st.st_mode);
        info->writable = write;
        if (!medium_size(fd, &info->size)) {
            set_errno_error();
            close(fd);
            return invalid_handle;
        }
    }
    return fd;
}

// raw_disk_open tells a raw drive from a directory drive.
bool image_drive(int) {
    return true;
}

bool raw_disk_lock(handle h) {
    while (flock(h, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        set_last_error(errno == EWOULDBLOCK ? Err_lock_violation : map_errno(errno));
        return false;
    }
    return true;
}

bool raw_disk_read(handle h, uint64_t offset, void *buffer, size_t size) {
    if (!in_medium(h, offset, size)) return false;
    auto *p = static_cast<char *>(buffer);
    while (size > 0) {
        ssize_t n = pread(h, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) set_errno_error();
            else set_last_error(Err_sector_not_found);
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

bool raw_disk_write(handle h, uint64_t offset, const void *data, size_t size) {
    if (!in_medium(h, offset, size)) return false;
    auto *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = pwrite(h, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            set_last_error(e == EBADF || e == EROFS ? Err_write_protect : map_errno(e));
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

bool raw_disk_resize(handle h, uint64_t size) {
    struct stat st;
    if (!regular_file_stat(h, &st)) return false;
    while (ftruncate(h, off_t(size)) != 0) {
        if (errno == EINTR) continue;
        set_errno_error();
        return false;
    }
    return true;
}

bool raw_disk_flush(handle h) {
    return file_flush(h);
}

namespace {

// The clock now, as gmtime_r or localtime_r sees it.
system_time time_now(tm *(*convert)(const time_t *, tm *)) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm t;
    time_t seconds = tv.tv_sec;
    convert(&seconds, &t);
    system_time s;
    s.year = uint16_t(t.tm_year + 1900);
    s.month = uint16_t(t.tm_mon + 1);
    s.day_of_week = uint16_t(t.tm_wday);
    s.day = uint16_t(t.tm_mday);
    s.hour = uint16_t(t.tm_hour);
    s.minute = uint16_t(t.tm_min);
    s.second = uint16_t(t.tm_sec);
    s.milliseconds = uint16_t(tv.tv_usec / 1000);
    return s;
}

} // namespace

system_time utc_time_now() {
    return time_now(gmtime_r);
}

system_time local_time_now() {
    return time_now(localtime_r);
}

} // namespace platform
