#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

bool console_read_key_interruptible(handle h, key_decoder *d, key_record *out,
                                    object *interrupt) {
    if (!interrupt) return console_read_key(h, d, out);
    // The rest of an escape sequence may take this long before a lone Esc is the key.
    constexpr int escape_wait_ms = 50;
    for (const char c : screen_take_typed())
        key_decode_byte(d, uint8_t(c));
    int columns = 0, rows = 0;
    bool sized = console_window_size(h, &columns, &rows);
    for (;;) {
        if (key_decode_take(d, out)) return true;
        int wait = key_decode_pending(d) && !d->in_paste ? escape_wait_ms : 250;
        pollfd fds[2] = {{interrupt->fd, POLLIN, 0}, {h, POLLIN, 0}};
        int n = poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno_error();
            return false;
        }
        if (fds[0].revents & POLLIN) {
            set_last_error(Err_operation_aborted);
            return false;
        }
        if (n == 0) {
            if (key_decode_pending(d) && !d->in_paste) {
                key_decode_timeout(d);
                continue;
            }
            int c2, r2;
            if (sized && console_window_size(h, &c2, &r2) && (c2 != columns || r2 != rows)) {
                *out = key_record{Key_kind_resize, 0, 0, 0};
                return true;
            }
            continue;
        }
        if (fds[1].revents & (POLLHUP | POLLERR) && !(fds[1].revents & POLLIN)) {
            set_last_error(Err_handle_eof);
            return false;
        }
        uint8_t b;
        ssize_t got = read(h, &b, 1);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            set_errno_error();
            return false;
        }
        if (got == 0) {
            set_last_error(Err_handle_eof);
            return false;
        }
        key_decode_byte(d, b);
    }
}

} // namespace platform
