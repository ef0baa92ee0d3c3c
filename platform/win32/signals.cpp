#include <deque>
#include <mutex>

#include "platform/win32/internal.h"

namespace platform {

namespace {

std::mutex queue_lock;
std::deque<ctrl_event> queue;
object *ready = nullptr; // set while events wait in the queue

// The system runs this on a thread of its own, so ordinary locks are safe here.
BOOL WINAPI ctrl_handler(DWORD type) {
    ctrl_event e;
    switch (type) {
    case CTRL_C_EVENT: e = Ctrl_c; break;
    case CTRL_BREAK_EVENT: e = Ctrl_break; break;
    case CTRL_CLOSE_EVENT: e = Ctrl_close; break;
    case CTRL_LOGOFF_EVENT: e = Ctrl_logoff; break;
    case CTRL_SHUTDOWN_EVENT: e = Ctrl_shutdown; break;
    default: return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(queue_lock);
        queue.push_back(e);
        event_set(ready);
    }
    // The process ends as soon as a close handler returns: give the shell time to finish.
    if (e == Ctrl_close || e == Ctrl_logoff || e == Ctrl_shutdown) Sleep(2000);
    return TRUE;
}

} // namespace

object *signals_capture() {
    std::lock_guard<std::mutex> g(queue_lock);
    if (ready) return ready;
    ready = event_create(true, false);
    if (!ready) return nullptr;
    ready->kind = Kind_signals;
    if (!SetConsoleCtrlHandler(ctrl_handler, TRUE)) {
        set_system_error();
        object_close(ready);
        ready = nullptr;
        return nullptr;
    }
    return ready;
}

ctrl_event signals_take() {
    std::lock_guard<std::mutex> g(queue_lock);
    if (queue.empty()) return Ctrl_none;
    ctrl_event e = queue.front();
    queue.pop_front();
    if (queue.empty() && ready) event_reset(ready);
    return e;
}

} // namespace platform
