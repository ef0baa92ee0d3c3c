// The colour model: colour texts, the four colour settings with their effective
// attributes, and the sequences that change one attribute into another.
#include <array>
#include <shared_mutex>
#include <vector>

#include "console/console.h"

namespace {

enum color_word_kind { W_color, W_on, W_bright, W_dim, W_blink, W_reverse };
struct color_word {
    const char *name;
    color_word_kind kind;
    color_attribute color; // console colour bits of a colour word
};
constexpr color_word color_words[] = {
    {"black", W_color, 0},   {"red", W_color, 4},     {"green", W_color, 2},
    {"yellow", W_color, 6},  {"blue", W_color, 1},    {"magenta", W_color, 5},
    {"cyan", W_color, 3},    {"white", W_color, 7},   {"on", W_on, 0},
    {"bright", W_bright, 0}, {"dim", W_dim, 0},       {"blink", W_blink, 0},
    {"reverse", W_reverse, 0},
};
constexpr size_t Longest_color_word = 7;

constexpr bool words_fit() {
    for (const color_word &w : color_words) {
        size_t n = 0;
        while (w.name[n])
            ++n;
        if (n > Longest_color_word) return false;
    }
    return true;
}
static_assert(words_fit());

// The ANSI digit of each console colour.
constexpr char ansi_digit[] = "04261537";
static_assert(sizeof(ansi_digit) == 9);

const color_word *find_word(std::string_view w) {
    if (w.size() > Longest_color_word) return nullptr;
    char folded[Longest_color_word + 1];
    for (size_t k = 0; k < w.size(); ++k) {
        char c = w[k];
        folded[k] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    std::string_view f(folded, w.size());
    for (const color_word &cw : color_words)
        if (f == cw.name) return &cw;
    return nullptr;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < text.size()) {
        while (k < text.size() && is_blank(text[k]))
            ++k;
        size_t start = k;
        while (k < text.size() && !is_blank(text[k]))
            ++k;
        if (k > start) words.push_back(text.substr(start, k - start));
    }
    return words;
}

std::string join_words(std::span<const std::string_view> words) {
    std::string text;
    for (std::string_view w : words) {
        if (!text.empty()) text += ' ';
        text += w;
    }
    return text;
}

bool unrecognized(std::string_view word, std::string *error) {
    if (error) *error = "'" + std::string(word) + "' isn't a recognizable color.";
    return false;
}

color_attribute swap_colors(color_attribute a) {
    return color_attribute((a & 0x88) | ((a & 7) << 4) | ((a >> 4) & 7));
}

struct color_settings {
    std::shared_mutex lock;
    std::array<color_record, 4> records;
    std::array<std::string, 4> texts;
    color_attribute normal = Attr_default;
    bool repaint = true;
    platform::handle output = platform::invalid_handle;
    bool output_set = false;
};

constexpr const char *setting_names[4] = {"COLORS", "HIGHLIGHT", "DUPLICATES", "MATCHFAIL"};
constexpr const char *setting_defaults[4] = {"White on Black", "Bright", "Green", "Bright Red"};

color_settings &settings() {
    static color_settings *s = [] {
        auto *c = new color_settings;
        for (int k = 0; k < 4; ++k) {
            parse_color(setting_defaults[k], &c->records[k], nullptr);
            c->texts[k] = setting_defaults[k];
        }
        for (int k = 1; k < 4; ++k)
            c->records[k].effective = effective_attribute(c->records[k], c->normal);
        c->records[0].effective = c->normal;
        return c;
    }();
    return *s;
}

// Step three of setting COLORS: the screen takes the new colours.
void apply_normal(color_attribute from, color_attribute to, platform::handle out) {
    std::string sequence = color_sequence(from, to);
    if (sequence.empty()) return;
    if (con_is_console(out)) {
        con_set_attribute(to);
        screen_state s = con_screen();
        int count = (s.rows - s.cursor_row) * s.columns - s.cursor_column;
        con_fill_attributes(to, count, s.cursor_row, s.cursor_column);
    } else if (out != platform::invalid_handle) {
        con_write(out, sequence);
    }
}

bool set_colors_from(std::string_view text, bool repaint_allowed, std::string *error,
                     platform::handle output = platform::invalid_handle) {
    color_record r;
    if (!parse_color(text, &r, error)) return false;
    if (r.fg_missing || r.bg_missing) {
        if (error) *error = "Both foreground and background colors must be specified.";
        return false;
    }
    color_settings &s = settings();
    color_attribute old;
    bool repaint;
    platform::handle out;
    {
        std::unique_lock guard(s.lock);
        old = s.normal;
        r.effective = r.attribute;
        s.records[Color_colors] = r;
        s.texts[Color_colors] = std::string(text);
        s.normal = r.attribute;
        con_set_blank_attribute(r.attribute);
        for (int k = 1; k < 4; ++k)
            s.records[k].effective = effective_attribute(s.records[k], s.normal);
        platform::env_set("COLORS", s.texts[Color_colors].c_str());
        repaint = s.repaint && repaint_allowed;
        out = output != platform::invalid_handle ? output
              : s.output_set                     ? s.output
                                                 : platform::std_handle(platform::Std_output);
    }
    if (repaint) apply_normal(old, r.attribute, out);
    return true;
}

bool set_partial(color_setting which, std::string_view text, std::string *error) {
    color_record r;
    if (!parse_color(text, &r, error)) return false;
    if (r.fg_missing && r.bg_missing && !r.brightness && !r.reverse) {
        if (error)
            *error = std::string(setting_names[which]) +
                     " must have either a foreground or background color or a brightness "
                     "specification.";
        return false;
    }
    color_settings &s = settings();
    std::unique_lock guard(s.lock);
    r.effective = effective_attribute(r, s.normal);
    s.records[which] = r;
    s.texts[which] = std::string(text);
    platform::env_set(setting_names[which], s.texts[which].c_str());
    return true;
}

void append_parameter(std::string &s, const char *p) {
    if (s.size() > 2) s += ';';
    s += p;
}

void append_color(std::string &s, char part, int color) {
    char p[3] = {part, ansi_digit[color & 7], 0};
    append_parameter(s, p);
}

} // namespace

