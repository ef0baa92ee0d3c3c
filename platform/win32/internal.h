// Shared between the files of the Win32 layer only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace platform {

enum object_kind : uint8_t { Kind_event, Kind_thread, Kind_process, Kind_signals };

// Every waitable object is a kernel handle the system can wait for.
struct object {
    object_kind kind;
    HANDLE h;
    uint32_t process_id = 0;
};

object *object_new(object_kind kind, HANDLE h);

// The system's own error of the calling thread, or the one given, as our code.
error_code map_system_error(DWORD e);
void set_system_error();
void set_system_error(DWORD e);

// Our handles are small numbers naming slots of one table, so callers keep the same
// integer type on every platform. The console's slot keeps its input and its output.
struct handle_slot {
    HANDLE in = INVALID_HANDLE_VALUE;  // what reads use
    HANDLE out = INVALID_HANDLE_VALUE; // what writes use (the same for all but the console)
    bool console = false;
    bool image = false; // a diskette image: raw transfers stay inside the file's size
};
handle handle_add(HANDLE in, HANDLE out, bool console, bool image = false);
// False (Err_invalid_handle) for a slot that is not open.
bool handle_lookup(handle h, handle_slot *slot);
HANDLE handle_in(handle h);
HANDLE handle_out(handle h);

// Names of the system as the layer passes them on: both separators accepted.
std::string native_path(const char *path);

// The image file a drive letter maps to (WEXDRIVES); false for the system's own drives.
bool image_drive_path(int drive, std::string *path);
uint32_t image_drives(); // bit 0 = a:

// The console's input mode before the layer changed it, to put back at the end.
void console_remember_mode(HANDLE in);

} // namespace platform
