#include "utils/sectors/diskfmt.h"

#include <cstring>

namespace {

void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Shows the message and waits for a key, then tries the next boot device.
constexpr char boot_message[] =
    "Non-system disk or disk error.\r\nReplace and strike any key when ready.\r\n";
constexpr size_t boot_code_start = 62, boot_code_end = 345;

void put_boot_code(uint8_t *sector) {
    static constexpr uint8_t code[] = {
        0xFA,             // cli
        0x33, 0xC0,       // xor ax, ax
        0x8E, 0xD0,       // mov ss, ax
        0xBC, 0x00, 0x7C, // mov sp, 7C00h
        0xFB,             // sti
        0x8E, 0xD8,       // mov ds, ax
        0xBE, 0x00, 0x00, // mov si, message (patched below)
        0xFC,             // cld
        0xAC,             // next: lodsb
        0x84, 0xC0,       // test al, al
        0x74, 0x09,       // jz wait
        0xB4, 0x0E,       // mov ah, 0Eh
        0xBB, 0x07, 0x00, // mov bx, 7
        0xCD, 0x10,       // int 10h
        0xEB, 0xF2,       // jmp next
        0x32, 0xE4,       // wait: xor ah, ah
        0xCD, 0x16,       // int 16h
        0xCD, 0x19,       // int 19h
    };
    static_assert(boot_code_start + sizeof code + sizeof boot_message <= boot_code_end);
    std::memcpy(sector + boot_code_start, code, sizeof code);
    put16(sector + boot_code_start + 12, 0x7C00 + boot_code_start + sizeof code);
    std::memcpy(sector + boot_code_start + sizeof code, boot_message, sizeof boot_message);
}

void put_name(uint8_t *entry, const std::string &name, size_t width) {
    std::memset(entry, ' ', width);
    std::memcpy(entry, name.data(), std::min(name.size(), width));
}

void set_fat12(uint8_t *fat, uint32_t cluster, uint32_t value) {
    size_t at = size_t(cluster) * 3 / 2;
    if (cluster & 1) {
        fat[at] = uint8_t((fat[at] & 0x0F) | ((value & 0x0F) << 4));
        fat[at + 1] = uint8_t(value >> 4);
    } else {
        fat[at] = uint8_t(value);
        fat[at + 1] = uint8_t((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

} // namespace

disk_geometry geometry_of(format_id id) {
    const disk_format &f = standard_formats[id];
    disk_geometry g;
    g.cylinders = f.cylinders;
    g.heads = 2;
    g.per_track = f.per_track;
    g.bytes_per_sector = standard_sector_size;
    g.per_cluster = f.per_cluster;
    g.root_entries = f.root_entries;
    g.per_fat = f.per_fat;
    g.media = f.media;
    g.standard = id;
    return g;
}

int format_by_size(uint64_t bytes) {
    for (int i = 0; i < Format_count; ++i)
        if (uint64_t(standard_formats[i].total_sectors) * standard_sector_size == bytes) return i;
    return -1;
}

int format_by_shape(uint32_t cylinders, uint32_t heads, uint32_t per_track,
                    uint32_t bytes_per_sector) {
    for (int i = 0; i < Format_count; ++i) {
        const disk_format &f = standard_formats[i];
        if (f.cylinders == cylinders && heads == 2 && f.per_track == per_track &&
            bytes_per_sector == standard_sector_size)
            return i;
    }
    return -1;
}

disk_geometry custom_geometry(uint32_t cylinders, uint32_t heads, uint32_t per_track,
                              uint32_t bytes_per_sector) {
    int standard = format_by_shape(cylinders, heads, per_track, bytes_per_sector);
    if (standard >= 0) return geometry_of(format_id(standard));
    disk_geometry g;
    g.cylinders = cylinders;
    g.heads = heads;
    g.per_track = per_track;
    g.bytes_per_sector = bytes_per_sector;
    g.media = 0xF0;
    uint64_t total = g.sectors();
    g.per_cluster = 1;
    while (total / g.per_cluster > 4000 && g.per_cluster < 128)
        g.per_cluster *= 2;
    g.root_entries = total > 2000 ? 224 : 16 * std::max<uint32_t>(1, bytes_per_sector / 512);
    uint32_t root_sectors = (g.root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
    g.per_fat = 1;
    // Grow the FATs until they can map every cluster left beside them.
    for (;;) {
        uint64_t system = g.reserved + uint64_t(g.fats) * g.per_fat + root_sectors;
        uint64_t clusters = total > system ? (total - system) / g.per_cluster : 0;
        if ((clusters + 2) * 3 / 2 + 1 <= uint64_t(g.per_fat) * bytes_per_sector) break;
        ++g.per_fat;
    }
    return g;
}

bool looks_like_boot_record(const uint8_t *s, size_t size) {
    if (size < 512) return false;
    bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
    return jump && s[510] == 0x55 && s[511] == 0xAA;
}

parameter_block read_parameter_block(const uint8_t *s) {
    parameter_block b;
    b.bytes_per_sector = get16(s + 11);
    b.per_cluster = s[13];
    b.reserved = get16(s + 14);
    b.fats = s[16];
    b.root_entries = get16(s + 17);
    b.total16 = get16(s + 19);
    b.media = s[21];
    b.per_fat = get16(s + 22);
    b.per_track = get16(s + 24);
    b.heads = get16(s + 26);
    b.hidden = get16(s + 28) | uint32_t(get16(s + 30)) << 16;
    b.total32 = get16(s + 32) | uint32_t(get16(s + 34)) << 16;
    return b;
}

std::vector<uint8_t> make_boot_record(const disk_geometry &g, uint32_t serial,
                                      const std::string &label) {
    std::vector<uint8_t> s(std::max<uint32_t>(g.bytes_per_sector, 512), 0);
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(&s[3], "Brenlowe", 8);
    put16(&s[11], g.bytes_per_sector);
    s[13] = uint8_t(g.per_cluster);
    put16(&s[14], g.reserved);
    s[16] = uint8_t(g.fats);
    put16(&s[17], g.root_entries);
    uint64_t total = g.sectors();
    put16(&s[19], total < 65536 ? uint32_t(total) : 0);
    s[21] = g.media;
    put16(&s[22], g.per_fat);
    put16(&s[24], g.per_track);
    put16(&s[26], g.heads);
    put32(&s[28], 0);
    put32(&s[32], total < 65536 ? 0 : uint32_t(total));
    s[36] = 0;
    s[37] = 0;
    s[38] = 0x29;
    put32(&s[39], serial);
    // A label entry in the root directory must agree with the boot record's copy, or
    // file-system checkers report the volume as damaged.
    if (label.empty()) std::memcpy(&s[43], "NO NAME    ", 11);
    else put_name(&s[43], label, 11);
    std::memcpy(&s[54], "FAT12   ", 8);
    put_boot_code(s.data());
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

uint32_t volume_serial(const platform::system_time &t) {
    const uint16_t words[8] = {t.year, t.month,  t.day_of_week, t.day,
                               t.hour, t.minute, t.second,      t.milliseconds};
    uint32_t r = 0xFFFFFFFFu;
    for (uint16_t w : words)
        for (uint8_t byte : {uint8_t(w), uint8_t(w >> 8)})
            for (int bit = 0; bit < 8; ++bit)
                r = ((byte >> bit) & 1) != (r & 1) ? (r >> 1) ^ 0xCCB88320u : r >> 1;
    return r;
}

uint16_t fat_time(const platform::system_time &t) {
    return uint16_t(t.second / 2 | t.minute << 5 | t.hour << 11);
}
uint16_t fat_date(const platform::system_time &t) {
    int year = t.year < 1980 ? 0 : t.year - 1980;
    return uint16_t(t.day | t.month << 5 | std::min(year, 127) << 9);
}

fat_layout layout_of(const disk_geometry &g) {
    fat_layout l;
    l.fat_start = g.reserved;
    l.root_start = l.fat_start + g.fats * g.per_fat;
    l.root_sectors = (g.root_entries * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
    l.data_start = l.root_start + l.root_sectors;
    uint64_t total = g.sectors();
    l.clusters = total > l.data_start ? uint32_t((total - l.data_start) / g.per_cluster) : 0;
    l.capacity = uint64_t(l.clusters) * g.per_cluster * g.bytes_per_sector;
    return l;
}

std::vector<uint8_t> make_system_area(const disk_geometry &g, uint32_t serial,
                                      const dummy_volume &v, uint64_t size,
                                      const platform::system_time &now) {
    fat_layout l = layout_of(g);
    const uint32_t bps = g.bytes_per_sector;
    std::vector<uint8_t> area(size_t(l.data_start) * bps, 0);
    std::vector<uint8_t> boot = make_boot_record(g, serial, v.label);
    std::memcpy(area.data(), boot.data(), std::min<size_t>(boot.size(), bps));
    std::vector<uint8_t> fat(size_t(g.per_fat) * bps, 0);
    fat[0] = g.media;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    uint64_t cluster_bytes = uint64_t(g.per_cluster) * bps;
    uint32_t used = uint32_t((size + cluster_bytes - 1) / cluster_bytes);
    for (uint32_t i = 0; i < used; ++i)
        set_fat12(fat.data(), 2 + i, i + 1 == used ? 0xFFF : 3 + i);
    for (uint32_t f = 0; f < g.fats; ++f)
        std::memcpy(&area[(size_t(l.fat_start) + size_t(f) * g.per_fat) * bps], fat.data(),
                    fat.size());
    uint8_t *entry = &area[size_t(l.root_start) * bps];
    uint16_t time = fat_time(now), date = fat_date(now);
    if (!v.label.empty()) {
        put_name(entry, v.label, 11);
        entry[11] = 0x08;
        put16(entry + 22, time);
        put16(entry + 24, date);
        entry += 32;
    }
    if (size > 0 || v.list_empty) {
        put_name(entry, v.name, 8);
        put_name(entry + 8, v.extension, 3);
        entry[11] = 0x20;
        put16(entry + 14, time);
        put16(entry + 16, date);
        put16(entry + 18, date);
        put16(entry + 22, time);
        put16(entry + 24, date);
        put16(entry + 26, size > 0 ? 2 : 0);
        put32(entry + 28, uint32_t(size));
    }
    return area;
}
