// more: shows text one screenful at a time.
#include <cstdlib>
#include <cstring>

#include "utilfw/utilfw.h"
#include "utils/more/pager.h"
#include "utils/more/render.h"

namespace {

constexpr const char *usage[] = {
    " [-#IinNcvbodxCh-][-r<radix>][-t<tabs>][-s<scroll>]",
    "[file1 file2 ...]",
};
constexpr const char *help[] = {
    "\n"
    "  more shows text files, or stdin, one screenful at a time, and lets you move\n"
    "  forwards and backwards, jump to a line, search, and choose how non-printable\n"
    "  characters are shown.  Press H while it runs for the keys.\n"
    "\n"
    "Options:\n"
    "  -#         Show line numbers.\n"
    "  -C         Don't clear the screen before each new screenful.\n"
    "  -I         Start in case-independent search mode.\n"
    "  -i         Interactive at once, even when the input is shorter than a screen.\n"
    "  -N         Don't stretch colour changes to the right edge.\n"
    "  -n         Space at the end of a file goes on to the next file.\n"
    "  -s<n>      Default scroll amount.\n"
    "  -t<tabs>   Tab stops (the same syntax as TABS).\n"
    "  -c         C-style non-printables.\n"
    "  -v         Visible (control-character) non-printables.\n"
    "  -b         Binary values of non-printables.\n"
    "  -o -d -x   Octal, decimal or hexadecimal radix.\n"
    "  -r<radix>  The radix given (2 to 36).\n"
    "  -h         Help.\n"
    "\n"
    "  TABS and RADIX in the environment set the initial tab stops and radix.\n"
    "  COLORS, MOREEOF, MORETOPMEM, MOREPROMPT, MOREFILLIN and MOREERROR set the\n"
    "  colours.\n",
};
constexpr util_program program{"A Better Windows NT More Filter", usage, help};

constexpr char option_letters[] = "#IinNcvbodxCrts";
constexpr char value_letters[] = "rts";

[[noreturn]] void more_usage_error() {
    const std::string &name = util_name();
    std::string text = name + ":  Incorrect usage.\nCorrect usage is:\n    " + name + usage[0] +
                       "\n    " + std::string(name.size(), ' ') + usage[1] +
                       "\n(Use the -h option for help.)\n";
    util_error_text(text);
    util_exit(Exit_usage);
}

bool parse_long(const char *text, long *value) {
    if (!text || !*text) return false;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end) return false;
    *value = v;
    return true;
}

// Every letter is looked at first, so that an unknown one gets this utility's own
// usage text.
util_word_action check_word(void *, const char *word, const char *next) {
    for (const char *p = word + 1; *p; ++p) {
        if (util_is_introducer(*p)) return Word_letters;
        if (*p == 'h') return Word_letters;
        if (!std::strchr(option_letters, *p)) more_usage_error();
        if (std::strchr(value_letters, *p)) {
            if (!p[1] && !next) more_usage_error();
            return Word_letters;
        }
    }
    return Word_letters;
}

bool take_option(void *context, char letter, const char *value) {
    auto *s = static_cast<more_settings *>(context);
    long n;
    switch (letter) {
    case '#': s->numbers = true; break;
    case 'C': s->clear = false; break;
    case 'I': s->fold_case = true; break;
    case 'i': s->interactive = true; break;
    case 'N': s->stretch = false; break;
    case 'n': s->next_at_end = true; break;
    case 'c': s->mode = Mode_c; break;
    case 'v': s->mode = Mode_visible; break;
    case 'b': s->mode = Mode_binary; break;
    case 'o': s->radix = 8; break;
    case 'd': s->radix = 10; break;
    case 'x': s->radix = 16; break;
    case 'r':
        if (!parse_long(value, &n)) more_usage_error();
        s->radix = clamp_radix(n);
        break;
    case 's':
        if (!parse_long(value, &n) || n < 0) more_usage_error();
        s->scroll = n;
        break;
    case 't':
        if (set_tab_stops(value)) more_usage_error();
        break;
    default: more_usage_error();
    }
    return true;
}

// Without a console the input is written through unchanged, as a filter in a pipe must.
int pass_through(const std::vector<std::string> &files) {
    platform::handle out = util_stdout();
    std::vector<char> buffer(65536);
    int status = 0;
    auto copy = [&](platform::handle in) {
        for (;;) {
            uint32_t got = 0;
            if (!platform::handle_read(in, buffer.data(), uint32_t(buffer.size()), &got)) {
                if (platform::last_error() == platform::Err_broken_pipe) return true;
                util_fatal(platform::last_error(), ":  Couldn't read the input.\n");
            }
            if (got == 0) return true;
            if (!platform::handle_write_all(out, buffer.data(), got)) {
                // A reader that left (more | head) is no error; a full disk is.
                uint32_t e = platform::last_error();
                if (e == platform::Err_broken_pipe) return false;
                util_fatal(e ? e : platform::Err_disk_full, ":  Couldn't write stdout.\n");
            }
        }
    };
    if (files.empty()) {
        platform::handle in = util_stdin();
        if (in == platform::invalid_handle)
            util_fatal(platform::Err_invalid_handle, ":  Couldn't get the stdin handle.\n");
        copy(in);
        return 0;
    }
    for (const std::string &name : files) {
        platform::handle in = platform::file_open(name.c_str(), platform::Access_read,
                                                  platform::Open_existing);
        if (in == platform::invalid_handle) {
            status = int(platform::last_error());
            util_file_message(0, {":  Couldn't open the file, '", "'.\n"}, name);
            continue;
        }
        bool ok = copy(in);
        platform::handle_close(in);
        if (!ok) break;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    more_settings settings;
    std::string text;
    if (platform::env_get("RADIX", &text)) {
        long n = 0;
        settings.radix = parse_long(text.c_str(), &n) && n != 0 ? clamp_radix(n) : 16;
    }
    util_options options{option_letters, value_letters, false, take_option, check_word,
                         &settings};
    int first = util_scan_options(argc, argv, options);
    std::vector<std::string> files;
    for (int i = first; i < argc; ++i)
        files.emplace_back(argv[i]);
    platform::handle out = util_stdout();
    if (!con_is_console(out)) util_exit(uint32_t(pass_through(files)));
    util_exit(uint32_t(run_pager(settings, read_more_colors(), files)));
}
