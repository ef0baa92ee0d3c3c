// The console screen on a terminal: a copy of the cells this process drew, and every
// change rendered with terminal sequences. Positions are absolute, so what the copy
// holds and what the terminal shows agree as long as the cursor is known.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/internal.h"

namespace platform {

namespace {

constexpr uint16_t Blank_attribute = 7;
constexpr char ansi_digit[] = "04261537";

// The glyphs a console shows for the control codes 1..31, so no cell ever sends a
// control character to the terminal.
constexpr uint16_t control_glyph[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

struct screen_copy {
    std::mutex lock;
    bool present = false;
    bool simulated = false;
    bool utf8 = false;
    int fd = -1; // where the rendering goes
    int columns = 0, rows = 0;
    std::vector<console_cell> cells;
    int cursor_row = 0, cursor_column = 0;
    // Where the terminal's cursor is and which attribute it draws with (-1: not known).
    int term_row = -1, term_column = -1, term_attribute = -1;
    std::string out;
    std::string typed;
    // Typed in cooked mode and not read yet, from when the terminal went raw.
    int cooked_fd = -1;
    size_t cooked_ahead = 0;
    uint32_t flushes_seen = 0; // typed and cooked_ahead hold nothing from before
    int unanswered = 0; // cursor reports asked for in vain, in a row
};

// For screen_restore_attributes, which takes no lock.
std::atomic<int> restore_fd{-1};
std::atomic<bool> colours_set{false};

screen_copy &copy() {
    static screen_copy *s = new screen_copy;
    return *s;
}

console_cell blank(uint16_t attribute = Blank_attribute) {
    return console_cell{' ', attribute};
}

int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

void append_number(std::string &out, int n) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0)
        out += digits[--k];
}

void move_to(screen_copy &s, int row, int column) {
    if (s.term_row == row && s.term_column == column) return;
    s.out += "\033[";
    append_number(s.out, row + 1);
    s.out += ';';
    append_number(s.out, column + 1);
    s.out += 'H';
    s.term_row = row;
    s.term_column = column;
}

// White on black is drawn in the terminal's own colours, so a light terminal keeps its look.
void set_attribute(screen_copy &s, uint16_t a) {
    if (s.term_attribute == a) return;
    int fg = a & 15, bg = (a >> 4) & 15;
    s.out += "\033[0;";
    if (fg == 7) s.out += "39";
    else append_number(s.out, (fg & 8 ? 90 : 30) + (ansi_digit[fg & 7] - '0'));
    s.out += ';';
    if (bg == 0) s.out += "49";
    else append_number(s.out, (bg & 8 ? 100 : 40) + (ansi_digit[bg & 7] - '0'));
    s.out += 'm';
    s.term_attribute = a;
    if (!s.simulated) colours_set.store(a != Blank_attribute);
}

void put_character(screen_copy &s, uint16_t c) {
    if (c < 32) {
        if (s.utf8) append_utf8(s.out, control_glyph[c]);
        else s.out += c == 0 ? ' ' : '?';
    } else if (c == 127) {
        if (s.utf8) append_utf8(s.out, 0x2302);
        else s.out += '?';
    } else if (s.utf8) {
        append_utf8(s.out, c);
    } else {
        s.out += char(c & 0xFF);
    }
}

// Draws cells [column, column + count) of a row from the copy; trailing blanks of one
// attribute that reach the end of the row are erased instead of written.
void paint(screen_copy &s, int row, int column, int count) {
    if (row < 0 || row >= s.rows || column >= s.columns || count <= 0) return;
    int end = std::min(column + count, s.columns);
    const console_cell *line = &s.cells[size_t(row) * s.columns];
    int last = end;
    if (end == s.columns) {
        uint16_t a = line[end - 1].attribute;
        while (last > column && line[last - 1].character == ' ' && line[last - 1].attribute == a)
            --last;
    }
    if (last > column) {
        move_to(s, row, column);
        for (int c = column; c < last; ++c) {
            set_attribute(s, line[c].attribute);
            put_character(s, line[c].character);
        }
        // After the last column the terminal waits to wrap: its column is not ours.
        if (last == s.columns) s.term_row = s.term_column = -1;
        else s.term_column = last;
    }
    if (last < end) {
        move_to(s, row, last);
        set_attribute(s, line[last].attribute);
        s.out += "\033[K";
    }
}

void paint_span(screen_copy &s, int row, int column, size_t count) {
    while (count > 0 && row < s.rows) {
        int n = int(std::min<size_t>(count, size_t(s.columns - column)));
        paint(s, row, column, n);
        count -= size_t(n);
        column = 0;
        ++row;
    }
}

void render(screen_copy &s) {
    if (!s.present) return;
    move_to(s, s.cursor_row, s.cursor_column);
    if (s.fd >= 0 && !s.out.empty()) handle_write_all(s.fd, s.out.data(), s.out.size());
    s.out.clear();
}

bool in_range(const screen_copy &s, int row, int column) {
    if (!s.present) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    if (row < 0 || row >= s.rows || column < 0 || column >= s.columns) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    return true;
}

size_t cell_index(const screen_copy &s, int row, int column) {
    return size_t(row) * s.columns + column;
}

size_t room_from(const screen_copy &s, int row, int column) {
    return s.cells.size() - cell_index(s, row, column);
}

// The next character of UTF-8 text: its code point (U+FFFD for a bad sequence or one
// beyond 16 bits) and its length; 0 when the text ends inside a sequence.
size_t decode(const unsigned char *p, size_t n, uint16_t *c) {
    unsigned char b = p[0];
    size_t need = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2
                             : (b & 0xF8) == 0xF0 ? 3 : size_t(-1);
    if (need == 0) {
        *c = b;
        return 1;
    }
    if (need == size_t(-1)) {
        *c = 0xFFFD;
        return 1;
    }
    uint32_t v = b & (0x3F >> need);
    for (size_t k = 1; k <= need; ++k) {
        if (k >= n) return 0;
        if ((p[k] & 0xC0) != 0x80) {
            *c = 0xFFFD;
            return k;
        }
        v = (v << 6) | (p[k] & 0x3F);
    }
    *c = v > 0xFFFF || v < (need == 1 ? 0x80u : need == 2 ? 0x800u : 0x10000u) ? 0xFFFD
                                                                              : uint16_t(v);
    return need + 1;
}

// Decodes text into characters, at most `limit` of them.
std::vector<uint16_t> characters(const screen_copy &s, const char *text, size_t length,
                                 size_t limit) {
    std::vector<uint16_t> chars;
    auto p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length && chars.size() < limit) {
        if (!s.utf8) {
            chars.push_back(p[i++]);
            continue;
        }
        uint16_t c;
        size_t k = decode(p + i, length - i, &c);
        if (k == 0) {
            c = 0xFFFD;
            k = length - i;
        }
        chars.push_back(c);
        i += k;
    }
    return chars;
}

