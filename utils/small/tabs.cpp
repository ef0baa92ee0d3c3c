// tabs: copies files (or standard input) to standard output, expanding tabs into
// spaces or, with -u, turning runs of blanks back into tabs.
#include <cstring>
#include <string>

#include "console/console.h"
#include "utilfw/utilfw.h"
#include "utils/small/tablist.h"

namespace {

constexpr const char *usage_lines[] = {" [-hua-] [-<tabs>][ file1 file2 ... ]"};
constexpr const char *help_lines[] = {
    "\n"
    "Copies the files named (or standard input) to standard output, expanding\n"
    "each tab into spaces up to the next tab stop.\n"
    "\n"
    "   -u  Unexpand: turn leading white space into tabs.\n"
    "   -a  With -u, insert tabs anywhere they would replace two or more characters.\n"
    "   -<tabs>  Tab stops: one number n for a stop every n columns, or an increasing\n"
    "       list of columns separated by commas, whose last spacing repeats.\n"
    "   -h  Help.\n"
    "\n"
    "Without a list, the TABS environment variable gives the stops; without either,\n"
    "stops are every 8 columns.  ANSI escape sequences take no columns.\n",
};
constexpr util_program program{"Expand/Unexpand Tabs", usage_lines, help_lines};

enum byte_class : uint8_t { B_plain, B_space, B_tab, B_backspace, B_cr, B_lf, B_still, B_esc };

struct class_table {
    uint8_t of[256];
    constexpr class_table() : of() {
        of[' '] = B_space;
        of['\t'] = B_tab;
        of['\b'] = B_backspace;
        of['\r'] = B_cr;
        of['\n'] = B_lf;
        of[23] = B_still;
        of[27] = B_esc;
    }
};
constexpr class_table classes;
static_assert(classes.of['\t'] == B_tab && classes.of['a'] == B_plain);

enum esc_state : uint8_t { Esc_none, Esc_seen, Esc_sequence };

// Large fixed buffers: the whole input streams through them.
constexpr size_t buffer_size = 65536;

struct tabs_state {
    tab_list list;
    bool list_given = false;
    bool unexpand = false;
    bool anywhere = false;

    int64_t column = 0;
    esc_state esc = Esc_none;
    // Unexpanding: a run of blanks that may still become tabs.
    bool line_start = true;
    bool in_run = false;
    int64_t run_start = 0; // where the run's unfinished tab segment began
    int64_t run_stop = 0;  // the stop that ends that segment
    int64_t run_first = 0; // where the whole run began
    int64_t pending = 0;   // spaces of that segment not yet written
    // A lone space reached a stop: a tab if more blanks follow, else the space.
    bool lone_space = false;

    // char8_t, unlike char, aliases nothing else: the state stays in registers.
    char8_t out[buffer_size];
    size_t used = 0;
};

tabs_state state;

void flush_output() {
    if (!state.used) return;
    size_t written = 0;
    uint32_t e = con_write(util_stdout(), reinterpret_cast<const char *>(state.out), state.used, &written);
    if (e || written != state.used) util_fatal(e ? e : 24, ":  Error writing stdout.\n");
    state.used = 0;
}

inline void put(char c) {
    if (state.used == buffer_size) flush_output();
    state.out[state.used++] = char8_t(c);
}

void put_run(const char *p, size_t n) {
    while (n) {
        if (state.used == buffer_size) flush_output();
        size_t room = buffer_size - state.used;
        size_t k = n < room ? n : room;
        std::memcpy(state.out + state.used, p, k);
        state.used += k;
        p += k;
        n -= k;
    }
}

void put_spaces(int64_t n) {
    if (n <= 8 && buffer_size - state.used >= 8) {
        char8_t *o = state.out + state.used;
        for (int64_t i = 0; i < n; ++i)
            o[i] = ' ';
        state.used += size_t(n);
        return;
    }
    while (n > 0) {
        if (state.used == buffer_size) flush_output();
        size_t room = buffer_size - state.used;
        size_t k = uint64_t(n) < room ? size_t(n) : room;
        std::memset(state.out + state.used, ' ', k);
        state.used += k;
        n -= int64_t(k);
    }
}

inline int64_t next_stop(int64_t column) {
    return tab_list_next(state.list, column);
}

// Inside an escape sequence nothing counts; returns true when the byte was taken.
inline bool escape_byte(uint8_t c) {
    if (state.esc == Esc_sequence) {
        put(char(c));
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) state.esc = Esc_none;
        return true;
    }
    if (state.esc == Esc_seen) {
        state.esc = Esc_none;
        if (c == '[') {
            put(char(c));
            state.esc = Esc_sequence;
            return true;
        }
    }
    return false;
}

