// Error messages, the call-stack trace and the crash report.
#include "shell/crash.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "shell/allocate.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/specials.h"
#include "shell/threads.h"

bool no_trace = false;

namespace {

constexpr int message_width_limit = 109;
constexpr int trace_width_limit = 126;
constexpr int default_width = 80;

// ---- Output -------------------------------------------------------------------------

// Buffered writes to a handle without touching the heap, so the crash path can use it.
struct handle_sink {
    explicit handle_sink(platform::handle to) : h(to) {}
    platform::handle h;
    size_t used = 0;
    char buffer[1024];
};

void sink_flush(handle_sink &s) {
    if (s.used) platform::handle_write_all(s.h, s.buffer, s.used);
    s.used = 0;
}

void sink_put(handle_sink &s, const char *p, size_t n) {
    while (n) {
        if (s.used == sizeof s.buffer) sink_flush(s);
        size_t k = std::min(n, sizeof s.buffer - s.used);
        memcpy(s.buffer + s.used, p, k);
        s.used += k;
        p += k;
        n -= k;
    }
}

void sink_put(handle_sink &s, const char *p) {
    sink_put(s, p, strlen(p));
}
void sink_line_end(handle_sink &s) {
    sink_put(s, platform::line_end, platform::line_end_length);
}

int window_width(platform::handle h, int limit) {
    int columns = 0, rows = 0;
    if (!platform::console_window_size(h, &columns, &rows) || columns <= 0)
        return std::min(default_width, limit);
    return std::min(columns, limit);
}

// Message lines break after a blank and continue at the left margin; trace lines break
// at a blank outside quotes (dropping it) and continue indented by two blanks. A word
// longer than the line is written whole.
enum wrap_style { Wrap_message, Wrap_trace };

constexpr int wrap_capacity = 512;

int to_lower_ascii(int c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : (unsigned char)c;
}

struct line_wrapper {
    line_wrapper(handle_sink *to, wrap_style how, int columns)
        : out(to), style(how), width(columns) {}
    handle_sink *out;
    wrap_style style;
    int width;
    int length = 0;
    int indent = 0;          // continuation blanks at the front of line
    char quote_at_start = 0; // quote open at line[0]
    char quote = 0;          // quote open after the last character
    char line[wrap_capacity];
};

void wrap_emit(line_wrapper &w, int count) {
    sink_put(*w.out, w.line, size_t(count));
    sink_line_end(*w.out);
}

void wrap_end_line(line_wrapper &w) {
    wrap_emit(w, w.length);
    w.length = w.indent = 0;
    w.quote_at_start = w.quote = 0;
}

// Where the line may be cut: the text before `cut` is written, the text from `rest`
// continues.
bool wrap_find_break(const line_wrapper &w, int *cut, int *rest) {
    int best = -1, first_long = -1;
    char q = w.quote_at_start;
    for (int i = 0; i < w.length; ++i) {
        char c = w.line[i];
        bool usable = c == ' ' && (w.style == Wrap_message ? true : q == 0 && i > w.indent);
        if (usable) {
            int taken = w.style == Wrap_message ? i + 1 : i;
            if (taken <= w.width)
                best = i;
            else if (first_long < 0)
                first_long = i;
        }
        if (w.style == Wrap_trace) {
            if (q == 0 && (c == '\'' || c == '"'))
                q = c;
            else if (q == c)
                q = 0;
        }
        if (first_long >= 0) break;
    }
    int at = best >= 0 ? best : first_long;
    if (at < 0) return false;
    *cut = w.style == Wrap_message ? at + 1 : at;
    *rest = at + 1;
    return true;
}

void wrap_break(line_wrapper &w) {
    int cut, rest;
    while (w.length > w.width && wrap_find_break(w, &cut, &rest)) {
        wrap_emit(w, cut);
        int remaining = w.length - rest;
        int indent = w.style == Wrap_trace ? 2 : 0;
        memmove(w.line + indent, w.line + rest, size_t(remaining));
        memset(w.line, ' ', size_t(indent));
        w.length = indent + remaining;
        w.indent = indent;
        // A trace line breaks only outside quotes, so none is open at the new start.
        w.quote_at_start = 0;
    }
    if (w.length == wrap_capacity) {
        // Nowhere to break inside the whole buffer: cut it where it is.
        wrap_emit(w, w.length);
        w.length = w.indent = 0;
        w.quote_at_start = w.quote;
    }
}

void wrap_put(line_wrapper &w, char c) {
    if (c == '\r') return;
    if (c == '\n') {
        wrap_end_line(w);
        return;
    }
    w.line[w.length++] = c;
    if (w.style == Wrap_trace) {
        if (w.quote == 0 && (c == '\'' || c == '"'))
            w.quote = c;
        else if (w.quote == c)
            w.quote = 0;
    }
    if (w.length > w.width || w.length == wrap_capacity) wrap_break(w);
}

void wrap_put(line_wrapper &w, const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        wrap_put(w, p[i]);
}

void wrap_put(line_wrapper &w, const char *p) {
    wrap_put(w, p, strlen(p));
}

void wrap_put(line_wrapper &w, uint32_t n) {
    char digits[16];
    int k = snprintf(digits, sizeof digits, "%u", n);
    wrap_put(w, digits, size_t(k));
}

// ---- Formatter ----------------------------------------------------------------------

struct text_out {
    void (*put)(void *context, const char *p, size_t n);
    void *context;
};

void out_put(const text_out &o, const char *p, size_t n) {
    o.put(o.context, p, n);
}
void out_put(const text_out &o, const char *p) {
    o.put(o.context, p, strlen(p));
}

// %x: 4 digits, 8 when longer, 16 when a 64-bit value needs it; %X and %*: 8 or 16.
void out_hex(const text_out &o, uint64_t v, bool wide) {
    int digits = v > 0xFFFFFFFFu ? 16 : (wide || v > 0xFFFFu) ? 8 : 4;
    char text[17];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    }
    out_put(o, text, size_t(digits));
}