bool in_foreground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group >= 0 && group == getpgrp();
}

// Every change of cells from a position on: under the lock, `change` gets the cells
// from there to the end of the screen and says how many it changed, which are drawn.
template <class Change> bool change_cells(int row, int column, Change change) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!in_range(s, row, column)) return false;
    size_t n = change(s, &s.cells[cell_index(s, row, column)], room_from(s, row, column));
    paint_span(s, row, column, n);
    render(s);
    return true;
}

void attach(screen_copy &s, int columns, int rows) {
    s.columns = columns;
    s.rows = rows;
    s.cells.assign(size_t(columns) * rows, blank());
    s.cursor_row = s.cursor_column = 0;
    s.term_row = s.term_column = s.term_attribute = -1;
    s.utf8 = console_code_page() == 65001;
    s.present = true;
}

} // namespace

bool screen_open(handle h) {
    int columns, rows;
    if (!console_window_size(h, &columns, &rows)) return false;
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    attach(s, columns, rows);
    s.fd = h;
    s.simulated = false;
    restore_fd.store(h);
    return true;
}

bool screen_open_simulated(int columns, int rows, handle output) {
    if (columns < 1 || rows < 1 || columns > 1000 || rows > 1000) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    attach(s, columns, rows);
    s.fd = output;
    s.simulated = true;
    return true;
}

