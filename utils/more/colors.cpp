#include "utils/more/pager.h"

namespace {

// A partial colour fills in what it leaves out from the colour it inherits from.
color_attribute parse_or(const char *name, const char *fallback, color_attribute base,
                         bool full) {
    std::string text, error;
    color_record r;
    if (!platform::env_get(name, &text) || !parse_color(text, &r, &error) ||
        (full && (r.fg_missing || r.bg_missing)))
        parse_color(fallback, &r, &error);
    return full ? r.attribute : effective_attribute(r, base);
}

} // namespace

more_colors read_more_colors() {
    more_colors c;
    c.normal = parse_or("COLORS", "White on Black", 0, true);
    c.eof = parse_or("MOREEOF", "Green", c.normal, false);
    c.top_memory = parse_or("MORETOPMEM", "Bright Yellow", c.normal, false);
    c.prompt = parse_or("MOREPROMPT", "Green", c.normal, false);
    c.fill_in = parse_or("MOREFILLIN", "White", c.prompt, false);
    c.error = parse_or("MOREERROR", "Bright Yellow", c.prompt, false);
    return c;
}
