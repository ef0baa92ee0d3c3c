#include "utils/more/pager.h"

#include <algorithm>
#include <map>

#include "utilfw/utilfw.h"
#include "utils/more/linestore.h"
#include "utils/more/render.h"

namespace {

constexpr uint32_t Vk_back = 8, Vk_return = 13, Vk_escape = 27, Vk_space = 32, Vk_prior = 33,
                   Vk_next = 34, Vk_end = 35, Vk_home = 36, Vk_left = 37, Vk_up = 38,
                   Vk_right = 39, Vk_down = 40;

constexpr char stdin_name[] = "--- more ---";

constexpr const char *key_help[] = {
    "  Key                            Command",
    "  PageDown, Space                Screen forward",
    "  DownArrow, RightArrow, Enter   Line forward",
    "  PageUp                         Screen backward",
    "  UpArrow, LeftArrow             Line backward",
    "  End                            End of file",
    "  Home                           Start of the file",
    "  g G                            Go to line number (the count)",
    "  Esc, q Q                       Quit",
    "  /                              Search forward",
    "  ?                              Search backward",
    "  i I                            Toggle case-dependence of searches",
    "  #                              Toggle line numbers",
    "  t T                            Set tab stops (every count columns)",
    "  c C                            Toggle C language mode",
    "  b B                            Toggle binary mode",
    "  v V                            Toggle visible mode",
    "  o O, d D, x X                  Octal, decimal, hexadecimal notation",
    "  r R                            Radix given by the count",
    "  n N, p P, f F, l L             Next, previous, first, last file",
    "  h H                            This help screen",
    "  A decimal count may be typed before a command.",
};

enum row_kind { Row_top_file, Row_top_memory, Row_line, Row_end };
struct position {
    row_kind kind = Row_line;
    int64_t offset = 0;
    int row = 0;
};

struct segment {
    std::string text;
    color_attribute attribute;
};

struct pager {
    more_settings s;
    more_colors colors;
    std::vector<std::string> files; // empty: standard input
    int file_index = 0;
    std::string name;
    line_store store;
    bool have_input = false;

    platform::handle keyboard = platform::invalid_handle;
    platform::object *signals = nullptr;
    platform::key_decoder decoder;

    int columns = 80, rows = 25, text_rows = 24;
    int number_width = 6;
    uint32_t generation = 1;
    render_settings rs;
    position top;
    std::vector<cell_row> drawn;
    int cursor_column = 0;

