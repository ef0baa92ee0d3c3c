// sectin: copies raw sectors of a disk to standard output.
#include <cstring>

#include "utilfw/utilfw.h"
#include "utils/sectors/sectors.h"

namespace {

constexpr const char *usage[] = {
    " [-bcdEhHL-] [-n name] [-N sectors]",
    "[-s size] [-t tracks]",
    "[ disk: ] [ <sectorlist> ]",
};
constexpr const char *help[] = {
    "\n"
    "  sectin copies the raw sectors of a disk, normally a diskette, to stdout.\n"
    "  Without a disk, the first logical drive is used.  The sector list names\n"
    "  sectors as (cylinder, head, sector), counted from zero; two addresses\n"
    "  joined by - form a range.\n"
    "\n"
    "Options:\n"
    "  -b         Skip sector 0, the boot record.\n"
    "  -c         Continuation: after each disk, ask for another.\n"
    "  -d         Read the data file of a dummy file system.\n"
    "  -n name    File name for -d (default BINDATA).\n"
    "  -E -H -L   Extended, high or low density format.\n"
    "  -N n       Sectors per track.\n"
    "  -s n       Sector size.\n"
    "  -t n       Number of tracks.\n"
    "  -h         Help.\n",
};
constexpr util_program program{"Read Raw Sectors from a Disk", usage, help};

platform::handle out = platform::invalid_handle;

void write_out(const uint8_t *data, size_t size) {
    while (size > 0) {
        uint32_t piece = uint32_t(std::min<size_t>(size, 1u << 20)), written = 0;
        if (!platform::handle_write(out, data, piece, &written))
            sector_fail(error_code_or(platform::Err_invalid_function), ":  Couldn't write stdout.");
        // A short write is a failure too: the reader has gone.
        if (written != piece) sector_fail(24, ":  Couldn't write stdout.");
        data += piece;
        size -= piece;
    }
}

disk_geometry read_geometry(const sector_options &o, const open_disk &d) {
    bool explicit_format = o.flag['E'] || o.flag['H'] || o.flag['L'] || o.per_track ||
                           o.sector_size || o.tracks;
    disk_geometry g;
    int current = format_by_size(d.info.size);
    bool known = false;
    if (current >= 0) {
        g = geometry_of(format_id(current));
        known = true;
    } else if (disk_boot_geometry(d, &g)) {
        known = true;
    }
    if (explicit_format) {
        bool five = current == Format_1200 || current == Format_360 ||
                    (known && (g.standard == Format_1200 || g.standard == Format_360));
        format_id base = known && g.standard >= 0 ? format_id(g.standard) : Format_1440;
        if (o.flag['E']) base = Format_2880;
        else if (o.flag['H']) base = five ? Format_1200 : Format_1440;
        else if (o.flag['L']) base = five ? Format_360 : Format_720;
        disk_geometry b = geometry_of(base);
        g = custom_geometry(o.tracks ? uint32_t(o.tracks) : b.cylinders, 2,
                            o.per_track ? uint32_t(o.per_track) : b.per_track,
                            o.sector_size ? uint32_t(o.sector_size) : b.bytes_per_sector);
        known = true;
    }
    if (!known)
        sector_fail(platform::Err_not_ready, ":  Couldn't get the drive parameters for '" + d.name + "'.");
    if (g.standard < 0 && !o.flag['x'] && !explicit_format)
        sector_fail(Exit_refused, ":  Attempting to read a non-standard format.");
    return g;
}

void read_sectors(const sector_options &o) {
    open_disk d;
    open_drive(o.drive ? o.drive : default_drive(), false, &d);
    disk_geometry g = read_geometry(o, d);
    std::vector<uint64_t> walk = sector_walk(o, g);
    std::vector<uint8_t> buffer;
    buffer.reserve(65536);
    std::vector<uint8_t> sector(g.bytes_per_sector);
    for (uint64_t s : walk) {
        if (o.flag['b'] && s == 0) continue;
        check_interrupt();
        if (!platform::raw_disk_read(d.h, s * g.bytes_per_sector, sector.data(), sector.size())) {
            // What was read before the failure still goes out.
            write_out(buffer.data(), buffer.size());
            buffer.clear();
            read_sector(d, g, s, sector.data());
        }
        buffer.insert(buffer.end(), sector.begin(), sector.end());
        if (buffer.size() >= 65536) {
            write_out(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    write_out(buffer.data(), buffer.size());
}

// The data file of a dummy file system; false when it is missing (reported).
bool read_data_file(const sector_options &o, unsigned disk_number) {
    int drive = o.drive ? o.drive : default_drive();
    std::string base = drive_name(drive) + (o.has_name ? o.name : "BINDATA");
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03u", disk_number);
    std::string data, name = base;
    bool found;
    if (o.flag['c'] && disk_number > 1) {
        name = base + ext;
        found = platform::image_file_read(name.c_str(), &data);
    } else {
        found = platform::image_file_read(base.c_str(), &data);
        if (!found && o.flag['c'] && platform::last_error() == platform::Err_file_not_found) {
            name = base + ext;
            found = platform::image_file_read(name.c_str(), &data);
            if (!found && platform::last_error() == platform::Err_file_not_found) name = base;
        }
    }
    if (!found) {
        uint32_t e = platform::last_error();
        if (e == platform::Err_invalid_drive || e == platform::Err_not_supported ||
            e == platform::Err_path_not_found) {
            open_disk d;
            open_drive(drive, false, &d);
        }
        if (e != platform::Err_file_not_found)
            sector_fail(e ? e : uint32_t(platform::Err_invalid_function),
                        ":  Couldn't read the data file.");
        util_file_message(o.flag['c'] ? 0 : e, {":  Couldn't find the file, '", "'.\n"}, name);
        return false;
    }
    for (size_t at = 0; at < data.size(); at += 8192)
        write_out(reinterpret_cast<const uint8_t *>(data.data()) + at,
                  std::min<size_t>(8192, data.size() - at));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    sector_options o = read_command_line(argc, argv, "bcdEHLnNstx");
    if (o.has_volid) util_usage_error();
    out = util_stdout();
    for (unsigned disk = 1;; ++disk) {
        if (o.flag['d']) read_data_file(o, disk);
        else read_sectors(o);
        if (!o.flag['c']) break;
        if (disk + 1 > 999) sector_fail(Exit_too_many_disks, ":  Too many continuation disks.");
        if (!ask_continue(disk + 1)) break;
    }
    util_exit(0);
}
