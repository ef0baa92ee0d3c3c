// Interrupts (the Ctrl handler, relaying to the shell threads, irqmask) and the keyboard
// reader that hands key events to the threads.
#include "shell/threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/startup.h"
#include "shell/threads_state.h"

namespace threads_detail {
platform::critical_section interrupt_lock;
platform::object *keyboard_request = nullptr;
platform::object *keyboard_result = nullptr;
platform::object *keyboard_ack = nullptr;
platform::object *never_set = nullptr;
} // namespace threads_detail

using namespace threads_detail;

platform::object *keyboard_key_ready() {
    return keyboard_result;
}

namespace {

// ---- Keyboard ----------------------------------------------------------------------
platform::critical_section keyboard_mutex;
// Set once the reader and its events exist; nothing waits on them before.
std::atomic<bool> keyboard_started{false};
key_event keyboard_key{};

void take_key(key_event *key) {
    *key = keyboard_key;
    platform::event_reset(keyboard_request);
    platform::event_set(keyboard_ack);
}


// Inside the interrupt lock.
void deliver_locked(shell_thread *t) {
    if (t->irqmask == 0)
        platform::event_set(t->interrupt);
    else if (t->irqmask == 1)
        t->interrupt_pending = 1;
}

} // namespace

// ---- Interrupts ----------------------------------------------------------------------

namespace {
// The shell ends on a hang-up or termination signal: as when a console closes, every
// child gets it too, so none is left running behind the shell.
// Every shell thread stops before the children go, so none runs another statement. The
// wait is bounded: the shell ends even if the lock stays held.
void stop_shell_threads() {
    for (int i = 0; i < 100; ++i) {
        if (thread_list_lock.try_enter()) {
            for (shell_thread *r = &root_thread; r; r = r->next) {
                if (r->kill) platform::event_set(r->kill);
                if (r->interrupt) platform::event_set(r->interrupt);
            }
            thread_list_lock.leave();
            return;
        }
        platform::sleep_ms(10);
    }
}

[[noreturn]] void end_on_signal(platform::ctrl_event e) {
    // The child module stops the threads while it holds its lists, then signals every child.
    if (end_children_hook end = get_end_children_hook())
        end(stop_shell_threads);
    else
        stop_shell_threads();
    // The status a POSIX parent expects of a shell ended by the signal.
    platform::process_exit(e == platform::Ctrl_shutdown ? 128 + 15 : 128 + 1);
}
} // namespace

void ctrl_handler(platform::ctrl_event e) {
    switch (e) {
    case platform::Ctrl_close:
    case platform::Ctrl_logoff:
    case platform::Ctrl_shutdown:
        end_on_signal(e);
    case platform::Ctrl_c:
    case platform::Ctrl_break: {
        // A foreground child gets the interrupt itself.
        if (platform::object_signalled(foreground_child)) return;
        platform::handle h = startup.std_err != platform::invalid_handle
                                 ? startup.std_err
                                 : platform::std_handle(platform::Std_error);
        // A terminal left in its own mode has already echoed the key.
        write_line(h, platform::console_echoes_controls(h) ? "" : "^C");
        platform::event_set(keyboard_flush);
        platform::event_set(interrupt_event);
        return;
    }
    default:
        return;
    }
}

void take_ctrl_events() {
    for (;;) {
        platform::ctrl_event e;
        {
            platform::lock_guard g(foreground_lock);
            e = platform::signals_take();
            if (e == platform::Ctrl_none) return;
            bool ends = e == platform::Ctrl_close || e == platform::Ctrl_logoff ||
                        e == platform::Ctrl_shutdown;
            if (!ends) {
                ctrl_handler(e);
                continue;
            }
        }
        // Outside the foreground lock: a child start takes that lock after the start lock.
        ctrl_handler(e);
    }
}

