#include "shell/kbdedit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "console/console.h"
#include "shell/crash.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

// ---- Keys ---------------------------------------------------------------------------------

namespace {
constexpr uint32_t Ctrl_bits = platform::Key_left_ctrl | platform::Key_right_ctrl;
constexpr uint32_t Alt_bits = platform::Key_left_alt | platform::Key_right_alt;

bool editing_key(uint32_t vk) {
    return vk == Key_enter || (vk >= Key_pgup && vk <= Key_down) || vk == Key_insert ||
           vk == Key_delete;
}
} // namespace

bool normalise_key(key_input *k) {
    switch (k->vk) {
    case Key_shift: case Key_ctrl: case Key_alt: case Key_pause: case Key_capslock:
    case Key_numlock: case Key_scrolllock:
        return false;
    default:
        break;
    }
    bool ctrl = k->state & Ctrl_bits, alt = k->state & Alt_bits;
    if (ctrl && !alt) {
        uint32_t c = k->ch;
        if ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_')) k->ch = c & 0x1Fu;
        if (k->ch == 8 && k->vk != Key_back) k->vk = Key_back, k->state &= ~Ctrl_bits;
        else if (k->ch == 13 && k->vk != Key_enter) k->vk = Key_enter, k->state &= ~Ctrl_bits;
        else if (k->ch == 27) k->vk = Key_escape, k->state &= ~Ctrl_bits;
        else if (k->ch == 10) k->vk = Key_newline;
        else if ((k->state & platform::Key_shift) && editing_key(k->vk))
            k->state = (k->state & ~(Ctrl_bits | platform::Key_shift)) | 3;
    }
    return true;
}

namespace {

thread_local std::string prompt_text;

bool utf8_mode() {
    static const bool utf8 = platform::console_code_page() == 65001;
    return utf8;
}

// Bytes of the character at i.
size_t char_length(const std::string &t, size_t i) {
    if (i >= t.size()) return 0;
    if (!utf8_mode()) return 1;
    uint8_t b = uint8_t(t[i]);
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    size_t k = 1;
    while (k < n && i + k < t.size() && (uint8_t(t[i + k]) & 0xC0) == 0x80)
        ++k;
    return k;
}

size_t prev_char(const std::string &t, size_t i) {
    if (i == 0) return 0;
    size_t j = i - 1;
    if (utf8_mode())
        while (j > 0 && (uint8_t(t[j]) & 0xC0) == 0x80 && i - j < 4)
            --j;
    return j;
}

uint32_t decode_at(const std::string &t, size_t i, size_t n) {
    uint8_t b = uint8_t(t[i]);
    if (n == 1) return b;
    uint32_t c = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n; ++k)
        c = (c << 6) | (uint8_t(t[i + k]) & 0x3F);
    return c;
}