bool screen_present() {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.present;
}

bool screen_resize() {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.present || s.simulated) return false;
    int columns, rows;
    if (!console_window_size(s.fd, &columns, &rows)) return false;
    if (columns == s.columns && rows == s.rows) return false;
    std::vector<console_cell> cells(size_t(columns) * rows, blank());
    for (int r = 0; r < std::min(rows, s.rows); ++r)
        for (int c = 0; c < std::min(columns, s.columns); ++c)
            cells[size_t(r) * columns + c] = s.cells[cell_index(s, r, c)];
    s.cells.swap(cells);
    s.columns = columns;
    s.rows = rows;
    s.cursor_row = clamp(s.cursor_row, 0, rows - 1);
    s.cursor_column = clamp(s.cursor_column, 0, columns - 1);
    s.term_row = s.term_column = -1;
    return true;
}

bool screen_info(console_screen_info *info) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.present) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    *info = console_screen_info{s.columns, s.rows, s.cursor_column, s.cursor_row};
    return true;
}

bool screen_set_cursor(int row, int column) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!in_range(s, row, column)) return false;
    s.cursor_row = row;
    s.cursor_column = column;
    render(s);
    return true;
}

namespace {

std::atomic<uint32_t> input_flushes{0};

// Under the lock: what was kept before a flush is not typed any more.
void drop_flushed(screen_copy &s) {
    uint32_t now = input_flushes.load(std::memory_order_acquire);
    if (now == s.flushes_seen) return;
    s.flushes_seen = now;
    s.typed.clear();
    s.cooked_ahead = 0;
}

// Under the lock, after drop_flushed, in a mode without canonical input: what is waiting
// in the terminal goes to the typed keys. In what was typed in cooked mode (the first
// `cooked` bytes), a line's end is the Enter that ended it: the terminal made it a line
// feed.
void keep_typed_ahead(screen_copy &s, int fd, size_t cooked) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return;
    std::string ahead(size_t(waiting), '\0');
    size_t got = 0;
    while (got < ahead.size()) {
        ssize_t n = read(fd, ahead.data() + got, ahead.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ahead.resize(got);
    for (size_t i = 0; i < std::min(cooked, got); ++i)
        if (ahead[i] == '\n') ahead[i] = '\r';
    s.typed += ahead;
}

} // namespace

void note_input_flushed() {
    input_flushes.fetch_add(1, std::memory_order_release);
}

uint32_t console_input_flushes() {
    return input_flushes.load(std::memory_order_acquire);
}

void screen_note_cooked_typed(int fd) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    drop_flushed(s);
    int waiting = 0;
    s.cooked_fd = fd;
    s.cooked_ahead = ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? size_t(waiting) : 0;
}

// A report that came after the wait would be echoed and read as typed keys, so the wait
// is generous: a busy machine or a slow link may take a second to answer. A terminal
// that never answers costs it twice, then is not asked again.
constexpr long report_wait_ms = 1500;