void out_decimal(const text_out &o, int64_t v) {
    char text[24];
    int k = snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    out_put(o, text, size_t(k));
}

void out_unsigned(const text_out &o, uint64_t v) {
    char text[24];
    int k = snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    out_put(o, text, size_t(k));
}

// The register lines hold as many "   Name = value" items as fit in 78 columns, so the
// dump never wraps in an 80-column report. The registers are those of the platform
// layer's fault record: on x86-64 Rip, Rsp, Rbp, the other general registers, Eflags,
// Cs, Fs, Gs and the x87 control, status and tag words; on AArch64 Pc, Sp, X0-X30 and
// Pstate.
void out_fault_dump(const text_out &o, const platform::fault_info *info) {
    if (!info) return;
    out_put(o, "   ThreadID = ");
    out_decimal(o, info->thread_id);
    out_put(o, "     ExceptionNum  = ");
    out_hex(o, info->code, false);
    out_put(o, "     ContextFlags = ");
    out_hex(o, uint64_t(info->signal_number), false);
    out_put(o, "\n   ExceptionAddress = ");
    out_hex(o, info->address, false);
    out_put(o, "\n");
    size_t count = std::min(info->register_count, std::size(info->registers));
    int column = 0;
    for (size_t i = 0; i < count; ++i) {
        const platform::fault_register &r = info->registers[i];
        const char *name = r.name ? r.name : "?";
        int item = 3 + int(strlen(name)) + 3 + (r.value > 0xFFFFFFFFu ? 16 : 8);
        if (column > 0 && column + 1 + item > 78) {
            out_put(o, "\n");
            column = 0;
        }
        if (column > 0) {
            out_put(o, " ");
            ++column;
        }
        // Names read like the system's own dumps: "Rip", "Eflags".
        char first = name[0] >= 'a' && name[0] <= 'z' ? char(name[0] - 'a' + 'A') : name[0];
        out_put(o, "   ");
        out_put(o, &first, name[0] ? 1 : 0);
        out_put(o, name[0] ? name + 1 : name);
        out_put(o, " = ");
        out_hex(o, r.value, true);
        column += item;
    }
    if (column > 0) out_put(o, "\n");
}

void format_core(const text_out &o, const char *format, va_list args) {
    const char *p = format;
    while (*p) {
        const char *plain = p;
        while (*p && *p != '%')
            ++p;
        if (p > plain) out_put(o, plain, size_t(p - plain));
        if (!*p) break;
        const char *item = p++;
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        }
        switch (*p) {
        case '%':
            out_put(o, "%", 1);
            break;
        case 'c': {
            char c = char(va_arg(args, int));
            out_put(o, &c, 1);
            break;
        }
        case 'd':
            out_decimal(o, is_long ? va_arg(args, long) : va_arg(args, int));
            break;
        case 'u':
            out_unsigned(o, is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned));
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            out_put(o, s ? s : "(null)");
            break;
        }
        case 'x':
            out_hex(o, is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned), false);
            break;
        case 'X':
            out_hex(o, is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned), true);
            break;
        case '*':
            out_hex(o, reinterpret_cast<uintptr_t>(va_arg(args, const void *)), true);
            break;
        case 'E':
            out_fault_dump(o, va_arg(args, const platform::fault_info *));
            break;
        case '\0':
            out_put(o, item, size_t(p - item));
            return;
        default:
            out_put(o, item, size_t(p + 1 - item));
            break;
        }
        ++p;
    }
}

