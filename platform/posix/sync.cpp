#include <cerrno>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <atomic>
#include <iterator>
#include <new>
#include <vector>

#include "platform/posix/internal.h"

namespace platform {

namespace {

// Every object is one of these. A manual-reset event keeps its state beside the
// descriptor, so testing it costs no system call; set and reset change both
// under a lock, the state first, so a waiter polling the descriptor and a reader
// of the state never disagree for longer than a set or reset takes; a wait
// takes an event whose state is set as signalled.
struct object_record : object {
    std::atomic<bool> signalled{false};
    // Bumped (release) before every signal and read (acquire) by the wait that takes it:
    // the ordering a wake-up through the descriptor gives, made visible to race checkers.
    std::atomic<uint32_t> published{0};
};

object_record *record_of(object *o) {
    return static_cast<object_record *>(o);
}

// The locks live outside the objects: a waiter woken by a set may close the
// object at once, and closing takes the same lock, so it waits until the
// setter is done with the object.
std::mutex state_locks[64];

std::mutex &state_lock(const object *o) {
    return state_locks[(reinterpret_cast<uintptr_t>(o) >> 6) % std::size(state_locks)];
}

bool tracks_state(const object *o) {
    return o->kind == Kind_event && o->manual_reset;
}

// A flag is an event without a descriptor: its state is all there is.
bool is_flag(const object *o) {
    return o->kind == Kind_event && o->fd < 0;
}

} // namespace

object *object_new(object_kind kind, int fd) {
    object *o = new object_record;
    o->kind = kind;
    o->manual_reset = true;
    o->fd = fd;
    return o;
}

void object_acquire(object *o) {
    o->references.fetch_add(1, std::memory_order_relaxed);
}

void object_release(object *o) {
    if (o->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard<std::mutex> g(state_lock(o));
        if (o->fd >= 0) close(o->fd);
    }
    delete record_of(o);
}

object *event_create(bool manual_reset, bool initially_set) {
    int fd = fd_above_std(eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (fd < 0) {
        set_errno_error();
        return nullptr;
    }
    object *o = object_new(Kind_event, fd);
    o->manual_reset = manual_reset;
    record_of(o)->signalled.store(initially_set, std::memory_order_relaxed);
    return o;
}

object *flag_create(bool manual_reset, bool initially_set) {
    object *o = object_new(Kind_event, -1);
    o->manual_reset = manual_reset;
    record_of(o)->signalled.store(initially_set, std::memory_order_relaxed);
    return o;
}

void object_publish(object *o) {
    record_of(o)->published.fetch_add(1, std::memory_order_release);
}

namespace {
void observe(object *o) {
    (void)record_of(o)->published.load(std::memory_order_acquire);
}

void give_signal(object *e) {
    object_publish(e);
    uint64_t one = 1;
    while (write(e->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
} // namespace

// The counter only ever matters as zero or not: setting a set event leaves it set,
// and one read empties it however often it was set.
void event_set(object *e) {
    if (!e || e->kind != Kind_event) return;
    if (is_flag(e)) {
        object_publish(e);
        record_of(e)->signalled.store(true, std::memory_order_release);
        return;
    }
    if (!tracks_state(e)) {
        give_signal(e);
        return;
    }
    object_record *r = record_of(e);
    std::lock_guard<std::mutex> g(state_lock(e));
    if (r->signalled.load(std::memory_order_relaxed)) return;
    // The state first: whoever the descriptor wakes finds the event set.
    r->signalled.store(true, std::memory_order_release);
    give_signal(e);
}

static bool take_signal(object *e) {
    uint64_t count;
    for (;;) {
        if (read(e->fd, &count, sizeof count) == sizeof count) return true;
        if (errno != EINTR) return false;
    }
}

void event_reset(object *e) {
    if (!e || e->kind != Kind_event) return;
    if (is_flag(e)) {
        record_of(e)->signalled.store(false, std::memory_order_release);
        return;
    }
    if (!tracks_state(e)) {
        take_signal(e);
        return;
    }
    object_record *r = record_of(e);
    std::lock_guard<std::mutex> g(state_lock(e));
    if (!r->signalled.load(std::memory_order_relaxed)) return;
    r->signalled.store(false, std::memory_order_release);
    take_signal(e);
}

static int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t wait_any(std::span<object *const> objects, uint32_t timeout_ms) {
    if (objects.empty()) {
        set_last_error(Err_invalid_parameter);
        return wait_failed;
    }
    // Most waits are for a handful of objects: no allocation for those.
    pollfd small[16];
    std::vector<pollfd> large;
    pollfd *fds = small;
    if (objects.size() > std::size(small)) {
        large.resize(objects.size());
        fds = large.data();
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        // Nothing would wake a wait on a flag.
        if (!objects[i] || is_flag(objects[i])) {
            set_last_error(Err_invalid_handle);
            return wait_failed;
        }
        fds[i] = {objects[i]->fd, POLLIN, 0};
    }
    int64_t deadline = timeout_ms == infinite || timeout_ms == 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        bool state_set = false;
        for (object *o : objects)
            if (tracks_state(o) && record_of(o)->signalled.load(std::memory_order_acquire))
                state_set = true;
        int wait = -1;
        if (state_set || timeout_ms == 0) {
            wait = 0;
        } else if (timeout_ms != infinite) {
            int64_t left = deadline - now_ms();
            wait = left < 0 ? 0 : int(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
        }
        int n = poll(fds, nfds_t(objects.size()), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno_error();
            return wait_failed;
        }
        for (size_t i = 0; (n > 0 || state_set) && i < objects.size(); ++i) {
            if (fds[i].revents & POLLNVAL) {
                set_last_error(Err_invalid_handle);
                return wait_failed;
            }
            object *o = objects[i];
            bool ready = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            if (!ready && tracks_state(o))
                ready = record_of(o)->signalled.load(std::memory_order_acquire);
            if (!ready) continue;
            // Another waiter may have taken an auto-reset signal since the poll.
            if (o->kind == Kind_event && !o->manual_reset && !take_signal(o)) continue;
            observe(o);
            return uint32_t(i);
        }
        if (timeout_ms == 0 || (timeout_ms != infinite && now_ms() >= deadline))
            return wait_timeout;
    }
}

uint32_t wait_one(object *o, uint32_t timeout_ms) {
    object *const one[] = {o};
    return wait_any(one, timeout_ms);
}

bool object_signalled(object *o) {
    if (o && is_flag(o)) {
        bool set = o->manual_reset
                       ? record_of(o)->signalled.load(std::memory_order_acquire)
                       : record_of(o)->signalled.exchange(false, std::memory_order_acq_rel);
        if (set) observe(o);
        return set;
    }
    if (o && tracks_state(o)) return record_of(o)->signalled.load(std::memory_order_acquire);
    // An auto-reset event's signal is taken by the one read that finds it.
    if (o && o->kind == Kind_event) {
        if (!take_signal(o)) return false;
        observe(o);
        return true;
    }
    return wait_one(o, 0) == 0;
}

void object_close(object *o) {
    if (!o) return;
    if (o->kind == Kind_process)
        process_object_close(o);
    else
        object_release(o);
}

} // namespace platform

// ---- Critical sections ---------------------------------------------------------
namespace platform {

static_assert(sizeof(pthread_mutex_t) <= critical_section::storage_size);
static_assert(alignof(pthread_mutex_t) <= alignof(void *));

void *critical_section::native() {
    if (state_.load(std::memory_order_acquire) != 2) {
        uint32_t expected = 0;
        if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            pthread_mutexattr_t attributes;
            pthread_mutexattr_init(&attributes);
            pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
            pthread_mutex_init(reinterpret_cast<pthread_mutex_t *>(storage_), &attributes);
            pthread_mutexattr_destroy(&attributes);
            state_.store(2, std::memory_order_release);
        } else {
            while (state_.load(std::memory_order_acquire) != 2) sched_yield();
        }
    }
    return storage_;
}

critical_section::~critical_section() {
    if (state_.load(std::memory_order_acquire) == 2)
        pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t *>(storage_));
}

void critical_section::enter() {
    pthread_mutex_lock(static_cast<pthread_mutex_t *>(native()));
}

bool critical_section::try_enter() {
    return pthread_mutex_trylock(static_cast<pthread_mutex_t *>(native())) == 0;
}

void critical_section::leave() {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(storage_));
}

} // namespace platform

// ---- Slim locks ------------------------------------------------------------------
// A futex word: 0 free, 1 held, 2 held with waiters. The first access is a write,
// so a lock in an untouched page costs one page fault, not two.
namespace platform {

namespace {
uint32_t *slim_address(unsigned char *storage) {
    return std::launder(reinterpret_cast<uint32_t *>(storage));
}
std::atomic_ref<uint32_t> slim_word(unsigned char *storage) {
    return std::atomic_ref<uint32_t>(*slim_address(storage));
}
} // namespace

void slim_lock::enter() {
    auto word = slim_word(storage_);
    uint32_t expected = 0;
    if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    while (word.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, slim_address(storage_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

bool slim_lock::try_enter() {
    uint32_t expected = 0;
    return slim_word(storage_).compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void slim_lock::leave() {
    if (slim_word(storage_).exchange(0, std::memory_order_release) == 2)
        syscall(SYS_futex, slim_address(storage_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace platform
