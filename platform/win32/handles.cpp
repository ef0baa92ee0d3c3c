#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/internal.h"

namespace platform {

namespace {

std::mutex table_lock;
std::vector<handle_slot> slots;
bool slots_ready = false;

bool valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Slots 0, 1 and 2 are the standard handles, as the callers expect of a fresh process.
void ensure_slots() {
    if (slots_ready) return;
    slots_ready = true;
    slots.resize(3);
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE h = GetStdHandle(ids[i]);
        if (!valid(h)) continue;
        DWORD mode;
        slots[i] = handle_slot{h, h, GetConsoleMode(h, &mode) != 0};
    }
}

} // namespace

handle handle_add(HANDLE in, HANDLE out, bool console, bool image) {
    std::lock_guard<std::mutex> g(table_lock);
    ensure_slots();
    // Never below 3: a closed standard handle is not mistaken for a new one.
    for (size_t i = 3; i < slots.size(); ++i) {
        if (!valid(slots[i].in)) {
            slots[i] = handle_slot{in, out, console, image};
            return handle(i);
        }
    }
    slots.push_back(handle_slot{in, out, console, image});
    return handle(slots.size() - 1);
}

bool handle_lookup(handle h, handle_slot *slot) {
    std::lock_guard<std::mutex> g(table_lock);
    ensure_slots();
    if (h < 0 || size_t(h) >= slots.size() || !valid(slots[size_t(h)].in)) {
        set_last_error(Err_invalid_handle);
        return false;
    }
    *slot = slots[size_t(h)];
    return true;
}

HANDLE handle_in(handle h) {
    handle_slot s;
    return handle_lookup(h, &s) ? s.in : INVALID_HANDLE_VALUE;
}
HANDLE handle_out(handle h) {
    handle_slot s;
    return handle_lookup(h, &s) ? s.out : INVALID_HANDLE_VALUE;
}

handle std_handle(std_handle_id which) {
    handle_slot s;
    if (!handle_lookup(handle(which), &s)) return invalid_handle;
    return handle(which);
}

file_type handle_type(handle h) {
    HANDLE n = handle_in(h);
    if (!valid(n)) return File_type_unknown;
    switch (GetFileType(n)) {
    case FILE_TYPE_DISK: return File_type_disk;
    case FILE_TYPE_CHAR: return File_type_char;
    case FILE_TYPE_PIPE: return File_type_pipe;
    default: return File_type_unknown;
    }
}

bool handle_read(handle h, void *buffer, uint32_t size, uint32_t *got) {
    *got = 0;
    HANDLE n = handle_in(h);
    if (!valid(n)) return false;
    DWORD read = 0;
    if (!ReadFile(n, buffer, size, &read, nullptr)) {
        DWORD e = GetLastError();
        // The writer closed its end: that is the end of the data, as on a file.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return true;
        set_system_error(e);
        return false;
    }
    *got = read;
    return true;
}

bool handle_write(handle h, const void *data, uint32_t size, uint32_t *written) {
    *written = 0;
    HANDLE n = handle_out(h);
    if (!valid(n)) return false;
    DWORD w = 0;
    if (!WriteFile(n, data, size, &w, nullptr)) {
        DWORD e = GetLastError();
        set_system_error(e == ERROR_NO_DATA ? ERROR_BROKEN_PIPE : e);
        return false;
    }
    *written = w;
    return true;
}

bool handle_write_all(handle h, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size) {
        uint32_t chunk = size > (1u << 30) ? (1u << 30) : uint32_t(size), w = 0;
        if (!handle_write(h, p, chunk, &w)) return false;
        if (w == 0) {
            set_last_error(Err_disk_full);
            return false;
        }
        p += w;
        size -= w;
    }
    return true;
}

bool handle_close(handle h) {
    handle_slot s;
    {
        std::lock_guard<std::mutex> g(table_lock);
        ensure_slots();
        if (h < 0 || size_t(h) >= slots.size() || !valid(slots[size_t(h)].in)) {
            set_last_error(Err_invalid_handle);
            return false;
        }
        s = slots[size_t(h)];
        slots[size_t(h)] = handle_slot{};
    }
    bool ok = CloseHandle(s.in) != 0;
    if (s.out != s.in && valid(s.out)) CloseHandle(s.out);
    if (!ok) set_system_error();
    return ok;
}

namespace {
bool duplicate_native(HANDLE h, HANDLE *copy) {
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, h, self, copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        set_system_error();
        return false;
    }
    return true;
}
} // namespace

