// sectout: copies standard input onto the raw sectors of a disk.
#include <cstring>

#include "utilfw/utilfw.h"
#include "utils/sectors/sectors.h"

namespace {

constexpr const char *usage[] = {
    " [-abcdEfFhHLTvxz-] [-Z!] [-n name] [-N sectors]",
    "[-s size] [-t tracks] [-V volid]",
    "[ disk: ] [ <sectorlist> ]",
};
constexpr const char *help[] = {
    "\n"
    "  sectout copies stdin onto the raw sectors of a disk, normally a diskette.\n"
    "  Without a disk, the first logical drive is used.  The sector list names\n"
    "  sectors as (cylinder, head, sector), counted from zero; two addresses\n"
    "  joined by - form a range.  An omitted ordinate is 0, or the highest value\n"
    "  at the end of a range; a negative ordinate means the highest value.\n"
    "\n"
    "Options:\n"
    "  -a         Autoformat: if the disk is unformatted, format all of it.\n"
    "  -f         Format the whole disk while the data is copied.\n"
    "  -F         Format the diskette and create an empty file system; read nothing.\n"
    "  -v         Verify each write by reading it back.\n"
    "  -b         Write a boot record into sector 0, then continue with the next.\n"
    "  -c         Continuation: when the disk is full, ask for another.\n"
    "  -d         Dummy file system holding the data as one file (implies -b).\n"
    "  -n name    File name for -d (default BINDATA).\n"
    "  -V volid   Volume identifier for -F or -d.\n"
    "  -z         List zero-length files in the directory.\n"
    "  -x         Allow a non-standard format or boot parameters.\n"
    "  -Z!        Allow writing to a hard disk.\n"
    "  -E -H -L   Extended, high or low density format.\n"
    "  -N n       Sectors per track.\n"
    "  -s n       Sector size.\n"
    "  -t n       Number of tracks.\n"
    "  -T         Format track by track, only as far as data is written.\n"
    "  -h         Help.\n",
};
constexpr util_program program{"Write Raw Sectors to a Disk", usage, help};

// What the drive can take, from the capacity of its medium.
enum drive_class { Drive_ed, Drive_35, Drive_525 };

drive_class class_of(uint64_t bytes) {
    switch (format_by_size(bytes)) {
    case Format_2880: return Drive_ed;
    case Format_1200:
    case Format_360: return Drive_525;
    default: return Drive_35;
    }
}

// Standard input read in whole sectors, with a look ahead so "input remains" is known
// before another disk is asked for.
struct input_reader {
    platform::handle h;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
    size_t start = 0, end = 0;
    bool eof = false;

