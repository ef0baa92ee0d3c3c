#include <vector>

#include "platform/win32/internal.h"

namespace platform {

namespace {

// One screen per process: the console's buffer itself, or a simulated one kept in memory.
struct screen_state {
    bool present = false;
    bool simulated = false;
    HANDLE out = nullptr;
    int columns = 0, rows = 0;
    int cursor_row = 0, cursor_column = 0;
    std::vector<console_cell> cells; // simulated screens only
    bool attributes_known = false;
    WORD original_attributes = 0;
};

critical_section screen_lock;
screen_state screen;

constexpr console_cell blank{' ', 7};

bool absent() {
    if (screen.present) return false;
    set_last_error(Err_invalid_handle);
    return true;
}

bool in_range(int row, int column) {
    return row >= 0 && row < screen.rows && column >= 0 && column < screen.columns;
}

// Cells from (row, column) to the end of the buffer, at most count.
size_t room(size_t count, int row, int column) {
    size_t left = size_t(screen.rows - row) * size_t(screen.columns) - size_t(column);
    return count < left ? count : left;
}

COORD at(int row, int column) {
    return COORD{SHORT(column), SHORT(row)};
}

bool fail() {
    set_system_error();
    return false;
}

bool real_size(HANDLE out, int *columns, int *rows, int *crow, int *ccol, WORD *attributes) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return false;
    *columns = info.dwSize.X;
    *rows = info.dwSize.Y;
    *crow = info.dwCursorPosition.Y;
    *ccol = info.dwCursorPosition.X;
    if (attributes) *attributes = info.wAttributes;
    return true;
}

} // namespace

bool screen_open(handle h) {
    lock_guard g(screen_lock);
    HANDLE out = handle_out(h);
    WORD attributes;
    int columns, rows, crow, ccol;
    if (!real_size(out, &columns, &rows, &crow, &ccol, &attributes)) return fail();
    screen = screen_state{};
    screen.present = true;
    screen.out = out;
    screen.columns = columns;
    screen.rows = rows;
    screen.cursor_row = crow;
    screen.cursor_column = ccol;
    screen.attributes_known = true;
    screen.original_attributes = attributes;
    return true;
}

bool screen_open_simulated(int columns, int rows, handle) {
    lock_guard g(screen_lock);
    if (columns <= 0 || rows <= 0) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    screen = screen_state{};
    screen.present = true;
    screen.simulated = true;
    screen.columns = columns;
    screen.rows = rows;
    screen.cells.assign(size_t(columns) * size_t(rows), blank);
    return true;
}

bool screen_present() {
    lock_guard g(screen_lock);
    return screen.present;
}

bool screen_resize() {
    lock_guard g(screen_lock);
    if (!screen.present || screen.simulated) return false;
    int columns, rows, crow, ccol;
    if (!real_size(screen.out, &columns, &rows, &crow, &ccol, nullptr)) return false;
    bool changed = columns != screen.columns || rows != screen.rows;
    screen.columns = columns;
    screen.rows = rows;
    return changed;
}

bool screen_info(console_screen_info *info) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!screen.simulated)
        real_size(screen.out, &screen.columns, &screen.rows, &screen.cursor_row,
                  &screen.cursor_column, nullptr);
    *info = console_screen_info{screen.columns, screen.rows, screen.cursor_column, screen.cursor_row};
    return true;
}

bool screen_set_cursor(int row, int column) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    if (!screen.simulated && !SetConsoleCursorPosition(screen.out, at(row, column))) return fail();
    screen.cursor_row = row;
    screen.cursor_column = column;
    return true;
}

// The console knows its cursor at all times.
bool screen_query_cursor(int *row, int *column) {
    console_screen_info info;
    if (!screen_info(&info)) return false;
    *row = info.cursor_row;
    *column = info.cursor_column;
    return true;
}

std::string screen_take_typed() {
    return std::string();
}

bool screen_write_cells(const console_cell *cells, size_t count, int row, int column) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    count = room(count, row, column);
    size_t first = size_t(row) * size_t(screen.columns) + size_t(column);
    if (screen.simulated) {
        for (size_t i = 0; i < count; ++i)
            screen.cells[first + i] = cells[i];
        return true;
    }
    // One row at a time: the system writes a rectangle.
    std::vector<CHAR_INFO> native;
    for (size_t done = 0; done < count;) {
        size_t at_index = first + done;
        int r = int(at_index / size_t(screen.columns)), c = int(at_index % size_t(screen.columns));
        size_t n = size_t(screen.columns - c);
        if (n > count - done) n = count - done;
        native.resize(n);
        for (size_t i = 0; i < n; ++i) {
            native[i].Char.AsciiChar = char(cells[done + i].character);
            native[i].Attributes = cells[done + i].attribute;
        }
        SMALL_RECT region{SHORT(c), SHORT(r), SHORT(c + int(n) - 1), SHORT(r)};
        if (!WriteConsoleOutputA(screen.out, native.data(), COORD{SHORT(n), 1}, COORD{0, 0}, &region))
            return fail();
        done += n;
    }
    return true;
}

