#include "platform/win32/internal.h"

#include <winioctl.h>

namespace platform {

namespace {

// A diskette image named by WEXDRIVES: the file itself is the medium.
handle image_open_file(const std::string &path, bool write, raw_disk_info *info) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_system_error();
        return invalid_handle;
    }
    if (write && (a & FILE_ATTRIBUTE_READONLY)) {
        set_last_error(Err_write_protect);
        return invalid_handle;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        set_system_error(write && e == ERROR_ACCESS_DENIED ? ERROR_WRITE_PROTECT : e);
        return invalid_handle;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        set_system_error();
        CloseHandle(h);
        return invalid_handle;
    }
    if (info) *info = raw_disk_info{uint64_t(size.QuadPart), false, write};
    return handle_add(h, h, false, true);
}

} // namespace

// A drive's medium: the image WEXDRIVES maps it to, else the system's device \\.\X:,
// read and written in whole sectors by the callers.
handle raw_disk_open(int drive, bool write, raw_disk_info *info) {
    std::string image;
    if (image_drive_path(drive, &image)) return image_open_file(image, write, info);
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
    handle_slot s;
    if (!handle_lookup(h, &s)) return false;
    if (s.image) {
        // The whole of any size the image may grow to, so another process can't use it.
        OVERLAPPED at{};
        if (!LockFileEx(s.in, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &at)) {
            DWORD e = GetLastError();
            set_system_error(e == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : e);
            return false;
        }
        return true;
    }
    DWORD got = 0;
    if (!DeviceIoControl(s.in, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr)) {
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

// The system handle for a transfer of size bytes at offset: an image's transfer must
// lie inside it, so nothing is read or written past its end.
HANDLE transfer_handle(handle h, bool write, uint64_t offset, size_t size) {
    handle_slot s;
    if (!handle_lookup(h, &s)) return INVALID_HANDLE_VALUE;
    HANDLE n = write ? s.out : s.in;
    if (s.image) {
        LARGE_INTEGER total;
        if (!GetFileSizeEx(n, &total)) {
            set_system_error();
            return INVALID_HANDLE_VALUE;
        }
        uint64_t t = uint64_t(total.QuadPart);
        if (offset > t || size > t - offset) {
            set_last_error(Err_sector_not_found);
            return INVALID_HANDLE_VALUE;
        }
    }
    return seek_to(n, offset) ? n : INVALID_HANDLE_VALUE;
}

} // namespace

bool raw_disk_read(handle h, uint64_t offset, void *buffer, size_t size) {
    HANDLE n = transfer_handle(h, false, offset, size);
    if (n == INVALID_HANDLE_VALUE) return false;
    auto *p = static_cast<char *>(buffer);
    while (size > 0) {
        DWORD piece = size > (1u << 30) ? (1u << 30) : DWORD(size), got = 0;
        if (!ReadFile(n, p, piece, &got, nullptr)) {
            set_system_error();
            return false;
        }
        if (got == 0) {
            set_last_error(Err_sector_not_found);
            return false;
        }
        p += got;
        size -= got;
    }
    return true;
}

bool raw_disk_write(handle h, uint64_t offset, const void *data, size_t size) {
    HANDLE n = transfer_handle(h, true, offset, size);
    if (n == INVALID_HANDLE_VALUE) return false;
    auto *p = static_cast<const char *>(data);
    while (size > 0) {
        DWORD piece = size > (1u << 30) ? (1u << 30) : DWORD(size), put = 0;
        if (!WriteFile(n, p, piece, &put, nullptr)) {
            DWORD e = GetLastError();
            set_system_error(e == ERROR_ACCESS_DENIED ? ERROR_WRITE_PROTECT : e);
            return false;
        }
        if (put == 0) {
            set_last_error(Err_sector_not_found);
            return false;
        }
        p += put;
        size -= put;
    }
    return true;
}

// An image takes the new capacity; a device keeps the capacity of its medium.
bool raw_disk_resize(handle h, uint64_t size) {
    handle_slot s;
    if (!handle_lookup(h, &s)) return false;
    if (!s.image) {
        set_last_error(Err_not_supported);
        return false;
    }
    if (!seek_to(s.out, size)) return false;
    if (!SetEndOfFile(s.out)) {
        set_system_error();
        return false;
    }
    return true;
}

bool raw_disk_flush(handle h) {
    return file_flush(h);
}

} // namespace platform