    std::string count_text;
    std::vector<segment> notice; // replaces the prompt until the next key
    std::string last_search;
    bool quit = false;
    int status = 0;
    // Lines rendered for the paint under way.
    std::map<int64_t, render_result> rendered;
};

// ---- Layout --------------------------------------------------------------------

int digits(int64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

void layout(pager &p) {
    screen_state st = con_screen();
    p.columns = st.columns;
    p.rows = st.rows;
    p.text_rows = std::max(1, p.rows - 1);
    // The number column grows a digit at a million lines, ten million, and so on.
    p.number_width = std::max(6, digits(p.store.known_lines));
    // Line numbers take a column of their own and a blank, in place of the spare column.
    int width = p.s.numbers ? p.columns - (p.number_width + 1) : p.columns - 1;
    if (width < 8 || p.rows < 2) util_fatal(platform::Err_invalid_parameter, ":  The window is not wide enough.\n");
    if (width != p.rs.width) ++p.generation;
    p.rs.width = width;
    p.rs.mode = p.s.mode;
    p.rs.radix = p.s.radix;
    p.rs.stretch = p.s.stretch;
    p.rs.normal = p.colors.normal;
    if (int(p.drawn.size()) != p.rows) p.drawn.assign(size_t(p.rows), cell_row());
}

void settings_changed(pager &p) {
    ++p.generation;
    layout(p);
}

int rows_of(pager &p, line_node *n) {
    if (n->rows < 0 || n->rows_generation != p.generation) {
        n->rows = line_rows(n->bytes, p.rs);
        n->rows_generation = p.generation;
    }
    return n->rows;
}

// ---- Moving row by row ----------------------------------------------------------

bool next_row(pager &p, position *pos) {
    switch (pos->kind) {
    case Row_end: return false;
    case Row_top_file:
    case Row_top_memory: {
        line_node *n = pos->kind == Row_top_file ? store_first(&p.store)
                       : p.store.lines.empty()   ? nullptr
                                                 : &p.store.lines.front();
        *pos = n ? position{Row_line, n->offset, 0} : position{Row_end, 0, 0};
        return true;
    }
    case Row_line: {
        line_node *n = store_at(&p.store, pos->offset);
        if (n && pos->row + 1 < rows_of(p, n)) {
            ++pos->row;
            return true;
        }
        line_node *next = store_next(&p.store, pos->offset);
        *pos = next ? position{Row_line, next->offset, 0} : position{Row_end, pos->offset, 0};
        return true;
    }
    }
    return false;
}

bool prev_row(pager &p, position *pos) {
    switch (pos->kind) {
    case Row_top_file:
    case Row_top_memory: return false;
    case Row_end: {
        line_node *last = store_last(&p.store);
        if (!last) {
            *pos = position{Row_top_file, 0, 0};
            return true;
        }
        *pos = position{Row_line, last->offset, rows_of(p, last) - 1};
        return true;
    }
    case Row_line: {
        if (pos->row > 0) {
            --pos->row;
            return true;
        }
        bool top_memory = false;
        line_node *prev = store_prev(&p.store, pos->offset, 2 * p.text_rows, &top_memory);
        if (prev) {
            *pos = position{Row_line, prev->offset, rows_of(p, prev) - 1};
            return true;
        }
        *pos = position{top_memory ? Row_top_memory : Row_top_file, 0, 0};
        return true;
    }
    }
    return false;
}

// The End row must not rise above the last text row: the last screenful ends with it.
void clamp_top(pager &p) {
    position pos = p.top;
    int seen = 0;
    while (pos.kind != Row_end && seen < p.text_rows) {
        next_row(p, &pos);
        ++seen;
    }
    if (pos.kind != Row_end || seen >= p.text_rows - 1) return;
    for (int i = 0; i < p.text_rows - 1; ++i)
        if (!prev_row(p, &pos)) break;
    p.top = pos;
}

void forward(pager &p, long n) {
    for (long i = 0; i < n; ++i)
        if (!next_row(p, &p.top)) break;
    clamp_top(p);
}

void backward(pager &p, long n) {
    for (long i = 0; i < n; ++i)
        if (!prev_row(p, &p.top)) break;
}

// ---- Painting ---------------------------------------------------------------------

cell_row blank_row(const pager &p, color_attribute a) {
    return cell_row(size_t(p.columns), console_cell{' ', a});
}

void put_text(cell_row &row, int column, std::string_view text, color_attribute a) {
    for (char c : text) {
        if (column >= int(row.size())) return;
        row[size_t(column++)] = console_cell{uint8_t(c), a};
    }
}

const render_result &render_of(pager &p, int64_t offset) {
    auto it = p.rendered.find(offset);
    if (it != p.rendered.end()) return it->second;
    render_result &r = p.rendered[offset];
    if (line_node *n = store_at(&p.store, offset)) render_line(n->bytes, p.rs, &r);
    return r;
}

cell_row text_row(pager &p, const position &pos, bool *bell, int64_t *end_offset) {
    cell_row row = blank_row(p, p.colors.normal);
    auto marker = [&](const char *text, color_attribute a) { put_text(row, 0, text, a); };
    switch (pos.kind) {
    case Row_top_file: marker("--- Top of File ---", p.colors.eof); break;
    case Row_top_memory: marker("--- Top of Memory ---", p.colors.top_memory); break;
    case Row_end: marker("--- End of File ---", p.colors.eof); break;
    case Row_line: {
        line_node *n = store_at(&p.store, pos.offset);
        if (!n) break;
        int64_t number = n->number;
        bool first_row = pos.row == 0 && !n->continued;
        *end_offset = n->end_offset;
        const render_result &r = render_of(p, pos.offset);
        int column = 0;
        if (p.s.numbers) {
            if (first_row) {
                std::string text = std::to_string(number);
                text.insert(0, size_t(std::max(0, p.number_width - int(text.size()))), ' ');
                put_text(row, 0, text, p.colors.normal);
            }
            column = p.number_width + 1;
        }
        if (pos.row < int(r.rows.size())) {
            const cell_row &cells = r.rows[size_t(pos.row)];
            std::copy(cells.begin(), cells.end(), row.begin() + column);
            if (r.bell) *bell = true;
        }
        break;
    }
    }
    return row;
}

std::string percent_text(const pager &p, int64_t end_offset, bool at_end) {
    if (p.store.size < 0) return "";
    int64_t percent = 100;
    if (!at_end && p.store.size > 0)
        percent = (end_offset * 100 + p.store.size / 2) / p.store.size;
    return "  -- " + std::to_string(std::min<int64_t>(percent, 100)) + "% --";
}

cell_row prompt_row(pager &p, int64_t end_offset, bool at_end) {
    cell_row row = blank_row(p, p.colors.normal);
    std::vector<segment> segs = p.notice;
    if (segs.empty()) {
        std::string rest = percent_text(p, end_offset, at_end) + "  (Press H for Help) ";
        std::string shown = p.name;
        int room = p.columns - 1 - int(rest.size()) - int(p.count_text.size());
        if (int(shown.size()) > room)
            shown = room > 3 ? "..." + shown.substr(shown.size() - size_t(room - 3)) : "";
        segs.push_back({shown + rest, p.colors.prompt});
    }
    if (!p.count_text.empty()) segs.push_back({p.count_text, p.colors.fill_in});
    int column = 0;
    for (const segment &s : segs) {
        put_text(row, column, s.text, s.attribute);
        column += int(s.text.size());
    }
    p.cursor_column = std::min(column, p.columns - 1);
    return row;
}

bool same_row(const cell_row &a, const cell_row &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const console_cell &x, const console_cell &y) {
               return x.character == y.character && x.attribute == y.attribute;
           });
}