bool screen_read_cells(console_cell *cells, size_t count, int row, int column) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    size_t n = room(count, row, column);
    size_t first = size_t(row) * size_t(screen.columns) + size_t(column);
    for (size_t i = n; i < count; ++i)
        cells[i] = blank;
    if (screen.simulated) {
        for (size_t i = 0; i < n; ++i)
            cells[i] = screen.cells[first + i];
        return true;
    }
    std::vector<char> chars(n ? n : 1);
    std::vector<WORD> attributes(n ? n : 1);
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterA(screen.out, chars.data(), DWORD(n), at(row, column), &got) ||
        !ReadConsoleOutputAttribute(screen.out, attributes.data(), DWORD(n), at(row, column), &got))
        return fail();
    for (size_t i = 0; i < n; ++i)
        cells[i] = console_cell{uint8_t(chars[i]), attributes[i]};
    return true;
}

namespace {
// Characters only (keep == true) or characters with one attribute.
bool write_chars(const char *text, size_t length, int row, int column, bool keep, uint16_t attribute) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    length = room(length, row, column);
    if (screen.simulated) {
        size_t first = size_t(row) * size_t(screen.columns) + size_t(column);
        for (size_t i = 0; i < length; ++i) {
            screen.cells[first + i].character = uint8_t(text[i]);
            if (!keep) screen.cells[first + i].attribute = attribute;
        }
        return true;
    }
    DWORD done = 0;
    if (!WriteConsoleOutputCharacterA(screen.out, text, DWORD(length), at(row, column), &done))
        return fail();
    if (!keep && !FillConsoleOutputAttribute(screen.out, attribute, DWORD(length), at(row, column), &done))
        return fail();
    return true;
}
} // namespace

bool screen_write_text(const char *text, size_t length, int row, int column, uint16_t attribute) {
    return write_chars(text, length, row, column, false, attribute);
}
bool screen_write_chars(const char *text, size_t length, int row, int column) {
    return write_chars(text, length, row, column, true, 0);
}

// The console's code page is a single-byte one unless it is UTF-8.
size_t screen_text_cells(const char *text, size_t length) {
    if (console_code_page() != 65001) return length;
    size_t cells = 0;
    for (size_t i = 0; i < length; ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80) ++cells;
    return cells;
}

size_t screen_whole_characters(const char *text, size_t length) {
    if (console_code_page() != 65001 || length == 0) return length;
    size_t start = length;
    while (start > 0 && (uint8_t(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return 0;
    uint8_t lead = uint8_t(text[start - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) >= need ? length : start - 1;
}

bool screen_fill_cells(console_cell cell, size_t count, int row, int column) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    count = room(count, row, column);
    if (screen.simulated) {
        size_t first = size_t(row) * size_t(screen.columns) + size_t(column);
        for (size_t i = 0; i < count; ++i)
            screen.cells[first + i] = cell;
        return true;
    }
    DWORD done;
    if (!FillConsoleOutputCharacterA(screen.out, char(cell.character), DWORD(count), at(row, column), &done) ||
        !FillConsoleOutputAttribute(screen.out, cell.attribute, DWORD(count), at(row, column), &done))
        return fail();
    return true;
}

bool screen_fill_chars(char c, size_t count, int row, int column) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    count = room(count, row, column);
    if (screen.simulated) {
        size_t first = size_t(row) * size_t(screen.columns) + size_t(column);
        for (size_t i = 0; i < count; ++i)
            screen.cells[first + i].character = uint8_t(c);
        return true;
    }
    DWORD done;
    if (!FillConsoleOutputCharacterA(screen.out, c, DWORD(count), at(row, column), &done)) return fail();
    return true;
}

bool screen_fill_attributes(uint16_t attribute, size_t count, int row, int column) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (!in_range(row, column)) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    count = room(count, row, column);
    if (screen.simulated) {
        size_t first = size_t(row) * size_t(screen.columns) + size_t(column);
        for (size_t i = 0; i < count; ++i)
            screen.cells[first + i].attribute = attribute;
        return true;
    }
    DWORD done;
    if (!FillConsoleOutputAttribute(screen.out, attribute, DWORD(count), at(row, column), &done))
        return fail();
    return true;
}

bool screen_scroll(int first_row, int last_row, int n, console_cell fill) {
    lock_guard g(screen_lock);
    if (absent()) return false;
    if (first_row < 0 || last_row >= screen.rows || first_row > last_row) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    if (n == 0) return true;
    int height = last_row - first_row + 1;
    if (screen.simulated) {
        size_t w = size_t(screen.columns);
        std::vector<console_cell> moved(size_t(height) * w, fill);
        for (int r = 0; r < height; ++r) {
            int from = r + n;
            if (from < 0 || from >= height) continue;
            for (size_t c = 0; c < w; ++c)
                moved[size_t(r) * w + c] = screen.cells[size_t(first_row + from) * w + c];
        }
        std::copy(moved.begin(), moved.end(), screen.cells.begin() + std::ptrdiff_t(size_t(first_row) * w));
        return true;
    }
    SMALL_RECT region{0, SHORT(first_row), SHORT(screen.columns - 1), SHORT(last_row)};
    CHAR_INFO blank_cell;
    blank_cell.Char.AsciiChar = char(fill.character);
    blank_cell.Attributes = fill.attribute;
    if (!ScrollConsoleScreenBufferA(screen.out, &region, &region, at(first_row - n, 0), &blank_cell))
        return fail();
    return true;
}

void screen_beep() {
    MessageBeep(MB_OK);
}

void screen_restore_attributes() {
    if (screen.present && !screen.simulated && screen.attributes_known)
        SetConsoleTextAttribute(screen.out, screen.original_attributes);
}

} // namespace platform