void relay_interrupt() {
    {
        platform::lock_guard g(thread_list_lock);
        for (shell_thread *r = &root_thread; r; r = r->next) {
            if (r->no_interrupts || r->ended || !r->interrupt) continue;
            platform::lock_guard i(interrupt_lock);
            if (r->interrupt_skip && platform::object_signalled(r->interrupt_skip)) continue;
            deliver_locked(r);
        }
    }
    // Only now is a key request woken: a reader that gives up finds its thread's
    // interrupt already set, so the statement that read is interrupted too.
    platform::event_set(keyboard_interrupted);
    if (!keyboard_mutex.try_enter()) return;
    if (!keyboard_started.load(std::memory_order_acquire)) {
        // No reader: nothing was requested, and nothing but the console holds typed keys.
        if (platform::object_signalled(keyboard_flush) &&
            startup.keyboard != platform::invalid_handle)
            platform::console_flush_input(startup.keyboard);
        keyboard_mutex.leave();
        return;
    }
    if (platform::object_signalled(keyboard_flush)) {
        if (platform::object_signalled(keyboard_result)) {
            platform::event_reset(keyboard_request);
            platform::event_set(keyboard_ack);
        }
        if (platform::object_signalled(keyboard_request))
            platform::event_set(keyboard_request); // still pending: put it back
        else if (startup.keyboard != platform::invalid_handle)
            platform::console_flush_input(startup.keyboard);
    }
    keyboard_mutex.leave();
}

void set_irqmask(shell_thread *t, int value) {
    uint8_t v = value > 2 ? 2 : value < 1 ? 0 : static_cast<uint8_t>(value);
    platform::lock_guard i(interrupt_lock);
    if (t->irqmask == 0 && v > 0 && interrupted(t)) {
        platform::event_reset(t->interrupt);
        if (v == 1) t->interrupt_pending = 1;
    } else if (v == 0 && t->interrupt_pending) {
        t->interrupt_pending = 0;
        platform::event_set(t->interrupt);
    }
    t->irqmask = v;
}

// A killer sets the kill event before the interrupt: a thread woken by the first must
// not run on in between.
bool interrupted(shell_thread *t) {
    return (t->interrupt && platform::object_signalled(t->interrupt)) ||
           (t->kill && platform::object_signalled(t->kill));
}

void deliver_interrupt(shell_thread *t) {
    platform::lock_guard i(interrupt_lock);
    deliver_locked(t);
}

// ---- Keyboard reader -------------------------------------------------------------------

namespace {
platform::critical_section keyboard_start_lock;

// Made once, inside the start lock; kept when the thread cannot start, for the next try.
bool make_keyboard_events() {
    if (!keyboard_request) keyboard_request = platform::event_create(false, false);
    if (!keyboard_result) keyboard_result = platform::event_create(false, false);
    if (!keyboard_ack) keyboard_ack = platform::event_create(false, false);
    if (!never_set) never_set = platform::event_create(true, false);
    return keyboard_request && keyboard_result && keyboard_ack && never_set;
}
} // namespace

uint32_t keyboard_reader(void *, shell_thread *) {
    {
        // A reader started on its own still needs the events.
        platform::lock_guard g(keyboard_start_lock);
        if (!make_keyboard_events()) return 1;
    }
    for (;;) {
        platform::wait_one(keyboard_request, platform::infinite);
        // The crash notice reads the keyboard itself; two readers would split the keys.
        while (crash_underway())
            platform::sleep_ms(1000);
        if (platform::object_signalled(keyboard_flush) &&
            startup.keyboard != platform::invalid_handle)
            platform::console_flush_input(startup.keyboard);
        key_event key{};
        key_source_hook source = get_key_source_hook();
        if (!(source ? source : console_key_source)(&key))
            continue; // nothing to deliver; the requester still watches its interrupts
        keyboard_key = key;
        platform::event_set(keyboard_result);
        platform::wait_one(keyboard_ack, platform::infinite);
    }
}

bool start_keyboard_reader() {
    if (keyboard_started.load(std::memory_order_acquire)) return true;
    platform::lock_guard g(keyboard_start_lock);
    if (keyboard_started.load(std::memory_order_relaxed)) return true;
    if (!make_keyboard_events()) return false;
    shell_thread *kt = copy_thread_record(&root_thread);
    kt->detached = kt->background = kt->no_interrupts = 1;
    // The keyboard reader writes nothing and needs no standard handles.
    kt->std_in = kt->std_out = kt->std_err = platform::invalid_handle;
    if (!start_thread(keyboard_reader, "keyboard_reader", nullptr, kt, &root_thread, 2048)) {
        release_thread_record(kt);
        return false;
    }
    keyboard_started.store(true, std::memory_order_release);
    return true;
}

