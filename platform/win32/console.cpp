#include <atomic>
#include <mutex>

#include "platform/win32/internal.h"

namespace platform {

namespace {

std::mutex console_lock;
std::string title_set;
// The input mode found before the first change, put back by console_restore.
std::atomic<HANDLE> saved_input{nullptr};
DWORD saved_input_mode = 0;
std::atomic<bool> cursor_changed{false};
CONSOLE_CURSOR_INFO saved_cursor{};
HANDLE cursor_output = nullptr;

} // namespace

void console_remember_mode(HANDLE in) {
    HANDLE expected = nullptr;
    DWORD mode;
    if (!GetConsoleMode(in, &mode)) return;
    if (saved_input.compare_exchange_strong(expected, in)) saved_input_mode = mode;
}

// The system's console never echoes a typed Ctrl-C itself.
bool console_echoes_controls(handle) {
    return false;
}

handle console_open() {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        set_system_error();
        return invalid_handle;
    }
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        set_system_error();
        CloseHandle(in);
        return invalid_handle;
    }
    return handle_add(in, out, true);
}

bool console_window_size(handle h, int *columns, int *rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_out(h), &info)) {
        set_system_error();
        return false;
    }
    *columns = info.srWindow.Right - info.srWindow.Left + 1;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return true;
}

bool console_set_title(const char *title) {
    std::lock_guard<std::mutex> g(console_lock);
    if (!SetConsoleTitleA(title)) {
        set_system_error();
        return false;
    }
    title_set = title;
    return true;
}

std::string console_title() {
    std::lock_guard<std::mutex> g(console_lock);
    return title_set;
}

// Raw keeps processed input, so Ctrl-C still reaches the Ctrl handler; the window's own
// size changes come as input events.
bool console_set_mode(handle h, console_mode mode) {
    HANDLE in = handle_in(h);
    DWORD m;
    if (!GetConsoleMode(in, &m)) {
        set_system_error();
        return false;
    }
    console_remember_mode(in);
    DWORD wanted = mode == Console_cooked
                       ? (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)
                       : (ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
    if (!SetConsoleMode(in, wanted)) {
        set_system_error();
        return false;
    }
    return true;
}

void console_restore() {
    if (HANDLE in = saved_input.load()) SetConsoleMode(in, saved_input_mode);
    if (cursor_changed.exchange(false)) SetConsoleCursorInfo(cursor_output, &saved_cursor);
    screen_restore_attributes();
}

namespace {
std::atomic<uint32_t> input_flushes{0};
} // namespace

void console_flush_input(handle h) {
    FlushConsoleInputBuffer(handle_in(h));
    input_flushes.fetch_add(1, std::memory_order_release);
}

uint32_t console_input_flushes() {
    return input_flushes.load(std::memory_order_acquire);
}

// A console belongs to every process attached to it: there is no foreground to take.
bool console_owns_foreground() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 ||
           GetConsoleWindow() != nullptr;
}
bool console_take_foreground() {
    return console_owns_foreground();
}

// ---- Keys ------------------------------------------------------------------------------
namespace {
constexpr uint32_t control_bits = Key_right_alt | Key_left_alt | Key_right_ctrl | Key_left_ctrl |
                                  Key_shift | Key_numlock;

// Keys from a pipe or file come as bytes, decoded as a terminal's would be.
bool read_key_bytes(handle h, key_decoder *d, key_record *out, object *cancel) {
    for (;;) {
        if (key_decode_take(d, out)) return true;
        uint8_t b;
        uint32_t got = 0;
        bool ok = cancel ? handle_read_interruptible(h, &b, 1, &got, cancel) : handle_read(h, &b, 1, &got);
        if (!ok) return false;
        if (got == 0) {
            if (key_decode_pending(d)) {
                key_decode_timeout(d);
                continue;
            }
            set_last_error(Err_handle_eof);
            return false;
        }
        key_decode_byte(d, b);
    }
}
} // namespace

// The console's own key events carry the virtual key, the character and the control
// state in our form already.
bool console_read_key(handle h, key_decoder *d, key_record *out, object *cancel) {
    handle_slot s;
    if (!handle_lookup(h, &s)) return false;
    DWORD mode;
    if (!GetConsoleMode(s.in, &mode)) return read_key_bytes(h, d, out, cancel);
    for (;;) {
        if (key_decode_take(d, out)) return true;
        if (cancel) {
            HANDLE both[] = {cancel->h, s.in};
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
                set_last_error(Err_operation_aborted);
                return false;
            }
        }
        INPUT_RECORD r;
        DWORD got = 0;
        if (!ReadConsoleInputA(s.in, &r, 1, &got)) {
            set_system_error();
            return false;
        }
        if (got == 0) continue;
        if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            *out = key_record{Key_kind_resize, 0, 0, 0};
            return true;
        }
        if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD &k = r.Event.KeyEvent;
        *out = key_record{Key_kind_key, k.wVirtualKeyCode, uint8_t(k.uChar.AsciiChar),
                          uint32_t(k.dwControlKeyState) & control_bits};
        // Shift, Ctrl and Alt alone are no keys to the editor.
        if (k.wVirtualKeyCode == VK_SHIFT || k.wVirtualKeyCode == VK_CONTROL ||
            k.wVirtualKeyCode == VK_MENU || k.wVirtualKeyCode == VK_CAPITAL)
            continue;
        return true;
    }
}

bool console_read_key_interruptible(handle h, key_decoder *d, key_record *out, object *interrupt) {
    return console_read_key(h, d, out, interrupt);
}

// The console reports every key distinctly on its own.
void console_key_reports(handle, bool) {}

void console_cursor_shape(handle h, int percent) {
    HANDLE out = handle_out(h);
    CONSOLE_CURSOR_INFO info;
    if (!GetConsoleCursorInfo(out, &info)) return;
    if (!cursor_changed.exchange(true)) {
        saved_cursor = info;
        cursor_output = out;
    }
    info.dwSize = percent <= 0 ? saved_cursor.dwSize : DWORD(percent >= 100 ? 100 : percent);
    SetConsoleCursorInfo(out, &info);
}

bool console_request_size(handle h, int columns, int rows) {
    HANDLE out = handle_out(h);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) {
        set_system_error();
        return false;
    }
    COORD size{SHORT(columns), SHORT(rows > info.dwSize.Y ? rows : info.dwSize.Y)};
    if (columns > info.dwSize.X) SetConsoleScreenBufferSize(out, size);
    SMALL_RECT window{0, 0, SHORT(columns - 1), SHORT(rows - 1)};
    SetConsoleWindowInfo(out, TRUE, &window);
    if (columns <= info.dwSize.X) {
        size.X = SHORT(columns);
        SetConsoleScreenBufferSize(out, size);
    }
    return true;
}

} // namespace platform
