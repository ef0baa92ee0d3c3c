#include "platform/win32/internal.h"

#include <winioctl.h>

namespace platform {

// A drive's medium as the system offers it: the device \\.\X:, read and written in whole
// sectors by the callers.
handle raw_disk_open(int drive, bool write, raw_disk_info *info) {
    if (drive < 1 || drive > 26 || !(GetLogicalDrives() & (1u << (drive - 1)))) {
        set_last_error(Err_invalid_drive);
        return invalid_handle;
    }
    std::string device = std::string("\\\\.\\") + char('A' + drive - 1) + ":";
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_system_error();
        return invalid_handle;
    }
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr)) {
        set_system_error();
        CloseHandle(h);
        return invalid_handle;
    }
    if (info) *info = raw_disk_info{uint64_t(length.Length.QuadPart), true, write};
    return handle_add(h, h, false);
}

bool raw_disk_lock(handle h) {
    DWORD got = 0;
    if (!DeviceIoControl(handle_in(h), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr)) {
        DWORD e = GetLastError();
        set_system_error(e == ERROR_ACCESS_DENIED ? ERROR_LOCK_VIOLATION : e);
        return false;
    }
    return true;
}

namespace {
bool seek_to(HANDLE h, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = int64_t(offset);
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) {
        set_system_error();
        return false;
    }
    return true;
}
} // namespace

bool raw_disk_read(handle h, uint64_t offset, void *buffer, size_t size) {
    HANDLE n = handle_in(h);
    if (n == INVALID_HANDLE_VALUE || !seek_to(n, offset)) return false;
    DWORD got = 0;
    if (!ReadFile(n, buffer, DWORD(size), &got, nullptr)) {
        set_system_error();
        return false;
    }
    if (got != size) {
        set_last_error(Err_sector_not_found);
        return false;
    }
    return true;
}

bool raw_disk_write(handle h, uint64_t offset, const void *data, size_t size) {
    HANDLE n = handle_out(h);
    if (n == INVALID_HANDLE_VALUE || !seek_to(n, offset)) return false;
    DWORD put = 0;
    if (!WriteFile(n, data, DWORD(size), &put, nullptr)) {
        set_system_error();
        return false;
    }
    if (put != size) {
        set_last_error(Err_sector_not_found);
        return false;
    }
    return true;
}

// A device keeps the capacity of its medium.
bool raw_disk_resize(handle, uint64_t) {
    set_last_error(Err_not_supported);
    return false;
}

bool raw_disk_flush(handle h) {
    return file_flush(h);
}

} // namespace platform
