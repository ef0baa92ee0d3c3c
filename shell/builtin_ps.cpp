// ps and kill: the shell's threads and child processes by their scheduling ids, and
// the system-wide process list.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/status_codes.h"
#include "shell/child.h"
#include "shell/threads.h"

namespace {

const char *const process_states[] = {"starting", "running", "root ended", "tree ended",
                                      "screen ended"};
enum process_state_index { Ps_starting, Ps_running, Ps_root_ended };

// A locked section that gives up after a while when asked to: the crash report must
// not hang on a lock that a stopped thread still holds.
struct list_lock {
    platform::critical_section &cs;
    bool held;
    list_lock(platform::critical_section &c, bool bounded) : cs(c), held(false) {
        if (!bounded) {
            cs.enter();
            held = true;
            return;
        }
        for (int i = 0; i < 200 && !held; ++i) {
            held = cs.try_enter();
            if (!held) platform::sleep_ms(10);
        }
    }
    ~list_lock() {
        if (held) cs.leave();
    }
    list_lock(const list_lock &) = delete;
    list_lock &operator=(const list_lock &) = delete;
};

// Appends blanks up to `column`, or one blank when the text is already past it.
void pad_to(std::string &line, size_t column) {
    if (line.size() < column)
        line.append(column - line.size(), ' ');
    else
        line += ' ';
}

std::string number_text(const char *prefix, uint32_t n) {
    return prefix + std::to_string(n);
}

struct listed_line {
    std::string text; // without the line end
    bool highlight;
};

std::string fixed_fields(uint32_t job, const std::string &id, const shell_thread *parent,
                         const char *state) {
    std::string line = job ? std::to_string(job) : "-";
    pad_to(line, 8);
    line += id;
    pad_to(line, 16);
    line += parent ? number_text("t", parent->thread_id) : "-";
    pad_to(line, 28);
    line += state;
    pad_to(line, 44);
    return line;
}

// Taken under the list locks and written after them, so a slow reader of the output
// never holds up threads and children starting or ending.
std::vector<listed_line> snapshot_activities(shell_thread *self, bool bounded) {
    std::vector<listed_line> lines;
    list_lock threads(thread_list_lock, bounded);
    if (!threads.held) return lines;
    for (shell_thread *r = &root_thread; r; r = r->next) {
        // A thread that has ended is only waiting to leave the list: `wait` has already
        // counted it out, so listing it would contradict what wait just said.
        if (r->ended) continue;
        const char *state =
            r->thread_handle && platform::object_signalled(r->thread_handle) ? "zombie" : "running";
        std::string line =
            fixed_fields(r->job_number, number_text("t", r->thread_id), r->parent, state);
        if (r->name) line += r->name;
        lines.push_back({std::move(line), r == self});
    }
    // The thread-list lock first, as a child's end takes them.
    list_lock processes(process_list_lock, bounded);
    if (!processes.held) return lines;
    for (process_entry *p = process_list_head; p; p = p->next) {
        int state = !p->process                              ? Ps_starting
                    : platform::object_signalled(p->process) ? Ps_root_ended
                                                             : Ps_running;
        std::string line = fixed_fields(p->job_number, number_text("p", p->process_id), p->owner,
                                        process_states[state]);
        if (p->command_name) line.append(p->command_name, p->name_length);
        line += ' ';
        if (p->argument_text) line += p->argument_text;
        lines.push_back({std::move(line), false});
    }
    return lines;
}

struct highlight_sequences {
    std::string on, off;
};

highlight_sequences highlight_texts() {
    color_attribute normal, highlight;
    {
        color_read_guard guard;
        normal = normal_attribute_locked();
        highlight = setting_attribute_locked(Color_highlight);
    }
    return {color_sequence(normal, highlight), color_sequence(highlight, normal)};
}

bool write_line(shell_thread *t, platform::handle h, const listed_line &l,
                const highlight_sequences &seq) {
    std::string text;
    if (l.highlight) text += seq.on;
    text += l.text;
    if (l.highlight) text += seq.off;
    text += platform::line_end;
    return builtin_write(t, h, text.data(), text.size());
}

// ---- ps -s ------------------------------------------------------------------------------

std::string system_line(const platform::system_process &p) {
    uint64_t elapsed = p.elapsed_ms / 1000;
    uint64_t active_whole = p.processor_ms / 1000;
    double active_seconds = double(p.processor_ms % 60000) / 1000.0;
    double user = p.processor_ms ? 100.0 * double(p.user_ms) / double(p.processor_ms) : 0.0;
    char line[200];
    int n = std::snprintf(line, sizeof line,
                          "p%-6u%-12.12s%4llu:%02u:%02u %4llu:%02u:%05.2f   %5.1f  %3d     %6llu   "
                          "%6llu",
                          p.process_id, p.name.c_str(), (unsigned long long)(elapsed / 3600),
                          unsigned(elapsed / 60 % 60), unsigned(elapsed % 60),
                          (unsigned long long)(active_whole / 3600),
                          unsigned(active_whole / 60 % 60), active_seconds, user, int(p.priority),
                          (unsigned long long)p.working_set, (unsigned long long)p.virtual_bytes);
    return std::string(line, size_t(std::clamp(n, 0, int(sizeof line) - 1)));
}

void list_system_processes(shell_thread *t) {
    std::vector<platform::system_process> all;
    if (!platform::system_processes(&all)) {
        uint32_t code = platform::last_error();
        shell_error(t, "Couldn't read the list of processes.");
        t->status = code;
        return;
    }
    std::string heading = "ID     Process        Elapsed      Active     %User  Prio   WorkSet  "
                          "VirtSize";
    heading += platform::line_end;
    if (!builtin_write(t, t->std_out, heading.data(), heading.size())) return;
    highlight_sequences seq = highlight_texts();
    uint32_t self = platform::current_process_id();
    for (const platform::system_process &p : all)
        if (!write_line(t, t->std_out, {system_line(p), p.process_id == self}, seq)) return;
}

// ---- kill -------------------------------------------------------------------------------

// Every failing operand is told, not only the first of the statement.
void report(shell_thread *t, uint32_t status, const char *format, ...) {
    t->error_reported = 0;
    va_list args;
    va_start(args, format);
    shell_verror(t, format, args);
    va_end(args);
    t->status = status;
}

// Digits only, within 32 bits.
bool parse_id(std::string_view text, uint32_t *id) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    uint64_t v = std::stoull(std::string(text));
    if (v > 0xFFFFFFFFull) return false;
    *id = uint32_t(v);
    return true;
}

