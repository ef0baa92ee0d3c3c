#include <csignal>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

void process_exit_interrupted() {
    console_restore();
    signal(SIGINT, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
    _exit(128 + SIGINT);
}

} // namespace platform