void put_string(void *context, const char *p, size_t n) {
    static_cast<std::string *>(context)->append(p, n);
}

struct fixed_text {
    char *buffer;
    size_t size; // including the NUL
    size_t length;
};

void put_fixed(void *context, const char *p, size_t n) {
    auto *f = static_cast<fixed_text *>(context);
    if (f->size == 0) return;
    size_t room = f->size - 1 - f->length;
    size_t k = std::min(n, room);
    memcpy(f->buffer + f->length, p, k);
    f->length += k;
    f->buffer[f->length] = 0;
}

size_t vformat_to(char *buffer, size_t size, const char *format, va_list args) {
    fixed_text f{buffer, size, 0};
    if (size) buffer[0] = 0;
    format_core({put_fixed, &f}, format, args);
    return f.length;
}

// ---- Message line -----------------------------------------------------------------------

const char *program_name() {
    return startup.program_short_name.empty() ? "wex" : startup.program_short_name.c_str();
}

uint32_t line_just_read(const shell_thread *t) {
    return t->line_counter > 0 ? t->line_counter - 1 : 0;
}

bool message_location(shell_thread *t, const source_name **source, uint32_t *line) {
    position p = running_position(t);
    const source_name *s = p.source ? p.source : p.line == 0 ? t->source : nullptr;
    // A syntax error names the line it was found on, wherever non-interactive input is
    // past its first line, as an error of a statement that has no line of its own does.
    bool shown = s != nullptr || (!t->interactive && p.line == 0 && t->line_counter > 1) ||
                 (p.line != 0 && p.line != line_just_read(t)) ||
                 (t->reporting_syntax && !t->interactive && p.line > 1);
    *source = s;
    *line = p.line ? p.line : line_just_read(t);
    return shown;
}

// A source name written as "name:", on a line of its own when it is wider than the line.
void put_source(line_wrapper &w, const source_name *s) {
    if (!s || !s->name) return;
    size_t n = s->length ? s->length : strlen(s->name);
    if (int(n) + 1 > w.width) {
        if (w.length) wrap_end_line(w);
        sink_put(*w.out, s->name, n);
        sink_put(*w.out, ":", 1);
        sink_line_end(*w.out);
        return;
    }
    wrap_put(w, s->name, n);
    wrap_put(w, ':');
}

void write_message_line(shell_thread *t, handle_sink &out, const char *text, size_t n) {
    line_wrapper w{&out, Wrap_message, window_width(out.h, message_width_limit)};
    const char *name = program_name();
    if (int(strlen(name)) > w.width) {
        sink_put(out, name);
        sink_line_end(out);
    } else {
        wrap_put(w, name);
    }
    const source_name *source;
    uint32_t line;
    if (t && message_location(t, &source, &line)) {
        wrap_put(w, '(');
        put_source(w, source);
        wrap_put(w, "line ");
        wrap_put(w, line);
        wrap_put(w, ')');
    }
    wrap_put(w, ":  ");
    wrap_put(w, text, n);
    // A message that ends with its own line end gets no second one.
    if (!(n > 0 && text[n - 1] == '\n' && w.length == 0)) wrap_end_line(w);
    sink_flush(out);
}

// ---- Trace ------------------------------------------------------------------------------

void put_float(line_wrapper &w, double f, int precision) {
    char text[64];
    precision = std::clamp(precision, 0, 17);
    int k = f > -1e12 && f < 1e12 ? snprintf(text, sizeof text, "%.*f", precision, f)
                                  : snprintf(text, sizeof text, "%.8e", f);
    wrap_put(w, text, size_t(std::clamp(k, 0, int(sizeof text) - 1)));
}

void put_position(line_wrapper &w, const position &p) {
    put_source(w, p.source);
    wrap_put(w, "line ");
    wrap_put(w, p.line);
}

void put_words(line_wrapper &w, const word *args) {
    for (const word *a = args; a; a = a->next) {
        wrap_put(w, ' ');
        if (word_text(a)) wrap_put(w, word_text(a), a->length);
    }
}

void put_text(line_wrapper &w, const char *s) {
    if (s) wrap_put(w, s);
}

