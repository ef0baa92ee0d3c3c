#include <cerrno>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

std::mutex capture_lock;
object *captured = nullptr;

struct signal_event {
    int signal_number;
    ctrl_event event;
};
constexpr signal_event signal_events[] = {
    {SIGINT, Ctrl_c},     {SIGQUIT, Ctrl_break},        {SIGTERM, Ctrl_shutdown},
    {SIGHUP, Ctrl_close}, {SIGWINCH, Ctrl_window_size},
};

sigset_t captured_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const signal_event &s : signal_events)
        sigaddset(&set, s.signal_number);
    return set;
}

} // namespace

object *signals_capture() {
    std::lock_guard<std::mutex> guard(capture_lock);
    if (captured) {
        object_acquire(captured);
        return captured;
    }
    sigset_t set = captured_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    int fd = fd_above_std(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (fd < 0) {
        set_errno_error();
        return nullptr;
    }
    // The layer keeps one reference so the object outlives every caller's close.
    captured = object_new(Kind_signals, fd);
    object_acquire(captured);
    return captured;
}

ctrl_event signals_take() {
    object *o;
    {
        std::lock_guard<std::mutex> guard(capture_lock);
        o = captured;
    }
    if (!o) return Ctrl_none;
    for (;;) {
        signalfd_siginfo info;
        ssize_t n = read(o->fd, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != ssize_t(sizeof info)) return Ctrl_none;
        for (const signal_event &s : signal_events) {
            if (int(info.ssi_signo) != s.signal_number) continue;
            if (s.event == Ctrl_c || s.event == Ctrl_break) note_input_flushed();
            return s.event;
        }
    }
}

} // namespace platform
