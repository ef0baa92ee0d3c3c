// Console output: the write path, the control-character and escape-sequence
// interpreter, tab stops and the cell operations over the platform's screen copy.
#include "console/console.h"

#include <algorithm>
#include <vector>

namespace {

using platform::critical_section;
using platform::lock_guard;

constexpr size_t Output_buffer_size = 2048;
constexpr size_t Escape_buffer_size = 512; // with the Esc and the '['
constexpr size_t Tabs_text_limit = 2048;

// Console colours in ANSI order: black, red, green, yellow, blue, magenta, cyan, white.
constexpr color_attribute ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct console_layer {
    critical_section output_lock; // a whole con_emit
    critical_section cursor_lock; // state
    critical_section cache_lock;  // the last handle's console test
    critical_section tab_lock;

    screen_state state;
    color_attribute blank_attribute = Attr_default;
    bool present = false;
    bool simulated = false;
    // The terminal may show output the layer did not see; the cursor must be asked for.
    bool unseen = true;
    bool saved = false;
    int saved_row = 0, saved_column = 0;

    std::string buffer; // plain text waiting to be put on the screen
    std::string escape; // the sequence being collected
    bool in_sequence = false;
    bool overflowed = false;
    bool after_esc = false;
    std::string carry; // an unfinished UTF-8 character held for the next call

    platform::handle cached_handle = platform::invalid_handle;
    bool cached_console = false;

    std::vector<int> stops; // empty: every 8; one: every n; more: the list
};

console_layer &layer() {
    static console_layer *l = new console_layer;
    return *l;
}

// Under the cursor lock: the state from the screen copy; asks the terminal for the
// cursor when others may have written. False when the cursor is not known.
bool refresh_locked(console_layer &l) {
    if (!l.present) return false;
    platform::console_screen_info info;
    if (l.unseen && !l.simulated) {
        int r, c;
        if (platform::screen_query_cursor(&r, &c)) l.unseen = false;
    }
    if (!platform::screen_info(&info)) return false;
    screen_state &s = l.state;
    s.columns = info.columns;
    s.rows = info.rows;
    s.cursor_column = info.cursor_column;
    s.cursor_row = info.cursor_row;
    s.window_left = 0;
    s.window_top = 0;
    s.window_right = info.columns - 1;
    s.window_bottom = info.rows - 1;
    s.max_columns = info.columns;
    s.max_rows = info.rows;
    return !l.unseen;
}

int resolve_row(const console_layer &l, int row) {
    return row == -1 ? l.state.rows - 1 : row;
}

void set_cursor_locked(console_layer &l, int row, int column) {
    row = std::clamp(row, 0, l.state.rows - 1);
    column = std::clamp(column, 0, l.state.columns - 1);
    platform::screen_set_cursor(row, column);
    l.state.cursor_row = row;
    l.state.cursor_column = column;
}

void scroll_up_locked(console_layer &l, int first, int last, int n) {
    platform::screen_scroll(first, last, n, console_cell{' ', l.blank_attribute});
}

// The byte at which the cell-th character of text begins.
size_t byte_of_cell(const char *text, size_t bytes, size_t cell) {
    if (platform::screen_text_cells(text, bytes) == bytes) return cell;
    size_t at = 0;
    for (size_t seen = 0; at < bytes; ++at) {
        if ((uint8_t(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == cell) break;
    }
    return at;
}

// Puts the output buffer on the screen at the cursor and moves the cursor past it.
void flush(console_layer &l) {
    if (l.buffer.empty()) return;
    lock_guard guard(l.cursor_lock);
    screen_state &s = l.state;
    const char *text = l.buffer.data();
    size_t bytes = l.buffer.size();
    size_t cells = platform::screen_text_cells(text, bytes);
    size_t width = size_t(s.columns), height = size_t(s.rows);
    size_t row = size_t(s.cursor_row), column = size_t(s.cursor_column);
    size_t end_row = row + (column + cells) / width;
    size_t end_column = (column + cells) % width;
    if (end_row >= height) {
        size_t missing = end_row - (height - 1);
        if (row >= missing) {
            scroll_up_locked(l, 0, s.rows - 1, int(missing));
            row -= missing;
            end_row -= missing;
            platform::screen_write_text(text, bytes, int(row), int(column), s.attribute);
        } else {
            // More than the whole buffer shows: its last part from the top left.
            size_t keep = (height - 1) * width + end_column;
            size_t at = byte_of_cell(text, bytes, cells - keep);
            platform::screen_write_text(text + at, bytes - at, 0, 0, s.attribute);
            platform::screen_fill_attributes(s.attribute, width * height, 0, 0);
            platform::screen_fill_cells(console_cell{' ', s.attribute}, width - end_column,
                                        int(height - 1), int(end_column));
            end_row = height - 1;
        }
    } else {
        platform::screen_write_text(text, bytes, int(row), int(column), s.attribute);
    }
    set_cursor_locked(l, int(end_row), int(end_column));
    l.buffer.clear();
}

void add_text(console_layer &l, const char *text, size_t length) {
    while (length > 0) {
        if (l.buffer.size() >= Output_buffer_size) {
            size_t whole = platform::screen_whole_characters(l.buffer.data(), l.buffer.size());
            std::string rest = l.buffer.substr(whole);
            l.buffer.resize(whole);
            flush(l);
            l.buffer = rest;
        }
        size_t n = std::min(length, Output_buffer_size - std::min(l.buffer.size(), Output_buffer_size));
        if (n == 0) n = 1;
        l.buffer.append(text, n);
        text += n;
        length -= n;
    }
}

// The logical column: where the next buffered character lands.
int logical_column(const console_layer &l) {
    size_t cells = platform::screen_text_cells(l.buffer.data(), l.buffer.size());
    return int((size_t(l.state.cursor_column) + cells) % size_t(std::max(1, l.state.columns)));
}

bool parse_number(const std::string &text, size_t *at, int *n) {
    int v = 0;
    size_t k = *at;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
        if (v < 100000) v = v * 10 + (text[k] - '0');
        ++k;
    }
    *at = k;
    *n = v;
    return true;
}

// Parameters as numbers separated by ';' (an empty number is 0); false when anything
// else appears.
bool parse_parameters(const std::string &params, std::vector<int> *out) {
    size_t at = 0;
    for (;;) {
        int n;
        parse_number(params, &at, &n);
        out->push_back(n);
        if (at == params.size()) return true;
        if (params[at] != ';') return false;
        ++at;
    }
}

bool apply_attributes(const std::string &params, color_attribute *attribute) {
    if (params.empty()) {
        *attribute = Attr_default;
        return true;
    }
    color_attribute a = *attribute;
    size_t at = 0;
    for (;;) {
        size_t start = at;
        int n;
        parse_number(params, &at, &n);
        size_t digits = at - start;
        if (at < params.size() && params[at] != ';') return false;
        if (digits <= 1) {
            switch (n) {
            case 0: a = Attr_default; break;
            case 1: a |= Fg_bright; break;
            case 5: a |= Bg_bright; break;
            case 7: a = 112; break;
            case 8: a = color_attribute((a & 0xF0) | ((a >> 4) & 0x0F)); break;
            default: return false;
            }
        } else if (digits == 2 && n >= 30 && n <= 37) {
            a = color_attribute((a & ~7) | ansi_to_console[n - 30]);
        } else if (digits == 2 && n >= 40 && n <= 47) {
            a = color_attribute((a & ~0x70) | (ansi_to_console[n - 40] << 4));
        } else {
            return false;
        }
        if (at == params.size()) break;
        ++at;
    }
    *attribute = a;
    return true;
}

void clear_rows_locked(console_layer &l, int first, int last) {
    if (first > last) return;
    platform::screen_fill_cells(console_cell{' ', l.blank_attribute},
                                size_t(last - first + 1) * size_t(l.state.columns), first, 0);
}

// Esc [ 2 J: the cursor's row becomes the window's top; what was above it stays in the
// buffer (on a terminal: in its scroll-back), the rest is blanked.
void clear_screen_locked(console_layer &l) {
    screen_state &s = l.state;
    int window_height = s.window_bottom - s.window_top + 1;
    int row = s.cursor_row;
    int need = window_height - (s.rows - row);
    if (need > 0) {
        scroll_up_locked(l, 0, s.rows - 1, need);
        row -= need;
    }
    clear_rows_locked(l, row, s.rows - 1);
    set_cursor_locked(l, row, 0);
}

// A whole sequence: the Esc, the '[', the parameters and the final letter.
void interpret(console_layer &l, const std::string &sequence) {
    char final = sequence.back();
    std::string params = sequence.substr(2, sequence.size() - 3);
    lock_guard guard(l.cursor_lock);
    screen_state &s = l.state;
    std::vector<int> n;
    auto one_number = [&](int *v) {
        size_t at = 0;
        parse_number(params, &at, v);
        return at == params.size();
    };
    int v;
    switch (final) {
    case 'A':
        if (one_number(&v)) set_cursor_locked(l, std::max(s.cursor_row - v, s.window_top), s.cursor_column);
        break;
    case 'B':
        if (one_number(&v)) set_cursor_locked(l, std::min(s.cursor_row + v, s.rows - 1), s.cursor_column);
        break;
    case 'C':
        if (one_number(&v)) set_cursor_locked(l, s.cursor_row, std::min(s.cursor_column + v, s.columns - 1));
        break;
    case 'D':
        if (one_number(&v)) set_cursor_locked(l, s.cursor_row, std::max(s.cursor_column - v, 0));
        break;
    case 'H':
    case 'f':
        // A missing or zero number counts as 1, as terminals take it.
        if (parse_parameters(params, &n) && n.size() <= 2) {
            int r = std::max(n[0], 1), c = n.size() > 1 ? std::max(n[1], 1) : 1;
            set_cursor_locked(l, s.window_top + r - 1, c - 1);
        }
        break;
    case 'J':
        if (params == "2") clear_screen_locked(l);
        break;
    case 'K':
        if (params.empty())
            platform::screen_fill_cells(console_cell{' ', l.blank_attribute},
                                        size_t(s.columns - s.cursor_column), s.cursor_row,
                                        s.cursor_column);
        break;
    case 's':
        if (params.empty()) {
            l.saved = true;
            l.saved_row = s.cursor_row;
            l.saved_column = s.cursor_column;
        }
        break;
    case 'u':
        if (params.empty() && l.saved) set_cursor_locked(l, l.saved_row, l.saved_column);
        break;
    case 'm': {
        color_attribute a = s.attribute;
        if (apply_attributes(params, &a)) s.attribute = a;
        break;
    }
    default:
        break; // Esc [ = n h / l and every other final letter: accepted, no effect
    }
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Collects sequence characters from text; returns how many it took.
size_t collect(console_layer &l, const char *text, size_t length) {
    size_t k = 0;
    while (k < length) {
        char c = text[k++];
        if (l.escape.size() < Escape_buffer_size) l.escape += c;
        else l.overflowed = true;
        if (is_letter(c)) {
            if (!l.overflowed) interpret(l, l.escape);
            l.in_sequence = false;
            l.overflowed = false;
            l.escape.clear();
            break;
        }
    }
    return k;
}

void emit_locked(console_layer &l, const char *text, size_t length) {
    {
        lock_guard guard(l.cursor_lock);
        refresh_locked(l);
    }
    std::string joined;
    if (!l.carry.empty()) {
        joined = l.carry;
        joined.append(text, length);
        l.carry.clear();
        text = joined.data();
        length = joined.size();
    }
    size_t i = 0;
    if (l.after_esc) {
        l.after_esc = false;
        if (length > 0 && text[0] == '[') {
            l.in_sequence = true;
            l.escape = "\033[";
            i = 1;
        }
    }
    if (l.in_sequence) i += collect(l, text + i, length - i);
    size_t run = i; // start of plain text not yet buffered
    auto take_run = [&](size_t upto) {
        if (upto > run) add_text(l, text + run, upto - run);
    };
    while (i < length) {
        unsigned char c = uint8_t(text[i]);
        if (c != 7 && c != 8 && c != 9 && c != 10 && c != 13 && c != 27) {
            ++i;
            continue;
        }
        take_run(i);
        ++i;
        switch (c) {
        case 7:
            flush(l);
            platform::screen_beep();
            break;
        case 8: {
            flush(l);
            lock_guard guard(l.cursor_lock);
            screen_state &s = l.state;
            if (s.cursor_column > 0) set_cursor_locked(l, s.cursor_row, s.cursor_column - 1);
            else if (s.cursor_row > 0) set_cursor_locked(l, s.cursor_row - 1, s.columns - 1);
            break;
        }
        case 9: {
            int column = logical_column(l);
            int stop = next_tab_stop(column);
            size_t blanks = stop > column ? size_t(stop - column) : 0;
            // Past a screenful only the count's remainder in a row shows: same screen, less work.
            size_t width = size_t(std::max(1, l.state.columns));
            size_t screen = width * size_t(std::max(1, l.state.rows));
            if (blanks > screen) blanks = screen + (blanks - screen) % width;
            l.buffer.append(blanks, ' ');
            if (l.buffer.size() >= Output_buffer_size) flush(l);
            break;
        }
        case 10: {
            flush(l);
            lock_guard guard(l.cursor_lock);
            screen_state &s = l.state;
            if (s.cursor_row >= s.rows - 1) {
                scroll_up_locked(l, 0, s.rows - 1, 1);
                set_cursor_locked(l, s.rows - 1, 0);
            } else {
                set_cursor_locked(l, s.cursor_row + 1, 0);
            }
            break;
        }
        case 13: {
            flush(l);
            lock_guard guard(l.cursor_lock);
            set_cursor_locked(l, l.state.cursor_row, 0);
            break;
        }
        case 27:
            flush(l);
            if (i == length) {
                l.after_esc = true;
            } else if (text[i] == '[') {
                l.in_sequence = true;
                l.escape = "\033[";
                ++i;
                i += collect(l, text + i, length - i);
            }
            // An Esc before anything else is dropped.
            break;
        }
        run = i;
    }
    take_run(length);
    size_t whole = platform::screen_whole_characters(l.buffer.data(), l.buffer.size());
    l.carry = l.buffer.substr(whole);
    l.buffer.resize(whole);
    flush(l);
}

} // namespace

// ---- Start-up and output --------------------------------------------------------

uint32_t con_init() {
    console_layer &l = layer();
    if (con_present()) return 0; // once per program: a second call keeps the copy
    std::string tabs;
    if (platform::env_get("TABS", &tabs)) {
        if (tabs.size() > Tabs_text_limit) tabs.resize(Tabs_text_limit);
        set_tab_stops(tabs.c_str());
    }
    // A terminal that cannot place its cursor gets the bytes as they are.
    std::string term;
    if (platform::env_get("TERM", &term) && term == "dumb") return platform::Err_not_supported;
    platform::handle h = platform::console_open();
    if (h == platform::invalid_handle) return platform::last_error();
    if (!platform::screen_open(h)) {
        uint32_t e = platform::last_error();
        platform::handle_close(h);
        return e;
    }
    lock_guard out(l.output_lock);
    lock_guard guard(l.cursor_lock);
    l.present = true;
    l.simulated = false;
    l.unseen = true;
    platform::console_screen_info info;
    platform::screen_info(&info);
    l.state.columns = info.columns;
    l.state.rows = info.rows;
    l.blank_attribute = l.state.attribute;
    return 0;
}

bool con_present() {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    return l.present;
}

bool con_init_simulated(int columns, int rows, platform::handle output) {
    console_layer &l = layer();
    lock_guard out(l.output_lock);
    lock_guard guard(l.cursor_lock);
    if (!platform::screen_open_simulated(columns, rows, output)) return false;
    l.present = true;
    l.simulated = true;
    l.unseen = false;
    l.state = screen_state{};
    l.state.columns = columns;
    l.state.rows = rows;
    l.blank_attribute = l.state.attribute;
    l.buffer.clear();
    l.escape.clear();
    l.carry.clear();
    l.in_sequence = l.overflowed = l.after_esc = l.saved = false;
    refresh_locked(l);
    lock_guard cache(l.cache_lock);
    l.cached_handle = platform::invalid_handle;
    return true;
}

bool con_is_console(platform::handle h) {
    console_layer &l = layer();
    if (h == platform::invalid_handle || !con_present()) return false;
    // A descriptor number can be reused for a file: only a character device is looked up.
    if (platform::handle_type(h) != platform::File_type_char) return false;
    lock_guard guard(l.cache_lock);
    if (h != l.cached_handle) {
        l.cached_handle = h;
        l.cached_console = platform::is_console(h);
    }
    return l.cached_console;
}

void con_emit(const char *text, size_t length) {
    console_layer &l = layer();
    lock_guard out(l.output_lock);
    if (!con_present()) return;
    emit_locked(l, text, length);
}

uint32_t con_write(platform::handle h, const char *text, size_t length, size_t *written) {
    if (written) *written = 0;
    if (con_is_console(h)) {
        console_layer &l = layer();
        lock_guard out(l.output_lock);
        bool known;
        {
            lock_guard guard(l.cursor_lock);
            known = refresh_locked(l);
        }
        if (known) {
            emit_locked(l, text, length);
            if (written) *written = length;
            return 0;
        }
        // A cursor the terminal will not tell (a job in the background): plain bytes.
    }
    size_t done = 0;
    while (done < length) {
        uint32_t n = 0;
        uint32_t chunk = uint32_t(std::min<size_t>(length - done, 1u << 30));
        if (!platform::handle_write(h, text + done, chunk, &n)) {
            if (written) *written = done;
            return platform::last_error();
        }
        if (n == 0) break;
        done += n;
    }
    if (written) *written = done;
    return 0;
}

uint32_t con_write(platform::handle h, std::string_view text) {
    size_t written;
    return con_write(h, text.data(), text.size(), &written);
}

// ---- Cursor tracking and the prompt rule ----------------------------------------

bool con_hold_cursor(uint32_t timeout_ms) {
    console_layer &l = layer();
    uint64_t start = platform::tick_ms();
    while (!l.cursor_lock.try_enter()) {
        if (platform::tick_ms() - start >= timeout_ms) return false;
        platform::sleep_ms(5);
    }
    return true; // never left: the process is ending
}

void con_output_unseen() {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.simulated) l.unseen = true;
}

bool con_at_line_start() {
    console_layer &l = layer();
    lock_guard out(l.output_lock);
    lock_guard guard(l.cursor_lock);
    if (!l.present) return true;
    refresh_locked(l);
    return l.state.cursor_column == 0;
}

void con_prompt_new_line(platform::handle h) {
    if (!con_is_console(h)) return;
    // Anything may have been written since the last prompt (children, other handles).
    con_output_unseen();
    if (!con_at_line_start()) con_write(h, platform::line_end);
}

void con_size_changed() {
    console_layer &l = layer();
    lock_guard out(l.output_lock);
    lock_guard guard(l.cursor_lock);
    if (!l.present) return;
    platform::screen_resize();
    refresh_locked(l);
}

// ---- Tab stops ------------------------------------------------------------------

int next_tab_stop(int column) {
    console_layer &l = layer();
    lock_guard guard(l.tab_lock);
    const std::vector<int> &t = l.stops;
    if (t.empty()) return (column / 8 + 1) * 8;
    if (t.size() == 1) return t[0] == 0 ? column : (column / t[0] + 1) * t[0];
    for (int stop : t)
        if (stop > column) return stop;
    int spacing = t.back() - t[t.size() - 2];
    if (spacing <= 0) return column;
    return t.back() + ((column - t.back()) / spacing + 1) * spacing;
}

const char *set_tab_stops(const char *text) {
    console_layer &l = layer();
    std::vector<int> stops;
    stops.reserve(8);
    const char *p = text;
    const char *bad = nullptr;
    while (*p && !bad) {
        if (*p < '0' || *p > '9') {
            bad = p;
            break;
        }
        const char *number = p;
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v < 1000000) v = v * 10 + (*p - '0');
            ++p;
        }
        if (!stops.empty() && v <= stops.back()) {
            bad = number;
            break;
        }
        if (stops.size() == stops.capacity()) stops.reserve(stops.size() + 16);
        stops.push_back(int(v));
        if (*p == ',') {
            ++p;
            if (*p == '\0' || *p == ',') bad = p - (*p == '\0');
        } else if (*p) {
            bad = p;
        }
    }
    lock_guard guard(l.tab_lock);
    if (bad) l.stops.clear();
    else l.stops.swap(stops);
    return bad;
}

