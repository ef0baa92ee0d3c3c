// The terminal's foreground process group, for the shell that waits for its children.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

int open_controlling_terminal() {
    int fd;
    do {
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? fd : fd_above_std(fd);
}

} // namespace

bool console_owns_foreground() {
    int fd = open_controlling_terminal();
    if (fd < 0) return false;
    pid_t group = tcgetpgrp(fd);
    close(fd);
    return group >= 0 && group == getpgrp();
}

bool console_take_foreground() {
    int fd = open_controlling_terminal();
    if (fd < 0) {
        set_errno_error();
        return false;
    }
    bool ok = true;
    if (tcgetpgrp(fd) != getpgrp()) {
        // From a background group the change would stop the shell with SIGTTOU unless
        // that signal is blocked in the calling thread.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        int r;
        do {
            r = tcsetpgrp(fd, getpgrp());
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            set_errno_error();
            ok = false;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    close(fd);
    return ok;
}

} // namespace platform
