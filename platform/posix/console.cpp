#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

struct console_state {
    std::mutex lock;
    std::string title;
    int title_fd = -1; // the terminal the title goes to, opened once
    bool title_fd_tried = false;
};

console_state &state() {
    static console_state *s = new console_state;
    return *s;
}

// The terminal's first mode, kept for console_restore, which may run from a fault
// handler: plain statics, no locks.
termios original_mode;
int original_fd = -1;
std::atomic<bool> mode_saved{false};
std::atomic<bool> mode_changed{false};
std::mutex save_lock;

bool in_foreground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group >= 0 && group == getpgrp();
}

int open_terminal() {
    int fd;
    do {
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd_above_std(fd);
}

void save_original(int fd) {
    std::lock_guard<std::mutex> guard(save_lock);
    if (mode_saved.load()) return;
    termios mode;
    if (tcgetattr(fd, &mode) != 0) return;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    original_mode = mode;
    original_fd = copy;
    mode_saved.store(true);
    std::atexit(console_restore);
}

} // namespace

bool is_console(handle h) {
    if (!isatty(h)) return false;
    pid_t session = tcgetsid(h);
    return session >= 0 && session == getsid(0);
}

handle console_open() {
    int fd = open_terminal();
    if (fd < 0) {
        int e = errno;
        set_last_error(e == ENXIO || e == ENODEV || e == ENOENT ? Err_file_not_found
                                                                : map_errno(e));
        return invalid_handle;
    }
    return fd;
}

bool console_window_size(handle h, int *columns, int *rows) {
    winsize ws;
    if (ioctl(h, TIOCGWINSZ, &ws) != 0) {
        set_errno_error();
        return false;
    }
    if (ws.ws_col == 0 || ws.ws_row == 0) {
        set_last_error(Err_not_supported);
        return false;
    }
    if (columns) *columns = ws.ws_col;
    if (rows) *rows = ws.ws_row;
    return true;
}

bool console_set_title(const char *title) {
    console_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.title = title ? title : "";
    if (!s.title_fd_tried) {
        s.title_fd_tried = true;
        s.title_fd = open_terminal();
    }
    if (s.title_fd < 0) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    if (!isatty(STDOUT_FILENO) || !in_foreground(s.title_fd)) return true;
    // Control characters would end the sequence early and be taken as commands.
    std::string sequence = "\033]0;";
    for (char c : s.title)
        if (uint8_t(c) >= 0x20 && c != 0x7F) sequence += c;
    sequence += '\a';
    return handle_write_all(s.title_fd, sequence.data(), sequence.size());
}

std::string console_title() {
    console_state &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.title;
}

bool console_echoes_controls(handle h) {
    termios t;
    if (!isatty(h) || tcgetattr(h, &t) != 0) return false;
    return (t.c_lflag & ECHO) && (t.c_lflag & ECHOCTL);
}

bool console_set_mode(handle h, console_mode mode) {
    if (!isatty(h)) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    // A shell in the background must not touch the terminal (it would be stopped).
    if (!in_foreground(h)) return true;
    save_original(h);
    termios t;
    if (tcgetattr(h, &t) != 0) {
        set_errno_error();
        return false;
    }
    bool was_cooked = (t.c_lflag & ICANON) != 0;
    if (mode == Console_raw) {
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
        t.c_lflag |= ISIG;
        // Enter arrives as CR, told apart from Ctrl-J; Ctrl-S and Ctrl-Q reach the reader.
        t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // Ctrl-Z is a key of the line editor (end of input), not a stop signal.
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
    } else {
        if (mode_saved.load()) {
            t.c_iflag = original_mode.c_iflag;
            t.c_lflag = original_mode.c_lflag;
            for (int i = 0; i < NCCS; ++i)
                t.c_cc[i] = original_mode.c_cc[i];
        }
        t.c_lflag |= ICANON | ECHO | ISIG;
        // The Ctrl handler writes "^C" itself, as the console does; the terminal's own
        // echo of it would show it twice.
        t.c_lflag &= ~tcflag_t(ECHOCTL);
    }
    int r;
    do {
        r = tcsetattr(h, TCSADRAIN, &t);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        set_errno_error();
        return false;
    }
    mode_changed.store(true);
    // Lines typed ahead while a child had the terminal ended with an Enter that the
    // cooked mode made a line feed; read as keys, they would insert newlines instead.
    if (mode == Console_raw && was_cooked) screen_note_cooked_typed(h);
    return true;
}

void console_restore() {
    key_reports_restore();
    if (!mode_saved.load() || !mode_changed.load()) return;
    // Blocking SIGTTOU lets a shell that was put in the background still restore.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    while (tcsetattr(original_fd, TCSADRAIN, &original_mode) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    mode_changed.store(false);
}

void console_flush_input(handle h) {
    screen_flush_input(h);
}

} // namespace platform
