#include "tests/pty/pty_session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <vterm.h>
}

namespace {

// The emulator's answers (cursor position reports and the like) go back to the program.
void output_callback(const char *s, size_t len, void *user) {
    int fd = *static_cast<int *>(user);
    while (len > 0) {
        ssize_t n = write(fd, s, len);
        if (n <= 0)
            return;
        s += n;
        len -= static_cast<size_t>(n);
    }
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::string test_program(const char *name) {
    const char *dir = std::getenv("WEX_TEST_BIN");
    return std::string(dir ? dir : ".") + "/" + name;
}

namespace {

// /proc/PID/stat, or "" when the process is gone. Plain reads: a process that ends
// mid-read is an error to report as absence, never an exception.
std::string proc_stat(const std::string &pid) {
    std::string path = "/proc/" + pid + "/stat", text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

} // namespace

char process_state(int pid) {
    std::string stat = proc_stat(std::to_string(pid));
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

bool process_alive(int pid) {
    char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

std::vector<int> children_named(int parent, const std::string &name) {
    std::vector<int> found;
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    while (dirent *entry = readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = proc_stat(pid);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && stat.compare(open + 1, close - open - 1, name) == 0)
            found.push_back(std::stoi(pid));
    }
    closedir(proc);
    return found;
}

std::vector<int> wait_children_named(int parent, const std::string &name, size_t count,
                                     int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    std::vector<int> found = children_named(parent, name);
    while (found.size() < count && now_ms() < end) {
        usleep(10000);
        found = children_named(parent, name);
    }
    return found;
}

pty_session::pty_session(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, output_callback, &master_);
}

pty_session::~pty_session() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
    vterm_free(vt_);
}

bool pty_session::start(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env) {
    std::vector<std::string> env_text;
    for (auto &[k, v] : env)
        env_text.push_back(k + "=" + v);
    // The sanitizer settings of the run (make test-tsan's, say) reach the program too.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char *value = std::getenv(name);
        if (value && !env.count(name)) env_text.push_back(std::string(name) + "=" + value);
    }
    std::vector<char *> args, envp;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : env_text)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(columns_);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return true;
}

// The program's output is read while the keys go in, and the writes never block: a
// program that echoes a big paste would otherwise fill the terminal's output, stop
// reading, and leave both waiting.
void pty_session::send(const std::string &keys) {
    const char *s = keys.data();
    size_t len = keys.size();
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    while (len > 0) {
        pollfd p{master_, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        if (p.revents & POLLIN)
            pump(0);
        if (!(p.revents & POLLOUT)) {
            if (p.revents & (POLLERR | POLLHUP))
                break;
            continue;
        }
        ssize_t n = write(master_, s, std::min<size_t>(len, 4096));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        s += n;
        len -= static_cast<size_t>(n);
    }
    fcntl(master_, F_SETFL, flags);
}

bool pty_session::pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0)
        return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    raw_.append(buffer, static_cast<size_t>(n));
    vterm_input_write(vt_, buffer, static_cast<size_t>(n));
    return true;
}

bool pty_session::wait_for(const std::string &text, int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    while (screen().find(text) == std::string::npos) {
        long long left = end - now_ms();
        if (left <= 0 || !pump(static_cast<int>(left)))
            return screen().find(text) != std::string::npos;
    }
    return true;
}

int pty_session::wait_exit(int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            while (pump(0)) {
            }
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        long long left = end - now_ms();
        if (left <= 0)
            return -1;
        // Output wakes us; otherwise poll the child every few milliseconds.
        pump(static_cast<int>(left < 20 ? left : 20));
    }
}

std::string pty_session::row(int r) {
    std::string out;
    for (int c = 0; c < columns_; ++c) {
        VTermScreenCell cell;
        VTermPos pos{r, c};
        if (!vterm_screen_get_cell(screen_, pos, &cell))
            break;
        uint32_t ch = cell.chars[0];
        if (ch == 0)
            ch = ' ';
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else if (ch < 0x800) {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (ch >> 12));
            out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
        if (cell.width > 1)
            c += cell.width - 1;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string pty_session::screen() {
    std::string s;
    for (int r = 0; r < rows_; ++r)
        s += row(r) + "\n";
    return s;
}