void show_row(pager &p, int r, const cell_row &row) {
    if (same_row(p.drawn[size_t(r)], row)) return;
    con_write_cells(row.data(), row.size() * sizeof(console_cell), r, 0);
    p.drawn[size_t(r)] = row;
}

void paint(pager &p) {
    layout(p);
    p.rendered.clear();
    position pos = p.top;
    bool bell = false, at_end = false;
    int64_t end_offset = 0;
    for (int r = 0; r < p.text_rows; ++r) {
        cell_row row;
        if (pos.kind == Row_end && r > 0 && at_end) {
            row = blank_row(p, p.colors.normal);
        } else {
            if (pos.kind == Row_end) at_end = true;
            bool row_bell = false;
            row = text_row(p, pos, &row_bell, &end_offset);
            if (row_bell && !same_row(p.drawn[size_t(r)], row)) bell = true;
            if (pos.kind != Row_end) next_row(p, &pos);
        }
        show_row(p, r, row);
    }
    if (pos.kind == Row_end && !at_end) at_end = p.store.complete;
    // A screen that ends on the last line of a disk file is at 100% only when nothing
    // follows.
    show_row(p, p.rows - 1, prompt_row(p, end_offset, at_end));
    con_set_cursor(p.rows - 1, p.cursor_column);
    p.rendered.clear();
    if (bell) con_beep();
}

bool end_visible(pager &p) {
    position pos = p.top;
    for (int r = 0; r < p.text_rows; ++r) {
        if (pos.kind == Row_end) return true;
        next_row(p, &pos);
    }
    return pos.kind == Row_end;
}

// Shows a message on the prompt line now (before a long read).
void show_notice(pager &p, std::vector<segment> segs) {
    p.notice = std::move(segs);
    show_row(p, p.rows - 1, prompt_row(p, 0, false));
    con_set_cursor(p.rows - 1, p.cursor_column);
}

// ---- Keys ---------------------------------------------------------------------------

[[noreturn]] void leave(pager &p, int code);

bool read_key(pager &p, platform::key_record *key) {
    for (;;) {
        if (platform::console_read_key_interruptible(p.keyboard, &p.decoder, key, p.signals))
            return true;
        if (platform::last_error() != platform::Err_operation_aborted)
            util_fatal(platform::last_error(), ":  Couldn't read a keystroke.\n");
        platform::ctrl_event e = platform::signals_take();
        if (e == platform::Ctrl_window_size) {
            key->kind = platform::Key_kind_resize;
            return true;
        }
        if (e != platform::Ctrl_none) {
            // Ctrl-C, a hang-up or a termination: the terminal is put back first.
            con_set_cursor(p.rows - 1, 0);
            if (e == platform::Ctrl_c || e == platform::Ctrl_break) platform::process_exit_interrupted();
            leave(p, 128 + (e == platform::Ctrl_close ? 1 : 15));
        }
    }
}