    bool fill() {
        if (start < end) return true;
        if (eof || h == platform::invalid_handle) return false;
        start = end = 0;
        uint32_t got = 0;
        if (!platform::handle_read(h, buffer.data(), uint32_t(buffer.size()), &got)) {
            if (platform::last_error() == platform::Err_broken_pipe) {
                eof = true;
                return false;
            }
            sector_fail(error_code_or(platform::Err_invalid_function), ":  Couldn't read stdin.");
        }
        if (got == 0) eof = true;
        end = got;
        return got > 0;
    }
    bool remains() { return fill(); }
    // Up to n bytes; fewer only at the end of the input.
    size_t read(uint8_t *out, size_t n) {
        size_t done = 0;
        while (done < n && fill()) {
            size_t piece = std::min(n - done, end - start);
            std::memcpy(out + done, &buffer[start], piece);
            start += piece;
            done += piece;
        }
        return done;
    }
    // The first bytes without taking them (for a boot record at the front).
    size_t peek(uint8_t *out, size_t n) {
        while (end - start < n && !eof) {
            if (start > 0) {
                std::memmove(buffer.data(), &buffer[start], end - start);
                end -= start;
                start = 0;
            }
            uint32_t got = 0;
            if (!platform::handle_read(h, &buffer[end], uint32_t(buffer.size() - end), &got))
                sector_fail(error_code_or(platform::Err_invalid_function), ":  Couldn't read stdin.");
            if (got == 0) eof = true;
            end += got;
        }
        size_t piece = std::min(n, end - start);
        std::memcpy(out, &buffer[start], piece);
        return piece;
    }
};

struct sectout_run {
    sector_options o;
    input_reader input{platform::invalid_handle};
    unsigned disk_number = 1;
    bool first_disk = true;
    disk_geometry previous;
    bool have_previous = false;
};

bool flag(const sectout_run &r, char c) {
    return r.o.flag[uint8_t(c)];
}

// Checks a boot record read from standard input against the rules for diskettes.
void check_input_boot(const sectout_run &r, const parameter_block &b, const disk_geometry &g) {
    if (flag(r, 'x')) return;
    if (b.media < 0xF0 || (b.media > 0xF0 && b.media < 0xF8))
        sector_fail(Exit_refused, ":  Bad media type id in boot record data read from stdin.");
    if (b.heads != g.heads)
        sector_fail(Exit_refused, ":  Number of heads marked in boot record data read from stdin "
                                  "doesn't match the physical media.");
    if (b.bytes_per_sector != standard_sector_size)
        sector_fail(Exit_refused,
                    ":  Sector size marked in boot record data read from stdin is non-standard.");
    bool standard_track = false;
    for (const disk_format &f : standard_formats)
        standard_track |= f.per_track == b.per_track;
    if (!standard_track)
        sector_fail(Exit_refused, ":  Number of sectors per track marked in boot record data "
                                  "read from stdin is non-standard.");
}

bool same_shape(const disk_geometry &a, const disk_geometry &b) {
    return a.cylinders == b.cylinders && a.heads == b.heads && a.per_track == b.per_track &&
           a.bytes_per_sector == b.bytes_per_sector;
}

// The format, in decreasing priority: options, the formatted disk, a boot record at the
// front of the input, the disk's previous format, the highest density of the drive.
disk_geometry choose_geometry(sectout_run &r, const open_disk &d, bool *reformat) {
    const sector_options &o = r.o;
    bool hard = is_hard_disk(d);
    int current = d.info.block_device || !hard ? format_by_size(d.info.size) : -1;
    disk_geometry on_disk;
    bool formatted = d.info.size > 0 && current >= 0;
    if (formatted) on_disk = geometry_of(format_id(current));
    else if (d.info.size > 0 && disk_boot_geometry(d, &on_disk)) formatted = true;
    if (hard && !formatted) {
        // A hard disk is addressed as it stands: 63 sectors a track, 16 heads.
        on_disk = custom_geometry(uint32_t(d.info.size / (63 * 16 * 512)), 16, 63, 512);
        formatted = on_disk.cylinders > 0;
    }
    *reformat = flag(r, 'F') || flag(r, 'f') || flag(r, 'T') || (flag(r, 'a') && !formatted);
    drive_class kind = class_of(d.info.size);

    bool explicit_format = flag(r, 'E') || flag(r, 'H') || flag(r, 'L') || o.per_track ||
                           o.sector_size || o.tracks;
    disk_geometry g;
    if (explicit_format) {
        format_id base = kind == Drive_ed ? Format_2880 : kind == Drive_525 ? Format_1200 : Format_1440;
        if (flag(r, 'E')) {
            if (kind != Drive_ed) sector_fail(Exit_refused, ":  Can't write ED diskettes on this drive.");
            base = Format_2880;
        } else if (flag(r, 'H')) {
            base = kind == Drive_525 ? Format_1200 : Format_1440;
        } else if (flag(r, 'L')) {
            base = kind == Drive_525 ? Format_360 : Format_720;
        } else if (formatted && on_disk.standard >= 0) {
            base = format_id(on_disk.standard);
        }
        disk_geometry b = geometry_of(base);
        g = custom_geometry(o.tracks ? uint32_t(o.tracks) : b.cylinders, 2,
                            o.per_track ? uint32_t(o.per_track) : b.per_track,
                            o.sector_size ? uint32_t(o.sector_size) : b.bytes_per_sector);
        bool unchanged_disk = formatted && !*reformat && !flag(r, 'x');
        if (unchanged_disk && g.bytes_per_sector != on_disk.bytes_per_sector)
            sector_fail(Exit_refused, ":  Writing a different sector size than previously formatted.");
        if (g.standard < 0 && !flag(r, 'x'))
            sector_fail(Exit_refused, ":  Attempting to write a non-standard format.");
        if (unchanged_disk && !same_shape(g, on_disk)) {
            sector_fail(Exit_refused, ":  Attempting to write drive '" + d.name +
                                          "' using a different format than indicated in the "
                                          "boot record.");
        }
    } else if (formatted && !*reformat) {
        g = on_disk;
    } else if (r.have_previous) {
        g = r.previous;
    } else if (formatted && on_disk.standard >= 0) {
        g = on_disk;
    } else {
        g = geometry_of(kind == Drive_ed ? Format_2880 : kind == Drive_525 ? Format_1200 : Format_1440);
    }

    // A boot record at the front of the input says what format the data is for.
    if (!flag(r, 'b') && !flag(r, 'd') && !flag(r, 'F') && r.first_disk) {
        uint8_t front[512];
        if (r.input.peek(front, sizeof front) == sizeof front &&
            looks_like_boot_record(front, sizeof front)) {
            parameter_block b = read_parameter_block(front);
            disk_geometry wanted;
            bool usable = boot_geometry(front, sizeof front, &wanted);
            if (usable && !explicit_format && (!formatted || *reformat)) g = wanted;
            check_input_boot(r, b, g);
            if (usable && !same_shape(wanted, g) && !flag(r, 'x'))
                sector_fail(Exit_refused, ":  Attempting to write drive '" + d.name +
                                              "' using a different format than indicated in "
                                              "the boot record.");
        }
    }
    return g;
}

// Copies one disk's worth; true when the input still has data afterwards.
bool write_disk(sectout_run &r) {
    const sector_options &o = r.o;
    open_disk d;
    open_drive(o.drive ? o.drive : default_drive(), true, &d);
    bool hard = is_hard_disk(d);
    if (hard && !flag(r, 'Z'))
        sector_fail(platform::Err_access_denied,
                    ":  Can't write to '" + d.name + "', a hard disk, without the -Z! option.");
    if (hard && (flag(r, 'd') || flag(r, 'F')))
        sector_fail(Exit_refused, ":  The dummy file system option isn't supported on a hard disk.");
    if (!platform::raw_disk_lock(d.h))
        sector_fail(error_code_or(platform::Err_lock_violation),
                    ":  Can't lock '" + d.name + "' for access by this process alone.");
    bool reformat = false;
    disk_geometry g = choose_geometry(r, d, &reformat);
    r.previous = g;
    r.have_previous = true;
    std::vector<uint64_t> walk = sector_walk(o, g);

    if (reformat && !d.info.block_device && d.info.size != g.bytes() &&
        !platform::raw_disk_resize(d.h, g.bytes()))
        sector_fail(error_code_or(platform::Err_invalid_function),
                    ":  Couldn't setup the drive for formatting.");
    const uint32_t bps = g.bytes_per_sector;
    const uint32_t track_sectors = g.per_track;
    std::vector<bool> formatted_track;
    bool by_track = flag(r, 'T') && !flag(r, 'F') && !flag(r, 'f') && !(flag(r, 'a') && reformat);
    if (reformat && !by_track) {
        for (uint32_t c = 0; c < g.cylinders; ++c)
            for (uint32_t h = 0; h < g.heads; ++h) {
                check_interrupt();
                format_track(d, g, c, h);
            }
    }
    if (by_track) formatted_track.assign(size_t(g.cylinders) * g.heads, false);
    auto put = [&](uint64_t sector, const uint8_t *data) {
        if (by_track) {
            uint64_t track = sector / track_sectors;
            if (track < formatted_track.size() && !formatted_track[size_t(track)]) {
                format_track(d, g, uint32_t(track / g.heads), uint32_t(track % g.heads));
                formatted_track[size_t(track)] = true;
            }
        }
        check_interrupt();
        write_sector(d, g, sector, data, flag(r, 'v'));
    };

    uint32_t serial = volume_serial(platform::utc_time_now());
    std::vector<uint8_t> sector(bps);
    if (flag(r, 'd') || flag(r, 'F')) {
        fat_layout l = layout_of(g);
        if (l.clusters == 0) sector_fail(Exit_refused, ":  Attempting to write a non-standard format.");
        std::vector<uint8_t> data(size_t(l.capacity));
        size_t size = flag(r, 'F') ? 0 : r.input.read(data.data(), data.size());
        dummy_volume v;
        if (o.has_name) v.name = o.name;
        if (o.has_volid) v.label = o.volid;
        if (flag(r, 'c')) {
            char ext[8];
            std::snprintf(ext, sizeof ext, "%03u", r.disk_number);
            v.extension = ext;
        }
        v.list_empty = flag(r, 'z');
        std::vector<uint8_t> area = make_system_area(g, serial, v, size, platform::local_time_now());
        for (uint32_t s = 0; s < l.data_start; ++s)
            put(s, &area[size_t(s) * bps]);
        for (size_t at = 0; at < size; at += bps) {
            std::memset(sector.data(), 0, bps);
            std::memcpy(sector.data(), &data[at], std::min<size_t>(bps, size - at));
            put(l.data_start + at / bps, sector.data());
        }
    } else {
        size_t next = 0;
        if (flag(r, 'b')) {
            std::vector<uint8_t> boot = make_boot_record(g, serial);
            put(0, boot.data());
            if (o.list.empty()) next = 1;
        }
        for (; next < walk.size() && r.input.remains(); ++next) {
            size_t got = r.input.read(sector.data(), bps);
            // The last partial sector is filled with zeros.
            std::memset(sector.data() + got, 0, bps - got);
            put(walk[next], sector.data());
        }
    }
    if (!platform::raw_disk_flush(d.h))
        sector_fail(error_code_or(platform::Err_invalid_function),
                    ":  Couldn't write cylinder " + std::to_string(g.cylinders - 1) + ", head " +
                        std::to_string(g.heads - 1) + " on disk '" + d.name + "'.");
    return !flag(r, 'F') && r.input.remains();
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    sectout_run r;
    r.o = read_command_line(argc, argv, "abcdEfFHLTvxzZnVNst");
    if (r.o.has_volid && !r.o.flag['F'] && !r.o.flag['d']) util_usage_error();
    if (!r.o.flag['F']) {
        r.input.h = util_stdin();
        if (r.input.h == platform::invalid_handle)
            sector_fail(error_code_or(platform::Err_invalid_handle), ":  Couldn't get the stdin handle.");
    }
    for (;;) {
        bool more = write_disk(r);
        if (!more) break;
        if (!r.o.flag['c'])
            sector_fail(platform::Err_disk_full,
                        ":  The disk is full; the rest of stdin was not written.");
        if (r.disk_number + 1 > 999) sector_fail(Exit_too_many_disks, ":  Too many continuation disks.");
        if (!ask_continue(r.disk_number + 1)) break;
        ++r.disk_number;
        r.first_disk = false;
    }
    util_exit(0);
}
