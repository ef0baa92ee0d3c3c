// How the pager turns one line of input into display rows of cells, by mode.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "console/console.h"

enum nonprint_mode { Mode_normal = 0, Mode_c = 1, Mode_visible = 2, Mode_binary = 3 };

// Digits needed to write 255 in a radix: 8 for binary down to 2 for 16 and above.
int digits_per_byte(int radix);
// A radix as the options and keys give it: below 2 is 2, above 36 is 16.
int clamp_radix(long radix);

struct render_settings {
    int mode = Mode_normal;
    int radix = 16;
    int width = 79;      // text columns
    bool stretch = true; // colour changes reach the right edge
    color_attribute normal = Attr_default;
};

using cell_row = std::vector<console_cell>;

struct render_result {
    std::vector<cell_row> rows; // each exactly width cells
    bool bell = false;          // a BEL was met (normal mode)
};

// Renders a line; an empty line is one blank row.
void render_line(std::string_view bytes, const render_settings &s, render_result *out);
// The number of rows render_line would give.
int line_rows(std::string_view bytes, const render_settings &s);
// The text a non-printable byte is written as in a mode other than normal ("" when the
// byte is shown as it is).
std::string escape_byte(uint8_t byte, const render_settings &s);