bool parse_color_words(std::span<const std::string_view> words, color_record *out,
                       std::string *error) {
    color_attribute fg = 0, bg = 0;
    bool fg_given = false, bg_given = false, on = false, bright_dim = false, reverse = false;
    bool bright = false, blink = false;
    for (std::string_view w : words) {
        const color_word *cw = find_word(w);
        if (!cw) return unrecognized(w, error);
        switch (cw->kind) {
        case W_color: {
            color_attribute &part = on ? bg : fg;
            bool &given = on ? bg_given : fg_given;
            if (cw->color == 0 && given) {
                if (error) *error = "Conflicting color specification.";
                return false;
            }
            part |= cw->color;
            given = true;
            break;
        }
        case W_on:
            if (on) return unrecognized(w, error);
            on = true;
            break;
        case W_bright:
        case W_dim:
            if (bright_dim) return unrecognized(w, error);
            bright_dim = true;
            bright = cw->kind == W_bright;
            break;
        case W_blink:
            blink = true;
            break;
        case W_reverse:
            if (reverse) return unrecognized(w, error);
            reverse = true;
            break;
        }
    }
    color_record r;
    r.fg_missing = !fg_given;
    r.bg_missing = !bg_given;
    r.brightness = bright_dim;
    r.reverse = reverse;
    r.attribute = color_attribute(fg | (bg << 4) | (bright ? Fg_bright : 0) | (blink ? Bg_bright : 0));
    if (reverse) {
        r.attribute = swap_colors(r.attribute);
        std::swap(r.fg_missing, r.bg_missing);
    }
    r.effective = r.attribute;
    *out = r;
    return true;
}

bool parse_color(std::string_view text, color_record *out, std::string *error) {
    std::vector<std::string_view> words = split_words(text);
    return parse_color_words(words, out, error);
}

color_attribute effective_attribute(const color_record &p, color_attribute normal) {
    color_attribute n = p.reverse ? swap_colors(normal) : normal;
    color_attribute a = p.attribute;
    if (!p.fg_missing && p.bg_missing) return color_attribute((n & 0x70) | (a & 0x8F));
    if (!p.fg_missing && !p.bg_missing) return a;
    if (p.fg_missing && !p.bg_missing) {
        color_attribute bright = p.brightness ? (a & Fg_bright) : (n & Fg_bright);
        return color_attribute((n & 7) | bright | (a & 0xF0));
    }
    color_attribute r = color_attribute(n | (a & Bg_bright));
    if (p.brightness) r = color_attribute((r & ~Fg_bright) | (a & Fg_bright));
    return r;
}

bool set_colors(std::string_view text, std::string *error) {
    return set_colors_from(text, true, error);
}

bool set_colors_for(std::string_view text, platform::handle output, std::string *error) {
    return set_colors_from(text, true, error, output);
}

bool set_highlight(std::string_view text, std::string *error) {
    return set_partial(Color_highlight, text, error);
}

bool set_duplicates(std::string_view text, std::string *error) {
    return set_partial(Color_duplicates, text, error);
}

bool set_matchfail(std::string_view text, std::string *error) {
    return set_partial(Color_matchfail, text, error);
}

