// What sectout and sectin share: the command line, the drive, its geometry, sector
// transfers that name the cylinder and head when they fail, and the continuation prompt.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/sectors/cmdline.h"
#include "utils/sectors/diskfmt.h"

inline constexpr uint32_t Exit_too_many_disks = 65411;
inline constexpr uint32_t Exit_refused = 87;

// Reads the whole command line; help and usage errors exit through the frame.
sector_options read_command_line(int argc, char **argv, std::string_view letters);
// Resolves the sector list against the geometry into sector numbers in walk order; an
// empty list is the whole disk. Exits with the list's messages.
std::vector<uint64_t> sector_walk(const sector_options &o, const disk_geometry &g);

// "a:" for drive 1.
std::string drive_name(int drive);
int default_drive();

struct open_disk {
    platform::handle h = platform::invalid_handle;
    platform::raw_disk_info info{};
    std::string name; // "a:"
    ~open_disk();
};
// Opens the drive or exits with its message.
void open_drive(int drive, bool write, open_disk *d);
// Larger than any diskette.
bool is_hard_disk(const open_disk &d);
// The geometry recorded in the disk's own boot record, when it has a plausible one.
bool disk_boot_geometry(const open_disk &d, disk_geometry *g);
bool boot_geometry(const uint8_t *sector, size_t size, disk_geometry *g);

// Whole-sector transfers; a failure exits with "Couldn't read/write cylinder ...".
void read_sector(const open_disk &d, const disk_geometry &g, uint64_t sector, uint8_t *buffer);
void write_sector(const open_disk &d, const disk_geometry &g, uint64_t sector,
                  const uint8_t *data, bool verify);
// Formats one track afresh (every sector filled), or exits with the format message.
void format_track(const open_disk &d, const disk_geometry &g, uint32_t cylinder, uint32_t head);

// "Continue with disk number N? (y/n) " on the console: true for y, false for n.
// Exits with the console messages when there is no console.
bool ask_continue(unsigned disk_number);
// A Ctrl-C that arrived since the prompt took the signals ends the program now.
void check_interrupt();

// Writes a message (":  ...") and exits with code unless it is 0.
void sector_fail(uint32_t code, const std::string &message);
uint32_t error_code_or(uint32_t fallback);
