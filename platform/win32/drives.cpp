// Drives the system lacks, mapped to diskette images by WEXDRIVES ("a=c:\img\floppy.img"),
// as the POSIX layer maps them. The system's own drives keep their meaning: an item
// naming a directory, or a letter the system already has, maps nothing.
#include <mutex>

#include "platform/common/fat.h"
#include "platform/win32/internal.h"

namespace platform {

namespace {

struct image_table {
    std::mutex lock;
    bool loaded = false;
    std::string images[26]; // empty: not mapped
};

image_table &table() {
    static image_table *t = new image_table;
    return *t;
}

void parse(image_table &t) {
    for (std::string &s : t.images)
        s.clear();
    t.loaded = true;
    std::string text;
    if (!env_get("WEXDRIVES", &text)) return;
    DWORD system_drives = GetLogicalDrives();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.size() < 3 || item[1] != '=') continue;
        int letter = (item[0] | 0x20) - 'a';
        if (letter < 0 || letter >= 26 || (system_drives & (1u << letter))) continue;
        // A relative name stays the file it named at start-up.
        std::string given = native_path(item.c_str() + 2);
        char full[MAX_PATH + 1];
        DWORD n = GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
        if (n == 0 || n > MAX_PATH) continue;
        std::string path(full, n);
        DWORD a = GetFileAttributesA(path.c_str());
        if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
        t.images[letter] = path;
    }
}

image_table &loaded() {
    image_table &t = table();
    if (!t.loaded) parse(t);
    return t;
}

} // namespace

bool image_drive_path(int drive, std::string *path) {
    if (drive < 1 || drive > 26) return false;
    image_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const std::string &image = loaded().images[drive - 1];
    if (image.empty()) return false;
    *path = image;
    return true;
}

bool image_drive(int drive) {
    std::string path;
    return image_drive_path(drive, &path);
}

uint32_t image_drives() {
    image_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t mask = 0;
    for (int i = 0; i < 26; ++i)
        if (!loaded().images[i].empty()) mask |= 1u << i;
    return mask;
}

void drives_reload() {
    image_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    parse(t);
}

} // namespace platform
