#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"

namespace platform {

bool regular_file_stat(int fd, struct stat *st) {
    if (fstat(fd, st) != 0) {
        set_errno_error();
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        set_last_error(Err_not_supported);
        return false;
    }
    return true;
}

bool file_map(handle h, file_mapping *m) {
    *m = file_mapping{};
    struct stat st;
    if (!regular_file_stat(h, &st)) return false;
    if (st.st_size == 0) return true;
    void *p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, h, 0);
    if (p == MAP_FAILED) {
        set_errno_error();
        return false;
    }
    // Lines are found in one forward pass, then visited at random while sorting.
    madvise(p, size_t(st.st_size), MADV_WILLNEED);
    m->data = static_cast<const char *>(p);
    m->size = uint64_t(st.st_size);
    return true;
}

void file_unmap(file_mapping *m) {
    if (m->data && m->size) munmap(const_cast<char *>(m->data), size_t(m->size));
    *m = file_mapping{};
}

namespace {

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

bool file_replace_begin(const char *path, file_replacement *r) {
    *r = file_replacement{};
    std::string host;
    if (!resolve_path(path, &host)) return false;

    // A link keeps pointing at the file it names; its file is the one replaced.
    char resolved[PATH_MAX];
    struct stat lst;
    if (lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
        realpath(host.c_str(), resolved))
        host = resolved;

    struct stat st;
    bool exists = stat(host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        set_last_error(Err_access_denied);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        int fd;
        do {
            fd = open(host.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            set_path_error(errno, host);
            return false;
        }
        r->h = fd_above_std(fd);
        r->target_path = host;
        r->direct = true;
        return true;
    }
    // Without write permission on the file itself the user could not have changed it.
    if (exists && access(host.c_str(), W_OK) != 0) {
        set_path_error(errno, host);
        return false;
    }
    std::string dir = directory_of(host);
    std::string base = host.substr(host.find_last_of('/') == std::string::npos
                                       ? 0
                                       : host.find_last_of('/') + 1);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string temp = dir + "/." + base + "." + std::to_string(getpid()) + "." +
                           std::to_string(attempt) + ".tmp";
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            // Report the target's name: the temporary file is ours alone.
            set_path_error(errno, host);
            return false;
        }
        r->h = fd_above_std(fd);
        r->temp_path = temp;
        r->target_path = host;
        if (exists) {
            r->mode = uint32_t(st.st_mode & 07777);
            r->keep_mode = true;
        }
        return true;
    }
    set_last_error(Err_file_exists);
    return false;
}

bool file_replace_commit(file_replacement *r) {
    bool ok = true;
    uint32_t error = 0;
    if (r->h != invalid_handle) {
        if (!r->direct && r->keep_mode && fchmod(r->h, mode_t(r->mode)) != 0) {
            // A mode we may not set (another owner's file) is not worth losing the output.
        }
        if (close(r->h) != 0 && errno != EINTR) {
            ok = false;
            error = map_errno(errno);
        }
        r->h = invalid_handle;
    }
    if (r->direct) {
        if (!ok) set_last_error(error_code(error));
        return ok;
    }
    if (ok && rename(r->temp_path.c_str(), r->target_path.c_str()) != 0) {
        ok = false;
        error = map_errno(errno);
    }
    if (!ok) {
        unlink(r->temp_path.c_str());
        set_last_error(error_code(error));
    }
    r->temp_path.clear();
    return ok;
}

void file_replace_abandon(file_replacement *r) {
    if (r->h != invalid_handle) close(r->h);
    r->h = invalid_handle;
    if (!r->direct && !r->temp_path.empty()) unlink(r->temp_path.c_str());
    r->temp_path.clear();
}

} // namespace platform
