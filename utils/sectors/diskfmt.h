// Diskette formats, the boot record and the dummy FAT12 file system that sectout writes
// and sectin reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct disk_format {
    const char *name;
    uint32_t total_sectors;
    uint16_t per_track;
    uint16_t cylinders;
    uint8_t per_cluster;
    uint16_t root_entries;
    uint8_t media;
    uint16_t per_fat;
};

enum format_id { Format_2880, Format_1440, Format_720, Format_1200, Format_360, Format_count };
inline constexpr disk_format standard_formats[Format_count] = {
    {"2.88M", 5760, 36, 80, 2, 240, 0xF0, 9},
    {"1.44M", 2880, 18, 80, 1, 224, 0xF0, 9},
    {"720K", 1440, 9, 80, 2, 112, 0xF9, 3},
    {"1.2M", 2400, 15, 80, 1, 224, 0xF9, 7},
    {"360K", 720, 9, 40, 2, 112, 0xFD, 2},
};
constexpr bool formats_consistent() {
    for (const disk_format &f : standard_formats)
        if (f.total_sectors != uint32_t(f.per_track) * f.cylinders * 2) return false;
    return true;
}
static_assert(formats_consistent(), "every standard format has two heads in every row");

inline constexpr uint32_t standard_sector_size = 512;

// The shape of a disk and the parameter block written for it.
struct disk_geometry {
    uint32_t cylinders = 0, heads = 0, per_track = 0, bytes_per_sector = 0;
    // File-system layout for the parameter block and the dummy file system.
    uint32_t per_cluster = 1, root_entries = 0, per_fat = 0, reserved = 1, fats = 2;
    uint8_t media = 0xF0;
    int standard = -1; // format_id when it is one of the table
    uint64_t sectors() const { return uint64_t(cylinders) * heads * per_track; }
    uint64_t bytes() const { return sectors() * bytes_per_sector; }
};

disk_geometry geometry_of(format_id f);
// The standard format of exactly this many bytes, or -1.
int format_by_size(uint64_t bytes);
// Geometry of arbitrary shape (-x); the file-system layout is worked out to fit.
disk_geometry custom_geometry(uint32_t cylinders, uint32_t heads, uint32_t per_track,
                              uint32_t bytes_per_sector);
// The standard format with this shape, or -1.
int format_by_shape(uint32_t cylinders, uint32_t heads, uint32_t per_track,
                    uint32_t bytes_per_sector);

// The 25-byte parameter block from bytes-per-sector to the 32-bit sector count.
struct parameter_block {
    uint16_t bytes_per_sector;
    uint8_t per_cluster;
    uint16_t reserved;
    uint8_t fats;
    uint16_t root_entries;
    uint16_t total16;
    uint8_t media;
    uint16_t per_fat;
    uint16_t per_track;
    uint16_t heads;
    uint32_t hidden;
    uint32_t total32;
};
// Whether a sector read from input looks like a boot record (a jump and the signature).
bool looks_like_boot_record(const uint8_t *sector, size_t size);
parameter_block read_parameter_block(const uint8_t *sector);

// The boot record for geometry, one sector of bytes_per_sector (at least 512) bytes. The
// label is "NO NAME" unless a volume identifier is given.
std::vector<uint8_t> make_boot_record(const disk_geometry &g, uint32_t serial,
                                      const std::string &label = "");

// The volume serial number from a system time's 16 bytes.
uint32_t volume_serial(const platform::system_time &t);

// Directory time and date words from a local time.
uint16_t fat_time(const platform::system_time &t);
uint16_t fat_date(const platform::system_time &t);

struct dummy_volume {
    std::string name = "BINDATA"; // upper case
    std::string extension;         // "001".. with -c
    std::string label;             // with -V
    bool list_empty = false;       // -z
};
// Sector numbers of the dummy file system's parts.
struct fat_layout {
    uint32_t fat_start, root_start, root_sectors, data_start, clusters;
    uint64_t capacity; // data bytes that fit
};
fat_layout layout_of(const disk_geometry &g);
// The sectors from 0 up to the data area: boot record, FATs and root directory, for a
// file of `size` bytes stored from cluster 2.
std::vector<uint8_t> make_system_area(const disk_geometry &g, uint32_t serial,
                                      const dummy_volume &v, uint64_t size,
                                      const platform::system_time &now);
