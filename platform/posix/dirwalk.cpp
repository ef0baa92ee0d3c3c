#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

struct dir_walk {
    DIR *dir;
    int fd;
    unsigned char type = DT_UNKNOWN; // of the entry listed last
    bool dotted = false;
};

namespace {

// The descriptor and name an operation works on: relative to a walked directory, or a
// system path resolved against the current directory.
struct target {
    int at = AT_FDCWD;
    std::string host;
    const char *name = nullptr;
};

bool locate(dir_walk *parent, const char *name, target *t) {
    if (parent) {
        t->at = parent->fd;
        t->name = name;
        return true;
    }
    if (!resolve_path(name, &t->host)) return false;
    if (t->host.empty()) t->host = ".";
    t->name = t->host.c_str();
    return true;
}

void report(int e, const target &t) {
    if (t.at == AT_FDCWD)
        set_path_error(e, t.host);
    else
        set_errno_error(e);
}

// Locates the entry and describes it (a link as itself).
bool locate_stat(dir_walk *parent, const char *name, target *t, struct stat *st) {
    if (!locate(parent, name, t)) return false;
    if (fstatat(t->at, t->name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        report(errno, *t);
        return false;
    }
    return true;
}

uint32_t attributes_of(const struct stat &st, const char *name) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= Attr_directory;
    // The owner's write bit, whoever asks: root sees a read-only file as read-only too.
    if (!(st.st_mode & S_IWUSR) && !S_ISLNK(st.st_mode)) attributes |= Attr_readonly;
    const char *base = name;
    for (const char *p = name; *p; ++p)
        if (*p == '/' && p[1]) base = p + 1;
    if (base[0] == '.' && !(base[1] == 0 || base[1] == '/') &&
        !(base[1] == '.' && (base[2] == 0 || base[2] == '/')))
        attributes |= Attr_hidden;
    return attributes ? attributes : uint32_t(Attr_normal);
}

} // namespace

dir_walk *dir_walk_open(dir_walk *parent, const char *name) {
    target t;
    if (!locate(parent, name, &t)) return nullptr;
    int fd;
    do {
        fd = openat(t.at, t.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A link in the last place is no directory to walk into.
        report(errno == ELOOP ? ENOTDIR : errno, t);
        return nullptr;
    }
    fd = fd_above_std(fd);
    if (fd < 0) {
        set_errno_error();
        return nullptr;
    }
    DIR *dir = dir_stream(fd);
    if (!dir) return nullptr;
    return new dir_walk{dir, fd};
}

bool dir_walk_next(dir_walk *w, dir_entry *e) {
    struct dirent *de = next_dirent(w->dir);
    if (!de) {
        w->type = DT_UNKNOWN;
        return false;
    }
    w->type = de->d_type;
    w->dotted = de->d_name[0] == '.';
    e->name = de->d_name;
    e->attributes = de->d_type == DT_DIR ? uint32_t(Attr_directory) : 0;
    e->size = 0;
    e->write_time = 0;
    return true;
}

void dir_walk_close(dir_walk *w) {
    if (!w) return;
    closedir(w->dir); // closes fd too
    delete w;
}

uint32_t dir_walk_listed_attributes(dir_walk *w) {
    // Some file systems leave the kind out of the listing.
    if (w->type == DT_UNKNOWN) return invalid_attributes;
    uint32_t attributes = w->type == DT_DIR ? uint32_t(Attr_directory) : 0;
    if (w->dotted) attributes |= Attr_hidden; // never "." or "..": the walk skips them
    return attributes ? attributes : uint32_t(Attr_normal);
}

uint32_t entry_attributes(dir_walk *parent, const char *name) {
    target t;
    struct stat st;
    if (!locate_stat(parent, name, &t, &st)) return invalid_attributes;
    return attributes_of(st, t.name);
}

bool entry_delete(dir_walk *parent, const char *name, bool directory) {
    target t;
    if (!locate(parent, name, &t)) return false;
    if (unlinkat(t.at, t.name, directory ? AT_REMOVEDIR : 0) != 0) {
        int e = errno;
        report(e == EEXIST ? ENOTEMPTY : e, t);
        return false;
    }
    return true;
}

bool entry_set_attributes(dir_walk *parent, const char *name, uint32_t attributes) {
    target t;
    struct stat st;
    if (!locate_stat(parent, name, &t, &st)) return false;
    // A link has no permissions of its own to change.
    if (S_ISLNK(st.st_mode)) return true;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & Attr_readonly) ? mode & ~mode_t(0222) : mode | S_IWUSR;
    if (fchmodat(t.at, t.name, mode, 0) != 0) {
        report(errno, t);
        return false;
    }
    return true;
}

handle entry_open_write(dir_walk *parent, const char *name, uint64_t *size) {
    target t;
    struct stat st;
    if (!locate_stat(parent, name, &t, &st)) return invalid_handle;
    // Only a regular file has data to overwrite; opening a pipe or a device could block
    // or act on the device.
    if (!S_ISREG(st.st_mode)) {
        set_last_error(Err_not_supported);
        return invalid_handle;
    }
    int fd;
    do {
        fd = openat(t.at, t.name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        report(errno, t);
        return invalid_handle;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_last_error(Err_not_supported);
        close(fd);
        return invalid_handle;
    }
    fd = fd_above_std(fd);
    if (fd < 0) {
        set_errno_error();
        return invalid_handle;
    }
    if (size) *size = uint64_t(st.st_size);
    return fd;
}

bool file_flush(handle h) {
    if (fsync(h) != 0 && errno != EINVAL) {
        set_errno_error();
        return false;
    }
    return true;
}

} // namespace platform