// ---- Cell operations ------------------------------------------------------------

screen_state con_screen() {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    refresh_locked(l);
    return l.state;
}

console_cell con_blank_cell() {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    return console_cell{' ', l.blank_attribute};
}

void con_set_blank_attribute(color_attribute a) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    l.blank_attribute = a;
}

color_attribute con_attribute() {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    return l.state.attribute;
}

void con_set_attribute(color_attribute a) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    l.state.attribute = a;
}

namespace {

void scroll(int first, int last, int n, bool up) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present || n <= 0) return;
    first = resolve_row(l, first);
    last = resolve_row(l, last);
    if (first > last) return;
    if (last - first + 1 <= n) {
        clear_rows_locked(l, first, last);
        return;
    }
    platform::screen_scroll(first, last, up ? n : -n, console_cell{' ', l.blank_attribute});
}

} // namespace

void con_scroll_up(int first_row, int last_row, int n) {
    scroll(first_row, last_row, n, true);
}

void con_scroll_down(int first_row, int last_row, int n) {
    scroll(first_row, last_row, n, false);
}

void con_clear_rows(int first_row, int last_row) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present) return;
    clear_rows_locked(l, std::max(0, resolve_row(l, first_row)),
                      std::min(l.state.rows - 1, resolve_row(l, last_row)));
}