void leave(pager &p, int code) {
    con_clear_rows(p.rows - 1, p.rows - 1);
    con_set_cursor(p.rows - 1, 0);
    if (p.keyboard != platform::invalid_handle) platform::console_set_mode(p.keyboard, platform::Console_cooked);
    util_exit(uint32_t(code));
}

// Reads a line typed at the prompt; false when Esc cancels it.
bool read_text(pager &p, const char *question, std::string *text) {
    text->clear();
    for (;;) {
        show_notice(p, {{question, p.colors.prompt}, {*text, p.colors.fill_in}});
        platform::key_record key;
        if (!read_key(p, &key)) return false;
        if (key.kind == platform::Key_kind_resize) {
            con_size_changed();
            layout(p);
            continue;
        }
        if (key.kind == platform::Key_kind_paste) {
            *text += p.decoder.paste;
            continue;
        }
        if (key.kind != platform::Key_kind_key) continue;
        if (key.virtual_key == Vk_return) return true;
        if (key.virtual_key == Vk_escape) return false;
        if (key.virtual_key == Vk_back) {
            if (!text->empty()) text->pop_back();
            continue;
        }
        if (key.character >= 32 && key.character < 0xDC00 && key.character != 127) {
            uint32_t c = key.character;
            // Typed text is kept as the bytes the input holds.
            if (c < 0x80) *text += char(c);
            else if (c < 0x800) {
                *text += char(0xC0 | (c >> 6));
                *text += char(0x80 | (c & 0x3F));
            } else {
                *text += char(0xE0 | (c >> 12));
                *text += char(0x80 | ((c >> 6) & 0x3F));
                *text += char(0x80 | (c & 0x3F));
            }
        } else if (key.character >= 0xDC80 && key.character <= 0xDCFF) {
            *text += char(key.character - 0xDC00);
        }
    }
}

// ---- Files ----------------------------------------------------------------------------

bool open_input(pager &p, int index) {
    platform::handle h;
    std::string name;
    if (p.files.empty()) {
        h = util_stdin();
        name = stdin_name;
        if (h == platform::invalid_handle)
            util_fatal(platform::Err_invalid_handle, ":  Couldn't get the stdin handle.\n");
    } else {
        name = p.files[size_t(index)];
        h = platform::file_open(name.c_str(), platform::Access_read, platform::Open_existing);
        if (h == platform::invalid_handle) return false;
    }
    if (p.have_input) store_close(&p.store);
    p.store = line_store{};
    store_open(&p.store, h);
    p.store.keep = size_t(std::max(64, 2 * p.rows + 4));
    p.have_input = true;
    p.file_index = index;
    p.name = name;
    line_node *first = store_first(&p.store);
    p.top = first ? position{Row_line, first->offset, 0} : position{Row_end, 0, 0};
    return true;
}

// Opens the next file that can be opened from index on, in direction step.
bool switch_file(pager &p, int index, int step) {
    if (p.files.empty()) return index == 0 && open_input(p, 0);
    for (; index >= 0 && index < int(p.files.size()); index += step) {
        if (open_input(p, index)) return true;
        p.status = int(platform::last_error());
        std::string shown = util_cut_name(p.files[size_t(index)]);
        p.notice = {{"Couldn't open the file, '" + shown + "'. ", p.colors.error}};
    }
    return false;
}

// ---- Commands --------------------------------------------------------------------------

bool contains(const pager &p, const std::string &line, const std::string &wanted) {
    if (wanted.empty()) return true;
    if (!p.s.fold_case) return line.find(wanted) != std::string::npos;
    auto same = [](char a, char b) { return util_lower(uint8_t(a)) == util_lower(uint8_t(b)); };
    return std::search(line.begin(), line.end(), wanted.begin(), wanted.end(), same) != line.end();
}