void write_frame_line(shell_thread *t, line_wrapper &w, const call_frame *f) {
    wrap_put(w, "> in ");
    switch (f->kind) {
    case ProcCall:
        put_text(w, f->name);
        wrap_put(w, "( ");
        for (uint32_t i = 0; i < f->value_count && f->values; ++i) {
            const frame_value &v = f->values[i];
            if (i > 0) wrap_put(w, ", ");
            switch (v.kind) {
            case Fv_int: {
                char text[16];
                int k = snprintf(text, sizeof text, "%d", v.i);
                wrap_put(w, text, size_t(k));
                break;
            }
            case Fv_float:
                put_float(w, v.f, t->precision);
                break;
            case Fv_string:
                wrap_put(w, '"');
                put_text(w, v.s);
                wrap_put(w, '"');
                break;
            }
        }
        wrap_put(w, f->value_count && f->values ? " ) defined at " : ") defined at ");
        put_position(w, f->defined);
        break;
    case ScriptCall:
        put_text(w, f->name);
        put_words(w, f->args);
        break;
    case BackQuoteCmd:
        wrap_put(w, '`');
        put_text(w, f->text);
        wrap_put(w, '`');
        break;
    case EvalCommand:
        wrap_put(w, "eval ");
        put_text(w, f->text);
        break;
    case OnInterrupt:
        put_position(w, f->defined);
        wrap_put(w, ": onintr");
        break;
    case HereDocument:
        wrap_put(w, "inline I/O 'here' document");
        break;
    case BackgroundStmt:
        wrap_put(w, "background statement");
        break;
    case PipelineStage:
        wrap_put(w, "pipeline stage");
        break;
    case SourceCmd:
        wrap_put(w, "source ");
        put_text(w, f->name);
        put_words(w, f->args);
        break;
    }
    wrap_end_line(w);
}

// The statement just typed at the prompt needs no "called from" line.
bool caller_shown(const shell_thread *t, const position &caller) {
    if (caller.line == 0) return false;
    return !(caller.source == nullptr && t->interactive && caller.line == line_just_read(t));
}

void write_trace_lines(shell_thread *t, handle_sink &out) {
    line_wrapper w{&out, Wrap_trace, window_width(out.h, trace_width_limit)};
    for (const call_frame *f = t->calls; f; f = f->next) {
        write_frame_line(t, w, f);
        if (caller_shown(t, f->caller)) {
            wrap_put(w, "< called from ");
            put_position(w, f->caller);
            wrap_end_line(w);
        }
    }
    sink_flush(out);
}

// Locks that a stopped thread may still hold are waited for a while only, so the crash
// report is written even then.
bool enter_bounded(platform::critical_section &cs) {
    for (int i = 0; i < 200; ++i) {
        if (cs.try_enter()) return true;
        platform::sleep_ms(10);
    }
    return false;
}

void write_trace_crashing(shell_thread *t, platform::handle h) {
    handle_sink out{h};
    bool locked = t->frames_lock && enter_bounded(*t->frames_lock);
    write_trace_lines(t, out);
    if (locked) t->frames_lock->leave();
}

// ---- Crash report ------------------------------------------------------------------------

constexpr const char *crash_headings[Crash_section_count] = {
    "\033[1m% history 25\033[0m", "\033[1m% ps\033[0m",    "\033[1m% set\033[0m",
    "\033[1m% setenv\033[0m",     "\033[1m% alias\033[0m", "\033[1m% heapstat\033[0m",
};
static_assert(std::size(crash_headings) == Crash_section_count);

void write_environment(shell_thread *, platform::handle h) {
    std::vector<std::string> env = platform::env_strings();
    auto key = [](const std::string &s) {
        // A name may start with '=' (the per-drive directories).
        size_t eq = s.find('=', 1);
        return eq == std::string::npos ? s.size() : eq;
    };
    std::stable_sort(env.begin(), env.end(), [&](const std::string &a, const std::string &b) {
        size_t na = key(a), nb = key(b);
        for (size_t i = 0; i < na && i < nb; ++i) {
            int ca = to_lower_ascii(a[i]), cb = to_lower_ascii(b[i]);
            if (ca != cb) return ca < cb;
        }
        return na < nb;
    });
    handle_sink out{h};
    for (const std::string &e : env) {
        size_t n = key(e);
        sink_put(out, e.data(), n);
        sink_put(out, " ", 1);
        for (size_t i = n; i < 11; ++i)
            sink_put(out, " ", 1);
        if (n <= 11) sink_put(out, " ", 1);
        if (n < e.size()) sink_put(out, e.data() + n + 1, e.size() - n - 1);
        sink_line_end(out);
    }
    sink_flush(out);
}

