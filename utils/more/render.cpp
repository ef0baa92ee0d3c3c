#include "utils/more/render.h"

#include <string>

namespace {

constexpr int digits_table[15] = {8, 6, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2};
static_assert(sizeof digits_table / sizeof digits_table[0] == 16 - 2 + 1);

// ANSI colour order to console colour bits.
constexpr uint16_t ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct row_builder {
    const render_settings &s;
    render_result *out;
    int column = 0, saved = 0;
    int used = 0; // columns written in the current row
    color_attribute attribute;
    cell_row row;

    explicit row_builder(const render_settings &settings, render_result *o)
        : s(settings), out(o), attribute(settings.normal) {
        blank_row();
    }
    void blank_row() {
        row.assign(size_t(s.width), console_cell{' ', s.normal});
        column = used = 0;
    }
    void end_row() {
        // A colour still on at the end of the row reaches the right edge.
        if (s.stretch && attribute != s.normal)
            for (int c = used; c < s.width; ++c)
                row[size_t(c)].attribute = attribute;
        if (out) out->rows.push_back(std::move(row));
        else ++count;
        blank_row();
    }
    void put(uint8_t c) {
        if (column >= s.width) end_row();
        row[size_t(column)] = console_cell{c, attribute};
        ++column;
        if (column > used) used = column;
    }
    void put_text(const std::string &text) {
        for (char c : text)
            put(uint8_t(c));
    }
    int count = 0;
};

// Esc [ parameters letter, at bytes[i] == Esc. Returns the index after the sequence.
size_t ansi_sequence(std::string_view b, size_t i, row_builder &r) {
    if (i + 1 >= b.size() || b[i + 1] != '[') return i + 1;
    size_t j = i + 2;
    bool private_mode = j < b.size() && b[j] == '=';
    if (private_mode) ++j;
    std::vector<long> params;
    long value = 0;
    bool have = false, valid = true;
    for (; j < b.size(); ++j) {
        char c = b[j];
        if (c >= '0' && c <= '9') {
            value = std::min(value * 10 + (c - '0'), 100000L);
            have = true;
        } else if (c == ';') {
            params.push_back(have ? value : -1);
            value = 0;
            have = false;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            break;
        } else {
            valid = false;
        }
    }
    if (j >= b.size()) return b.size();
    params.push_back(have ? value : -1);
    char letter = b[j];
    size_t after = j + 1;
    if (!valid || private_mode) return after; // "= n h" and "= n l" have no effect
    auto n_or = [&](size_t k, long d) { return k < params.size() && params[k] > 0 ? params[k] : d; };
    switch (letter) {
    case 'C': r.column = int(std::min<long>(r.column + n_or(0, 1), r.s.width)); break;
    case 'D': r.column = int(std::max<long>(r.column - n_or(0, 1), 0)); break;
    case 'H':
    case 'f': r.column = int(std::min<long>(n_or(1, 1) - 1, r.s.width - 1)); break;
    case 'K':
        if (params.size() == 1 && params[0] < 0)
            for (int c = r.column; c < r.s.width; ++c)
                r.row[size_t(c)] = console_cell{' ', r.attribute};
        break;
    case 's': r.saved = r.column; break;
    case 'u': r.column = r.saved; break;
    case 'm':
        for (long p : params) {
            color_attribute &a = r.attribute;
            if (p <= 0) a = Attr_default;
            else if (p == 1) a |= Fg_bright;
            else if (p == 5) a |= Bg_bright;
            else if (p == 7) a = 112;
            else if (p == 8) a = color_attribute((a & 0xF8) | ((a >> 4) & 7));
            else if (p >= 30 && p <= 37) a = color_attribute((a & ~7) | ansi_to_console[p - 30]);
            else if (p >= 40 && p <= 47)
                a = color_attribute((a & ~0x70) | ansi_to_console[p - 40] << 4);
        }
        break;
    default: break; // up, down, clear screen: a line has no rows above or below to move to
    }
    return after;
}

void render(std::string_view b, const render_settings &s, row_builder &r) {
    for (size_t i = 0; i < b.size();) {
        uint8_t c = uint8_t(b[i]);
        if (s.mode != Mode_normal) {
            std::string e = escape_byte(c, s);
            if (e.empty()) r.put(c);
            else r.put_text(e);
            ++i;
            continue;
        }
        switch (c) {
        case 7:
            if (r.out) r.out->bell = true;
            ++i;
            break;
        case 8:
            if (r.column > 0) --r.column;
            ++i;
            break;
        case 9: {
            int stop = next_tab_stop(r.column);
            if (stop <= r.column) stop = r.column + 1;
            if (r.column >= s.width) r.end_row();
            while (r.column < stop && r.column < s.width)
                r.put(' ');
            ++i;
            break;
        }
        case 13:
            r.column = 0;
            ++i;
            break;
        case 27: i = ansi_sequence(b, i, r); break;
        default:
            r.put(c);
            ++i;
        }
    }
}

std::string in_radix(uint8_t value, int radix) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    int width = digits_per_byte(radix);
    std::string text(size_t(width), '0');
    for (int k = width - 1; k >= 0 && value; --k) {
        text[size_t(k)] = digits[value % radix];
        value = uint8_t(value / radix);
    }
    return text;
}

} // namespace

int digits_per_byte(int radix) {
    if (radix < 2) radix = 2;
    return radix <= 16 ? digits_table[radix - 2] : 2;
}

int clamp_radix(long radix) {
    if (radix < 2) return 2;
    if (radix > 36) return 16;
    return int(radix);
}

std::string escape_byte(uint8_t c, const render_settings &s) {
    bool odd = c < 32 || c > 126;
    switch (s.mode) {
    case Mode_c: {
        static constexpr char letters[] = "abtnvfr";
        if (c >= 7 && c <= 13) return std::string("\\") + letters[c - 7];
        if (c == '\\') return "\\\\";
        return odd ? "\\" + in_radix(c, s.radix) : "";
    }
    case Mode_visible:
        if (c >= 7 && c <= 13) return std::string("^") + char('G' + (c - 7));
        if (c == 27) return "^[";
        if (c == '^') return "^^";
        return odd ? "^" + in_radix(c, s.radix) : "";
    case Mode_binary:
        if (c == '^') return "^^";
        return odd ? "^" + in_radix(c, s.radix) : "";
    default: return "";
    }
}

void render_line(std::string_view bytes, const render_settings &s, render_result *out) {
    out->rows.clear();
    out->bell = false;
    row_builder r(s, out);
    render(bytes, s, r);
    r.end_row();
}

int line_rows(std::string_view bytes, const render_settings &s) {
    row_builder r(s, nullptr);
    render(bytes, s, r);
    r.end_row();
    return r.count;
}