// The hot loop keeps the column and the output position in locals: stores into the
// byte buffer would otherwise make the compiler reload the state after each one.
void expand(const uint8_t *p, size_t n) {
    const uint8_t *end = p + n;
    constexpr int64_t small_tab = 64;
    while (p < end) {
        if (state.esc != Esc_none && escape_byte(*p)) {
            ++p;
            continue;
        }
        if (buffer_size - state.used < size_t(small_tab) + 1) flush_output();
        char8_t *o = state.out + state.used;
        char8_t *limit = state.out + buffer_size - small_tab;
        int64_t column = state.column;
        const tab_list &list = state.list;
        while (p < end && o < limit) {
            uint8_t c = *p;
            uint8_t k = classes.of[c];
            if (k <= B_space) {
                *o++ = char8_t(c);
                ++column;
                ++p;
                continue;
            }
            if (k == B_tab) {
                int64_t to = tab_list_next(list, column);
                int64_t spaces = to - column;
                if (spaces > small_tab) break;
                std::memset(o, ' ', size_t(spaces));
                o += spaces;
                column = to;
                ++p;
                continue;
            }
            *o++ = char8_t(c);
            ++p;
            if (k == B_backspace) {
                if (column > 0) --column;
            } else if (k == B_cr || k == B_lf) { // a line ends with LF alone here
                column = 0;
            } else if (k == B_esc) {
                state.esc = Esc_seen;
                break;
            } // 23 takes no column
        }
        state.used = size_t(o - state.out);
        state.column = column;
        // A tab wider than the room left goes the slow way.
        if (p < end && classes.of[*p] == B_tab && state.esc == Esc_none && o < limit) {
            int64_t to = tab_list_next(list, column);
            put_spaces(to - column);
            state.column = to;
            ++p;
        }
    }
}

// Writes the spaces of the unfinished segment as they came; the run ends.
inline void end_run() {
    if (!state.in_run) return;
    if (state.lone_space) put(' ');
    state.lone_space = false;
    put_spaces(state.pending);
    state.pending = 0;
    state.in_run = false;
}

inline void start_run() {
    if (state.in_run) return;
    state.in_run = true;
    state.run_start = state.run_first = state.column;
    state.run_stop = next_stop(state.column);
    state.pending = 0;
    state.lone_space = false;
}

// A segment of the run reached its tab stop: a tab when it saves characters or a tab
// ended it, else the one space it was.
inline void finish_segment(bool by_tab) {
    if (state.lone_space) put('\t');
    state.lone_space = false;
    if (by_tab || state.column - state.run_start >= 2 || state.run_start != state.run_first)
        put('\t');
    else
        state.lone_space = true;
    state.pending = 0;
    state.run_start = state.column;
    state.run_stop = next_stop(state.column);
}

