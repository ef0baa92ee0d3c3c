// Shared between the files of the POSIX layer only.
#pragma once

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace platform {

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

} // namespace platform
