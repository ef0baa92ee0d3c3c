#include <algorithm>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

// Shell threads run deep recursions (parser, evaluator); never give them less.
constexpr size_t minimum_stack = size_t(8) << 20;

struct thread_start_record {
    thread_function fn;
    void *argument;
    object *done;
    std::atomic<uint32_t> id{0};
    bool owned_by_thread; // nobody waits for the id: the thread frees the record
};

// Signals the thread's object when the thread's function returns. Threads end only
// by returning: the programs carry their own unwinder, which a forced unwind of the
// system's thread library could not use.
struct thread_end {
    object *done;
    ~thread_end() {
        faults_thread_teardown();
        object_publish(done);
        uint64_t one = 1;
        while (write(done->fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        object_release(done);
    }
};

void *thread_main(void *raw) {
    auto *start = static_cast<thread_start_record *>(raw);
    thread_function fn = start->fn;
    void *argument = start->argument;
    thread_end end{start->done};
    if (faults_installed()) faults_thread_setup();
    if (start->owned_by_thread) {
        delete start;
    } else {
        start->id.store(current_thread_id());
        start->id.notify_one();
        // `start` belongs to the creator from here on.
    }
    fn(argument);
    return nullptr;
}

} // namespace

object *thread_start(thread_function fn, void *argument, size_t stack_size, uint32_t *thread_id) {
    object *done = event_create(true, false);
    if (!done) return nullptr;
    done->kind = Kind_thread;
    object_acquire(done); // the thread's own reference

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max(stack_size, minimum_stack));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Without a thread_id wanted, the creator goes on at once (no wait for the new thread).
    auto *start = new thread_start_record{fn, argument, done, {0}, thread_id == nullptr};
    pthread_t thread;
    int e = pthread_create(&thread, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        set_last_error(e == EAGAIN ? Err_not_enough_memory : map_errno(e));
        delete start;
        object_release(done);
        object_release(done);
        return nullptr;
    }
    if (thread_id) {
        start->id.wait(0);
        *thread_id = start->id.load();
        delete start;
    }
    return done;
}

bool initial_stack_suffices() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= minimum_stack;
}

uint32_t current_thread_id() {
    return uint32_t(syscall(SYS_gettid));
}
uint32_t current_process_id() {
    return uint32_t(getpid());
}

void sleep_ms(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t tick_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

} // namespace platform
