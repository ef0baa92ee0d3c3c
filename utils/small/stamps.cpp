#include "utils/small/stamps.h"

#include "utilfw/utilfw.h"

namespace {

constexpr const char *usage_lines[] = {" [-h-] [ file1 file2 ... ]"};
constexpr const char *older_help[] = {
    "\n"
    "Prints 1 when file1 was last written before every other file named, else 0.\n"
    "\n"
    "   -h  Help.\n",
};
constexpr const char *newer_help[] = {
    "\n"
    "Prints 1 when file1 was last written after every other file named, else 0.\n"
    "\n"
    "   -h  Help.\n",
};
constexpr util_program older_program{"Test whether file1 is older than all the others",
                                     usage_lines, older_help};
constexpr util_program newer_program{"Test whether file1 is newer than all the others",
                                     usage_lines, newer_help};

} // namespace

int stamps_main(int argc, char **argv, bool older) {
    util_start(argc, argv, older ? older_program : newer_program);
    util_options options{"", "", false, nullptr, nullptr, nullptr};
    int first = util_scan_options(argc, argv, options);

    bool passed = first < argc;
    uint32_t code = 0;
    uint64_t base = 0;
    for (int i = first; passed && i < argc; ++i) {
        uint64_t t;
        if (!platform::file_write_time(argv[i], &t)) {
            code = platform::last_error();
            if (!code) code = platform::Err_file_not_found;
            util_file_message(0, {":  Couldn't read a timestamp for '", "'.  File may not exist.\n"},
                              argv[i]);
            passed = false;
            break;
        }
        if (i == first)
            base = t;
        else
            passed = older ? base < t : base > t;
    }
    uint32_t e = util_write_text(util_stdout(), passed ? "1\n" : "0\n");
    if (e && !code) code = e;
    util_exit(code);
}
