// Shared between the files of the POSIX layer only.
#pragma once

#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "platform/platform.h"

namespace platform {

// Discards typed input, after a cursor report being read has arrived whole (screen.cpp).
void screen_flush_input(int fd);
// The terminal flushed its input by itself (Ctrl-C, Ctrl-Break): the layer's copies of
// typed bytes go too (screen.cpp).
void note_input_flushed();
// Notes what was typed in cooked mode and is still unread, as the terminal goes raw: the
// key reader's next screen_take_typed takes it, each line end as Enter (screen.cpp).
void screen_note_cooked_typed(int fd);

enum object_kind : uint8_t { Kind_event, Kind_thread, Kind_process, Kind_signals };

// Every waitable object is a descriptor that polls readable while it is signalled:
// an eventfd for events and thread ends, a pidfd for processes, a signalfd.
struct object {
    object_kind kind;
    bool manual_reset; // events; thread ends, processes and signals never reset
    int fd;
    std::atomic<int> references{1};

    // Processes.
    int pid = 0;
    bool own_group = false;
    std::mutex lock;
    bool reaped = false;
    uint32_t exit_code = still_active;
};

object *object_new(object_kind kind, int fd);
void object_acquire(object *o);
// Called before whatever makes the object signalled (a descriptor write), so the wait
// that sees it also sees everything written before.
void object_publish(object *o);
void object_release(object *o);
// Releases a process object; a child still running is reaped later.
void process_object_close(object *o);

// Records errno's code as the thread's last error.
void set_errno_error(int e);
inline void set_errno_error() {
    set_errno_error(errno);
}
// ENOENT for a path whose directory is missing too is "path not found".
void set_path_error(int e, const std::string &host);

// Keeps the layer's descriptors off 0, 1 and 2 so a closed standard handle is never
// mistaken for a new one; the result is close-on-exec.
int fd_above_std(int fd);

// A system path as a host path; false (error set) for a drive that is absent or
// has no file system.
bool resolve_path(const char *path, std::string *host);

// Called when the fault handler is installed and for each thread the layer starts.
void faults_thread_setup();
void faults_thread_teardown();
bool faults_installed();

// Turns the terminal's extended key reports off again (keys.cpp); safe from a fault handler.
void key_reports_restore();

// The next entry of a directory other than "." and "..", or null at the end (Err_success)
// or on a failure (its error).
struct dirent *next_dirent(DIR *dir);
// A directory stream that owns fd; null (error set, fd closed) on failure.
DIR *dir_stream(int fd);
// A time stamp in 100-ns units since 1601-01-01 UTC, as directory listings give them;
// 0 for one before 1970.
uint64_t file_time(const struct timespec &ts);
// Fills *st for the file open on fd; Err_not_supported unless it is a regular file.
bool regular_file_stat(int fd, struct stat *st);

// A character of the Basic Multilingual Plane as UTF-8.
inline void append_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace platform
