#include "utils/sectors/sectors.h"

#include <cstring>

#include "utilfw/utilfw.h"

namespace {

platform::object *signals = nullptr;

std::string place(const disk_geometry &g, uint64_t sector) {
    uint64_t track = sector / g.per_track;
    return std::to_string(track / g.heads) + ", head " + std::to_string(track % g.heads);
}

uint64_t resolve(const sector_ordinate &o, uint32_t count) {
    return o.highest ? count - 1 : uint64_t(o.value);
}

bool in_disk(const sector_address &a, const disk_geometry &g, uint64_t *linear) {
    uint64_t c = resolve(a.cylinder, g.cylinders), h = resolve(a.head, g.heads),
             s = resolve(a.sector, g.per_track);
    if (c >= g.cylinders || h >= g.heads || s >= g.per_track) return false;
    *linear = (c * g.heads + h) * g.per_track + s;
    return true;
}

void context_fail(const char *message, const std::string &text, size_t position) {
    util_fatal(Exit_usage,
               std::string(message) + (position < text.size() ? text.substr(position) : "") +
                   "'.\n");
}

std::string &command_text() {
    static std::string text;
    return text;
}

} // namespace

void sector_fail(uint32_t code, const std::string &message) {
    util_fatal(code, message + "\n");
}

uint32_t error_code_or(uint32_t fallback) {
    uint32_t e = platform::last_error();
    return e ? e : fallback;
}

sector_options read_command_line(int argc, char **argv, std::string_view letters) {
    std::string &text = command_text();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    sector_options o;
    parse_failure f;
    if (!parse_command_line(text, letters, util_switchchars(), &o, &f)) {
        if (f.has_context) context_fail(f.message, text, f.position);
        sector_fail(Exit_usage, f.message);
    }
    if (o.help) util_help();
    if (o.usage) util_usage_error();
    std::vector<sector_item> items;
    if (!parse_sector_list(o.list, &items, &f))
        context_fail(f.message, text, o.list_position + f.position);
    if (!o.list.empty() && o.flag['d'])
        sector_fail(Exit_usage,
                    ":  The dummy file system option isn't supported when a sector list is "
                    "specified.");
    return o;
}

std::vector<uint64_t> sector_walk(const sector_options &o, const disk_geometry &g) {
    std::vector<uint64_t> walk;
    std::vector<sector_item> items;
    parse_failure f;
    parse_sector_list(o.list, &items, &f);
    if (items.empty()) {
        walk.reserve(size_t(g.sectors()));
        for (uint64_t s = 0; s < g.sectors(); ++s)
            walk.push_back(s);
        return walk;
    }
    for (const sector_item &item : items) {
        uint64_t first = 0, last = 0;
        if (!in_disk(item.first, g, &first) || (item.range && !in_disk(item.last, g, &last)))
            sector_fail(Exit_usage, ":  Invalid sector.");
        if (!item.range) {
            walk.push_back(first);
            continue;
        }
        if (last < first) context_fail(Msg_bad_range, command_text(), o.list_position + item.position);
        for (uint64_t s = first; s <= last; ++s)
            walk.push_back(s);
    }
    return walk;
}

std::string drive_name(int drive) {
    return std::string(1, char('a' + drive - 1)) + ":";
}

int default_drive() {
    uint32_t mask = platform::logical_drives();
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) return i + 1;
    return 3;
}

open_disk::~open_disk() {
    if (h != platform::invalid_handle) platform::handle_close(h);
}

void open_drive(int drive, bool write, open_disk *d) {
    d->name = drive_name(drive);
    d->h = platform::raw_disk_open(drive, write, &d->info);
    if (d->h != platform::invalid_handle) return;
    uint32_t e = platform::last_error();
    if (e == platform::Err_invalid_drive)
        sector_fail(e, ":  An invalid drive, '" + d->name + "', was specified.");
    if (e == platform::Err_write_protect)
        sector_fail(e, ":  The " + d->name + " drive is write protected.");
    sector_fail(e ? e : uint32_t(platform::Err_invalid_function),
                ":  Couldn't open '" + d->name + "' as a logical drive.");
}

bool is_hard_disk(const open_disk &d) {
    return d.info.size > uint64_t(standard_formats[Format_2880].total_sectors) * 512;
}