void encode(std::string &out, uint32_t c) {
    if (c >= platform::key_raw_byte_base && c < platform::key_raw_byte_base + 256) {
        out += char(c - platform::key_raw_byte_base);
    } else if (c < 0x80 || !utf8_mode()) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '&' || c == '(' || c == ')' || c == ';' ||
           c == '<' || c == '>' || c == '|';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

int char_width(uint32_t c) {
    if (c >= 0x0300 && c <= 0x036F) return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

size_t word_left(const std::string &t, size_t at) {
    while (at > 0 && blank(t[at - 1]))
        --at;
    if (at == 0) return 0;
    if (separator(t[at - 1])) {
        char c = t[at - 1];
        --at;
        if (at > 0 && t[at - 1] == c && (c == '&' || c == '<' || c == '>' || c == '|')) --at;
        return at;
    }
    while (at > 0 && !separator(t[at - 1]))
        --at;
    return at;
}

size_t word_right(const std::string &t, size_t at) {
    size_t n = t.size();
    if (at < n && separator(t[at]) && !blank(t[at])) {
        char c = t[at++];
        if (at < n && t[at] == c && (c == '&' || c == '<' || c == '>' || c == '|')) ++at;
    } else {
        while (at < n && !separator(t[at]))
            ++at;
    }
    while (at < n && blank(t[at]))
        ++at;
    return at;
}

size_t word_start(const std::string &t, size_t at) {
    while (at > 0 && !separator(t[at - 1]))
        --at;
    return at;
}

std::string quote_name(const std::string &name, char escape, char history, char quick) {
    int special = 0;
    bool must_quote = false;
    for (char c : name) {
        if (c == ' ' || c == '(') must_quote = true;
        if (has_class(uint8_t(c), C_needs_quote)) ++special;
    }
    if (special > 2) must_quote = true;
    std::string out;
    auto always = [&](char c) { return c == escape || c == '\'' || c == history || c == quick; };
    if (must_quote) {
        out += '\'';
        for (char c : name) {
            if (always(c)) out += escape;
            out += c;
        }
        out += '\'';
        return out;
    }
    for (char c : name) {
        if (always(c) || has_class(uint8_t(c), C_needs_quote)) out += escape;
        out += c;
    }
    return out;
}

namespace {
// One step of the layout over a character: where it is drawn and how wide.
struct layout_walk {
    int width, row = 0, column = 0;
    void wrap_if_full() {
        if (column >= width) {
            ++row;
            column = 0;
        }
    }
};

int cells_of(uint32_t c, int column) {
    if (c == '\t') return 8 - column % 8;
    if (c < 32 || c == 127) return 2; // shown as ^X
    if (c >= platform::key_raw_byte_base && c < platform::key_raw_byte_base + 256) return 1;
    return char_width(c);
}

uint32_t char_at(const std::string &t, size_t i, size_t *n) {
    *n = char_length(t, i);
    uint32_t c = decode_at(t, i, *n);
    if (utf8_mode() && *n == 1 && c >= 0x80) c = platform::key_raw_byte_base + c;
    return c;
}
} // namespace

std::vector<text_position> layout_text(const std::string &text, int start, int width, bool) {
    std::vector<text_position> pos(text.size() + 1);
    layout_walk w{width < 1 ? 1 : width};
    w.column = start;
    w.wrap_if_full();
    for (size_t i = 0; i < text.size();) {
        size_t n;
        uint32_t c = char_at(text, i, &n);
        if (c == '\n') {
            for (size_t k = 0; k < n; ++k)
                pos[i + k] = {w.row, w.column};
            ++w.row;
            w.column = 0;
            i += n;
            continue;
        }
        int cells = cells_of(c, w.column);
        // A wide character never splits over two rows; a tab's excess wraps.
        if (c != '\t' && w.column + cells > w.width && w.column > 0) {
            ++w.row;
            w.column = 0;
        }
        for (size_t k = 0; k < n; ++k)
            pos[i + k] = {w.row, w.column};
        w.column += cells;
        if (c == '\t' && w.column > w.width) {
            w.column -= w.width;
            ++w.row;
        }
        w.wrap_if_full();
        i += n;
    }
    pos[text.size()] = {w.row, w.column};
    return pos;
}

int prompt_width(const std::string &prompt, int width, int *rows) {
    int row = 0, column = 0;
    for (size_t i = 0; i < prompt.size(); ++i) {
        uint8_t c = uint8_t(prompt[i]);
        if (c == 27) {
            if (i + 1 < prompt.size() && prompt[i + 1] == '[') {
                i += 2;
                while (i < prompt.size() && !std::isalpha(uint8_t(prompt[i])))
                    ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c == 8) {
            if (column > 0) --column;
            continue;
        }
        if (c == '\t') {
            column = (column / 8 + 1) * 8;
        } else if (c == '\n') {
            ++row;
            column = 0;
            continue;
        } else if (c == '\r') {
            column = 0;
            continue;
        } else if (c == 7) {
            continue;
        } else if (utf8_mode() && (c & 0xC0) == 0x80) {
            continue;
        } else {
            ++column;
        }
        if (column >= width) {
            row += column / width;
            column %= width;
        }
    }
    if (rows) *rows = row;
    return column;
}

namespace {

// The word as the wildcard expander reads it: quoted wildcard characters (and "...")
// escaped so they match themselves, escapes kept as typed.
std::string completion_pattern(const std::string &typed) {
    std::string out;
    char esc = escape_char(), quote = 0;
    for (size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        if (c == esc) {
            out += c;
            if (i + 1 < typed.size()) out += typed[++i];
            continue;
        }
        if (quote ? c == quote : c == '\'' || c == '"') {
            quote = quote ? 0 : c;
            continue;
        }
        if (quote && c == '.' && typed.compare(i, 3, "...") == 0) {
            out += esc;
            out += "...";
            i += 2;
            continue;
        }
        if (quote && has_class(uint8_t(c), C_wild | C_quote)) out += esc;
        out += c;
    }
    return out;
}

// The length of a leading "~" or "~user" followed by "/", or 0.
size_t home_prefix(const std::string &typed) {
    if (typed.empty() || typed[0] != '~') return 0;
    size_t i = 1;
    while (i < typed.size() && (std::isalnum(uint8_t(typed[i])) || typed[i] == '_' ||
                                typed[i] == '-' || typed[i] == '.'))
        ++i;
    return i < typed.size() && typed[i] == '/' ? i + 1 : 0;
}

std::vector<std::string> names_of(word *list) {
    std::vector<std::string> names;
    for (word *w = list; w; w = w->next)
        names.emplace_back(word_text(w), w->length);
    free_wordlist(list);
    return names;
}

} // namespace

std::vector<std::string> complete_names(shell_thread *t, const std::string &typed) {
    const completion_rules *rules = get_completion_rules_hook();
    if (!rules) return complete_names(typed);
    std::string pattern = completion_pattern(typed) + "*";
    std::vector<std::string> names =
        names_of(rules->expand(t, pattern.data(), uint32_t(pattern.size())));
    // A home reference typed stays one: the expanded directory is given back its "~".
    if (size_t n = home_prefix(typed)) {
        std::vector<std::string> home = names_of(rules->expand(t, typed.data(), uint32_t(n)));
        if (home.size() == 1 && !home[0].empty()) {
            std::string dir = home[0];
            if (dir.back() != '/') dir += '/';
            for (std::string &name : names)
                if (name.compare(0, dir.size(), dir) == 0)
                    name = typed.substr(0, n) + name.substr(dir.size());
        }
    }
    return names;
}

bool completion_matches(shell_thread *t, const std::string &name, const std::string &typed,
                        size_t names_now) {
    const completion_rules *rules = get_completion_rules_hook();
    if (!rules) return complete_names(name).size() >= names_now;
    // The home reference was given back to the names: compare what follows it.
    size_t n = home_prefix(typed);
    if (n && name.compare(0, n, typed, 0, n) != 0) n = 0;
    std::string pattern = completion_pattern(typed.substr(n)) + "*";
    return rules->matches(t, name.data() + n, uint32_t(name.size() - n), pattern.data(),
                          uint32_t(pattern.size()));
}

std::vector<std::string> complete_names(const std::string &typed) {
    // The word as the shell would read it: quotes and escapes taken off.
    std::string word;
    char esc = escape_char();
    for (size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        if (c == '\'' || c == '"') continue;
        if (c == esc && i + 1 < typed.size()) c = typed[++i];
        word += c;
    }
    size_t slash = word.find_last_of('/');
    std::string dir_part = slash == std::string::npos ? "" : word.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? word : word.substr(slash + 1);
    std::string dir = dir_part.empty() ? "." : dir_part;
    if (dir[0] == '~') {
        std::string home;
        if (!platform::env_get("HOME", &home)) home = platform::home_directory();
        dir = home + dir.substr(1);
    }
    std::vector<std::string> names;
    platform::dir_listing *d = platform::dir_open(dir.c_str());
    if (!d) return names;
    platform::dir_entry e;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    while (platform::dir_next_name(d, &e)) {
        if (e.name.size() < base.size()) continue;
        if (!e.name.empty() && e.name[0] == '.' && (base.empty() || base[0] != '.')) continue;
        bool match = true;
        for (size_t i = 0; i < base.size() && match; ++i)
            match = fold(e.name[i]) == fold(base[i]);
        if (match) names.push_back(dir_part + e.name);
    }
    platform::dir_close(d);
    std::sort(names.begin(), names.end());
    return names;
}

static std::atomic<bool> editor_installed{false};

void prepare_console_line() {
    if (editor_installed.load() && startup.keyboard != platform::invalid_handle)
        platform::console_set_mode(startup.keyboard, platform::Console_raw);
}

void note_prompt(const char *text, size_t length) {
    prompt_text.assign(text, length);
}

// ---- The editor -------------------------------------------------------------------------

namespace {

struct cell {
    uint32_t c = ' '; // 0: the right half of a wide character
    uint16_t attribute = 7;
    bool operator==(const cell &) const = default;
};
using row_cells = std::vector<cell>;

struct highlight {
    size_t from = 0, to = 0;
    uint16_t attribute = 0;
};

struct editor {
    src *s;
    shell_thread *t;
    history_list *h;
    bool cell_prompt = false; // getline: the prompt is the cells that were on the row
    std::vector<console_cell> prompt_cells;
    std::string text;
    size_t cursor = 0;
    int columns = 80, rows = 24;
    int base = 0;      // screen row of text row 0 (the prompt's last row)
    int start = 0;     // column where the text starts on that row
    int prompt_rows = 0;
    std::string prompt;
    std::vector<text_position> pos;
    std::vector<row_cells> actual; // by text row; empty: not known, cleared before use
    std::vector<bool> known;
    highlight hl;
    uint16_t normal = 7, matchfail = 12, duplicates = 2;
    bool first_key = true;
    bool quiet_eof = false; // Ctrl-D: no "^Z" drawn
    uint64_t last_key = 0;
    int goal = -1;

    // Deletion runs.
    std::vector<std::string> deleted;
    bool deleting = false, discard_next = false;
    size_t piece = 0, word_piece = 0;

    // History walk and search.
    history_event *walk = nullptr;
    bool typed_shown = false;
    bool searching = false;
    std::string search_text;
    size_t search_from = 0;
    history_event *search_found = nullptr;

    // Completion.
    bool completing = false;
    std::vector<std::string> names;
    int index = -1;
    std::string pattern_word;
    size_t word_from = 0;
};

int screen_row(const editor &e, int text_row) {
    return e.base + text_row;
}

void relayout(editor &e) {
    e.pos = layout_text(e.text, e.start, e.columns, utf8_mode());
}

int last_row(const editor &e) {
    return e.pos.back().row;
}

// The cells the text wants on each of its rows.
std::vector<row_cells> desired(const editor &e) {
    std::vector<row_cells> rowsv(size_t(last_row(e)) + 1, row_cells(size_t(e.columns)));
    for (size_t i = 0; i < e.text.size();) {
        size_t n;
        uint32_t c = char_at(e.text, i, &n);
        text_position p = e.pos[i];
        uint16_t a = e.normal;
        if (e.hl.to > e.hl.from && i >= e.hl.from && i < e.hl.to) a = e.hl.attribute;
        row_cells &r = rowsv[size_t(p.row)];
        if (c == '\t') {
            int cells = 8 - p.column % 8;
            for (int k = 0; k < cells; ++k) {
                int col = p.column + k, row = p.row;
                if (col >= e.columns) col -= e.columns, ++row;
                if (size_t(row) < rowsv.size() && col < e.columns) rowsv[size_t(row)][size_t(col)] = {' ', a};
            }
        } else if (c == '\n') {
        } else if (c < 32 || c == 127) {
            if (p.column < e.columns) r[size_t(p.column)] = {'^', a};
            int col = p.column + 1, row = p.row;
            if (col >= e.columns) col = 0, ++row;
            if (size_t(row) < rowsv.size()) rowsv[size_t(row)][size_t(col)] = {c == 127 ? '?' : c + 64, a};
        } else {
            int w = cells_of(c, p.column);
            if (w > 0 && p.column < e.columns) {
                r[size_t(p.column)] = {c, a};
                if (w == 2 && p.column + 1 < e.columns) r[size_t(p.column + 1)] = {0, a};
            }
        }
        i += n;
    }
    return rowsv;
}

void put_run(editor &e, const row_cells &r, int row, int from, int to) {
    // Runs of one attribute; a wide character is written by itself, since the
    // screen copy counts it as one cell.
    int i = from;
    while (i < to) {
        uint16_t a = r[size_t(i)].attribute;
        std::string bytes;
        int j = i;
        bool wide = false;
        while (j < to && r[size_t(j)].attribute == a) {
            uint32_t c = r[size_t(j)].c;
            if (c == 0) {
                ++j;
                continue;
            }
            wide = char_width(c) == 2;
            if (wide && j > i) break;
            encode(bytes, c);
            ++j;
            if (wide) break;
        }
        if (!bytes.empty()) con_put_text(bytes.data(), bytes.size(), row, i, a);
        i = j > i ? j : i + 1;
    }
}

// Keeps the cursor on the screen, scrolling the screen under the text when needed.
void scroll_into_view(editor &e) {
    int cursor_row = e.pos[e.cursor].row;
    int over = screen_row(e, last_row(e)) - (e.rows - 1);
    int room = screen_row(e, cursor_row);
    int up = std::min(over, room);
    if (up > 0) {
        con_scroll_up(0, -1, up);
        e.base -= up;
    }
    int top = screen_row(e, cursor_row);
    if (top < 0) {
        con_scroll_down(0, -1, -top);
        e.base -= top;
        // What scrolled in from above is not known.
        std::fill(e.known.begin(), e.known.end(), false);
    }
}

void place_cursor(editor &e) {
    text_position p = e.pos[e.cursor];
    int row = screen_row(e, p.row), col = p.column;
    if (col >= e.columns) col = e.columns - 1;
    if (row >= 0 && row < e.rows) con_set_cursor(row, col);
}

// Writes what differs between the screen and the text.
void redraw(editor &e) {
    relayout(e);
    scroll_into_view(e);
    std::vector<row_cells> want = desired(e);
    size_t n = std::max(want.size(), e.actual.size());
    e.actual.resize(n);
    e.known.resize(n, false);
    for (size_t r = 0; r < n; ++r) {
        int row = screen_row(e, int(r));
        int first = r == 0 ? e.start : 0;
        if (row < 0 || row >= e.rows) {
            e.known[r] = false;
            continue;
        }
        if (r >= want.size()) {
            if (e.known[r] && e.actual[r] != row_cells(size_t(e.columns), cell{' ', e.normal}))
                con_clear_to_end_of_row(row, first);
            e.actual[r].clear();
            e.known[r] = false;
            continue;
        }
        if (!e.known[r]) {
            if (first < e.columns) con_clear_to_end_of_row(row, first);
            e.actual[r] = row_cells(size_t(e.columns), cell{' ', e.normal});
            e.known[r] = true;
        }
        const row_cells &w = want[r];
        row_cells &a = e.actual[r];
        int c = first;
        while (c < e.columns) {
            if (w[size_t(c)] == a[size_t(c)]) {
                ++c;
                continue;
            }
            int d = c;
            while (d < e.columns && !(w[size_t(d)] == a[size_t(d)]))
                ++d;
            // A differing run that starts on the right half of a wide character
            // starts with the character.
            int from = c;
            if (from > first && w[size_t(from)].c == 0) --from;
            bool tail_blank = true;
            for (int k = from; k < e.columns && tail_blank; ++k)
                tail_blank = w[size_t(k)] == cell{' ', e.normal};
            if (tail_blank && d - from > 8) {
                con_clear_to_end_of_row(row, from);
                for (int k = from; k < e.columns; ++k)
                    a[size_t(k)] = w[size_t(k)];
                break;
            }
            put_run(e, w, row, from, d);
            for (int k = from; k < d; ++k)
                a[size_t(k)] = w[size_t(k)];
            c = d;
        }
    }
    if (want.size() < e.actual.size()) {
        e.actual.resize(want.size());
        e.known.resize(want.size());
    }
    place_cursor(e);
}

void redraw_prompt(editor &e) {
    if (e.base - e.prompt_rows < 0) return;
    if (e.cell_prompt) {
        if (!e.prompt_cells.empty())
            con_write_cells(e.prompt_cells.data(), e.prompt_cells.size() * sizeof(console_cell),
                            e.base, 0);
        return;
    }
    con_set_cursor(e.base - e.prompt_rows, 0);
    if (!e.prompt.empty()) {
        size_t written;
        con_write(e.t->std_out, e.prompt.data(), e.prompt.size(), &written);
    }
}

// Everything is drawn again from a fresh row (another thread wrote, or the window
// changed its size).
void fresh_row(editor &e, bool new_row) {
    int row, col;
    con_get_cursor(&row, &col);
    screen_state st = con_screen();
    e.columns = std::max(1, st.columns);
    e.rows = std::max(1, st.rows);
    if (new_row && col != 0) {
        if (row >= e.rows - 1)
            con_scroll_up(0, -1, 1);
        else
            ++row;
    }
    con_clear_rows(row, -1);
    e.prompt_rows = 0;
    e.base = row;
    if (e.cell_prompt)
        e.start = std::min(int(e.prompt_cells.size()), e.columns - 1);
    else
        e.start = prompt_width(e.prompt, e.columns, &e.prompt_rows);
    e.base += e.prompt_rows;
    redraw_prompt(e);
    if (e.base >= e.rows) {
        int up = e.base - (e.rows - 1);
        con_scroll_up(0, -1, up);
        e.base -= up;
    }
    e.actual.clear();
    e.known.clear();
    redraw(e);
}

// ---- Editing operations ----

bool insert_mode() {
    return platform::object_signalled(insert_mode_event);
}

void set_cursor_shape() {
    if (startup.keyboard != platform::invalid_handle)
        platform::console_cursor_shape(startup.keyboard, insert_mode() ? 50 : 25);
}

void insert_text(editor &e, const std::string &piece, bool overstrike) {
    if (overstrike && e.cursor < e.text.size()) {
        // Replaces as many characters as are typed.
        size_t end = e.cursor, count = 0;
        for (size_t i = 0; i < piece.size(); i += std::max<size_t>(1, char_length(piece, i)))
            ++count;
        for (size_t k = 0; k < count && end < e.text.size(); ++k)
            end += char_length(e.text, end);
        e.text.replace(e.cursor, end - e.cursor, piece);
    } else {
        e.text.insert(e.cursor, piece);
    }
    e.cursor += piece.size();
}

void set_text(editor &e, const std::string &text) {
    e.text = text;
    e.cursor = text.size();
}

// The run of deletion keys: each removed text joins the deleted text.
void note_deleted(editor &e, const std::string &gone, bool left, bool new_piece) {
    if (gone.empty()) return;
    if (!e.deleting || e.discard_next) {
        e.deleted.clear();
        e.discard_next = false;
        new_piece = true;
    }
    e.deleting = true;
    e.piece = e.word_piece = 0;
    if (e.deleted.empty()) {
        e.deleted.push_back(gone);
    } else if (left) {
        if (new_piece)
            e.deleted.insert(e.deleted.begin(), gone);
        else
            e.deleted.front().insert(0, gone);
    } else {
        e.deleted.back() += gone;
    }
}

void delete_range(editor &e, size_t from, size_t to, bool left, bool new_piece) {
    if (to <= from) return;
    note_deleted(e, e.text.substr(from, to - from), left, new_piece);
    e.text.erase(from, to - from);
    e.cursor = from;
}

// The character position at a text row and column (the nearest one before it).
size_t at_row_column(const editor &e, int row, int column) {
    size_t best = std::string::npos;
    for (size_t i = 0; i <= e.text.size(); i += i < e.text.size() ? char_length(e.text, i) : 1) {
        if (e.pos[i].row == row && e.pos[i].column <= column) best = i;
        if (e.pos[i].row > row) break;
    }
    return best;
}

void show_entry(editor &e, const std::string &text) {
    set_text(e, text);
}

void paint(editor &e, size_t from, size_t to, uint16_t attribute) {
    e.hl = highlight{from, to, attribute};
}

void history_up(editor &e) {
    if (!e.walk) {
        if (e.h->has_last_typed && !e.typed_shown) {
            show_entry(e, e.h->last_typed);
            e.typed_shown = true;
            return;
        }
        e.walk = e.h->newest;
        if (e.walk) show_entry(e, event_text(e.walk));
        return;
    }
    if (e.walk->prev) {
        e.walk = e.walk->prev;
        show_entry(e, event_text(e.walk));
        return;
    }
    show_entry(e, event_text(e.walk));
    paint(e, 0, e.text.size(), e.matchfail);
}

void history_down(editor &e) {
    if (e.walk) {
        if (e.walk->next) {
            e.walk = e.walk->next;
            show_entry(e, event_text(e.walk));
            return;
        }
        if (e.h->has_last_typed) {
            e.walk = nullptr;
            e.typed_shown = true;
            show_entry(e, e.h->last_typed);
            return;
        }
        show_entry(e, event_text(e.walk));
        paint(e, 0, e.text.size(), e.matchfail);
        return;
    }
    if (e.h->has_last_typed) {
        e.typed_shown = true;
        show_entry(e, e.h->last_typed);
        paint(e, 0, e.text.size(), e.matchfail);
        return;
    }
    e.walk = e.h->newest;
    if (e.walk) show_entry(e, event_text(e.walk));
}

void page_down(editor &e) {
    if (e.h->has_last_typed) {
        e.walk = nullptr;
        e.typed_shown = true;
        show_entry(e, e.h->last_typed);
    } else if (e.h->newest) {
        e.walk = e.h->newest;
        show_entry(e, event_text(e.walk));
    }
}

void page_up(editor &e) {
    if (!e.walk) return page_down(e);
    if (e.walk->next) {
        e.walk = e.walk->next;
        show_entry(e, event_text(e.walk));
    } else if (e.h->has_last_typed) {
        e.walk = nullptr;
        e.typed_shown = true;
        show_entry(e, e.h->last_typed);
    }
}

void history_search_key(editor &e, bool anywhere) {
    if (!e.searching) {
        e.searching = true;
        e.search_from = word_start(e.text, e.cursor);
        e.search_text = e.text.substr(e.search_from, e.cursor - e.search_from);
        e.search_found = nullptr;
    }
    history_event *from = e.search_found ? e.search_found->prev : e.h->newest;
    history_event *found =
        history_search(from, e.search_text.data(), uint32_t(e.search_text.size()), anywhere);
    std::string tail = e.text.substr(e.cursor);
    if (found) {
        std::string entry = event_text(found);
        e.text = e.text.substr(0, e.search_from) + entry + tail;
        e.cursor = e.search_from + entry.size();
        e.search_found = found;
        e.walk = found;
        return;
    }
    e.text = e.text.substr(0, e.search_from) + e.search_text + tail;
    e.cursor = e.search_from + e.search_text.size();
    paint(e, e.search_from, e.cursor, e.matchfail);
}

std::string inserted_names(const editor &e, const std::vector<std::string> &names, bool last) {
    std::string out;
    char esc = escape_char(), hist = history_char(), quick = quick_char();
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ' ';
        // A leading "~/" came from the word as typed: it names the home directory and
        // must stay unquoted to keep doing so.
        const std::string &name = names[i];
        if (size_t n = home_prefix(name); n > 0 && name.size() > n) {
            out += name.substr(0, n);
            out += quote_name(name.substr(n), esc, hist, quick);
        } else {
            out += quote_name(name, esc, hist, quick);
        }
    }
    if (last && !startup.options.no_blank_after_completion) out += ' ';
    return out;
}

bool start_completion(editor &e) {
    if (e.completing) return true;
    e.word_from = word_start(e.text, e.cursor);
    e.pattern_word = e.text.substr(e.word_from, e.cursor - e.word_from);
    // Errors of the listing print nothing while completing.
    uint8_t silent = e.t->silent;
    e.t->silent = 1;
    e.names = complete_names(e.t, e.pattern_word);
    e.t->silent = silent;
    e.completing = true;
    e.index = -1;
    if (interrupted(e.t)) return false;
    return true;
}

void replace_word(editor &e, const std::string &with) {
    std::string tail = e.text.substr(e.cursor);
    e.text = e.text.substr(0, e.word_from) + with + tail;
    e.cursor = e.word_from + with.size();
}

// index -1 stands for the word as typed, between the last name and the first.
void complete_walk(editor &e, bool backward) {
    if (!start_completion(e)) return;
    if (e.names.empty()) {
        paint(e, e.word_from, e.cursor, e.matchfail);
        return;
    }
    int n = int(e.names.size());
    if (backward)
        e.index = e.index < 0 ? n - 1 : e.index - 1;
    else
        e.index = e.index + 1 >= n ? -1 : e.index + 1;
    if (e.index < 0 && !(backward && n == 0)) {
        // Forward past the last, or backward past the first: the word comes back.
        replace_word(e, e.pattern_word);
        paint(e, e.word_from, e.cursor, e.matchfail);
        e.index = -1;
        return;
    }
    replace_word(e, inserted_names(e, {e.names[size_t(e.index)]}, true));
}

void complete_all(editor &e) {
    if (!start_completion(e)) return;
    if (e.names.empty()) {
        paint(e, e.word_from, e.cursor, e.matchfail);
        return;
    }
    replace_word(e, inserted_names(e, e.names, true));
}

void complete_common(editor &e) {
    if (!start_completion(e)) return;
    if (e.names.size() <= 1) return complete_all(e);
    std::string common = e.names[0];
    for (const std::string &n : e.names) {
        size_t k = 0;
        while (k < common.size() && k < n.size() && common[k] == n[k])
            ++k;
        common.resize(k);
    }
    // The common part must still match the pattern, or the word would lose what it asks.
    uint8_t silent = e.t->silent;
    e.t->silent = 1;
    bool fits = !common.empty() && completion_matches(e.t, common, e.pattern_word, e.names.size());
    e.t->silent = silent;
    if (!fits) {
        paint(e, e.word_from, e.cursor, e.matchfail);
        return;
    }
    replace_word(e, inserted_names(e, {common}, false));
    paint(e, e.word_from, e.cursor, e.duplicates);
}

void reinsert_piece(editor &e) {
    if (e.deleted.empty()) return;
    if (e.piece >= e.deleted.size()) e.piece = 0;
    insert_text(e, e.deleted[e.piece++], false);
}

void reinsert_word(editor &e) {
    std::string all;
    for (auto &p : e.deleted)
        all += p;
    if (all.empty()) return;
    // The next word and the blanks after it.
    size_t at = e.word_piece;
    if (at >= all.size()) at = 0;
    size_t end = at;
    while (end < all.size() && blank(all[end]))
        ++end;
    while (end < all.size() && !blank(all[end]))
        ++end;
    while (end < all.size() && blank(all[end]))
        ++end;
    e.word_piece = end >= all.size() ? 0 : end;
    insert_text(e, all.substr(at, end - at), false);
}

// ---- The end of a line ----

void move_below(editor &e) {
    relayout(e);
    int row = screen_row(e, last_row(e)) + 1;
    if (row >= e.rows) {
        con_scroll_up(0, -1, row - (e.rows - 1));
        row = e.rows - 1;
    }
    con_set_cursor(row, 0);
}

void store_line(editor &e, line_buffer *line, const std::string &text) {
    uint32_t need = uint32_t(text.size()) + 2;
    if (!line->text || line->capacity < need) {
        if (line->text) heap_free(line->text);
        line->text = static_cast<char *>(heap_alloc_wait_raw(need));
        line->capacity = need;
    }
    std::memcpy(line->text, text.data(), text.size());
    line->text[text.size()] = '\0';
    line->length = uint32_t(text.size());
}

enum outcome { Go_on, Finish, End_of_file, Interrupted };

outcome function_key(editor &e, int number, bool submit, bool erase) {
    char *text = nullptr;
    uint32_t length = 0;
    if (!function_key_text(number, &text, &length)) return Go_on;
    std::string t(text, length);
    free_text(text);
    if (erase || submit) set_text(e, "");
    insert_text(e, t, false);
    return submit ? Finish : Go_on;
}

outcome handle_key(editor &e, key_input k) {
    bool ctrl = k.state & Ctrl_bits, alt = k.state & Alt_bits, shift = k.state & platform::Key_shift;
    bool deletion = false, completion = false, search = false, row_move = false;
    outcome r = Go_on;
    auto was = [&](bool d) { deletion = d; };
    uint32_t vk = k.vk;
    bool plain_tab = startup.options.plain_tab;
    // Keys handled the same with any modifier come first, then the function keys.
    if (vk == Key_back) {
        if (ctrl || alt) {
            size_t from = word_left(e.text, e.cursor);
            delete_range(e, from, e.cursor, true, true);
        } else if (e.cursor > 0) {
            size_t from = prev_char(e.text, e.cursor);
            if (!insert_mode() && e.cursor < e.text.size()) {
                note_deleted(e, e.text.substr(from, e.cursor - from), true, false);
                e.text.replace(from, e.cursor - from, " ");
                e.cursor = from;
            } else {
                delete_range(e, from, e.cursor, true, false);
            }
        }
        was(true);
    } else if (vk == Key_delete) {
        if (e.cursor < e.text.size())
            delete_range(e, e.cursor, e.cursor + char_length(e.text, e.cursor), false, false);
        was(true);
    } else if (vk == Key_escape) {
        if (!e.text.empty()) {
            e.deleted.assign(1, e.text);
            e.piece = e.word_piece = 0;
            e.discard_next = true;
        }
        set_text(e, "");
    } else if (vk == Key_insert) {
        if (alt)
            reinsert_piece(e);
        else if (ctrl)
            reinsert_word(e);
        else {
            if (insert_mode())
                platform::event_reset(insert_mode_event);
            else
                platform::event_set(insert_mode_event);
            set_cursor_shape();
        }
    } else if (vk == 'D' && ctrl && !alt && e.text.empty()) {
        // Ctrl-D on an empty line ends the input, as at any terminal.
        r = End_of_file;
        e.quiet_eof = true;
    } else if ((vk == 'D' || vk == 'F') && (ctrl || alt)) {
        completion = true;
        if (vk == 'D')
            complete_all(e);
        else
            complete_common(e);
    } else if (vk >= Key_F1 && vk <= Key_F12) {
        int number = int(vk - Key_F1) + 1;
        if (ctrl || alt)
            r = function_key(e, number, false, (k.state & platform::Key_right_alt) != 0);
        else
            r = function_key(e, number, true, true);
    } else if (vk == Key_enter) {
        if (ctrl || alt) {
            search = true;
            history_search_key(e, alt);
        } else {
            r = Finish;
        }
    } else if (vk == Key_tab) {
        bool complete = (!ctrl && !alt && !plain_tab) || (ctrl && plain_tab);
        if (shift && !ctrl && !alt) {
            completion = true;
            complete_walk(e, true);
        } else if (complete) {
            completion = true;
            complete_walk(e, false);
        } else if (!alt) {
            insert_text(e, "\t", !insert_mode());
        }
    } else if (vk == Key_left) {
        if (alt) {
            delete_range(e, word_left(e.text, e.cursor), e.cursor, true, true);
            was(true);
        } else if (ctrl) {
            e.cursor = word_left(e.text, e.cursor);
        } else {
            e.cursor = prev_char(e.text, e.cursor);
        }
    } else if (vk == Key_right) {
        if (alt) {
            delete_range(e, e.cursor, word_right(e.text, e.cursor), false, false);
            was(true);
        } else if (ctrl) {
            e.cursor = word_right(e.text, e.cursor);
        } else {
            e.cursor += char_length(e.text, e.cursor);
        }
    } else if (vk == Key_up || vk == Key_down) {
        bool up = vk == Key_up;
        if (ctrl || alt) {
            relayout(e);
            text_position p = e.pos[e.cursor];
            int goal = e.goal >= 0 ? e.goal : p.column;
            int row = up ? p.row - 1 : p.row + 1;
            size_t to = row < 0 || row > last_row(e) ? std::string::npos : at_row_column(e, row, goal);
            if (to != std::string::npos) {
                if (alt) {
                    if (up)
                        delete_range(e, to, e.cursor, true, true);
                    else
                        delete_range(e, e.cursor, to, false, false);
                    was(true);
                } else {
                    e.cursor = to;
                    row_move = true;
                    e.goal = goal;
                }
            }
        } else {
            search = false;
            if (up)
                history_up(e);
            else
                history_down(e);
        }
    } else if (vk == Key_home) {
        if (alt) {
            delete_range(e, 0, e.cursor, true, true);
            was(true);
        } else {
            e.cursor = 0;
        }
    } else if (vk == Key_end) {
        if (alt) {
            delete_range(e, e.cursor, e.text.size(), false, false);
            was(true);
        } else {
            e.cursor = e.text.size();
        }
    } else if (vk == Key_pgup || vk == Key_pgdn) {
        if (!ctrl && !alt) {
            if (vk == Key_pgup)
                page_up(e);
            else
                page_down(e);
        }
    } else if (vk == Key_newline && e.cell_prompt) {
        // getline stops at a newline as well as at Enter.
        r = Finish;
    } else if (ctrl && vk == 'Z') {
        r = End_of_file;
    } else if (ctrl) {
        if (k.ch && k.ch < 32) {
            std::string one(1, char(k.ch));
            insert_text(e, one, !insert_mode());
            if (k.ch == 7) con_beep();
        }
    } else if (alt) {
    } else if (k.ch) {
        std::string one;
        encode(one, k.ch);
        insert_text(e, one, !insert_mode());
    }
    if (!deletion) e.deleting = false;
    if (!search && e.searching) e.searching = false, e.search_found = nullptr;
    if (!completion && e.completing) {
        e.completing = false;
        e.names.clear();
    }
    if (!row_move) e.goal = -1;
    return r;
}

outcome read_key(editor &e, key_input *k, uint32_t *kind) {
    key_event ev;
    for (;;) {
        // A Ctrl-C ends the key wait only once the thread's interrupt is set, so a
        // getline read leaves its statement interrupted.
        if (interrupted(e.t) || !request_key_event(e.t, &ev)) return Interrupted;
        *kind = ev.words[0];
        if (*kind == Event_resize || *kind == Event_paste) return Go_on;
        if (!ev.words[0]) continue;
        *k = key_input{ev.words[2], ev.words[3], ev.words[4]};
        if (normalise_key(k)) return Go_on;
    }
}

} // namespace

// One edited line. For getline the prompt is captured from the screen, the history list
// and the last-typed line are hidden, and the line is not remembered.
read_line_result edit_line(shell_thread *t, src *s, line_buffer *line, bool for_getline) {
    platform::console_set_mode(startup.keyboard, platform::Console_raw);
    platform::console_key_reports(startup.keyboard, true);
    color_read_guard colours;
    editor e;
    e.s = s;
    e.t = t;
    history_list hidden{};
    e.h = for_getline ? &hidden : thread_history(t);
    e.cell_prompt = for_getline;
    e.normal = normal_attribute_locked();
    e.matchfail = setting_attribute_locked(Color_matchfail);
    e.duplicates = setting_attribute_locked(Color_duplicates);
    if (!for_getline) e.prompt = prompt_text;
    if (startup.options.insert_every)
        platform::event_set(insert_mode_event);
    else if (startup.options.overstrike_every)
        platform::event_reset(insert_mode_event);
    set_cursor_shape();
    // Type-ahead was flushed when an interrupt came; what is typed at this prompt stays.
    platform::object_signalled(keyboard_flush);
    // Output may have gone around the console layer (a child, a raw write): only the
    // terminal knows where the prompt ended.
    con_output_unseen();
    int row, col;
    con_get_cursor(&row, &col);
    screen_state st = con_screen();
    e.columns = std::max(1, st.columns);
    e.rows = std::max(1, st.rows);
    e.base = row;
    e.start = col;
    if (e.cell_prompt) {
        e.prompt_cells.resize(size_t(std::max(col, 0)));
        if (!e.prompt_cells.empty())
            con_read_cells(e.prompt_cells.data(), e.prompt_cells.size() * sizeof(console_cell),
                           row, 0);
        // The prompt is on the screen already, and may have gone around the layer:
        // it is drawn from the cells only when the line must be drawn afresh.
    } else {
        int prompt_rows = 0;
        int pw = prompt_width(e.prompt, e.columns, &prompt_rows);
        e.prompt_rows = pw == col ? prompt_rows : 0;
    }
    redraw(e);

    outcome done = Go_on;
    while (done == Go_on) {
        key_input k{};
        uint32_t kind = Event_key;
        if (read_key(e, &k, &kind) == Interrupted) {
            done = Interrupted;
            break;
        }
        e.hl = highlight{};
        if (kind == Event_resize) {
            con_size_changed();
            con_output_unseen();
            fresh_row(e, false);
            continue;
        }
        uint64_t now = platform::tick_ms();
        bool paused = e.last_key && now - e.last_key >= 1000;
        e.last_key = now;
        if (e.first_key || paused) {
            e.first_key = false;
            // Another thread or a background child may have written after the prompt
            // (or during a pause in the typing): start again on a fresh row. Only the
            // terminal knows.
            int r, c;
            con_output_unseen();
            con_get_cursor(&r, &c);
            text_position p = e.pos[e.cursor];
            if (r != screen_row(e, p.row) || c != std::min(p.column, e.columns - 1)) {
                fresh_row(e, true);
            }
        }
        if (kind == Event_paste) {
            std::string text = take_pasted_text(), clean;
            clean.reserve(text.size());
            for (size_t i = 0; i < text.size(); ++i) {
                char c = text[i];
                if (c == '\r') {
                    clean += '\n';
                    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                } else {
                    clean += c;
                }
            }
            insert_text(e, clean, false);
            e.deleting = false;
            redraw(e);
            continue;
        }
        done = handle_key(e, k);
        redraw(e);
    }

    read_line_result result = Line_read;
    if (done == Finish) {
        e.hl = highlight{};
        e.cursor = e.text.size();
        redraw(e);
        move_below(e);
        if (t->echoinput || t->echoallinput) {
            // Through the screen layer, so the output that follows is drawn below it.
            std::string echo = e.text + platform::line_end;
            size_t written = 0;
            con_write(t->std_out, echo.data(), echo.size(), &written);
        }
        if (!for_getline) {
            e.h->last_typed = e.text;
            e.h->has_last_typed = true;
        }
        store_line(e, line, e.text);
    } else if (done == End_of_file) {
        set_text(e, "");
        e.hl = highlight{};
        redraw(e);
        if (!e.quiet_eof) {
            con_put_text("^Z", 2, screen_row(e, 0), e.start, e.normal);
            con_set_cursor(screen_row(e, 0), std::min(e.start + 2, e.columns - 1));
        }
        move_below(e);
        store_line(e, line, "");
        result = Line_eof;
    } else {
        e.hl = highlight{};
        redraw(e);
        move_below(e);
        store_line(e, line, "");
        // The line is discarded here, as an interrupted read of any input is: the
        // interrupt is taken, so the next prompt reads a new line. Under getline it
        // stays pending, so the statement that read is interrupted.
        if (!for_getline) {
            if (t->interrupt) platform::event_reset(t->interrupt);
            t->status = Status_interrupted;
            // The "^C" is the whole report: the discarded line is no garbled statement.
            t->error_reported = 1;
        }
        result = Line_interrupted;
    }
    platform::console_key_reports(startup.keyboard, false);
    platform::console_set_mode(startup.keyboard, platform::Console_cooked);
    return result;
}

read_line_result read_console_line(src *s, line_buffer *line) {
    shell_thread *t = s->t;
    if (!t || !con_present() || startup.keyboard == platform::invalid_handle)
        return read_shared_line(t, s->pp.h, line);
    return edit_line(t, s, line, false);
}

bool read_getline_console(shell_thread *t, std::string *out, bool *eof) {
    if (!t || startup.keyboard == platform::invalid_handle || !platform::is_console(t->std_in))
        return false;
    kbdedit_init(t);
    if (!con_present()) return false;
    line_buffer b{};
    read_line_result r = edit_line(t, nullptr, &b, true);
    out->clear();
    if (b.text) {
        out->assign(b.text, b.length);
        heap_free(b.text);
    }
    *eof = r != Line_read;
    return true;
}

void kbdedit_init(shell_thread *) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!con_present()) con_init();
        if (startup.options.insert_mode || startup.options.insert_every)
            platform::event_set(insert_mode_event);
        set_console_line_reader_hook(read_console_line);
        editor_installed.store(true);
    });
}