void unexpand(const uint8_t *p, size_t n) {
    const uint8_t *end = p + n;
    while (p < end) {
        if (state.esc != Esc_none && escape_byte(*p)) {
            ++p;
            continue;
        }
        bool converting = state.line_start || state.anywhere;
        if (!converting) {
            // Past the leading blanks without -a nothing changes and no column counts
            // until the line ends.
            const uint8_t *stop = static_cast<const uint8_t *>(std::memchr(p, '\n', size_t(end - p)));
            if (!stop) stop = end;
            const uint8_t *cr = static_cast<const uint8_t *>(std::memchr(p, '\r', size_t(stop - p)));
            if (cr) stop = cr;
            if (stop != p) {
                put_run(reinterpret_cast<const char *>(p), size_t(stop - p));
                p = stop;
                continue;
            }
        }
        if (!state.in_run || !converting) {
            const uint8_t *run = p;
            while (p < end && classes.of[*p] == B_plain)
                ++p;
            if (p != run) {
                end_run();
                put_run(reinterpret_cast<const char *>(run), size_t(p - run));
                state.column += p - run;
                state.line_start = false;
                continue;
            }
        }
        uint8_t c = *p++;
        switch (classes.of[c]) {
        case B_plain:
            end_run();
            put(char(c));
            ++state.column;
            state.line_start = false;
            break;
        case B_space:
            if (!(state.line_start || state.anywhere)) {
                put(' ');
                ++state.column;
                break;
            }
            start_run();
            if (state.lone_space) {
                put('\t');
                state.lone_space = false;
            }
            ++state.column;
            if (state.column == state.run_stop)
                finish_segment(false);
            else
                ++state.pending;
            break;
        case B_tab: {
            int64_t to = next_stop(state.column);
            if (!(state.line_start || state.anywhere) || to == state.column) {
                end_run();
                put('\t');
                state.column = to;
                break;
            }
            start_run();
            state.column = to;
            finish_segment(true);
            break;
        }
        case B_backspace:
            end_run();
            put(char(c));
            if (state.column > 0) --state.column;
            state.line_start = false;
            break;
        case B_cr:
        case B_lf:
            end_run();
            put(char(c));
            state.column = 0;
            state.line_start = true;
            break;
        case B_esc:
            end_run();
            put(char(c));
            state.esc = Esc_seen;
            break;
        default:
            end_run();
            put(char(c));
            break;
        }
    }
}

void copy_handle(platform::handle h, const char *name) {
    static uint8_t in[buffer_size];
    for (;;) {
        uint32_t got = 0;
        if (!platform::handle_read(h, in, sizeof in, &got)) {
            uint32_t e = platform::last_error();
            // A pipe whose writer went away is the end of the input.
            if (e == platform::Err_broken_pipe) break;
            flush_output();
            util_file_message(e ? e : 1, {":  Error reading '", "'.\n"}, name);
        }
        if (!got) break;
        if (state.unexpand)
            unexpand(in, got);
        else
            expand(in, got);
        flush_output();
    }
}

bool on_option(void *, char letter, const char *) {
    if (letter == 'u') state.unexpand = true;
    if (letter == 'a') state.anywhere = true;
    return true;
}

// A digit right after the introducer starts the tab list.
util_word_action on_word(void *, const char *word, const char *) {
    if (!(word[1] >= '0' && word[1] <= '9')) return Word_letters;
    std::string_view text(word + 1);
    size_t bad = tab_list_parse(text, &state.list);
    if (bad != text.size()) {
        std::string message =
            ":  Tabs must be numeric and listed in left-to-right order.  "
            "Invalid tabs given, beginning at '";
        message += text.substr(bad);
        message += "'.\n";
        util_fatal(Exit_usage, message);
    }
    state.list_given = true;
    return Word_taken;
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    util_options options{"ua", "", false, on_option, on_word, nullptr};
    int first = util_scan_options(argc, argv, options);
    if (!state.list_given) {
        std::string tabs;
        // A bad TABS falls back to every 8 columns, as the console's stops do.
        if (platform::env_get("TABS", &tabs)) tab_list_parse(tabs, &state.list);
    }
    if (!state.unexpand) state.anywhere = false;

    if (first >= argc) {
        platform::handle in = util_stdin();
        if (in == platform::invalid_handle) {
            uint32_t e = platform::last_error();
            util_fatal(e ? e : platform::Err_invalid_handle, ":  Couldn't get the stdin handle.\n");
        }
        copy_handle(in, "stdin");
    }
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "-") == 0) {
            copy_handle(util_stdin(), "stdin");
            continue;
        }
        platform::handle h = platform::file_open(argv[i], platform::Access_read, platform::Open_existing);
        if (h == platform::invalid_handle) {
            uint32_t e = platform::last_error();
            flush_output();
            util_file_message(e ? e : 2, {":  Couldn't open '", "' for reading.\n"}, argv[i]);
        }
        copy_handle(h, argv[i]);
        platform::handle_close(h);
    }
    if (state.unexpand) end_run();
    flush_output();
    util_exit(0);
}
