#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "platform/common/fat.h"

namespace platform {

namespace {

// "name.ext" as the 11 blank-padded upper-case bytes of a directory entry.
bool short_name(const std::string &name, char out[11]) {
    std::memset(out, ' ', 11);
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    for (size_t i = 0; i < base.size(); ++i)
        out[i] = char(std::toupper(uint8_t(base[i])));
    for (size_t i = 0; i < ext.size(); ++i)
        out[8 + i] = char(std::toupper(uint8_t(ext[i])));
    return true;
}

// sectout writes its file system with any sector size from 128 bytes, but never FAT32.
bool data_disk(const fat_boot &f) {
    return f.sector_size >= 128 && f.sector_size <= 4096 && f.cluster_sectors && f.fats &&
           f.fat16_sectors && f.root_entries;
}

bool read_root_file(const image_volume &v, const char wanted[11], std::string *data) {
    std::string root(size_t(v.root_size), '\0');
    if (!raw_disk_read(v.h, v.root_start, root.data(), root.size())) return false;
    const uint8_t *entry = nullptr;
    for (size_t at = 0; at < root.size(); at += 32) {
        auto *e = reinterpret_cast<const uint8_t *>(root.data() + at);
        if (e[0] == 0) break;
        if (e[0] == 0xE5 || (e[11] & 0x18)) continue;
        if (std::memcmp(e, wanted, 11) == 0) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        set_last_error(Err_file_not_found);
        return false;
    }
    uint32_t size = fat_get32(entry + 28);
    uint32_t cluster = fat_get16(entry + 26);
    data->clear();
    // The entry's size is only a claim: no more than the medium holds is reserved.
    data->reserve(size_t(std::min<uint64_t>(size, v.medium_size)));
    // A chain that loops or leaves the disk is a damaged file, not an endless read.
    for (uint32_t steps = 0; data->size() < size; ++steps) {
        if (cluster < 2 || cluster >= v.clusters + 2 || steps > v.clusters) {
            set_last_error(Err_handle_eof);
            return false;
        }
        size_t piece = size_t(std::min<uint64_t>(v.cluster_bytes, size - data->size()));
        size_t old = data->size();
        data->resize(old + piece);
        if (!raw_disk_read(v.h, cluster_offset(v, cluster), data->data() + old, piece))
            return false;
        cluster = fat_get(v, cluster);
    }
    return true;
}

} // namespace

bool image_file_read(const char *path, std::string *data) {
    if (!path || !std::isalpha(uint8_t(path[0])) || path[1] != ':') {
        set_last_error(Err_invalid_name);
        return false;
    }
    std::string name = path + 2;
    while (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        name.erase(0, 1);
    char wanted[11];
    if (!short_name(name, wanted)) {
        set_last_error(Err_file_not_found);
        return false;
    }
    image_volume *v = fat_open((path[0] | 0x20) - 'a' + 1, false, data_disk, Err_file_not_found);
    if (!v) return false;
    bool ok = read_root_file(*v, wanted, data);
    error_code e = last_error();
    image_close(v);
    set_last_error(e);
    return ok;
}

} // namespace platform