void con_clear_to_end_of_row(int row, int column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present) return;
    row = resolve_row(l, row);
    if (column < 0 || column >= l.state.columns) return;
    platform::screen_fill_cells(console_cell{' ', l.blank_attribute},
                                size_t(l.state.columns - column), row, column);
}

void con_put_text(const char *text, size_t length, int row, int column, color_attribute a) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present) return;
    platform::screen_write_text(text, length, resolve_row(l, row), column, a);
}

void con_fill_cells(console_cell cell, int count, int row, int column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present || count <= 0) return;
    platform::screen_fill_cells(cell, size_t(count), resolve_row(l, row), column);
}

void con_fill_chars(char c, int count, int row, int column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present || count <= 0) return;
    platform::screen_fill_chars(c, size_t(count), resolve_row(l, row), column);
}

void con_fill_attributes(color_attribute a, int count, int row, int column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present || count <= 0) return;
    platform::screen_fill_attributes(a, size_t(count), resolve_row(l, row), column);
}

void con_set_cursor(int row, int column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present) return;
    set_cursor_locked(l, resolve_row(l, row), column);
    l.unseen = false;
}

void con_get_cursor(int *row, int *column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    refresh_locked(l);
    if (row) *row = l.state.cursor_row;
    if (column) *column = l.state.cursor_column;
}

void con_write_cells(const console_cell *cells, size_t bytes, int row, int column) {
    console_layer &l = layer();
    lock_guard guard(l.cursor_lock);
    if (!l.present) return;
    platform::screen_write_cells(cells, bytes / sizeof(console_cell), resolve_row(l, row), column);
}

void con_read_cells(console_cell *cells, size_t bytes, int row, int column) {
    console_layer &l = layer();
    size_t count = bytes / sizeof(console_cell);
    lock_guard guard(l.cursor_lock);
    if (!l.present || !platform::screen_read_cells(cells, count, resolve_row(l, row), column))
        std::fill(cells, cells + count, console_cell{' ', Attr_default});
}

void con_beep() {
    platform::screen_beep();
}
