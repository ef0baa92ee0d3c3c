#include <algorithm>

#include "platform/win32/internal.h"

namespace platform {

namespace {

// Shell threads run deep recursions (parser, evaluator); never give them less.
constexpr size_t minimum_stack = size_t(8) << 20;

struct thread_start_record {
    thread_function fn;
    void *argument;
};

DWORD WINAPI thread_main(void *raw) {
    thread_start_record start = *static_cast<thread_start_record *>(raw);
    delete static_cast<thread_start_record *>(raw);
    faults_thread_init();
    start.fn(start.argument);
    return 0;
}

} // namespace

// The thread's own handle is the object: the system signals it when the thread ends.
object *thread_start(thread_function fn, void *argument, size_t stack_size, uint32_t *thread_id) {
    auto *start = new thread_start_record{fn, argument};
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, std::max(stack_size, minimum_stack), thread_main, start,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (!h) {
        set_system_error();
        delete start;
        return nullptr;
    }
    if (thread_id) *thread_id = id;
    return object_new(Kind_thread, h);
}

// The first thread's stack is fixed when the program is linked, far smaller than a
// started thread's.
bool initial_stack_suffices() {
    return false;
}

uint32_t current_thread_id() {
    return GetCurrentThreadId();
}
uint32_t current_process_id() {
    return GetCurrentProcessId();
}

void sleep_ms(uint32_t ms) {
    Sleep(ms);
}

uint64_t tick_ms() {
    return GetTickCount64();
}

namespace {
system_time from_native(const SYSTEMTIME &st) {
    return system_time{st.wYear, st.wMonth, st.wDayOfWeek, st.wDay,
                       st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}
} // namespace

system_time utc_time_now() {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return from_native(st);
}
system_time local_time_now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return from_native(st);
}

} // namespace platform
