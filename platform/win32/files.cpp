#include <cstring>

#include "platform/win32/internal.h"

namespace platform {

std::string native_path(const char *path) {
    std::string p = path ? path : "";
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

handle file_open(const char *path, uint32_t access, disposition disp, uint32_t flags) {
    DWORD rights = 0;
    if (access & Access_read) rights |= GENERIC_READ;
    // Appending is a right of its own: every write lands at the end, whoever else writes.
    if (access & Access_write) rights |= (flags & Open_append) ? FILE_APPEND_DATA : GENERIC_WRITE;
    std::string p = native_path(path);
    // Our dispositions carry the system's values.
    HANDLE h = CreateFileA(p.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, DWORD(disp), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_system_error();
        return invalid_handle;
    }
    DWORD mode;
    return handle_add(h, h, GetConsoleMode(h, &mode) != 0);
}

bool file_seek(handle h, int64_t offset, seek_origin origin, int64_t *position) {
    HANDLE n = handle_in(h);
    if (n == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    if (!SetFilePointerEx(n, to, &now, DWORD(origin))) {
        set_system_error();
        return false;
    }
    if (position) *position = now.QuadPart;
    return true;
}

bool file_set_end(handle h) {
    HANDLE n = handle_in(h);
    if (n == INVALID_HANDLE_VALUE) return false;
    if (!SetEndOfFile(n)) {
        set_system_error();
        return false;
    }
    return true;
}

uint32_t file_attributes(const char *path) {
    DWORD a = GetFileAttributesA(native_path(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_system_error();
        return invalid_attributes;
    }
    return a;
}

namespace {
bool has_suffix(const std::string &name, const char *suffix) {
    size_t n = std::strlen(suffix);
    return name.size() > n && _stricmp(name.c_str() + name.size() - n, suffix) == 0;
}
uint64_t file_time(const FILETIME &t) {
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
} // namespace

// Runnability is by extension here: the loader and the command processor decide by it.
bool file_runnable(const char *path) {
    std::string p = native_path(path);
    DWORD a = GetFileAttributesA(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    for (const char *ext : {".exe", ".com", ".cmd", ".bat", ".wex"})
        if (has_suffix(p, ext)) return true;
    return false;
}

// ---- Directory listing ----------------------------------------------------------------
struct dir_listing {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA first;
    bool have_first = false;
    std::string path;
};

dir_listing *dir_open(const char *path) {
    auto *d = new dir_listing;
    d->path = native_path(path);
    std::string pattern = d->path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    d->find = FindFirstFileA(pattern.c_str(), &d->first);
    if (d->find == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // An empty root has no entries at all: still a listing.
        if (e != ERROR_FILE_NOT_FOUND) {
            set_system_error(e == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : e);
            delete d;
            return nullptr;
        }
    } else {
        d->have_first = true;
    }
    return d;
}

namespace {
bool next_found(dir_listing *d, WIN32_FIND_DATAA *data) {
    for (;;) {
        if (d->have_first) {
            *data = d->first;
            d->have_first = false;
        } else if (d->find == INVALID_HANDLE_VALUE || !FindNextFileA(d->find, data)) {
            DWORD e = d->find == INVALID_HANDLE_VALUE ? ERROR_NO_MORE_FILES : GetLastError();
            if (e == ERROR_NO_MORE_FILES)
                set_last_error(Err_success);
            else
                set_system_error(e);
            return false;
        }
        if (std::strcmp(data->cFileName, ".") != 0 && std::strcmp(data->cFileName, "..") != 0)
            return true;
    }
}
} // namespace

bool dir_next(dir_listing *d, dir_entry *e) {
    WIN32_FIND_DATAA data;
    if (!next_found(d, &data)) return false;
    e->name = data.cFileName;
    e->attributes = data.dwFileAttributes;
    e->size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    e->write_time = file_time(data.ftLastWriteTime);
    return true;
}

// The listing already carries everything; nothing is cheaper here.
bool dir_next_name(dir_listing *d, dir_entry *e) {
    WIN32_FIND_DATAA data;
    if (!next_found(d, &data)) return false;
    e->name = data.cFileName;
    e->attributes = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    e->size = 0;
    e->write_time = 0;
    return true;
}

bool dir_identify(const dir_listing *d, dir_identity *id) {
    HANDLE h = CreateFileA(d->path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_system_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    if (!ok) set_system_error();
    CloseHandle(h);
    if (ok) {
        id->device = info.dwVolumeSerialNumber;
        id->inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return ok;
}

void dir_close(dir_listing *d) {
    if (!d) return;
    if (d->find != INVALID_HANDLE_VALUE) FindClose(d->find);
    delete d;
}

// ---- Renaming, deleting, times ---------------------------------------------------------
bool file_rename(const char *from, const char *to) {
    if (!MoveFileExA(native_path(from).c_str(), native_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        set_system_error();
        return false;
    }
    return true;
}

bool file_delete(const char *path) {
    if (!DeleteFileA(native_path(path).c_str())) {
        set_system_error();
        return false;
    }
    return true;
}

bool file_write_time(const char *path, uint64_t *time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(native_path(path).c_str(), GetFileExInfoStandard, &data)) {
        set_system_error();
        return false;
    }
    *time = file_time(data.ftLastWriteTime);
    return true;
}

bool file_flush(handle h) {
    HANDLE n = handle_out(h);
    if (n == INVALID_HANDLE_VALUE) return false;
    if (!FlushFileBuffers(n)) {
        set_system_error();
        return false;
    }
    return true;
}

// ---- Mapped files ----------------------------------------------------------------------
bool file_map(handle h, file_mapping *m) {
    HANDLE n = handle_in(h);
    if (n == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(n) != FILE_TYPE_DISK) {
        set_last_error(Err_not_supported);
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(n, &size)) {
        set_system_error();
        return false;
    }
    m->size = uint64_t(size.QuadPart);
    // The system maps no empty file.
    if (m->size == 0) {
        m->data = "";
        return true;
    }
    HANDLE section = CreateFileMappingA(n, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!section) {
        set_system_error();
        return false;
    }
    void *view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(section); // the view keeps it
    if (!view) {
        set_system_error();
        return false;
    }
    m->data = static_cast<const char *>(view);
    return true;
}

void file_unmap(file_mapping *m) {
    if (m->data && m->size) UnmapViewOfFile(m->data);
    m->data = nullptr;
    m->size = 0;
}

// ---- Safely replaced files -------------------------------------------------------------
bool file_replace_begin(const char *path, file_replacement *r) {
    r->target_path = native_path(path);
    r->direct = false;
    DWORD a = GetFileAttributesA(r->target_path.c_str());
    r->keep_mode = a != INVALID_FILE_ATTRIBUTES;
    r->mode = r->keep_mode ? a : 0;
    if (r->keep_mode) {
        HANDLE probe = CreateFileA(r->target_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        bool disk = probe != INVALID_HANDLE_VALUE && GetFileType(probe) == FILE_TYPE_DISK;
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        if (!disk) {
            r->direct = true;
            r->h = file_open(path, Access_write, Open_existing);
            return r->h != invalid_handle;
        }
    }
    for (unsigned n = 0; n < 100; ++n) {
        r->temp_path = r->target_path + ".~" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(n);
        r->h = file_open(r->temp_path.c_str(), Access_write, Create_new);
        if (r->h != invalid_handle) return true;
        if (last_error() != Err_file_exists) return false;
    }
    return false;
}

bool file_replace_commit(file_replacement *r) {
    bool ok = handle_close(r->h);
    r->h = invalid_handle;
    if (r->direct || !ok) return ok;
    if (!MoveFileExA(r->temp_path.c_str(), r->target_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        set_system_error();
        DeleteFileA(r->temp_path.c_str());
        return false;
    }
    if (r->keep_mode) SetFileAttributesA(r->target_path.c_str(), r->mode);
    return true;
}

void file_replace_abandon(file_replacement *r) {
    if (r->h != invalid_handle) handle_close(r->h);
    r->h = invalid_handle;
    if (!r->direct && !r->temp_path.empty()) DeleteFileA(r->temp_path.c_str());
}

} // namespace platform