void write_heap_statistics(shell_thread *, platform::handle h) {
    if (heap_report(h)) return;
    handle_sink out{h};
    sink_put(out, "Heapstats are disabled.  To get statistics on heap usage, you must start the "
                  "C shell using the -H (heapstats) option.");
    sink_line_end(out);
    sink_flush(out);
}

// The sections with writers of their own here, unless a module installs another.
constexpr crash_section_writer own_writers[Crash_section_count] = {
    nullptr, nullptr, nullptr, write_environment, nullptr, write_heap_statistics,
};

void write_state_sections(shell_thread *t, platform::handle h) {
    bool first = true;
    for (int s = 0; s < Crash_section_count; ++s) {
        crash_section_writer writer = get_crash_section_hook(crash_section(s));
        if (!writer) writer = own_writers[s];
        if (!writer) continue;
        handle_sink out{h};
        if (first) sink_line_end(out);
        first = false;
        sink_put(out, crash_headings[s]);
        sink_line_end(out);
        sink_flush(out);
        writer(t, h);
    }
}

std::string crash_file_path() {
    std::string home;
    bool locked = enter_bounded(specials.lock);
    if (locked) {
        if (specials.home_set) home = specials.home;
        specials.lock.leave();
    }
    if (home.empty() && !platform::env_get("HOME", &home)) home.clear();
    if (home.empty()) home = platform::home_directory();
    if (home.empty()) home.assign(1, '.'); // not `= "."`: GCC 12 warns of a false overlap
    if (home.back() != '/' && home.back() != '\\') home += '/';
    return platform::host_path((home + "crash.wex").c_str());
}

// Finds the calling thread's record and tells every other shell thread to stop, without
// running its onintr handlers. A thread that holds the list lock and never lets go costs
// the trace, not the report.
shell_thread *stop_other_threads() {
    shell_thread *self = &root_thread;
    if (!enter_bounded(thread_list_lock)) return self;
    self = current_thread();
    for (shell_thread *r = &root_thread; r; r = r->next) {
        if (r == self) continue;
        // Kill first: a thread the interrupt wakes must already see that it is killed,
        // or it could run its onintr handler.
        if (r->kill) platform::event_set(r->kill);
        if (r->interrupt) platform::event_set(r->interrupt);
    }
    thread_list_lock.leave();
    return self;
}

void write_crash_file(shell_thread *self, bool shell_thread_caller, const char *message,
                      size_t length) {
    std::string path = crash_file_path();
    platform::handle h =
        platform::file_open(path.c_str(), platform::Access_write, platform::Open_always,
                            platform::Open_owner_only | platform::Open_append);
    if (h == platform::invalid_handle) return;
    if (platform::handle_type(h) == platform::File_type_disk)
        platform::file_seek(h, 0, platform::Seek_end, nullptr);
    handle_sink out{h};
    char release_line[64];
    int k = snprintf(release_line, sizeof release_line, "Brenlowe C shell release %s is crashing.",
                     release_text);
    write_message_line(self, out, release_line, size_t(k));
    write_message_line(self, out, message, length);
    if (shell_thread_caller) {
        platform::handle saved_out = self->std_out, saved_err = self->std_err;
        self->std_out = self->std_err = h;
        if (self->interrupt) platform::event_reset(self->interrupt);
        self->error_reported = 0;
        self->verbose = 1;
        write_trace_crashing(self, h);
        write_state_sections(self, h);
        self->std_out = saved_out;
        self->std_err = saved_err;
    }
    platform::handle_close(h);
}

constexpr char crash_notice[] =
    "An internal consistency check within Brenlowe C shell has failed.  The shell cannot "
    "continue execution.\n\nDiagnostic information has been written to the file 'crash.wex' "
    "in your home directory.  Please report this failure by sending a copy of that file, "
    "preferably on diskette, to Brenlowe Laboratories.\n\nPress any key when you've finished "
    "reading this message.";

// The box on the console; without a console nothing is shown and nobody waits.
// Without a console the notice is written plainly to the handle, less the request for
// a key that nobody is asked for.
void write_plain_notice(platform::handle err) {
    std::string_view text(crash_notice);
    text = text.substr(0, text.rfind("\n\n"));
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += platform::line_end;
        else
            out += c;
    }
    out += platform::line_end;
    platform::handle_write_all(err, out.data(), out.size());
}

