// The built-ins that wait or list what was typed: sleep, wait and history.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/history.h"
#include "shell/threads.h"

namespace {

// ---- sleep ------------------------------------------------------------------------------

// Shared by the command and its sleeping thread. Whoever is last to need it frees it:
// the command after joining the thread, or the thread itself once it was abandoned.
struct sleep_record {
    platform::object *started;
    platform::object *cancel;
    uint32_t interval_ms;
    bool done;      // under the thread-list lock: the thread is past its sleep
    bool abandoned; // under the thread-list lock: the command returned without it
};

void free_sleep_record(sleep_record *r) {
    platform::object_close(r->started);
    platform::object_close(r->cancel);
    delete r;
}

uint32_t sleep_thread(void *argument, shell_thread *t) {
    auto *r = static_cast<sleep_record *>(argument);
    platform::event_set(r->started);
    // A cancel from the command, or an interrupt of this thread itself (kill tN), ends
    // the interval early.
    platform::object *wake[] = {r->cancel, t->interrupt};
    platform::wait_any(wake, r->interval_ms);
    bool abandoned;
    {
        platform::lock_guard g(thread_list_lock);
        r->done = true;
        abandoned = r->abandoned;
        // Read by this thread's own end: nobody joins an abandoned sleeper.
        if (abandoned) t->detached = 1;
    }
    if (abandoned) free_sleep_record(r);
    return 0;
}

// Operand: an optional sign and digits; values past the range are held at its ends.
bool parse_interval(const word *w, int64_t *value) {
    std::string_view text(word_text(w) ? word_text(w) : "", w->length);
    size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string_view::npos)
        return false;
    int64_t v = 0;
    for (; i < text.size(); i++)
        v = std::min<int64_t>(v * 10 + (text[i] - '0'), int64_t(1) << 40);
    *value = text[0] == '-' ? -v : v;
    return true;
}

} // namespace

bool sleep_command(word *args, shell_thread *t) {
    char flags[1];
    word *w;
    if (!builtin_start(t, A_sleep, args, flags, &w)) return true;
    bool milliseconds = option_flag(builtin_by_id(A_sleep)->letters, flags, 'm');
    int64_t interval = 1000;
    if (w) {
        if (!parse_interval(w, &interval)) {
            usage_error(t, *builtin_by_id(A_sleep)->help);
            return true;
        }
        if (!milliseconds) interval *= 1000;
    }
    // A wait of "infinite" would never end; the longest finite one is enough.
    interval = std::clamp<int64_t>(interval, 0, int64_t(platform::infinite - 1));

    auto *r =
        new sleep_record{platform::event_create(true, false), platform::event_create(true, false),
                         uint32_t(interval), false, false};
    shell_thread *s = copy_thread_record(t);
    // The sleeper writes nothing and holds none of the command's handles.
    s->std_in = s->std_out = s->std_err = platform::invalid_handle;
    if (!r->started || !r->cancel || !start_thread(sleep_thread, "sleep_thread", r, s, t, 2048)) {
        release_thread_record(s);
        free_sleep_record(r);
        t->status = 1;
        return true;
    }
    platform::object *start_wait[] = {r->started, s->thread_handle};
    platform::wait_any(start_wait, platform::infinite);
    platform::object *waits[] = {t->interrupt, s->thread_handle};
    uint32_t which = platform::wait_any(waits, platform::infinite);
    if (which == 0) {
        bool done;
        {
            platform::lock_guard g(thread_list_lock);
            done = r->done;
            if (!done) {
                r->abandoned = true;
                platform::event_set(r->cancel);
            }
        }
        // Abandoned: the sleeper cleans up after itself; the command returns at once.
        if (!done) return true;
    }
    join_thread(s);
    free_sleep_record(r);
    return true;
}

bool wait_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_wait, args, {}, &w)) return true;
    platform::object *waits[] = {t->interrupt, t->children_done};
    if (platform::wait_any(waits, platform::infinite) != 0) return true;
    // Written past the interrupt on purpose, so not through builtin_write; a failure
    // here leaves the status alone.
    std::string text = std::string("Wait interrupted.") + platform::line_end;
    uint32_t written = 0;
    platform::handle_write(t->std_err, text.data(), uint32_t(text.size()), &written);
    return true;
}

// ---- history ----------------------------------------------------------------------------

namespace {

bool parse_count(const word *w, int64_t *value) {
    return w && parse_interval(w, value);
}

} // namespace

bool history_command(word *args, shell_thread *t) {
    char flags[2];
    word *w;
    if (!builtin_start(t, A_history, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_history)->letters;
    int64_t n = 0, m = 0;
    int operands = 0;
    if (parse_count(w, &n)) {
        operands = 1;
        if (parse_count(w->next, &m)) operands = 2;
    }
    write_history_events(t, t->std_out, n, m, operands, !option_flag(letters, flags, 's'),
                         option_flag(letters, flags, 'r'));
    return true;
}

bool write_history_events(shell_thread *t, platform::handle h, int64_t n, int64_t m, int operands,
                          bool numbers, bool reverse) {
    history_list *list = thread_history(t);
    std::vector<const history_event *> events;
    for (const history_event *e = list->oldest; e; e = e->next)
        events.push_back(e);
    size_t from = 0, to = events.size(); // [from, to)
    if (operands == 1) {
        size_t last = size_t(std::max<int64_t>(n, 0));
        from = events.size() > last ? events.size() - last : 0;
    } else if (operands == 2) {
        int64_t low = n, high = m >= n ? m : n + std::max<int64_t>(m, 0) - 1;
        from = to = 0;
        bool any = false;
        for (size_t i = 0; i < events.size(); i++) {
            int64_t number = events[i]->number;
            if (number < low || number > high) continue;
            if (!any) from = i;
            any = true;
            to = i + 1;
        }
    }
    for (size_t k = from; k < to; k++) {
        const history_event *e = events[reverse ? to - 1 - (k - from) : k];
        std::string line;
        if (numbers) {
            char number[24];
            int length = std::snprintf(number, sizeof number, "%6u  ", unsigned(e->number));
            line.assign(number, size_t(std::max(length, 0)));
        }
        line += event_text(e);
        line += platform::line_end;
        // Pieces of at most 256 bytes, each after the interrupt test.
        for (size_t at = 0; at < line.size(); at += 256)
            if (!builtin_write(t, h, line.data() + at, std::min<size_t>(256, line.size() - at)))
                return false;
    }
    return true;
}
