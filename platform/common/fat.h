// The FAT file system of an image drive, shared by the files that read it: file removal,
// volume labels and the data file of sectin. Built on the raw-disk calls alone, so every
// layer uses the same code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

inline uint16_t fat_get16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t fat_get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void fat_put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void fat_put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The numbers of a boot record that place the parts of its volume, as the record gives
// them. Each reader judges them by its own rules before it uses the places.
struct fat_boot {
    uint32_t sector_size, cluster_sectors, reserved, fats, root_entries, total_sectors;
    uint32_t fat16_sectors; // the 16-bit count of a table's sectors; FAT32 leaves it 0
    uint32_t fat_sectors;   // that, else the 32-bit count
    uint32_t root_cluster;  // FAT32

    uint64_t fat_start() const { return uint64_t(reserved) * sector_size; }
    uint64_t fat_bytes() const { return uint64_t(fat_sectors) * sector_size; }
    uint64_t root_start() const { return fat_start() + fats * fat_bytes(); }
    uint64_t root_bytes() const { return uint64_t(root_entries) * 32; }
    uint64_t data_start() const {
        return root_start() + (root_bytes() + sector_size - 1) / sector_size * sector_size;
    }
    uint64_t cluster_bytes() const { return uint64_t(cluster_sectors) * sector_size; }
    // Whether the data area begins before the volume ends.
    bool has_data() const { return data_start() / sector_size < total_sectors; }
    // Data clusters, numbered from 2; only for a record with data.
    uint32_t clusters() const {
        return uint32_t((total_sectors - data_start() / sector_size) / cluster_sectors);
    }
    // 12, 16 or 32: the width of a table entry.
    int bits() const { return root_entries == 0 ? 32 : clusters() < 4085 ? 12 : 16; }
};
fat_boot fat_boot_of(const uint8_t *boot);

struct image_volume {
    handle h = invalid_handle;
    int bits = 12; // 12, 16 or 32
    uint32_t sector_size = 512;
    uint64_t fat_start = 0, fat_size = 0; // bytes
    uint32_t fats = 1;
    uint64_t root_start = 0, root_size = 0; // FAT12/16
    uint32_t root_cluster = 0;              // FAT32
    uint64_t data_start = 0, cluster_bytes = 0;
    uint32_t clusters = 0; // data clusters, numbered from 2
    uint32_t fsinfo_sector = 0;
    uint64_t medium_size = 0; // bytes
    std::vector<uint8_t> fat;
    bool fat_changed = false;
    bool writable = false;
};

// Whether the drive's files are read through the code here: every raw drive on POSIX; on
// Win32 only the images WEXDRIVES maps, since the system reads its own drives.
bool image_drive(int drive);

// Opens the volume of a drive with its first table in memory. A boot record that
// `acceptable` refuses, or whose data area lies past its end, fails with `refusal`.
image_volume *fat_open(int drive, bool write, bool (*acceptable)(const fat_boot &),
                       error_code refusal);
// The table entry of cluster n; one past the table's end reads as a bad cluster.
uint32_t fat_get(const image_volume &v, uint32_t n);
uint64_t cluster_offset(const image_volume &v, uint32_t c);

// The label and serial number of the FAT volume of a raw drive; Err_not_supported when the
// drive has no raw disk (a directory), for the layer to answer from its file system.
bool fat_volume_information(int drive, volume_info *info);
// Writes the root directory's label entry and the boot record's label; Err_not_supported
// as above.
bool fat_volume_set_label(int drive, const char *label);

} // namespace platform