void show_crash_notice() {
    platform::handle err = platform::std_handle(platform::Std_error);
    if (err == platform::invalid_handle) return;
    if (!platform::is_console(err)) {
        write_plain_notice(err);
        return;
    }
    platform::handle con = platform::console_open();
    if (con == platform::invalid_handle) {
        write_plain_notice(err);
        return;
    }
    // A shell in the background would be stopped by the terminal if it drew or waited.
    if (!platform::console_owns_foreground()) {
        platform::handle_close(con);
        write_plain_notice(err);
        return;
    }
    // The box is drawn through the console layer's cells (a shell without the line
    // editor has not started the layer yet).
    if (!con_present()) con_init();
    if (!con_present()) {
        platform::handle_close(con);
        write_plain_notice(err);
        return;
    }
    // A prompt may be asking the terminal where its cursor is: its answer must not pass
    // for the key, so that query ends and no other starts before the keyboard is read.
    con_hold_cursor(1000);
    int rows = draw_message_box(crash_notice);
    // The keyboard reader gives up the key it waits for and reads no more.
    if (keyboard_interrupted) platform::event_set(keyboard_interrupted);
    // Raw before the flush: a key typed after it must not be echoed over the box.
    bool raw = platform::console_set_mode(con, platform::Console_raw);
    platform::console_flush_input(con);
    // A reader kept from stopping by a busy machine may still take the key: that
    // counts as the key too.
    platform::object *taken = keyboard_key_ready();
    if (taken && platform::object_signalled(taken)) taken = nullptr;
    if (raw) {
        // A cursor report that comes late is no key; the decoder drops it.
        platform::key_decoder decoder;
        platform::key_record key{};
        while (platform::console_read_key(con, &decoder, &key, taken) &&
               key.kind == platform::Key_kind_resize) {
        }
        platform::console_flush_input(con);
    }
    platform::console_restore();
    clear_message_box(rows);
    platform::handle_close(con);
}

std::atomic<bool> crash_started{false};
std::atomic<uint32_t> crashing_thread{0};

struct fault_name {
    uint32_t code;
    const char *name;
};
constexpr fault_name fault_names[] = {
    {platform::Exception_access_violation, "Access Violation"},
    {platform::Exception_illegal_instruction, "Illegal Instruction"},
    {platform::Exception_flt_denormal_operand, "Denormal floating point operand"},
    {platform::Exception_flt_divide_by_zero, "Floating point divide by zero"},
    {platform::Exception_flt_inexact_result, "Inexact floating point result"},
    {platform::Exception_flt_invalid_operation, "Invalid floating point operation"},
    {platform::Exception_flt_overflow, "Floating point overflow"},
    {platform::Exception_flt_stack_check, "Floating point stack check"},
    {platform::Exception_flt_underflow, "Floating point underflow"},
    {platform::Exception_int_divide_by_zero, "Divide By Zero"},
    {platform::Exception_priv_instruction, "Privileged Instruction"},
    {platform::Exception_stack_overflow, "Stack Overflow"},
};

constexpr fault_name float_messages[] = {
    {platform::Exception_flt_denormal_operand,
     "Internal C shell error:  A denormal floating point operand exception was encountered."},
    {platform::Exception_flt_divide_by_zero, "A floating point divide by zero exception occurred."},
    {platform::Exception_flt_inexact_result,
     "Internal C shell error:  An inexact floating point result exception was encountered."},
    {platform::Exception_flt_invalid_operation,
     "An invalid floating point operation (e.g., sqrt(-1)) was attempted."},
    {platform::Exception_flt_overflow,
     "A floating point overflow (a result too large to be represented) occurred."},
    {platform::Exception_flt_stack_check, "A floating point stack check occurred."},
    {platform::Exception_flt_underflow,
     "A floating point underflow (a result too small to be distinguished from zero) occurred."},
};

const char *lookup(std::span<const fault_name> table, uint32_t code) {
    for (const fault_name &f : table)
        if (f.code == code) return f.name;
    return nullptr;
}

void fault_filter(const platform::fault_info &info) {
    const char *name = lookup(fault_names, info.code);
    if (!name) return;
    if (crash_started.load()) {
        // A fault inside the crash path ends the process; one on another thread waits
        // for the thread that is writing the report to end it.
        if (crashing_thread.load() == platform::current_thread_id())
            platform::process_exit(Exit_crash);
        for (;;)
            platform::sleep_ms(1000);
    }
    fatal_error("Exception condition:  %s\n%E", name, &info);
}

} // namespace

// ---- Frames -------------------------------------------------------------------------------