void search(pager &p, bool forwards) {
    std::string text;
    if (!read_text(p, forwards ? "Enter the forward search string: "
                               : "Enter the backward search string: ",
                   &text))
        return;
    p.notice.clear();
    if (text.empty()) text = p.last_search;
    if (text.empty()) return;
    p.last_search = text;
    show_notice(p, {{"Reading...  Please wait. ", p.colors.prompt}});
    line_node *n = nullptr;
    if (forwards) {
        // The line at the top is not searched again: the search starts after it.
        if (p.top.kind == Row_line) n = store_next(&p.store, p.top.offset);
        else if (p.top.kind == Row_top_file) n = store_first(&p.store);
        else if (p.top.kind == Row_top_memory && !p.store.lines.empty()) n = &p.store.lines.front();
        while (n && !contains(p, n->bytes, text)) {
            if (platform::object_signalled(p.signals)) break;
            n = store_next(&p.store, n->offset);
        }
    } else {
        if (p.top.kind == Row_end) {
            n = store_last(&p.store);
        } else if (p.top.kind == Row_line) {
            bool top_memory;
            n = store_prev(&p.store, p.top.offset, 1000, &top_memory);
        }
        while (n && !contains(p, n->bytes, text)) {
            if (platform::object_signalled(p.signals)) break;
            bool top_memory;
            n = store_prev(&p.store, n->offset, 1000, &top_memory);
        }
    }
    if (!n) {
        p.notice = {{"Search string not found. ", p.colors.error}};
        return;
    }
    p.notice.clear();
    p.top = position{Row_line, n->offset, 0};
    clamp_top(p);
}

void go_to_line(pager &p, int64_t n) {
    if (store_far(&p.store, n)) show_notice(p, {{"Reading...  Please wait. ", p.colors.prompt}});
    bool top_memory = false;
    line_node *node = store_line(&p.store, n, &top_memory);
    p.notice.clear();
    if (top_memory) p.top = position{Row_top_memory, 0, 0};
    else p.top = node ? position{Row_line, node->offset, 0} : position{Row_end, 0, 0};
    clamp_top(p);
}

void go_to_end(pager &p) {
    if (store_far(&p.store, -1)) show_notice(p, {{"Reading...  Please wait. ", p.colors.prompt}});
    p.top = position{Row_end, 0, 0};
    for (int i = 0; i < p.text_rows - 1; ++i)
        if (!prev_row(p, &p.top)) break;
    p.notice.clear();
}

void go_home(pager &p) {
    bool can_seek = p.store.seekable;
    bool holds_start = !p.store.lines.empty() && p.store.lines.front().offset == 0;
    p.top = position{can_seek || holds_start || p.store.lines.empty() ? Row_top_file : Row_top_memory, 0, 0};
}

void help_screen(pager &p) {
    layout(p);
    for (int r = 0; r < p.text_rows; ++r) {
        cell_row row = blank_row(p, p.colors.normal);
        if (r < int(sizeof key_help / sizeof key_help[0])) put_text(row, 0, key_help[r], p.colors.normal);
        show_row(p, r, row);
    }
    show_notice(p, {{"Press any key to continue. ", p.colors.prompt}});
    platform::key_record key;
    do {
        read_key(p, &key);
        if (key.kind == platform::Key_kind_resize) con_size_changed();
    } while (key.kind != platform::Key_kind_key);
    p.notice.clear();
}

void unrecognised(pager &p) {
    p.notice = {{"Unrecognizable command (", p.colors.prompt},
                {"Press H for Help", p.colors.error},
                {") ", p.colors.prompt}};
}

void toggle_mode(pager &p, int mode) {
    p.s.mode = p.s.mode == mode ? Mode_normal : mode;
    settings_changed(p);
}

