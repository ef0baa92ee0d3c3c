#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

uint32_t leading_number(const char *&p) {
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9')
        n = n * 10 + uint32_t(*p++ - '0');
    return n;
}

std::string read_whole(const char *name) {
    std::string text;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return text;
}

} // namespace

// The kernel release "major.minor.patch[-rest]": the build is the number that
// begins the rest when there is one (a distribution's revision, "6.1.0-18" gives
// 18), else the patch level ("6.18.44-custom" gives 44).
os_identity operating_system() {
    os_identity id{"Linux", 0, 0, 0};
    utsname u;
    if (uname(&u) != 0) return id;
    id.platform_name = u.sysname;
    const char *p = u.release;
    id.major = leading_number(p);
    if (*p == '.') id.minor = leading_number(++p);
    if (*p == '.') id.build = leading_number(++p);
    if (*p == '-' && p[1] >= '0' && p[1] <= '9') id.build = leading_number(++p);
    return id;
}

std::string own_path() {
    std::string path(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            set_errno_error();
            return {};
        }
        if (size_t(n) < path.size()) {
            path.resize(size_t(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> own_argv() {
    std::vector<std::string> argv;
    std::string text = read_whole("/proc/self/cmdline");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        argv.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

std::string home_directory() {
    std::string home;
    if (env_get("HOME", &home) && !home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry, *found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    // An account unknown to the database (a container's arbitrary uid) lives at the root.
    return "/";
}

} // namespace platform