bool screen_query_cursor(int *row, int *column) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    // Whoever wrote may have changed the colours and the cursor too.
    s.term_attribute = s.term_row = s.term_column = -1;
    // A terminal that never answers is not asked again and again.
    if (!s.present || s.simulated || s.unanswered >= 2 || !isatty(s.fd) || !in_foreground(s.fd)) {
        set_last_error(Err_not_supported);
        return false;
    }
    termios old;
    if (tcgetattr(s.fd, &old) != 0) {
        set_errno_error();
        return false;
    }
    // Without echo the report is not shown; without canonical mode it arrives at once.
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (tcsetattr(s.fd, TCSANOW, &quiet) != 0) {
        set_errno_error();
        return false;
    }
    // Keys typed ahead come before the report and are never part of it: they are kept
    // for the key reader.
    drop_flushed(s);
    size_t cooked = (old.c_lflag & ICANON) ? SIZE_MAX : s.cooked_ahead;
    s.cooked_ahead = 0;
    keep_typed_ahead(s, s.fd, cooked);
    // Pending output goes first, but the cursor stays where others left it: that is
    // what is asked.
    if (s.fd >= 0 && !s.out.empty()) handle_write_all(s.fd, s.out.data(), s.out.size());
    s.out.clear();
    bool answered = handle_write_all(s.fd, "\033[6n", 4);
    std::string reply;
    int r = 0, c = 0;
    bool done = false;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (answered && !done) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= report_wait_ms) break;
        pollfd p{s.fd, POLLIN, 0};
        int ready = poll(&p, 1, int(report_wait_ms - elapsed));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // One byte at a time, so nothing typed after the report is taken.
        char b;
        ssize_t got = read(s.fd, &b, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        reply += b;
        size_t esc = reply.rfind('\033');
        if (b == 'R' && esc != std::string::npos) {
            int rr = 0, cc = 0, *n = &rr;
            bool good = esc + 1 < reply.size() && reply[esc + 1] == '[';
            for (size_t k = esc + 2; good && k + 1 < reply.size(); ++k) {
                char d = reply[k];
                if (d >= '0' && d <= '9' && *n < 100000) *n = *n * 10 + (d - '0');
                else if (d == ';' && n == &rr) n = &cc;
                else good = false;
            }
            if (good && n == &cc) {
                r = rr;
                c = cc;
                reply.erase(esc);
                done = true;
            }
        }
    }
    s.typed += reply;
    while (tcsetattr(s.fd, TCSANOW, &old) != 0 && errno == EINTR) {
    }
    if (!done) {
        ++s.unanswered;
        set_last_error(Err_wait_timeout);
        return false;
    }
    s.unanswered = 0;
    s.cursor_row = clamp(r - 1, 0, s.rows - 1);
    s.cursor_column = clamp(c - 1, 0, s.columns - 1);
    s.term_row = s.cursor_row;
    s.term_column = s.cursor_column;
    if (row) *row = s.cursor_row;
    if (column) *column = s.cursor_column;
    return true;
}

void screen_flush_input(int fd) {
    screen_copy &s = copy();
    // A cursor report on its way is read whole first: a flush that cut it in half would
    // leave its tail to be read as typed keys. The wait is bounded, so a crash that came
    // in the middle of a query still gets its flush.
    bool held = false;
    for (int waited = 0; !(held = s.lock.try_lock()) && waited < 700; waited += 5)
        sleep_ms(5);
    tcflush(fd, TCIFLUSH);
    note_input_flushed();
    if (held) {
        drop_flushed(s);
        s.lock.unlock();
    }
}

std::string screen_take_typed() {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    drop_flushed(s);
    if (s.cooked_ahead > 0) {
        keep_typed_ahead(s, s.cooked_fd, s.cooked_ahead);
        s.cooked_ahead = 0;
    }
    std::string t;
    t.swap(s.typed);
    return t;
}

size_t screen_text_cells(const char *text, size_t length) {
    screen_copy &s = copy();
    bool utf8;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        utf8 = s.present ? s.utf8 : console_code_page() == 65001;
    }
    if (!utf8) return length;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80) ++n;
    return n;
}

size_t screen_whole_characters(const char *text, size_t length) {
    screen_copy &s = copy();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.present ? !s.utf8 : console_code_page() != 65001) return length;
    }
    // Back over an unfinished sequence at the end.
    size_t k = length, back = 0;
    while (k > 0 && back < 3 && (uint8_t(text[k - 1]) & 0xC0) == 0x80) {
        --k;
        ++back;
    }
    if (k == 0) return length;
    uint8_t lead = uint8_t(text[k - 1]);
    size_t need = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
    if (need > back) return k - 1;
    return length;
}

bool screen_write_text(const char *text, size_t length, int row, int column,
                       uint16_t attribute) {
    return change_cells(row, column, [&](screen_copy &s, console_cell *at, size_t room) {
        std::vector<uint16_t> chars = characters(s, text, length, room);
        for (size_t k = 0; k < chars.size(); ++k)
            at[k] = console_cell{chars[k], attribute};
        return chars.size();
    });
}

