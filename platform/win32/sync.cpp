#include <vector>

#include "platform/win32/internal.h"

namespace platform {

object *object_new(object_kind kind, HANDLE h) {
    object *o = new object;
    o->kind = kind;
    o->h = h;
    return o;
}

object *event_create(bool manual_reset, bool initially_set) {
    HANDLE h = CreateEventA(nullptr, manual_reset, initially_set, nullptr);
    if (!h) {
        set_system_error();
        return nullptr;
    }
    return object_new(Kind_event, h);
}

object *flag_create(bool manual_reset, bool initially_set) {
    return event_create(manual_reset, initially_set);
}

void event_set(object *e) {
    if (e && e->kind == Kind_event) SetEvent(e->h);
}
void event_reset(object *e) {
    if (e && e->kind == Kind_event) ResetEvent(e->h);
}

namespace {
// The system waits for at most this many handles at once.
constexpr size_t wait_limit = MAXIMUM_WAIT_OBJECTS;

uint32_t wait_native(const HANDLE *handles, size_t count, DWORD timeout) {
    DWORD r = WaitForMultipleObjects(DWORD(count), handles, FALSE, timeout);
    if (r < WAIT_OBJECT_0 + count) return r - WAIT_OBJECT_0;
    // An abandoned mutex still counts as signalled; we own none, but stay exact.
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return r - WAIT_ABANDONED_0;
    if (r == WAIT_TIMEOUT) return wait_timeout;
    set_system_error();
    return wait_failed;
}
} // namespace

uint32_t wait_any(std::span<object *const> objects, uint32_t timeout_ms) {
    if (objects.empty()) {
        set_last_error(Err_invalid_parameter);
        return wait_failed;
    }
    HANDLE small[wait_limit];
    std::vector<HANDLE> large;
    HANDLE *handles = small;
    if (objects.size() > wait_limit) {
        large.resize(objects.size());
        handles = large.data();
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) {
            set_last_error(Err_invalid_handle);
            return wait_failed;
        }
        handles[i] = objects[i]->h;
    }
    if (objects.size() <= wait_limit) return wait_native(handles, objects.size(), timeout_ms);
    // More than the system takes: look at each group in turn, briefly, until the time is up.
    ULONGLONG deadline = timeout_ms == infinite ? 0 : GetTickCount64() + timeout_ms;
    for (;;) {
        for (size_t first = 0; first < objects.size(); first += wait_limit) {
            size_t n = objects.size() - first < wait_limit ? objects.size() - first : wait_limit;
            uint32_t r = wait_native(handles + first, n, 0);
            if (r == wait_failed) return r;
            if (r != wait_timeout) return uint32_t(first + r);
        }
        if (timeout_ms != infinite && GetTickCount64() >= deadline) return wait_timeout;
        Sleep(timeout_ms == 0 ? 0 : 1);
        if (timeout_ms == 0) return wait_timeout;
    }
}

uint32_t wait_one(object *o, uint32_t timeout_ms) {
    object *const one[] = {o};
    return wait_any(one, timeout_ms);
}

bool object_signalled(object *o) {
    return o && WaitForSingleObject(o->h, 0) == WAIT_OBJECT_0;
}

void object_close(object *o) {
    // The signal object belongs to the process: closing it leaves it in place.
    if (!o || o->kind == Kind_signals) return;
    CloseHandle(o->h);
    delete o;
}

} // namespace platform

// ---- Critical sections ---------------------------------------------------------
namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= critical_section::storage_size);
static_assert(alignof(CRITICAL_SECTION) <= alignof(void *));

void *critical_section::native() {
    if (state_.load(std::memory_order_acquire) != 2) {
        uint32_t expected = 0;
        if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(storage_));
            state_.store(2, std::memory_order_release);
        } else {
            while (state_.load(std::memory_order_acquire) != 2) SwitchToThread();
        }
    }
    return storage_;
}

critical_section::~critical_section() {
    if (state_.load(std::memory_order_acquire) == 2)
        DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(storage_));
}

void critical_section::enter() {
    EnterCriticalSection(static_cast<CRITICAL_SECTION *>(native()));
}

bool critical_section::try_enter() {
    return TryEnterCriticalSection(static_cast<CRITICAL_SECTION *>(native())) != 0;
}

void critical_section::leave() {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(storage_));
}

} // namespace platform

// ---- Slim locks ------------------------------------------------------------------
namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void *));

void slim_lock::enter() {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK *>(storage_));
}

bool slim_lock::try_enter() {
    return TryAcquireSRWLockExclusive(reinterpret_cast<SRWLOCK *>(storage_)) != 0;
}

void slim_lock::leave() {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK *>(storage_));
}

} // namespace platform
