#include "platform/win32/internal.h"

namespace platform {

// ---- Current directory and drives ------------------------------------------------------
bool current_directory(std::string *path) {
    char buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (n == 0 || n > sizeof buffer) {
        set_system_error(n ? ERROR_FILENAME_EXCED_RANGE : GetLastError());
        return false;
    }
    path->assign(buffer, n);
    return true;
}

bool set_current_directory(const char *path) {
    if (!SetCurrentDirectoryA(native_path(path).c_str())) {
        set_system_error();
        return false;
    }
    return true;
}

uint32_t logical_drives() {
    return GetLogicalDrives() | image_drives();
}

bool drive_host_path(int drive, std::string *host_path) {
    if (image_drive_path(drive, host_path)) return true;
    if (drive < 1 || drive > 26 || !(GetLogicalDrives() & (1u << (drive - 1)))) {
        set_last_error(Err_invalid_drive);
        return false;
    }
    *host_path = std::string(1, char('A' + drive - 1)) + ":\\";
    return true;
}

// The system's own names are host names already.
std::string host_path(const char *path) {
    return native_path(path);
}

// ---- Identity --------------------------------------------------------------------------
os_identity operating_system() {
    os_identity id{"Windows NT", 0, 0, 0};
    // The version the system reports to programs without a manifest is fixed; ask the
    // kernel's own record instead.
    using get_version = LONG(WINAPI *)(OSVERSIONINFOW *);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<get_version>(
                          reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (fn && fn(&v) == 0) {
        id.major = v.dwMajorVersion;
        id.minor = v.dwMinorVersion;
        id.build = v.dwBuildNumber;
    }
    return id;
}

std::string own_path() {
    char buffer[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, n < sizeof buffer ? n : 0);
}

std::vector<std::string> own_argv() {
    return split_command_line(GetCommandLineA());
}

std::string home_directory() {
    std::string home;
    if (env_get("HOME", &home) && !home.empty()) return home;
    if (env_get("USERPROFILE", &home) && !home.empty()) return home;
    std::string drive, path;
    if (env_get("HOMEDRIVE", &drive) && env_get("HOMEPATH", &path)) return drive + path;
    return "C:\\";
}

// ---- Code page -------------------------------------------------------------------------
int console_code_page() {
    UINT cp = GetConsoleOutputCP();
    return cp ? int(cp) : int(GetOEMCP());
}

// ---- Collation -------------------------------------------------------------------------
bool collation_init() {
    return true;
}

namespace {
int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}
} // namespace

int collate_compare(const char *a, size_t a_length, const char *b, size_t b_length) {
    // A NUL separates parts compared in turn, as on every layer.
    size_t i = 0, j = 0;
    for (;;) {
        size_t ie = i, je = j;
        while (ie < a_length && a[ie]) ++ie;
        while (je < b_length && b[je]) ++je;
        int r = CompareStringA(LOCALE_USER_DEFAULT, 0, a + i, int(ie - i), b + j, int(je - j));
        if (r == 0) return sign(int(ie - i) - int(je - j));
        if (r != CSTR_EQUAL) return r == CSTR_LESS_THAN ? -1 : 1;
        bool a_end = ie >= a_length, b_end = je >= b_length;
        if (a_end || b_end) return a_end && b_end ? 0 : a_end ? -1 : 1;
        i = ie + 1;
        j = je + 1;
    }
}

} // namespace platform
