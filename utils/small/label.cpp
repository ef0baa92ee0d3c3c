// label: prints or sets the volume label of one drive, without asking anything.
#include <cstring>
#include <string>

#include "utilfw/utilfw.h"
#include "utils/small/curdrive.h"

namespace {

constexpr const char *usage_lines[] = {" [-h-]  [ disk: ] [ label ]"};
constexpr const char *help_lines[] = {
    "\n"
    "Prints the volume label of the drive named (or of the current drive), or sets it\n"
    "when a label is given; an empty label removes it.  It never prompts, so it\n"
    "suits scripts.\n"
    "\n"
    "   -h  Help.\n",
};
constexpr util_program program{"Read/Write the Volume Label", usage_lines, help_lines};

bool is_letter(char c) {
    c = char(c | 0x20);
    return c >= 'a' && c <= 'z';
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    util_options options{"", "", false, nullptr, nullptr, nullptr};
    int i = util_scan_options(argc, argv, options);

    int drive = 0;
    const char *label = nullptr;
    if (i < argc && is_letter(argv[i][0]) && argv[i][1] == ':') {
        drive = (argv[i][0] | 0x20) - 'a' + 1;
        // The drive alone, with the label as the next word, or joined to it.
        if (argv[i][2]) label = argv[i] + 2;
        ++i;
    }
    if (!label && i < argc) label = argv[i++];
    if (i < argc) util_usage_error();
    if (!drive) {
        std::string cwd;
        drive = current_drive(&cwd);
        if (!drive) {
            uint32_t e = platform::last_error();
            util_fatal(e ? e : platform::Err_path_not_found, ":  Couldn't get the current directory.\n");
        }
    }

    if (label) {
        if (!platform::volume_set_label(drive, label)) {
            uint32_t e = platform::last_error();
            util_fatal(e ? e : platform::Err_access_denied, ":  Couldn't change the volume label.\n");
        }
        util_exit(0);
    }
    platform::volume_info info;
    if (!platform::volume_information(drive, &info)) {
        uint32_t e = platform::last_error();
        util_fatal(e ? e : platform::Err_invalid_drive, ":  Couldn't query the file system information.\n");
    }
    info.label += '\n';
    uint32_t e = util_write_text(util_stdout(), info.label);
    if (e) util_fatal(e, ":  Error writing stdout.\n");
    util_exit(0);
}
