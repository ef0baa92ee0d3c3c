#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/fat.h"

namespace platform {

namespace {

constexpr uint8_t Fat_readonly = 0x01, Fat_hidden = 0x02, Fat_system = 0x04, Fat_volume = 0x08,
                  Fat_directory = 0x10, Fat_long_name = 0x0F;
// The FAT of a diskette is a few kilobytes; refuse a table too big to hold.
constexpr uint64_t fat_bytes_limit = uint64_t(256) << 20;

bool fail(error_code e) {
    set_last_error(e);
    return false;
}

// A long name's character of the Basic Multilingual Plane as UTF-8.
void append_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

fat_boot fat_boot_of(const uint8_t *b) {
    fat_boot f;
    f.sector_size = fat_get16(b + 11);
    f.cluster_sectors = b[13];
    f.reserved = fat_get16(b + 14);
    f.fats = b[16];
    f.root_entries = fat_get16(b + 17);
    f.total_sectors = fat_get16(b + 19) ? fat_get16(b + 19) : fat_get32(b + 32);
    f.fat16_sectors = fat_get16(b + 22);
    f.fat_sectors = f.fat16_sectors ? f.fat16_sectors : fat_get32(b + 36);
    f.root_cluster = fat_get32(b + 44) & 0x0FFFFFFF;
    return f;
}

uint32_t fat_get(const image_volume &v, uint32_t n) {
    const uint8_t *f = v.fat.data();
    if (v.bits == 12) {
        uint32_t at = n + n / 2;
        if (at + 1 >= v.fat.size()) return 0xFF7;
        uint16_t w = fat_get16(f + at);
        return n & 1 ? w >> 4 : w & 0xFFF;
    }
    if (v.bits == 16) return 2 * n + 1 < v.fat.size() ? fat_get16(f + 2 * n) : 0xFFF7;
    return 4 * n + 3 < v.fat.size() ? fat_get32(f + 4 * n) & 0x0FFFFFFF : 0x0FFFFFF7;
}

uint64_t cluster_offset(const image_volume &v, uint32_t c) {
    return v.data_start + uint64_t(c - 2) * v.cluster_bytes;
}

namespace {

void fat_set(image_volume &v, uint32_t n, uint32_t value) {
    uint8_t *f = v.fat.data();
    if (v.bits == 12) {
        uint32_t at = n + n / 2;
        if (at + 1 >= v.fat.size()) return;
        uint16_t w = fat_get16(f + at);
        w = n & 1 ? uint16_t((w & 0x000F) | (value << 4)) : uint16_t((w & 0xF000) | (value & 0xFFF));
        f[at] = uint8_t(w);
        f[at + 1] = uint8_t(w >> 8);
    } else if (v.bits == 16) {
        if (2 * n + 1 >= v.fat.size()) return;
        f[2 * n] = uint8_t(value);
        f[2 * n + 1] = uint8_t(value >> 8);
    } else {
        if (4 * n + 3 >= v.fat.size()) return;
        fat_put32(f + 4 * n, (fat_get32(f + 4 * n) & 0xF0000000) | (value & 0x0FFFFFFF));
    }
    v.fat_changed = true;
}

bool in_chain(const image_volume &v, uint32_t c) {
    return c >= 2 && c < v.clusters + 2;
}

// A chain's clusters in order; false for a chain that loops or leaves the volume.
bool chain(const image_volume &v, uint32_t first, std::vector<uint32_t> *out) {
    out->clear();
    uint32_t end = v.bits == 12 ? 0xFF8 : v.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    for (uint32_t c = first; c != 0 && c < end;) {
        if (!in_chain(v, c) || out->size() > v.clusters) return fail(Err_unrecognized_volume);
        out->push_back(c);
        c = fat_get(v, c);
    }
    return true;
}

struct extent {
    uint64_t offset, size;
};

bool directory_extents(const image_volume &v, const image_entry *dir, std::vector<extent> *out) {
    out->clear();
    uint32_t first = dir ? dir->first_cluster : v.root_cluster;
    if (!dir && v.bits != 32) {
        out->push_back({v.root_start, v.root_size});
        return true;
    }
    std::vector<uint32_t> clusters;
    if (!chain(v, first, &clusters)) return false;
    for (uint32_t c : clusters)
        out->push_back({cluster_offset(v, c), v.cluster_bytes});
    return true;
}

uint8_t short_checksum(const uint8_t *name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

std::string short_name(const uint8_t *e) {
    std::string base(reinterpret_cast<const char *>(e), 8), ext(reinterpret_cast<const char *>(e + 8), 3);
    if (uint8_t(base[0]) == 0x05) base[0] = char(0xE5);
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    while (!ext.empty() && ext.back() == ' ')
        ext.pop_back();
    // The case flags of later systems: lower-case base (0x08) and extension (0x10).
    auto lower = [](std::string &s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
    };
    if (e[12] & 0x08) lower(base);
    if (e[12] & 0x10) lower(ext);
    return ext.empty() ? base : base + "." + ext;
}

uint32_t attributes_of(uint8_t fat) {
    uint32_t a = 0;
    if (fat & Fat_readonly) a |= Attr_readonly;
    if (fat & Fat_hidden) a |= Attr_hidden;
    if (fat & Fat_system) a |= Attr_system;
    if (fat & Fat_directory) a |= Attr_directory;
    return a ? a : uint32_t(Attr_normal);
}

bool write_fats(image_volume &v) {
    for (uint32_t i = 0; i < v.fats; ++i)
        if (!raw_disk_write(v.h, v.fat_start + i * v.fat_size, v.fat.data(), v.fat.size())) return false;
    if (v.bits == 32 && v.fsinfo_sector) {
        uint8_t info[512];
        uint64_t at = uint64_t(v.fsinfo_sector) * v.sector_size;
        if (raw_disk_read(v.h, at, info, sizeof info) && fat_get32(info) == 0x41615252) {
            uint32_t free_count = 0;
            for (uint32_t c = 2; c < v.clusters + 2; ++c)
                if (fat_get(v, c) == 0) ++free_count;
            fat_put32(info + 488, free_count);
            if (!raw_disk_write(v.h, at + 488, info + 488, 4)) return false;
        }
    }
    v.fat_changed = false;
    return raw_disk_flush(v.h);
}

} // namespace

image_volume *fat_open(int drive, bool write, bool (*acceptable)(const fat_boot &),
                       error_code refusal) {
    if (!image_drive(drive)) {
        set_last_error(Err_not_supported);
        return nullptr;
    }
    raw_disk_info info;
    handle h = raw_disk_open(drive, write, &info);
    if (h == invalid_handle) return nullptr;
    auto v = new image_volume;
    v->h = h;
    v->writable = write;
    v->medium_size = info.size;
    auto bad = [&](error_code e) -> image_volume * {
        if (e) set_last_error(e);
        error_code kept = last_error();
        handle_close(h);
        delete v;
        set_last_error(kept);
        return nullptr;
    };
    if (write && !raw_disk_lock(h)) return bad(Err_success);
    uint8_t b[512];
    if (!raw_disk_read(h, 0, b, sizeof b)) return bad(Err_success);
    fat_boot f = fat_boot_of(b);
    if (!acceptable(f) || !f.has_data()) return bad(refusal);
    v->sector_size = f.sector_size;
    v->fats = f.fats;
    v->fat_start = f.fat_start();
    v->fat_size = f.fat_bytes();
    v->root_start = f.root_start();
    v->root_size = f.root_bytes();
    v->data_start = f.data_start();
    v->cluster_bytes = f.cluster_bytes();
    v->clusters = f.clusters();
    v->bits = f.bits();
    if (v->bits == 32) {
        v->root_cluster = f.root_cluster;
        v->fsinfo_sector = fat_get16(b + 48);
    }
    if (v->fat_size > fat_bytes_limit) return bad(refusal);
    v->fat.resize(size_t(v->fat_size));
    if (!raw_disk_read(h, v->fat_start, v->fat.data(), v->fat.size())) return bad(Err_success);
    return v;
}

image_volume *image_open(int drive, bool write) {
    return fat_open(drive, write, [](const fat_boot &f) {
        uint32_t bps = f.sector_size, spc = f.cluster_sectors;
        return (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && spc &&
               !(spc & (spc - 1)) && f.reserved && f.fats && f.fat_sectors && f.total_sectors;
    }, Err_unrecognized_volume);
}

bool image_close(image_volume *v) {
    if (!v) return true;
    bool ok = !v->fat_changed || write_fats(*v);
    error_code e = last_error();
    handle_close(v->h);
    delete v;
    set_last_error(ok ? Err_success : e);
    return ok;
}

bool image_list(image_volume *v, const image_entry *dir, std::vector<image_entry> *entries) {
    entries->clear();
    std::vector<extent> extents;
    if (!directory_extents(*v, dir, &extents)) return false;
    std::vector<uint8_t> buffer;
    // Long-name parts seen before their short entry, in on-disk order.
    std::vector<uint64_t> long_at;
    std::vector<uint16_t> long_name(260, 0);
    int long_parts = 0, long_expect = 0;
    uint8_t long_sum = 0;
    for (const extent &x : extents) {
        buffer.resize(size_t(x.size));
        if (!raw_disk_read(v->h, x.offset, buffer.data(), buffer.size())) return false;
        for (size_t i = 0; i + 32 <= buffer.size(); i += 32) {
            const uint8_t *e = buffer.data() + i;
            if (e[0] == 0x00) return true;
            if (e[0] == 0xE5) {
                long_parts = 0;
                long_at.clear();
                continue;
            }
            if ((e[11] & 0x3F) == Fat_long_name) {
                int order = e[0] & 0x3F;
                if (e[0] & 0x40) {
                    long_expect = order;
                    long_parts = 0;
                    long_at.clear();
                    std::fill(long_name.begin(), long_name.end(), 0);
                    long_sum = e[13];
                }
                if (order < 1 || order > 20 || e[13] != long_sum) {
                    long_parts = 0;
                    long_at.clear();
                    continue;
                }
                static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int k = 0; k < 13; ++k)
                    long_name[size_t((order - 1) * 13 + k)] = fat_get16(e + offsets[k]);
                long_at.push_back(x.offset + i);
                ++long_parts;
                continue;
            }
            bool dot = e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '));
            if ((e[11] & Fat_volume) || dot) {
                long_parts = 0;
                long_at.clear();
                continue;
            }
            image_entry out;
            bool has_long = long_parts == long_expect && long_parts > 0 && short_checksum(e) == long_sum;
            if (has_long) {
                for (uint16_t c : long_name) {
                    if (c == 0 || c == 0xFFFF) break;
                    append_utf8(out.name, c);
                }
                out.long_entries = long_at;
            }
            if (out.name.empty()) out.name = short_name(e);
            out.attributes = attributes_of(e[11]);
            out.size = fat_get32(e + 28);
            out.first_cluster = fat_get16(e + 26) | (v->bits == 32 ? uint32_t(fat_get16(e + 20)) << 16 : 0);
            out.entry_at = x.offset + i;
            entries->push_back(std::move(out));
            long_parts = 0;
            long_at.clear();
        }
    }
    return true;
}

bool image_delete(image_volume *v, const image_entry &e) {
    if (!v->writable) return fail(Err_write_protect);
    std::vector<uint32_t> clusters;
    if (!chain(*v, e.first_cluster, &clusters)) return false;
    const uint8_t gone = 0xE5;
    for (uint64_t at : e.long_entries)
        if (!raw_disk_write(v->h, at, &gone, 1)) return false;
    if (!raw_disk_write(v->h, e.entry_at, &gone, 1)) return false;
    for (uint32_t c : clusters)
        fat_set(*v, c, 0);
    return true;
}

bool image_zero(image_volume *v, const image_entry &e) {
    if (!v->writable) return fail(Err_write_protect);
    std::vector<uint32_t> clusters;
    if (!chain(*v, e.first_cluster, &clusters)) return false;
    std::vector<uint8_t> zeros(size_t(v->cluster_bytes), 0);
    uint64_t left = e.size;
    for (uint32_t c : clusters) {
        if (!left) break;
        uint64_t n = left < v->cluster_bytes ? left : v->cluster_bytes;
        if (!raw_disk_write(v->h, cluster_offset(*v, c), zeros.data(), size_t(n))) return false;
        left -= n;
    }
    return raw_disk_flush(v->h);
}

bool image_set_attributes(image_volume *v, image_entry *e, uint32_t attributes) {
    if (!v->writable) return fail(Err_write_protect);
    uint8_t a;
    if (!raw_disk_read(v->h, e->entry_at + 11, &a, 1)) return false;
    a = uint8_t(a & ~(Fat_readonly | Fat_hidden | Fat_system));
    if (attributes & Attr_readonly) a |= Fat_readonly;
    if (attributes & Attr_hidden) a |= Fat_hidden;
    if (attributes & Attr_system) a |= Fat_system;
    if (!raw_disk_write(v->h, e->entry_at + 11, &a, 1)) return false;
    e->attributes = attributes_of(a);
    return true;
}

} // namespace platform
