// conlines: reports the screen buffer and window sizes and sets new ones.
#include <string>

#include "utilfw/utilfw.h"

namespace {

constexpr const char *usage_lines[] = {" [-h-] [ buffer_rows [[buffer_columns]",
                                       "window_rows [window_columns]] ]"};
constexpr const char *help_lines[] = {
    "\n"
    "Prints the buffer rows, buffer columns, window rows and window columns of the\n"
    "display, then sets those given:  one number sets the buffer rows; two the buffer\n"
    "and window rows; three the buffer rows and the window rows and columns; four\n"
    "all of them.  On a terminal the buffer is the window.\n"
    "\n"
    "   -h  Help.\n",
};
constexpr util_program program{"Set/Report the number of rows in the display window,",
                               usage_lines, help_lines};

uint32_t error_or(uint32_t fallback) {
    uint32_t e = platform::last_error();
    return e ? e : fallback;
}

// Decimal digits only; a value too large for any screen is kept as an impossible size.
int integer_operand(const char *text) {
    int64_t value = 0;
    const char *p = text;
    if (!*p) value = -1;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') {
            util_file_message(Exit_usage, {":  '", "' isn't a valid integer argument.\n"}, text);
        }
        if (value < 1000000) value = value * 10 + (*p - '0');
    }
    if (value < 0) util_file_message(Exit_usage, {":  '", "' isn't a valid integer argument.\n"}, text);
    return int(value);
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    util_options options{"", "", false, nullptr, nullptr, nullptr};
    int first = util_scan_options(argc, argv, options);

    platform::handle display = platform::console_open();
    if (display == platform::invalid_handle)
        util_fatal(error_or(platform::Err_invalid_handle), ":  Couldn't open a handle to the display.\n");
    int columns = 0, rows = 0;
    if (!platform::console_window_size(display, &columns, &rows))
        util_fatal(error_or(platform::Err_invalid_handle),
                   ":  Couldn't get console screen buffer information.\n");
    std::string line = std::to_string(rows) + " " + std::to_string(columns) + " " +
                       std::to_string(rows) + " " + std::to_string(columns) + "\n";
    util_write_text(util_stdout(), line);

    int count = argc - first;
    if (count == 0) util_exit(0);
    if (count > 4) util_usage_error();
    int n[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i)
        n[i] = integer_operand(argv[first + i]);
    int buffer_rows = n[0], buffer_columns = columns;
    int window_rows = -1, window_columns = columns;
    switch (count) {
    case 2: window_rows = n[1]; break;
    case 3: window_rows = n[1]; window_columns = n[2]; break;
    case 4: buffer_columns = n[1]; window_rows = n[2]; window_columns = n[3]; break;
    }
    bool window_given = window_rows >= 0;
    if (window_given && (window_rows > buffer_rows || window_columns > buffer_columns))
        util_fatal(platform::Err_invalid_parameter,
                   ":  The new window must be no larger than the new buffer.\n");
    constexpr int largest = 32767;
    if (buffer_rows <= 0 || buffer_columns <= 0 || buffer_rows > largest || buffer_columns > largest)
        util_fatal(platform::Err_invalid_parameter, ":  Couldn't set the console screen buffer size.\n");
    // The terminal has no buffer beyond its window: a window not given keeps its size,
    // cut down to fit the new buffer.
    if (!window_given) {
        window_rows = rows < buffer_rows ? rows : buffer_rows;
        window_columns = columns < buffer_columns ? columns : buffer_columns;
    }
    if (window_rows <= 0 || window_columns <= 0)
        util_fatal(platform::Err_invalid_parameter, ":  Couldn't set the console window size\n");
    if (window_rows != rows || window_columns != columns) {
        if (!platform::console_request_size(display, window_columns, window_rows))
            util_fatal(error_or(platform::Err_invalid_parameter), ":  Couldn't set the console window size\n");
    }
    util_exit(0);
}
