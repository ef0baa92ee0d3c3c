// Writes through the console layer what its arguments say, in order, so terminal tests
// can compare the screen with the layer's own copy of it:
//   -w TEXT    write TEXT to standard output (\e \n \r \t \b \a \\ are escapes)
//   -colors T  set COLORS to T (its message on standard error when bad)
//   -dump FILE write the cell copy to FILE: one line per row, then the attributes in
//              hex per row, then "cursor R C"
//   -wait      read one byte from standard input first (lets a test resize or type)
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"

namespace {

std::string unescape(const char *s) {
    std::string out;
    for (; *s; ++s) {
        if (*s != '\\' || !s[1]) {
            out += *s;
            continue;
        }
        switch (*++s) {
        case 'e': out += '\033'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'a': out += '\a'; break;
        default: out += *s; break;
        }
    }
    return out;
}

void dump(const char *path) {
    FILE *f = std::fopen(path, "w");
    if (!f) return;
    screen_state s = con_screen();
    std::string attributes;
    for (int r = 0; r < s.rows; ++r) {
        std::string line;
        char hex[4];
        for (int c = 0; c < s.columns; ++c) {
            console_cell cell;
            con_read_cells(&cell, sizeof cell, r, c);
            line += char(cell.character);
            std::snprintf(hex, sizeof hex, "%02x", cell.attribute & 0xFF);
            attributes += hex;
        }
        attributes += '\n';
        std::fprintf(f, "%s\n", line.c_str());
    }
    std::fprintf(f, "%scursor %d %d\n", attributes.c_str(), s.cursor_row, s.cursor_column);
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv) {
    con_init();
    platform::handle out = platform::std_handle(platform::Std_output);
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        bool has_value = i + 1 < argc;
        if (!std::strcmp(a, "-w") && has_value) {
            std::string text = unescape(argv[++i]);
            con_write(out, text);
        } else if (!std::strcmp(a, "-colors") && has_value) {
            std::string error;
            if (!set_colors(argv[++i], &error)) std::fprintf(stderr, "%s\n", error.c_str());
        } else if (!std::strcmp(a, "-dump") && has_value) {
            dump(argv[++i]);
        } else if (!std::strcmp(a, "-wait")) {
            char b;
            uint32_t got;
            platform::handle_read(platform::std_handle(platform::Std_input), &b, 1, &got);
        } else {
            std::fprintf(stderr, "conwrite: bad argument %s\n", a);
            return 1;
        }
    }
    return 0;
}
