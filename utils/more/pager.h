// The pager: settings from the options and the environment, and the interactive screen.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

struct more_settings {
    bool numbers = false;     // -#
    bool clear = true;        // -C turns it off
    bool fold_case = false;   // -I
    bool interactive = false; // -i
    bool stretch = true;      // -N turns it off
    bool next_at_end = false; // -n
    long scroll = 0;          // -s: lines a screen forward moves (0: a screenful)
    int mode = 0;             // nonprint_mode
    int radix = 16;
};

struct more_colors {
    color_attribute normal = Attr_default, eof = 2, top_memory = 14, prompt = 2, fill_in = 7,
                    error = 14;
};
// From COLORS, MOREEOF, MORETOPMEM, MOREPROMPT, MOREFILLIN and MOREERROR; a text that is
// not a colour keeps the default.
more_colors read_more_colors();

// Shows the inputs (file names, or standard input when there are none) on the console.
// Returns the exit code.
int run_pager(const more_settings &settings, const more_colors &colors,
              const std::vector<std::string> &files);
