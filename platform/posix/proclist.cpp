// Processes of the whole system: the /proc listing behind ps -s, and opening or
// signalling a process that is not a child.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

bool read_small_file(const std::string &path, std::string *text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text->append(buffer, size_t(n));
        if (text->size() > (1u << 20)) break;
    }
    close(fd);
    return !text->empty();
}

// Seconds since boot, in milliseconds.
bool uptime_ms(uint64_t *ms) {
    std::string text;
    if (!read_small_file("/proc/uptime", &text)) return false;
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%lf", &seconds) != 1 || seconds < 0) return false;
    *ms = uint64_t(seconds * 1000.0);
    return true;
}

int open_pidfd(uint32_t pid) {
    return int(syscall(SYS_pidfd_open, pid_t(pid), 0));
}

// No such process: what the system reports for an id it does not know.
void set_process_error(int e) {
    if (e == ESRCH)
        set_last_error(Err_invalid_parameter);
    else
        set_errno_error(e);
}

} // namespace

// The name may itself hold parentheses and blanks, so the fields start after the
// last ')'.
bool parse_process_status(const std::string &stat, uint64_t ticks_per_second, uint64_t now_ms,
                          uint64_t page_size, system_process *p) {
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    p->name = stat.substr(open + 1, close - open - 1);
    // Fields from the state (field 3) on, numbered as proc(5) does.
    const char *s = stat.c_str() + close + 1;
    uint64_t field[53] = {};
    int n = 3;
    while (*s && n < 53) {
        while (*s == ' ')
            ++s;
        if (!*s) break;
        char *end = nullptr;
        if (n == 3) {
            end = const_cast<char *>(s + 1); // the state letter
        } else {
            // Negative values (priorities of real-time processes) keep their bits.
            field[n] = static_cast<uint64_t>(std::strtoll(s, &end, 10));
            if (end == s) return false;
        }
        s = end;
        ++n;
    }
    if (n <= 24) return false;
    if (ticks_per_second == 0) ticks_per_second = 100;
    auto to_ms = [&](uint64_t ticks) {
        return ticks / ticks_per_second * 1000 + ticks % ticks_per_second * 1000 / ticks_per_second;
    };
    p->user_ms = to_ms(field[14]);
    p->processor_ms = to_ms(field[14] + field[15]);
    uint64_t start_ms = to_ms(field[22]);
    p->elapsed_ms = now_ms > start_ms ? now_ms - start_ms : 0;
    p->priority = int32_t(int64_t(field[18]));
    p->virtual_bytes = field[23];
    p->working_set = field[24] * page_size;
    return true;
}

bool system_processes(std::vector<system_process> *out) {
    out->clear();
    DIR *d = opendir("/proc");
    if (!d) {
        set_errno_error();
        return false;
    }
    uint64_t now_ms = 0;
    uptime_ms(&now_ms);
    long hz = sysconf(_SC_CLK_TCK);
    long page = sysconf(_SC_PAGESIZE);
    uint64_t ticks = hz > 0 ? uint64_t(hz) : 100;
    uint64_t page_size = page > 0 ? uint64_t(page) : 4096;
    std::string stat;
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name)) continue;
        unsigned long id = std::strtoul(name, nullptr, 10);
        if (id == 0 || id > 0xFFFFFFFFul) continue;
        if (!read_small_file(std::string("/proc/") + name + "/stat", &stat)) continue;
        system_process p{};
        p.process_id = uint32_t(id);
        if (parse_process_status(stat, ticks, now_ms, page_size, &p)) out->push_back(std::move(p));
    }
    closedir(d);
    std::sort(out->begin(), out->end(), [](const system_process &a, const system_process &b) {
        return a.process_id < b.process_id;
    });
    return true;
}

object *process_open(uint32_t process_id) {
    if (process_id == 0 || process_id > 0x7FFFFFFFu) {
        set_last_error(Err_invalid_parameter);
        return nullptr;
    }
    int fd = open_pidfd(process_id);
    if (fd < 0) {
        set_process_error(errno);
        return nullptr;
    }
    fd = fd_above_std(fd);
    if (fd < 0) {
        set_errno_error();
        return nullptr;
    }
    object *p = object_new(Kind_process, fd);
    p->pid = int(process_id);
    return p;
}

bool process_break_id(uint32_t process_id) {
    if (process_id == 0 || process_id > 0x7FFFFFFFu) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    pid_t pid = pid_t(process_id);
    pid_t group = getpgid(pid);
    if (group < 0) {
        set_process_error(errno);
        return false;
    }
    // Never the caller's own group: that would end the shell along with it.
    int r = group == pid && group != getpgrp() ? kill(-group, SIGTERM) : kill(pid, SIGTERM);
    if (r != 0) {
        set_process_error(errno);
        return false;
    }
    return true;
}

} // namespace platform