bool screen_write_chars(const char *text, size_t length, int row, int column) {
    return change_cells(row, column, [&](screen_copy &s, console_cell *at, size_t room) {
        std::vector<uint16_t> chars = characters(s, text, length, room);
        for (size_t k = 0; k < chars.size(); ++k)
            at[k].character = chars[k];
        return chars.size();
    });
}

bool screen_fill_chars(char c, size_t count, int row, int column) {
    return change_cells(row, column, [&](screen_copy &, console_cell *at, size_t room) {
        count = std::min(count, room);
        for (size_t k = 0; k < count; ++k)
            at[k].character = uint8_t(c);
        return count;
    });
}

bool screen_fill_cells(console_cell cell, size_t count, int row, int column) {
    return change_cells(row, column, [&](screen_copy &, console_cell *at, size_t room) {
        count = std::min(count, room);
        std::fill_n(at, count, cell);
        return count;
    });
}

bool screen_fill_attributes(uint16_t attribute, size_t count, int row, int column) {
    return change_cells(row, column, [&](screen_copy &, console_cell *at, size_t room) {
        count = std::min(count, room);
        for (size_t k = 0; k < count; ++k)
            at[k].attribute = attribute;
        return count;
    });
}

bool screen_scroll(int first_row, int last_row, int n, console_cell fill) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.present) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    first_row = clamp(first_row, 0, s.rows - 1);
    last_row = clamp(last_row, 0, s.rows - 1);
    if (first_row > last_row || n == 0) return true;
    int height = last_row - first_row + 1;
    int w = s.columns;
    auto row_at = [&](int r) { return s.cells.begin() + ptrdiff_t(r) * w; };
    if (n >= height || -n >= height) {
        std::fill(row_at(first_row), row_at(last_row + 1), fill);
        for (int r = first_row; r <= last_row; ++r)
            paint(s, r, 0, w);
        render(s);
        return true;
    }
    bool whole = first_row == 0 && last_row == s.rows - 1;
    if (!whole) {
        s.out += "\033[";
        append_number(s.out, first_row + 1);
        s.out += ';';
        append_number(s.out, last_row + 1);
        s.out += 'r';
        s.term_row = s.term_column = -1;
    }
    set_attribute(s, fill.attribute);
    if (n > 0) {
        std::move(row_at(first_row + n), row_at(last_row + 1), row_at(first_row));
        std::fill(row_at(last_row - n + 1), row_at(last_row + 1), fill);
        move_to(s, last_row, 0);
        for (int k = 0; k < n; ++k)
            s.out += "\033D"; // index: at the region's bottom it scrolls
    } else {
        int m = -n;
        std::move_backward(row_at(first_row), row_at(last_row - m + 1), row_at(last_row + 1));
        std::fill(row_at(first_row), row_at(first_row + m), fill);
        move_to(s, first_row, 0);
        for (int k = 0; k < m; ++k)
            s.out += "\033M"; // reverse index: at the region's top it scrolls down
    }
    if (!whole) {
        s.out += "\033[r";
        s.term_row = s.term_column = -1;
    }
    int from = n > 0 ? last_row - n + 1 : first_row;
    for (int r = from; r < from + (n > 0 ? n : -n); ++r)
        paint(s, r, 0, w);
    render(s);
    return true;
}

bool screen_read_cells(console_cell *cells, size_t count, int row, int column) {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!in_range(s, row, column)) return false;
    size_t n = std::min(count, room_from(s, row, column));
    std::copy_n(s.cells.begin() + ptrdiff_t(cell_index(s, row, column)), n, cells);
    std::fill(cells + n, cells + count, blank());
    return true;
}

bool screen_write_cells(const console_cell *cells, size_t count, int row, int column) {
    return change_cells(row, column, [&](screen_copy &, console_cell *at, size_t room) {
        count = std::min(count, room);
        std::copy_n(cells, count, at);
        return count;
    });
}

void screen_restore_attributes() {
    int fd = restore_fd.load();
    if (fd < 0 || !colours_set.exchange(false)) return;
    ssize_t n = write(fd, "\033[0m", 4);
    (void)n;
}

void screen_beep() {
    screen_copy &s = copy();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.present || s.fd < 0) return;
    render(s);
    handle_write_all(s.fd, "\a", 1);
}

} // namespace platform
