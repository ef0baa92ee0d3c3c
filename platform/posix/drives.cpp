#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

namespace {

enum drive_kind : uint8_t { Drive_absent, Drive_directory, Drive_raw };

struct drive {
    drive_kind kind = Drive_absent;
    std::string host; // no trailing "/" except for the root
};

struct drive_table {
    std::mutex lock;
    bool loaded = false;
    drive drives[26];
};

drive_table &drives() {
    static drive_table *t = new drive_table;
    return *t;
}

// "a=/srv/floppy.img;d=/mnt/data": a directory maps a drive with a file system, a
// regular file or block device a raw disk; a missing host path maps nothing.
void parse_drives(drive_table &t) {
    for (drive &d : t.drives)
        d = drive{};
    t.drives[2] = {Drive_directory, "/"};
    std::string drives_text;
    if (env_get("WEXDRIVES", &drives_text)) {
        size_t start = 0;
        while (start <= drives_text.size()) {
            size_t end = drives_text.find(';', start);
            if (end == std::string::npos) end = drives_text.size();
            std::string item = drives_text.substr(start, end - start);
            start = end + 1;
            if (item.size() < 3 || item[1] != '=') continue;
            char letter = item[0] | 0x20;
            if (letter < 'a' || letter > 'z' || letter == 'c') continue;
            std::string host = item.substr(2);
            while (host.size() > 1 && host.back() == '/')
                host.pop_back();
            struct stat st;
            if (stat(host.c_str(), &st) != 0) continue;
            drive_kind kind = S_ISDIR(st.st_mode)                          ? Drive_directory
                              : S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? Drive_raw
                                                                           : Drive_absent;
            t.drives[letter - 'a'] = {kind, host};
        }
    }
    t.loaded = true;
}

drive_table &loaded_drives() {
    drive_table &t = drives();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.loaded) parse_drives(t);
    return t;
}

drive lookup(int index) {
    drive_table &t = loaded_drives();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.drives[index];
}

bool has_drive_prefix(const char *path) {
    char c = path[0] | 0x20;
    return c >= 'a' && c <= 'z' && path[1] == ':';
}

} // namespace

void drives_reload() {
    drive_table &t = drives();
    std::lock_guard<std::mutex> guard(t.lock);
    parse_drives(t);
}

uint32_t logical_drives() {
    drive_table &t = loaded_drives();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t mask = 0;
    for (int i = 0; i < 26; ++i)
        if (t.drives[i].kind != Drive_absent) mask |= 1u << i;
    return mask;
}

bool drive_host_path(int number, std::string *host) {
    drive d = number >= 1 && number <= 26 ? lookup(number - 1) : drive{};
    if (d.kind == Drive_absent) {
        set_last_error(Err_invalid_drive);
        return false;
    }
    *host = std::move(d.host);
    return true;
}

bool resolve_path(const char *path, std::string *host) {
    if (!path) {
        set_last_error(Err_invalid_parameter);
        return false;
    }
    std::string rest = has_drive_prefix(path) ? path + 2 : path;
    for (char &c : rest)
        if (c == '\\') c = '/';
    if (!has_drive_prefix(path)) {
        *host = std::move(rest);
        return true;
    }
    drive d = lookup((path[0] | 0x20) - 'a');
    if (d.kind == Drive_absent) {
        set_last_error(Err_path_not_found);
        return false;
    }
    if (d.kind == Drive_raw) {
        set_last_error(Err_not_ready);
        return false;
    }
    // "c:x" is relative to c:'s current directory, which the caller has applied.
    if (path[0] == 'c' || path[0] == 'C') {
        *host = rest.empty() ? "." : std::move(rest);
        return true;
    }
    // Other drives have no current directory of their own here: "d:x" is "d:/x".
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    *host = d.host == "/" ? rest : d.host + rest;
    return true;
}

std::string host_path(const char *path) {
    std::string host;
    if (resolve_path(path, &host)) return host;
    host = path ? path : "";
    for (char &c : host)
        if (c == '\\') c = '/';
    return host;
}

bool current_directory(std::string *path) {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            buffer.resize(buffer.find('\0'));
            *path = std::move(buffer);
            return true;
        }
        if (errno != ERANGE) {
            set_errno_error();
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool set_current_directory(const char *path) {
    std::string host;
    if (!resolve_path(path, &host)) return false;
    if (chdir(host.c_str()) != 0) {
        set_path_error(errno, host);
        return false;
    }
    return true;
}

} // namespace platform