call_frame *push_frame(frame_kind kind, shell_thread *caller, shell_thread *chain) {
    if (no_trace || startup.options.no_trace || !chain) return nullptr;
    auto *f = static_cast<call_frame *>(heap_alloc_wait(sizeof(call_frame)));
    f->kind = kind;
    f->caller = caller ? running_position(caller) : position{nullptr, 0};
    if (f->caller.source) source_name_acquire(f->caller.source);
    if (chain->frames_lock) chain->frames_lock->enter();
    f->next = chain->calls;
    chain->calls = f;
    if (chain->frames_lock) chain->frames_lock->leave();
    return f;
}

void pop_frame(shell_thread *chain, call_frame *f) {
    if (!f || !chain) return;
    if (chain->frames_lock) chain->frames_lock->enter();
    for (call_frame **p = &chain->calls; *p; p = &(*p)->next) {
        if (*p == f) {
            *p = f->next;
            break;
        }
    }
    if (chain->frames_lock) chain->frames_lock->leave();
    if (f->caller.source) source_name_release(f->caller.source);
    heap_free(f);
}

namespace {
char *copy_if(const char *text) {
    return text ? copy_text(text, uint32_t(std::strlen(text))) : nullptr;
}
} // namespace

call_frame *copy_frames(const call_frame *f) {
    call_frame *head = nullptr, **tail = &head;
    for (; f; f = f->next) {
        auto *c = static_cast<call_frame *>(heap_alloc_wait(sizeof(call_frame)));
        *c = *f;
        c->next = nullptr;
        source_name_acquire(c->caller.source);
        source_name_acquire(c->defined.source);
        c->name = copy_if(f->name);
        c->text = copy_if(f->text);
        word **args = &c->args;
        *args = nullptr;
        for (const word *a = f->args; a; a = a->next) {
            *args = new_word(word_text(a) ? word_text(a) : "", a->length, a->type);
            args = &(*args)->next;
        }
        if (f->values && f->value_count) {
            c->values = static_cast<frame_value *>(
                heap_alloc_wait(sizeof(frame_value) * f->value_count));
            for (uint32_t i = 0; i < f->value_count; ++i) {
                c->values[i] = f->values[i];
                if (f->values[i].kind == Fv_string) c->values[i].s = copy_if(f->values[i].s);
            }
        } else {
            c->values = nullptr;
            c->value_count = 0;
        }
        *tail = c;
        tail = &c->next;
    }
    return head;
}

void free_frame_copy(call_frame *f) {
    while (f) {
        call_frame *next = f->next;
        source_name_release(f->caller.source);
        source_name_release(f->defined.source);
        free_text(f->name);
        free_text(f->text);
        free_wordlist(f->args);
        for (uint32_t i = 0; f->values && i < f->value_count; ++i)
            if (f->values[i].kind == Fv_string) free_text(f->values[i].s);
        heap_free(f->values);
        heap_free(f);
        f = next;
    }
}

void set_running_position(shell_thread *t, source_name *source, uint32_t line) {
    t->running_source = source;
    t->running_line = line;
}

position running_position(shell_thread *t) {
    return {t->running_source, t->running_line};
}

// ---- Messages -------------------------------------------------------------------------------

void shell_error(shell_thread *t, const char *format, ...) {
    va_list args;
    va_start(args, format);
    shell_verror(t, format, args);
    va_end(args);
}

void shell_verror(shell_thread *t, const char *format, va_list args) {
    if (!t || t->silent) return;
    if (t->error_reported && !t->verbose) return;
    t->error_reported = 1;
    if (t->interrupt && platform::object_signalled(t->interrupt)) return;
    std::string message;
    format_core({put_string, &message}, format, args);
    handle_sink out{t->std_err};
    write_message_line(t, out, message.data(), message.size());
    write_trace(t, t->std_err);
}

void format_message(platform::handle h, shell_thread *t, const char *format, va_list args) {
    std::string message;
    format_core({put_string, &message}, format, args);
    handle_sink out{h};
    line_wrapper w{&out, Wrap_message, window_width(h, message_width_limit)};
    wrap_put(w, message.data(), message.size());
    if (w.length) sink_put(out, w.line, size_t(w.length));
    sink_flush(out);
}

size_t format_to(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = vformat_to(buffer, size, format, args);
    va_end(args);
    return n;
}

void write_trace(shell_thread *t, platform::handle h) {
    if (!t) return;
    handle_sink out{h};
    if (t->frames_lock) t->frames_lock->enter();
    write_trace_lines(t, out);
    if (t->frames_lock) t->frames_lock->leave();
}