void command(pager &p, const platform::key_record &key) {
    bool counted = !p.count_text.empty();
    long count = counted ? std::strtol(p.count_text.c_str(), nullptr, 10) : 0;
    p.count_text.clear();
    long screen = p.s.scroll > 0 ? p.s.scroll : p.text_rows;
    switch (key.virtual_key) {
    case Vk_next: return forward(p, counted ? count : screen);
    case Vk_down:
    case Vk_right:
    case Vk_return: return forward(p, counted ? count : 1);
    case Vk_prior: return backward(p, counted ? count : p.text_rows);
    case Vk_up:
    case Vk_left: return backward(p, counted ? count : 1);
    case Vk_end: return go_to_end(p);
    case Vk_home: return go_home(p);
    case Vk_escape: p.quit = true; return;
    default: break;
    }
    uint32_t c = key.character;
    switch (c) {
    case ' ':
        if (p.s.next_at_end && end_visible(p)) {
            if (p.file_index + 1 < int(p.files.size()) && switch_file(p, p.file_index + 1, 1)) return;
            p.quit = true;
            return;
        }
        return forward(p, counted ? count : screen);
    case 'g':
    case 'G': return go_to_line(p, counted ? count : 1);
    case 'q':
    case 'Q': p.quit = true; return;
    case '/': return search(p, true);
    case '?': return search(p, false);
    case 'i':
    case 'I':
        p.s.fold_case = !p.s.fold_case;
        p.notice = {{p.s.fold_case ? "Search is case-INDEPENDENT" : "Search is case-dependent",
                     p.colors.prompt}};
        return;
    case '#':
        p.s.numbers = !p.s.numbers;
        return settings_changed(p);
    case 't':
    case 'T':
        set_tab_stops(counted && count > 0 ? std::to_string(count).c_str() : "8");
        return settings_changed(p);
    case 'c':
    case 'C': return toggle_mode(p, Mode_c);
    case 'b':
    case 'B': return toggle_mode(p, Mode_binary);
    case 'v':
    case 'V': return toggle_mode(p, Mode_visible);
    case 'o':
    case 'O': p.s.radix = 8; return settings_changed(p);
    case 'd':
    case 'D': p.s.radix = 10; return settings_changed(p);
    case 'x':
    case 'X': p.s.radix = 16; return settings_changed(p);
    case 'r':
    case 'R':
        if (counted) p.s.radix = clamp_radix(count);
        return settings_changed(p);
    case 'n':
    case 'N':
        if (!switch_file(p, p.file_index + 1, 1)) con_beep();
        return;
    case 'p':
    case 'P':
        if (!switch_file(p, p.file_index - 1, -1)) con_beep();
        return;
    case 'f':
    case 'F':
        if (!p.files.empty()) switch_file(p, 0, 1);
        return;
    case 'l':
    case 'L':
        if (!p.files.empty()) switch_file(p, int(p.files.size()) - 1, -1);
        return;
    case 'h':
    case 'H': return help_screen(p);
    default: return unrecognised(p);
    }
}

// Input shorter than a screenful is written as it is, and the pager ends.
bool write_if_short(pager &p) {
    int used = 0;
    line_node *n = store_first(&p.store);
    for (; n; n = store_next(&p.store, n->offset)) {
        used += rows_of(p, n);
        if (used > p.text_rows) return false;
    }
    if (!p.store.complete || p.store.failed) return false;
    std::string text;
    for (const line_node &node : p.store.lines) {
        if (node.offset != int64_t(text.size()) && p.store.seekable) return false;
        text += node.bytes;
        if (node.end_offset > node.offset + int64_t(node.bytes.size())) text += '\n';
    }
    util_write_text(util_stdout(), text);
    return true;
}

} // namespace

int run_pager(const more_settings &settings, const more_colors &colors,
              const std::vector<std::string> &files) {
    static pager p;
    p.s = settings;
    p.colors = colors;
    p.files = files;
    if (!con_present()) util_fatal(platform::Err_invalid_handle, ":  Couldn't open display.\n");
    layout(p);
    if (!switch_file(p, 0, 1)) {
        if (!p.files.empty()) {
            for (const std::string &name : p.files)
                util_file_message(0, {":  Couldn't open the file, '", "'.\n"}, name);
            return p.status ? p.status : int(platform::Err_file_not_found);
        }
    }
    if (p.files.size() <= 1 && !p.s.interactive && write_if_short(p)) return 0;
    p.keyboard = platform::console_open();
    if (p.keyboard == platform::invalid_handle)
        util_fatal(platform::last_error() ? platform::last_error() : 2u, ":  Couldn't open keyboard.\n");
    // Ctrl-C, a hang-up and the window size arrive as events, so the terminal is always
    // put back before the pager ends.
    p.signals = platform::signals_capture();
    if (!platform::console_set_mode(p.keyboard, platform::Console_raw))
        util_fatal(platform::last_error(), ":  Couldn't set console cursor info.\n");
    p.decoder.utf8 = platform::console_code_page() == 65001;
    while (!p.quit) {
        paint(p);
        platform::key_record key;
        read_key(p, &key);
        if (key.kind == platform::Key_kind_resize) {
            con_size_changed();
            p.drawn.clear();
            continue;
        }
        if (key.kind != platform::Key_kind_key) continue;
        if (key.virtual_key == Vk_back && !p.count_text.empty()) {
            p.count_text.pop_back();
            continue;
        }
        if (key.character >= '0' && key.character <= '9' && key.control_state == 0) {
            if (p.count_text.size() < 12) p.count_text += char(key.character);
            continue;
        }
        if (key.virtual_key == 16 || key.virtual_key == 17 || key.virtual_key == 18) continue;
        p.notice.clear();
        command(p, key);
    }
    leave(p, p.status);
}