bool boot_geometry(const uint8_t *sector, size_t size, disk_geometry *g) {
    if (size < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return false;
    parameter_block b = read_parameter_block(sector);
    uint32_t total = b.total16 ? b.total16 : b.total32;
    bool size_ok = b.bytes_per_sector == 128 || b.bytes_per_sector == 256 ||
                   b.bytes_per_sector == 512 || b.bytes_per_sector == 1024;
    if (!size_ok || b.heads == 0 || b.heads > 255 || b.per_track == 0 || b.per_track > 63 ||
        total == 0 || total % (uint32_t(b.heads) * b.per_track) != 0 || b.per_cluster == 0 ||
        b.fats == 0)
        return false;
    uint32_t cylinders = total / (uint32_t(b.heads) * b.per_track);
    *g = custom_geometry(cylinders, b.heads, b.per_track, b.bytes_per_sector);
    if (g->standard < 0) {
        g->per_cluster = b.per_cluster;
        g->reserved = b.reserved;
        g->fats = b.fats;
        g->root_entries = b.root_entries;
        g->per_fat = b.per_fat;
        g->media = b.media;
    }
    return true;
}

bool disk_boot_geometry(const open_disk &d, disk_geometry *g) {
    uint8_t sector[512];
    if (!platform::raw_disk_read(d.h, 0, sector, sizeof sector)) return false;
    return boot_geometry(sector, sizeof sector, g);
}

void read_sector(const open_disk &d, const disk_geometry &g, uint64_t sector, uint8_t *buffer) {
    if (!platform::raw_disk_read(d.h, sector * g.bytes_per_sector, buffer, g.bytes_per_sector))
        sector_fail(error_code_or(platform::Err_sector_not_found),
                    ":  Couldn't read cylinder " + place(g, sector) + " on disk '" + d.name +
                        "'.");
}

void write_sector(const open_disk &d, const disk_geometry &g, uint64_t sector,
                  const uint8_t *data, bool verify) {
    uint64_t offset = sector * g.bytes_per_sector;
    if (!platform::raw_disk_write(d.h, offset, data, g.bytes_per_sector)) {
        uint32_t e = error_code_or(platform::Err_sector_not_found);
        if (e == platform::Err_write_protect)
            sector_fail(e, ":  The " + d.name + " drive is write protected.");
        sector_fail(e, ":  Couldn't write cylinder " + place(g, sector) + " on disk '" + d.name +
                           "'.");
    }
    if (!verify) return;
    std::vector<uint8_t> back(g.bytes_per_sector);
    if (!platform::raw_disk_read(d.h, offset, back.data(), back.size()) ||
        std::memcmp(back.data(), data, back.size()) != 0)
        sector_fail(23, ":  Could not verify a good write to cylinder " + place(g, sector) +
                            " on disk '" + d.name + "'.");
}

void format_track(const open_disk &d, const disk_geometry &g, uint32_t cylinder, uint32_t head) {
    // A freshly formatted sector holds the formatter's filler byte.
    std::vector<uint8_t> track(size_t(g.per_track) * g.bytes_per_sector, 0xF6);
    uint64_t first = (uint64_t(cylinder) * g.heads + head) * g.per_track;
    if (!platform::raw_disk_write(d.h, first * g.bytes_per_sector, track.data(), track.size()))
        sector_fail(error_code_or(platform::Err_sector_not_found),
                    ":  Couldn't format cylinder " + std::to_string(cylinder) + ", head " +
                        std::to_string(head) + " on disk '" + d.name + "'.");
}

void check_interrupt() {
    if (signals && platform::object_signalled(signals)) {
        platform::ctrl_event e = platform::signals_take();
        if (e == platform::Ctrl_c || e == platform::Ctrl_break || e == platform::Ctrl_close)
            platform::process_exit_interrupted();
    }
}

bool ask_continue(unsigned disk_number) {
    static platform::handle console = platform::invalid_handle;
    if (console == platform::invalid_handle) {
        console = platform::console_open();
        if (console == platform::invalid_handle)
            sector_fail(error_code_or(platform::Err_invalid_handle),
                        ":  Couldn't open keyboard.");
    }
    // Ctrl-C must not leave the terminal in raw mode: it arrives as an event instead.
    if (!signals) signals = platform::signals_capture();
    std::string prompt = "Continue with disk number " + std::to_string(disk_number) + "? (y/n) ";
    for (;;) {
        // Raw before the prompt: a key typed as soon as it shows must not be echoed.
        platform::console_set_mode(console, platform::Console_raw);
        if (!platform::handle_write_all(console, prompt.data(), prompt.size())) {
            platform::console_set_mode(console, platform::Console_cooked);
            sector_fail(error_code_or(platform::Err_invalid_handle),
                        ":  Couldn't write to the console.");
        }
        char key = 0;
        uint32_t got = 0;
        bool ok;
        for (;;) {
            ok = platform::handle_read_interruptible(console, &key, 1, &got, signals);
            if (ok || platform::last_error() != platform::Err_operation_aborted) break;
            platform::ctrl_event e = platform::signals_take();
            if (e == platform::Ctrl_c || e == platform::Ctrl_break || e == platform::Ctrl_close) {
                platform::console_set_mode(console, platform::Console_cooked);
                platform::process_exit_interrupted();
            }
        }
        platform::console_set_mode(console, platform::Console_cooked);
        if (!ok || got == 0)
            sector_fail(error_code_or(platform::Err_handle_eof), ":  Couldn't read a keystroke.");
        std::string echo = std::string(1, key) + platform::line_end;
        if (key >= ' ' && key < 127) platform::handle_write_all(console, echo.data(), echo.size());
        else platform::handle_write_all(console, platform::line_end, platform::line_end_length);
        if (key == 'y' || key == 'Y') return true;
        if (key == 'n' || key == 'N') return false;
    }
}
