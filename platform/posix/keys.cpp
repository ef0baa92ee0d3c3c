#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {
// How long the rest of an escape sequence may take before a lone Esc is the Esc key.
constexpr int escape_wait_ms = 50;
} // namespace

namespace {
std::atomic<int> reports_fd{-1};

void write_text(int fd, const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    while (n) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

bool window_size(int fd, int *cols, int *rows) {
    winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
    *cols = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}
} // namespace

bool console_read_key(handle h, key_decoder *d, key_record *out, object *cancel) {
    int cols = 0, rows = 0;
    bool sized = window_size(h, &cols, &rows);
    for (;;) {
        if (key_decode_take(d, out)) return true;
        if (d->ahead_at < d->ahead.size()) {
            key_decode_byte(d, uint8_t(d->ahead[d->ahead_at++]));
            if (d->ahead_at == d->ahead.size()) d->ahead.clear(), d->ahead_at = 0;
            continue;
        }
        int wait = key_decode_pending(d) && !d->in_paste ? escape_wait_ms : 250;
        pollfd p[2] = {{h, POLLIN, 0}, {cancel ? cancel->fd : -1, POLLIN, 0}};
        int r = poll(p, cancel ? 2 : 1, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            set_errno_error();
            return false;
        }
        // Nobody waits for the key any more: stop reading, so the terminal is not read
        // by two at once (a cursor report asked meanwhile must reach its asker whole).
        // A key that came with it stays in the terminal for the next reader.
        if (cancel && (p[1].revents & POLLIN)) {
            set_last_error(Err_operation_aborted);
            return false;
        }
        if (r > 0 && !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (r == 0) {
            if (key_decode_pending(d) && !d->in_paste) {
                key_decode_timeout(d);
                continue;
            }
            // Nothing typed: a good moment to notice a new window size.
            int c2, r2;
            if (sized && window_size(h, &c2, &r2) && (c2 != cols || r2 != rows)) {
                *out = key_record{Key_kind_resize, 0, 0, 0};
                return true;
            }
            continue;
        }
        if (d->in_paste) {
            // Inside a paste everything up to its end is its text: read in blocks.
            char block[4096];
            ssize_t n = read(h, block, sizeof block);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                if (n < 0) set_errno_error();
                else set_last_error(Err_handle_eof);
                return false;
            }
            ssize_t i = 0;
            while (i < n && d->in_paste)
                key_decode_byte(d, uint8_t(block[i++]));
            if (i < n) d->ahead.append(block + i, size_t(n - i));
            continue;
        }
        uint8_t b;
        ssize_t n = read(h, &b, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            set_errno_error();
            return false;
        }
        if (n == 0) {
            set_last_error(Err_handle_eof);
            return false;
        }
        key_decode_byte(d, b);
    }
}

void console_key_reports(handle h, bool on) {
    if (!isatty(h)) return;
    pid_t group = tcgetpgrp(h);
    if (group < 0 || group != getpgrp()) return;
    if (on) {
        // Bracketed paste; modifyOtherKeys at level 1 keeps Ctrl-C a signal.
        write_text(h, "\033[?2004h\033[>4;1m");
        reports_fd.store(h);
    } else {
        write_text(h, "\033[?2004l\033[>4;0m");
        reports_fd.store(-1);
    }
}

namespace {
std::atomic<int> shape_fd{-1};
}

void console_cursor_shape(handle h, int percent) {
    if (!isatty(h)) return;
    pid_t group = tcgetpgrp(h);
    if (group < 0 || group != getpgrp()) return;
    write_text(h, percent <= 0 ? "\033[0 q" : percent < 50 ? "\033[4 q" : "\033[2 q");
    shape_fd.store(percent <= 0 ? -1 : h);
}

// For console_restore: plain reports back on the terminal, safe from a fault handler.
void key_reports_restore() {
    int fd = reports_fd.exchange(-1);
    if (fd >= 0) write_text(fd, "\033[?2004l\033[>4;0m");
    fd = shape_fd.exchange(-1);
    if (fd >= 0) write_text(fd, "\033[0 q");
}

} // namespace platform