bool request_key_event(shell_thread *t, key_event *key) {
    *key = key_event{};
    if (!start_keyboard_reader()) return false;
    platform::lock_guard g(keyboard_mutex);
    if (platform::object_signalled(keyboard_result)) {
        take_key(key);
        return true;
    }
    platform::object *waits[] = {keyboard_result, keyboard_interrupted, t->interrupt};
    size_t count = t->interrupt ? 3 : 2;
    for (;;) {
        // The reset would take back the crash notice's stop to the keyboard reader.
        if (crash_underway()) return false;
        platform::event_reset(keyboard_interrupted);
        platform::event_set(keyboard_request);
        uint32_t r = platform::wait_any(std::span(waits, count), platform::infinite);
        if (r == 0) {
            take_key(key);
            return true;
        }
        if (r == 1) {
            uint8_t mask;
            bool stale;
            {
                platform::lock_guard i(interrupt_lock);
                mask = t->irqmask;
                // The relay wakes key requests after it delivered: a thread it delivers
                // to and that is not interrupted has taken that Ctrl-C already.
                bool delivered = t->interrupt && !t->no_interrupts &&
                                 !(t->interrupt_skip &&
                                   platform::object_signalled(t->interrupt_skip));
                stale = delivered && !interrupted(t);
            }
            if (mask != 0 || stale) continue;
        }
        return false;
    }
}

namespace {

// The keyboard's bytes through the platform's decoder; a paste's text waits for the
// line editor to take it.
struct key_reader_state {
    platform::key_decoder decoder;
    std::mutex paste_lock;
    std::string paste;
    std::string backlog; // typed while a cursor report was awaited, or typed ahead
    size_t backlog_at = 0;
    uint32_t flushes_seen = 0;
};
key_reader_state &reader() {
    static key_reader_state *r = [] {
        auto *state = new key_reader_state;
        state->decoder.utf8 = platform::console_code_page() == 65001;
        return state;
    }();
    return *r;
}

} // namespace

bool console_key_source(key_event *key) {
    platform::handle h = startup.keyboard;
    if (h == platform::invalid_handle) {
        // No console: there will never be a key.
        platform::wait_one(never_set, platform::infinite);
        return false;
    }
    key_reader_state &r = reader();
    platform::console_set_mode(h, platform::Console_raw);
    // Keys held from before a flush were flushed with it.
    uint32_t flushes = platform::console_input_flushes();
    if (flushes != r.flushes_seen) {
        r.flushes_seen = flushes;
        r.backlog.clear();
        r.backlog_at = 0;
        bool utf8 = r.decoder.utf8;
        r.decoder = platform::key_decoder{};
        r.decoder.utf8 = utf8;
    }
    // What arrived while the screen waited for a cursor report comes first, a byte at a
    // time, as if read now.
    r.backlog += platform::screen_take_typed();
    platform::key_record k;
    bool got = platform::key_decode_take(&r.decoder, &k);
    while (!got && r.backlog_at < r.backlog.size()) {
        platform::key_decode_byte(&r.decoder, uint8_t(r.backlog[r.backlog_at++]));
        got = platform::key_decode_take(&r.decoder, &k);
    }
    if (r.backlog_at == r.backlog.size()) r.backlog.clear(), r.backlog_at = 0;
    if (!got && !platform::console_read_key(h, &r.decoder, &k, keyboard_interrupted))
        return false;
    if (k.kind == platform::Key_kind_paste) {
        std::lock_guard<std::mutex> g(r.paste_lock);
        r.paste.swap(r.decoder.paste);
        r.decoder.paste.clear();
    }
    uint32_t kind = k.kind == platform::Key_kind_resize  ? Event_resize
                    : k.kind == platform::Key_kind_paste ? Event_paste
                                                         : Event_key;
    *key = key_event{{kind, 1, k.virtual_key, k.character, k.control_state}};
    return true;
}

std::string take_pasted_text() {
    key_reader_state &r = reader();
    std::lock_guard<std::mutex> g(r.paste_lock);
    std::string t;
    t.swap(r.paste);
    return t;
}