bool stop_process(platform::object *process, bool terminate) {
    return terminate ? platform::process_terminate(process, 0) : platform::process_break(process);
}

void kill_job(uint32_t job, bool terminate) {
    // Both lists stay locked until every part of the job is told: a thread that is
    // stopped first would otherwise drop its child from the list before the child is.
    platform::lock_guard threads(thread_list_lock);
    platform::lock_guard processes(process_list_lock);
    for (process_entry *p = process_list_head; p; p = p->next)
        if (p->job_number == job && p->process) {
            stop_process(p->process, terminate);
            if (p->killed) platform::event_set(p->killed);
        }
    for (shell_thread *r = &root_thread; r; r = r->next)
        if (r->job_number == job && !r->ended && r->interrupt) {
            platform::event_set(r->interrupt);
            if (r->kill) platform::event_set(r->kill);
        }
}

void kill_thread(shell_thread *t, uint32_t id) {
    bool found = false;
    {
        platform::lock_guard threads(thread_list_lock);
        for (shell_thread *r = &root_thread; r && !found; r = r->next)
            if (r->thread_id == id && !r->ended && r->interrupt) {
                platform::event_set(r->interrupt);
                if (r->kill) platform::event_set(r->kill);
                found = true;
            }
    }
    if (!found) report(t, platform::Err_invalid_handle, "'t%u' is not a valid thread id.", id);
}