bool float_exception_message(shell_thread *t, uint32_t code) {
    const char *message = lookup(float_messages, code);
    if (!message) return false;
    shell_error(t, "%s", message);
    return true;
}

// ---- Crash ------------------------------------------------------------------------------

void crash_init() {
    platform::faults_install(fault_filter);
}

bool crash_underway() {
    return crash_started.load();
}

void fatal_error(const char *format, ...) {
    // The message lives outside the heap and the stack: the crash path may run on the
    // fault handler's small stack after the heap went bad.
    static char message[8192];
    uint32_t self_id = platform::current_thread_id();
    if (crash_started.exchange(true)) {
        // Another thread writes the report and ends the process; only a failure inside
        // the crash path itself goes on to the notice.
        if (crashing_thread.load() != self_id)
            for (;;)
                platform::sleep_ms(1000);
        show_crash_notice();
        platform::process_exit(Exit_crash);
    }
    crashing_thread.store(self_id);

    va_list args;
    va_start(args, format);
    size_t length = vformat_to(message, sizeof message, format, args);
    va_end(args);

    shell_thread *self = stop_other_threads();
    bool is_shell_thread = self && self != &root_thread;
    write_crash_file(self, is_shell_thread, message, length);

    platform::handle err = platform::std_handle(platform::Std_error);
    if (err != platform::invalid_handle) {
        handle_sink out{err};
        write_message_line(self, out, message, length);
        if (is_shell_thread) write_trace_crashing(self, err);
    }
    show_crash_notice();
    platform::process_exit(Exit_crash);
}

void assertion_failed(const char *expression, const char *module, int line) {
    static char path[256];
    snprintf(path, sizeof path, ".\\%s", module ? module : "");
    fatal_error("Assertion failed: %s, file %s, line %d\n", expression, path, line);
}

// ---- Message box ------------------------------------------------------------------------

namespace {

constexpr int box_top = 4, box_left = 5, box_right = 59, box_text_column = 8, box_text_width = 49;
constexpr uint8_t box_attribute = 0x1F;
static_assert(box_text_column + box_text_width <= box_right);

struct box_line {
    const char *text;
    int length;
};

// Lines of at most 49 characters, broken at the last blank or at a newline; blanks at
// the start of a continuation line are skipped.
int wrap_box_text(const char *text, box_line *lines, int capacity) {
    int count = 0;
    const char *p = text;
    while (*p && count < capacity) {
        if (count > 0)
            while (*p == ' ')
                ++p;
        const char *q = p;
        while (*q && *q != '\n' && q - p < box_text_width)
            ++q;
        const char *end = q, *next = q;
        if (*q == '\n' || *q == ' ') {
            next = q + 1;
        } else if (*q) {
            const char *blank = q;
            while (blank > p && *blank != ' ')
                --blank;
            if (blank > p) {
                end = blank;
                next = blank + 1;
            }
        }
        lines[count++] = {p, int(end - p)};
        p = next;
    }
    return count;
}

constexpr int box_width = box_right - box_left + 1;

void put_box_row(int row, const std::string &text) {
    con_put_text(text.data(), text.size(), row, box_left, box_attribute);
}

} // namespace

int draw_message_box(const char *text) {
    box_line lines[64];
    int count = wrap_box_text(text, lines, int(std::size(lines)));
    std::string horizontal = platform::cp437_to_console(0xC4);
    std::string vertical = platform::cp437_to_console(0xB3);
    auto border = [&](int row, unsigned char left, unsigned char right) {
        std::string s = platform::cp437_to_console(left);
        for (int c = box_left + 1; c < box_right; ++c)
            s += horizontal;
        s += platform::cp437_to_console(right);
        put_box_row(row, s);
    };
    border(box_top, 0xDA, 0xBF);
    for (int i = 0; i < count; ++i) {
        std::string s = vertical;
        s.append(size_t(box_text_column - box_left - 1), ' ');
        s.append(lines[i].text, size_t(lines[i].length));
        s.append(size_t(box_right - box_text_column - lines[i].length), ' ');
        s += vertical;
        put_box_row(box_top + 1 + i, s);
    }
    border(box_top + 1 + count, 0xC0, 0xD9);
    return count + 2;
}

// The crash messages reach the terminal around the layer, so its copy of the rows under
// the box is stale: they are blanked, not put back.
void clear_message_box(int rows) {
    for (int r = 0; r < rows; ++r)
        con_fill_cells(platform::console_cell{' ', Attr_default}, box_width, box_top + r, box_left);
    con_set_cursor(box_top + rows, 0);
    platform::screen_restore_attributes();
}
