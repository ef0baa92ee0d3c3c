#include <cstring>

#include "platform/win32/internal.h"

namespace platform {

// A directory opened for removal work. Reparse points (links, junctions) are entries of
// their own and never entered, so a walk stays inside its tree.
struct dir_walk {
    std::string path;
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA first;
    bool have_first = false;
};

namespace {

std::string entry_path(dir_walk *parent, const char *name) {
    if (!parent) return native_path(name);
    std::string p = parent->path;
    if (!p.empty() && p.back() != '\\' && p.back() != ':') p += '\\';
    return p + name;
}

constexpr DWORD attribute_bits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_ARCHIVE;

// A link to a directory counts as a plain entry: removing it never removes its target's files.
uint32_t our_attributes(DWORD a) {
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) a &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    return a & attribute_bits;
}

} // namespace

dir_walk *dir_walk_open(dir_walk *parent, const char *name) {
    std::string path = entry_path(parent, name);
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_system_error();
        return nullptr;
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        set_last_error(Err_path_not_found);
        return nullptr;
    }
    auto *w = new dir_walk;
    w->path = path;
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    w->find = FindFirstFileA(pattern.c_str(), &w->first);
    if (w->find == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND) {
            set_system_error(e);
            delete w;
            return nullptr;
        }
    } else {
        w->have_first = true;
    }
    return w;
}

bool dir_walk_next(dir_walk *w, dir_entry *e) {
    WIN32_FIND_DATAA data;
    for (;;) {
        if (w->have_first) {
            data = w->first;
            w->have_first = false;
        } else if (w->find == INVALID_HANDLE_VALUE || !FindNextFileA(w->find, &data)) {
            DWORD err = w->find == INVALID_HANDLE_VALUE ? ERROR_NO_MORE_FILES : GetLastError();
            if (err == ERROR_NO_MORE_FILES)
                set_last_error(Err_success);
            else
                set_system_error(err);
            return false;
        }
        if (std::strcmp(data.cFileName, ".") != 0 && std::strcmp(data.cFileName, "..") != 0) break;
    }
    e->name = data.cFileName;
    e->attributes = our_attributes(data.dwFileAttributes) & Attr_directory;
    e->size = 0;
    e->write_time = 0;
    return true;
}

void dir_walk_close(dir_walk *w) {
    if (!w) return;
    if (w->find != INVALID_HANDLE_VALUE) FindClose(w->find);
    delete w;
}

uint32_t dir_walk_listed_attributes(dir_walk *) {
    return invalid_attributes;
}

uint32_t entry_attributes(dir_walk *parent, const char *name) {
    DWORD a = GetFileAttributesA(entry_path(parent, name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_system_error();
        return invalid_attributes;
    }
    return our_attributes(a);
}

bool entry_delete(dir_walk *parent, const char *name, bool directory) {
    std::string path = entry_path(parent, name);
    DWORD a = GetFileAttributesA(path.c_str());
    // A link to a directory is removed as the directory entry it is.
    bool as_directory = directory || (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY));
    BOOL ok = as_directory ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str());
    if (!ok) {
        set_system_error();
        return false;
    }
    return true;
}

bool entry_set_attributes(dir_walk *parent, const char *name, uint32_t attributes) {
    std::string path = entry_path(parent, name);
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        set_system_error();
        return false;
    }
    DWORD wanted = (attributes & Attr_readonly) ? (a | FILE_ATTRIBUTE_READONLY)
                                                : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    wanted &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (!SetFileAttributesA(path.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL)) {
        set_system_error();
        return false;
    }
    return true;
}

handle entry_open_write(dir_walk *parent, const char *name, uint64_t *size) {
    std::string path = entry_path(parent, name);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_system_error();
        return invalid_handle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        set_last_error(Err_not_supported);
        return invalid_handle;
    }
    if (size) *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return handle_add(h, h, false);
}

} // namespace platform