void kill_process(shell_thread *t, uint32_t id, bool foreign_allowed, bool terminate) {
    bool child = false, ok = false;
    uint32_t code = 0;
    {
        platform::lock_guard processes(process_list_lock);
        for (process_entry *p = process_list_head; p; p = p->next)
            if (p->process_id == id && p->process) {
                child = true;
                ok = stop_process(p->process, terminate);
                if (ok) {
                    if (p->killed) platform::event_set(p->killed);
                } else {
                    code = platform::last_error();
                }
                break;
            }
    }
    if (!child) {
        if (!foreign_allowed) {
            report(t, platform::Err_invalid_handle,
                   "'p%u' is not a child of this process.  To kill it, you must use the -x "
                   "option.",
                   id);
            return;
        }
        if (terminate) {
            platform::object *process = platform::process_open(id);
            if (!process) {
                report(t, platform::last_error(),
                       "Couldn't open a handle to the process to terminate it.");
                return;
            }
            ok = platform::process_terminate(process, 0);
            if (!ok) code = platform::last_error();
            platform::object_close(process);
        } else {
            ok = platform::process_break_id(id);
            if (!ok) code = platform::last_error();
        }
    }
    if (!ok) {
        report(t, code, "Couldn't terminate the process.");
        return;
    }
    t->status = 0;
}

} // namespace

bool list_shell_activities(shell_thread *t, platform::handle h, bool bounded) {
    std::vector<listed_line> lines = snapshot_activities(t, bounded);
    highlight_sequences seq = highlight_texts();
    std::string heading = "Job     ID      Parent      State           Activity";
    heading += platform::line_end;
    if (!builtin_write(t, h, heading.data(), heading.size())) return false;
    for (const listed_line &l : lines)
        if (!write_line(t, h, l, seq)) return false;
    return true;
}

bool ps_command(word *args, shell_thread *t) {
    char flags[1];
    word *w;
    if (!builtin_start(t, A_ps, args, flags, &w)) return true;
    if (option_flag(builtin_by_id(A_ps)->letters, flags, 's'))
        list_system_processes(t);
    else
        list_shell_activities(t, t->std_out, false);
    return true;
}

bool kill_command(word *args, shell_thread *t) {
    char flags[2];
    word *w;
    if (!builtin_start(t, A_kill, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_kill)->letters;
    bool foreign_allowed = option_flag(letters, flags, 'x');
    bool terminate = option_flag(letters, flags, '!');
    uint8_t reported = t->error_reported;
    for (; w; w = w->next) {
        std::string_view text(word_text(w) ? word_text(w) : "", w->length);
        uint32_t id = 0;
        size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
        if (text.empty()) {
            report(t, Exit_usage, "'%s' is not a valid process, screen group or thread id.", "");
        } else if (digits > 0) {
            uint64_t job = 0;
            for (size_t i = 0; i < digits; i++)
                job = std::min<uint64_t>(job * 10 + uint64_t(text[i] - '0'), 0xFFFFFFFFull);
            // Job 0 is "no job": it names nothing.
            if (job) kill_job(uint32_t(job), terminate);
            t->status = 0;
        } else if ((text[0] == 't' || text[0] == 'T') && parse_id(text.substr(1), &id)) {
            kill_thread(t, id);
        } else if ((text[0] == 'p' || text[0] == 'P') && parse_id(text.substr(1), &id)) {
            kill_process(t, id, foreign_allowed, terminate);
        } else {
            std::string operand(text);
            report(t, Exit_usage, "'%s' is not a valid process, screen group or thread id.",
                   operand.c_str());
        }
        reported |= t->error_reported;
    }
    t->error_reported = reported;
    return true;
}