bool handle_duplicate(handle h, handle *copy) {
    handle_slot s;
    if (!handle_lookup(h, &s)) return false;
    HANDLE in, out;
    if (!duplicate_native(s.in, &in)) return false;
    out = in;
    if (s.out != s.in && !duplicate_native(s.out, &out)) {
        CloseHandle(in);
        return false;
    }
    *copy = handle_add(in, out, s.console);
    return true;
}

bool pipe_create(handle *read_end, handle *write_end) {
    HANDLE r, w;
    // Not inheritable: a child gets only the duplicates made for its start.
    if (!CreatePipe(&r, &w, nullptr, 0)) {
        set_system_error();
        return false;
    }
    *read_end = handle_add(r, r, false);
    *write_end = handle_add(w, w, false);
    return true;
}

bool is_console(handle h) {
    handle_slot s;
    if (!handle_lookup(h, &s)) return false;
    DWORD mode;
    return s.console || GetConsoleMode(s.in, &mode) != 0;
}

namespace {

// One read done on a thread of its own, for handles that cannot be peeked at; the record
// outlives an abandoned wait, so the reader never writes into a buffer that is gone.
struct reader_record {
    HANDLE h;
    std::vector<char> data;
    DWORD got = 0;
    DWORD error = 0;
    std::atomic<int> references{2};
};

void release(reader_record *r) {
    if (r->references.fetch_sub(1) == 1) delete r;
}

DWORD WINAPI reader_main(void *raw) {
    auto *r = static_cast<reader_record *>(raw);
    if (!ReadFile(r->h, r->data.data(), DWORD(r->data.size()), &r->got, nullptr)) r->error = GetLastError();
    release(r);
    return 0;
}

bool read_on_thread(HANDLE h, void *buffer, uint32_t size, uint32_t *got, object *interrupt) {
    auto *r = new reader_record{h, std::vector<char>(size ? size : 1)};
    HANDLE thread = CreateThread(nullptr, 64 * 1024, reader_main, r, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                 nullptr);
    if (!thread) {
        set_system_error();
        delete r;
        return false;
    }
    HANDLE both[] = {interrupt->h, thread};
    bool interrupted = WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
    if (interrupted) {
        // What the reader still gets is lost, as typed-ahead input is at an interrupt.
        CancelSynchronousIo(thread);
        CloseHandle(thread);
        release(r);
        set_last_error(Err_operation_aborted);
        return false;
    }
    CloseHandle(thread);
    bool ok = r->error == 0 || r->error == ERROR_BROKEN_PIPE || r->error == ERROR_HANDLE_EOF;
    if (ok) {
        std::memcpy(buffer, r->data.data(), r->got);
        *got = r->got;
    } else {
        set_system_error(r->error);
    }
    release(r);
    return ok;
}

} // namespace

// A pipe is watched by peeking, so the wait can end on the interrupt; the console
// handle itself is signalled while input events wait; what cannot be peeked at is read
// on a thread of its own.
bool handle_read_interruptible(handle h, void *buffer, uint32_t size, uint32_t *got,
                               object *interrupt) {
    *got = 0;
    handle_slot s;
    if (!handle_lookup(h, &s)) return false;
    if (!interrupt) return handle_read(h, buffer, size, got);
    DWORD type = GetFileType(s.in);
    if (type == FILE_TYPE_PIPE) {
        for (DWORD pause = 1;; pause = pause < 20 ? pause * 2 : 20) {
            if (WaitForSingleObject(interrupt->h, 0) == WAIT_OBJECT_0) {
                set_last_error(Err_operation_aborted);
                return false;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(s.in, nullptr, 0, nullptr, &available, nullptr)) {
                DWORD e = GetLastError();
                if (e == ERROR_BROKEN_PIPE) return true;
                return read_on_thread(s.in, buffer, size, got, interrupt);
            }
            if (available) break;
            if (WaitForSingleObject(interrupt->h, pause) == WAIT_OBJECT_0) {
                set_last_error(Err_operation_aborted);
                return false;
            }
        }
    } else if (s.console) {
        HANDLE both[] = {interrupt->h, s.in};
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
            set_last_error(Err_operation_aborted);
            return false;
        }
    } else if (WaitForSingleObject(interrupt->h, 0) == WAIT_OBJECT_0) {
        set_last_error(Err_operation_aborted);
        return false;
    }
    return handle_read(h, buffer, size, got);
}

} // namespace platform