bool set_color_setting(color_setting which, std::string_view text, std::string *error) {
    if (which == Color_colors) return set_colors(text, error);
    return set_partial(which, text, error);
}

bool set_color_setting_words(color_setting which, std::span<const std::string_view> words,
                             std::string *error) {
    return set_color_setting(which, join_words(words), error);
}

const char *color_setting_name(color_setting which) {
    return setting_names[which];
}

std::string color_setting_text(color_setting which) {
    color_settings &s = settings();
    std::shared_lock guard(s.lock);
    return s.texts[which];
}

void con_set_color_repaint(bool repaint, platform::handle output) {
    color_settings &s = settings();
    std::unique_lock guard(s.lock);
    s.repaint = repaint;
    s.output = output;
    s.output_set = true;
}

void import_color_settings(std::string *errors) {
    for (int k = 0; k < 4; ++k) {
        std::string value, error;
        auto which = color_setting(k);
        if (!platform::env_get(setting_names[k], &value)) {
            platform::env_set(setting_names[k], setting_defaults[k]);
            continue;
        }
        // The screen takes COLORS at start-up, but no sequence goes into redirected output.
        bool ok = which == Color_colors
                      ? set_colors_from(value, con_is_console(platform::std_handle(platform::Std_output)), &error)
                      : set_partial(which, value, &error);
        if (!ok) {
            platform::env_set(setting_names[k], setting_defaults[k]);
            if (errors) *errors += error + "\n";
        }
    }
}

color_record color_setting_record(color_setting which) {
    color_settings &s = settings();
    std::shared_lock guard(s.lock);
    return s.records[which];
}

color_attribute normal_attribute() {
    color_settings &s = settings();
    std::shared_lock guard(s.lock);
    return s.normal;
}

color_attribute highlight_attribute() {
    return color_setting_record(Color_highlight).effective;
}

color_attribute duplicates_attribute() {
    return color_setting_record(Color_duplicates).effective;
}

color_attribute matchfail_attribute() {
    return color_setting_record(Color_matchfail).effective;
}

color_read_guard::color_read_guard() {
    settings().lock.lock_shared();
}

color_read_guard::~color_read_guard() {
    settings().lock.unlock_shared();
}

color_attribute normal_attribute_locked() {
    return settings().normal;
}

color_attribute setting_attribute_locked(color_setting which) {
    color_settings &s = settings();
    return which == Color_colors ? s.normal : s.records[which].effective;
}

std::string color_sequence(int from, color_attribute to) {
    if (from != Attr_unknown && from == int(to)) return "";
    std::string s = "\033[";
    bool known = from != Attr_unknown && from >= 0 && from <= 0xFFFF;
    color_attribute f = known ? color_attribute(from) : 0;
    // Only a full setting (starting with 0) can clear a bright bit.
    if (known && (f & (Fg_bright | Bg_bright) & ~to) == 0) {
        if ((f ^ to) & Fg_bright) append_parameter(s, "1");
        if ((f ^ to) & Bg_bright) append_parameter(s, "5");
        if ((f ^ to) & 7) append_color(s, '3', to & 7);
        if ((f ^ to) & 0x70) append_color(s, '4', (to >> 4) & 7);
    } else if ((to & (Fg_bright | Bg_bright)) != (Fg_bright | Bg_bright)) {
        append_parameter(s, "0");
        if (to & Fg_bright) append_parameter(s, "1");
        if (to & Bg_bright) append_parameter(s, "5");
        if ((to & 7) != 7) append_color(s, '3', to & 7);
        if ((to & 0x70) != 0) append_color(s, '4', (to >> 4) & 7);
    } else {
        append_parameter(s, "1");
        append_parameter(s, "5");
        append_color(s, '3', to & 7);
        append_color(s, '4', (to >> 4) & 7);
    }
    s += 'm';
    return s;
}

bool ansi_text(std::string_view colour_words, std::string *sequence, std::string *error) {
    color_record r;
    if (!parse_color(colour_words, &r, error)) return false;
    color_attribute normal = normal_attribute();
    *sequence = color_sequence(normal, effective_attribute(r, normal));
    return true;
}

uint32_t write_highlighted(platform::handle h, std::string_view text) {
    color_attribute normal, highlight;
    {
        color_read_guard guard;
        normal = normal_attribute_locked();
        highlight = setting_attribute_locked(Color_highlight);
    }
    uint32_t e = con_write(h, color_sequence(normal, highlight));
    uint32_t e2 = con_write(h, text);
    uint32_t e3 = con_write(h, color_sequence(highlight, normal));
    uint32_t e4 = con_write(h, std::string_view(platform::line_end, platform::line_end_length));
    return e ? e : e2 ? e2 : e3 ? e3 : e4;
}
