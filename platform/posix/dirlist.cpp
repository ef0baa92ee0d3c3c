#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

struct dir_listing {
    DIR *dir;
};

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t epoch_offset = 116444736000000000ull;

} // namespace

uint64_t file_time(const struct timespec &ts) {
    if (ts.tv_sec < 0) return 0;
    return epoch_offset + uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

dir_listing *dir_open(const char *path) {
    std::string host;
    if (!resolve_path(path, &host)) return nullptr;
    if (host.empty()) host = ".";
    // opendir opens close-on-exec and spares the two descriptor calls of fdopendir,
    // which count when a walk lists thousands of directories.
    DIR *dir = opendir(host.c_str());
    if (!dir) {
        set_path_error(errno, host);
        return nullptr;
    }
    return new dir_listing{dir};
}

DIR *dir_stream(int fd) {
    DIR *dir = fdopendir(fd);
    if (!dir) {
        set_errno_error();
        close(fd);
    }
    return dir;
}

struct dirent *next_dirent(DIR *dir) {
    for (;;) {
        errno = 0;
        struct dirent *de = readdir(dir);
        if (!de) {
            if (errno)
                set_errno_error();
            else
                set_last_error(Err_success);
            return nullptr;
        }
        const char *name = de->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        return de;
    }
}

bool dir_next(dir_listing *d, dir_entry *e) {
    for (;;) {
        struct dirent *de = next_dirent(d->dir);
        if (!de) return false;
        const char *name = de->d_name;
        int dfd = dirfd(d->dir);
        struct stat st;
        // A dangling link is still an entry: describe the link itself.
        if (fstatat(dfd, name, &st, 0) != 0 && fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        uint32_t attributes = 0;
        if (S_ISDIR(st.st_mode)) attributes |= Attr_directory;
        // Read-only is the owner's write bit, so it holds for root as for anyone.
        if (!(st.st_mode & S_IWUSR)) attributes |= Attr_readonly;
        if (name[0] == '.') attributes |= Attr_hidden;
        e->name = name;
        e->attributes = attributes ? attributes : uint32_t(Attr_normal);
        e->size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
        e->write_time = file_time(st.st_mtim);
        return true;
    }
}

bool dir_next_name(dir_listing *d, dir_entry *e) {
    struct dirent *de = next_dirent(d->dir);
    if (!de) return false;
    const char *name = de->d_name;
    uint32_t attributes = de->d_type == DT_DIR ? uint32_t(Attr_directory) : 0;
    if (name[0] == '.') attributes |= Attr_hidden;
    e->name = name;
    e->attributes = attributes ? attributes : uint32_t(Attr_normal);
    e->size = 0;
    e->write_time = 0;
    return true;
}

bool dir_identify(const dir_listing *d, dir_identity *id) {
    struct stat st;
    if (fstat(dirfd(d->dir), &st) != 0) {
        set_errno_error();
        return false;
    }
    id->device = uint64_t(st.st_dev);
    id->inode = uint64_t(st.st_ino);
    return true;
}

void dir_close(dir_listing *d) {
    if (!d) return;
    closedir(d->dir);
    delete d;
}

bool file_runnable(const char *path) {
    std::string host;
    if (!resolve_path(path, &host)) return false;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        set_path_error(errno, host);
        return false;
    }
    if (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, host.c_str(), X_OK, AT_EACCESS) != 0) {
        set_last_error(Err_access_denied);
        return false;
    }
    return true;
}

} // namespace platform
