// dlab: lists the label and serial number of drives, the current one highlighted.
#include <cstdio>
#include <string>

#include "console/console.h"
#include "utilfw/utilfw.h"
#include "utils/small/curdrive.h"

namespace {

constexpr const char *usage_lines[] = {" [-ach-] [ disk1 disk2 ... ]"};
constexpr const char *help_lines[] = {
    "\n"
    "Lists the volume label and serial number of each drive named, or of the drives\n"
    "there are, with the current drive highlighted.  It is normally invoked through\n"
    "an alias named vol.\n"
    "\n"
    "   -a  With no disks named, report on all drives, a: and b: included.\n"
    "   -c  With no disks named, report only on the current drive.\n"
    "   -h  Help.\n"
    "\n"
    "Otherwise the drives are those in DRIVEMASK (letters and ranges such as c-e),\n"
    "or c: onwards.\n",
};
constexpr util_program program{"List Volume Labels", usage_lines, help_lines};

constexpr size_t path_limit = 4096;

bool all_drives = false, current_only = false;

bool on_option(void *, char letter, const char *) {
    if (letter == 'a') all_drives = true;
    if (letter == 'c') current_only = true;
    return true;
}

// Letters select drives, "x-y" a range, a leading hyphen starts at a:, a trailing one
// ends at z:. False for anything else (the mask is then ignored).
bool parse_drivemask(const std::string &text, uint32_t *mask) {
    uint32_t m = 0;
    int last = -1;            // the letter that may begin a range
    int range_from = -1;      // a hyphen is waiting for its end
    bool after_range = false; // a range just ended
    for (char ch : text) {
        char c = char(ch | 0x20);
        if (c >= 'a' && c <= 'z') {
            int letter = c - 'a';
            if (range_from >= 0) {
                int lo = range_from < letter ? range_from : letter;
                int hi = range_from < letter ? letter : range_from;
                for (int k = lo; k <= hi; ++k)
                    m |= 1u << k;
                range_from = -1;
                after_range = true;
                last = -1;
            } else {
                m |= 1u << letter;
                last = letter;
                after_range = false;
            }
        } else if (ch == '-') {
            if (range_from >= 0 || after_range) return false;
            range_from = last >= 0 ? last : 0;
        } else {
            return false;
        }
    }
    if (range_from >= 0)
        for (int k = range_from; k < 26; ++k)
            m |= 1u << k;
    if (text.empty()) return false;
    *mask = m;
    return true;
}

int current = 0;

// One drive's line; 0 or the error.
uint32_t report(int drive, bool quiet, char shown = 0) {
    platform::volume_info info;
    char letter = drive ? char('a' + drive - 1) : shown;
    if (!platform::volume_information(drive, &info)) {
        uint32_t e = platform::last_error();
        if (!e) e = platform::Err_invalid_drive;
        if (!quiet) {
            std::string text(1, letter);
            text += e == platform::Err_invalid_drive    ? ": is an invalid drive.\n"
                    : e == platform::Err_no_volume_label ? ": has no label.\n"
                                                         : ": could not be accessed.\n";
            util_error_text(text);
        }
        return e;
    }
    char head[64];
    std::snprintf(head, sizeof head, "%c:   Volume Serial %04x-%04x   ", letter,
                  unsigned(info.serial >> 16), unsigned(info.serial & 0xFFFF));
    std::string line = head;
    for (char c : info.label)
        line += char(util_lower(uint8_t(c)));
    platform::handle out = util_stdout();
    uint32_t e;
    if (drive == current && con_is_console(out)) {
        e = write_highlighted(out, line);
    } else {
        line += '\n';
        e = util_write_text(out, line);
    }
    if (e) util_fatal(e, ":  Error writing stdout.\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    util_options options{"ac", "", false, on_option, nullptr, nullptr};
    int first = util_scan_options(argc, argv, options);

    std::string cwd;
    current = current_drive(&cwd);
    if (!current) {
        uint32_t e = platform::last_error();
        util_fatal(e ? e : platform::Err_path_not_found, ":  Couldn't get the current directory.\n");
    }
    if (cwd.size() > path_limit) util_fatal(111, ":  Current directory overran the buffer.\n");
    std::string ignored;
    import_color_settings(&ignored);

    uint32_t mask = platform::logical_drives();
    uint32_t result = 0;
    if (first < argc) {
        for (int i = first; i < argc; ++i) {
            char c = char(argv[i][0] | 0x20);
            // A word that names no letter is no drive at all.
            result = c >= 'a' && c <= 'z' ? report(c - 'a' + 1, false) : report(0, false, argv[i][0]);
        }
    } else if (current_only) {
        result = report(current, false);
    } else if (all_drives) {
        for (int d = 1; d <= 26; ++d)
            if (mask & (1u << (d - 1))) report(d, false);
    } else {
        std::string text;
        uint32_t chosen = 0;
        bool masked = platform::env_get("DRIVEMASK", &text) && parse_drivemask(text, &chosen);
        for (int d = masked ? 1 : 3; d <= 26; ++d)
            if ((mask & (1u << (d - 1))) && (!masked || (chosen & (1u << (d - 1))))) report(d, true);
    }
    util_exit(result);
}
