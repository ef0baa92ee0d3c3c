// Labels and serial numbers of FAT volumes on raw drives.
#include <cstring>
#include <vector>

#include "platform/common/fat.h"

namespace platform {

namespace {

constexpr size_t entry_size = 32;
constexpr uint8_t Attr_volume_id = 0x08;
constexpr uint8_t Attr_long_name = 0x0F;

// Where a FAT volume keeps its label and its root directory.
struct fat_layout {
    uint8_t boot[512];
    uint32_t sector_size;
    bool fat32;
    size_t label_at;  // offset of the boot record's label, 0 when it has none
    size_t serial_at; // offset of the serial number, 0 when it has none
    uint32_t backup_sector; // FAT32 copy of the boot record, 0 when none
    // The root directory as extents on the medium.
    struct extent {
        uint64_t offset, size;
    };
    std::vector<extent> root;
};

bool fail(error_code e) {
    set_last_error(e);
    return false;
}

bool read_layout(handle h, const raw_disk_info &info, fat_layout *f) {
    if (!raw_disk_read(h, 0, f->boot, sizeof f->boot)) return false;
    const uint8_t *b = f->boot;
    fat_boot g = fat_boot_of(b);
    uint32_t bps = g.sector_size, spc = g.cluster_sectors;
    bool power_of_two = spc && !(spc & (spc - 1));
    if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || !power_of_two || !g.reserved ||
        !g.fats)
        return fail(Err_unrecognized_volume);
    f->sector_size = bps;
    f->fat32 = g.root_entries == 0 && g.fat16_sectors == 0;
    size_t ext = f->fat32 ? 64 : 36; // the extended boot record: drive, reserved, signature
    uint8_t signature = b[ext + 2];
    f->serial_at = signature == 0x28 || signature == 0x29 ? ext + 3 : 0;
    f->label_at = signature == 0x29 ? ext + 7 : 0;
    f->backup_sector = f->fat32 ? fat_get16(b + 50) : 0;
    if (f->backup_sector == 0xFFFF) f->backup_sector = 0;
    f->root.clear();
    if (!f->fat32) {
        // Here the tables' size is the 16-bit count alone, even when it is 0.
        uint64_t start = g.fat_start() + uint64_t(g.fats) * g.fat16_sectors * bps;
        f->root.push_back({start, g.root_bytes()});
        return true;
    }
    uint32_t cluster = g.root_cluster;
    uint64_t cluster_bytes = g.cluster_bytes();
    // A chain longer than the medium has clusters is a loop.
    uint64_t limit = info.size / cluster_bytes + 1;
    while (cluster >= 2 && cluster < 0x0FFFFFF8) {
        if (f->root.size() > limit) return fail(Err_unrecognized_volume);
        f->root.push_back({g.data_start() + uint64_t(cluster - 2) * cluster_bytes, cluster_bytes});
        uint8_t next[4];
        if (!raw_disk_read(h, g.fat_start() + uint64_t(cluster) * 4, next, 4)) return false;
        cluster = fat_get32(next) & 0x0FFFFFFF;
    }
    return true;
}

std::string trimmed(const uint8_t *p) {
    std::string s(reinterpret_cast<const char *>(p), 11);
    if (!s.empty() && uint8_t(s[0]) == 0x05) s[0] = char(0xE5);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The label entry of the root directory: its offset on the medium, or false (with the
// first free slot in *free_at, 0 when there is none).
bool find_label_entry(handle h, const fat_layout &f, uint64_t *at, uint8_t entry[32],
                      uint64_t *free_at, bool *read_failed) {
    *free_at = 0;
    *read_failed = false;
    std::vector<uint8_t> buffer;
    for (const fat_layout::extent &x : f.root) {
        buffer.resize(x.size);
        if (!raw_disk_read(h, x.offset, buffer.data(), buffer.size())) {
            *read_failed = true;
            return false;
        }
        for (size_t i = 0; i + entry_size <= buffer.size(); i += entry_size) {
            const uint8_t *e = buffer.data() + i;
            if (e[0] == 0x00) {
                if (!*free_at) *free_at = x.offset + i;
                return false;
            }
            if (e[0] == 0xE5) {
                if (!*free_at) *free_at = x.offset + i;
                continue;
            }
            if ((e[11] & Attr_volume_id) && e[11] != Attr_long_name) {
                *at = x.offset + i;
                std::memcpy(entry, e, entry_size);
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool fat_volume_information(int drive, volume_info *info) {
    raw_disk_info disk;
    handle h = raw_disk_open(drive, false, &disk);
    if (h == invalid_handle) return false;
    fat_layout f;
    bool ok = read_layout(h, disk, &f);
    if (ok) {
        info->serial = f.serial_at ? fat_get32(f.boot + f.serial_at) : 0;
        uint64_t at, free_at;
        uint8_t entry[32];
        bool read_failed;
        if (find_label_entry(h, f, &at, entry, &free_at, &read_failed)) {
            info->label = trimmed(entry);
        } else if (read_failed) {
            ok = false;
        } else {
            info->label = f.label_at ? trimmed(f.boot + f.label_at) : "";
            if (info->label == "NO NAME") info->label.clear();
        }
    }
    error_code e = last_error();
    handle_close(h);
    set_last_error(ok ? Err_success : e);
    return ok;
}

bool fat_volume_set_label(int drive, const char *label) {
    std::string text = label ? label : "";
    if (text.size() > 11) return fail(Err_label_too_long);
    for (char &c : text) {
        if (uint8_t(c) < 0x20 || std::strchr("*?.,;:/\\|+=<>[]\"", c)) return fail(Err_invalid_name);
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    raw_disk_info disk;
    handle h = raw_disk_open(drive, true, &disk);
    if (h == invalid_handle) return false;
    uint8_t name[11];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, text.data(), text.size());
    auto done = [&](bool ok) {
        error_code e = last_error();
        if (ok && !raw_disk_flush(h)) {
            ok = false;
            e = last_error();
        }
        handle_close(h);
        set_last_error(ok ? Err_success : e);
        return ok;
    };
    fat_layout f;
    if (!raw_disk_lock(h) || !read_layout(h, disk, &f)) return done(false);
    uint64_t at, free_at;
    uint8_t entry[32];
    bool read_failed;
    bool found = find_label_entry(h, f, &at, entry, &free_at, &read_failed);
    if (read_failed) return done(false);
    if (text.empty()) {
        if (found) {
            entry[0] = 0xE5;
            if (!raw_disk_write(h, at, entry, 1)) return done(false);
        }
    } else {
        if (!found) {
            if (!free_at) return done(fail(Err_disk_full));
            at = free_at;
            std::memset(entry, 0, sizeof entry);
            entry[11] = Attr_volume_id;
        }
        std::memcpy(entry, name, sizeof name);
        system_time t = local_time_now();
        uint16_t time = uint16_t(t.hour << 11 | t.minute << 5 | t.second / 2);
        uint16_t date = uint16_t((t.year > 1980 ? t.year - 1980 : 0) << 9 | t.month << 5 | t.day);
        fat_put16(entry + 22, time);
        fat_put16(entry + 24, date);
        if (!raw_disk_write(h, at, entry, sizeof entry)) return done(false);
    }
    // The boot record says the same, so checkers find the volume clean.
    if (f.label_at) {
        const uint8_t *boot_name = text.empty() ? reinterpret_cast<const uint8_t *>("NO NAME    ") : name;
        if (!raw_disk_write(h, f.label_at, boot_name, 11)) return done(false);
        if (f.backup_sector &&
            !raw_disk_write(h, uint64_t(f.backup_sector) * f.sector_size + f.label_at, boot_name, 11))
            return done(false);
    }
    return done(true);
}

} // namespace platform
