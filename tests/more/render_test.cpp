// How a line becomes display rows: the modes, the radices, the ANSI subset, tabs and
// wrapping.
#include <gtest/gtest.h>

#include "utils/more/pager.h"
#include "utils/more/render.h"

namespace {

std::string row_text(const cell_row &row) {
    std::string s;
    for (const console_cell &c : row)
        s += char(c.character);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string shown(std::string_view bytes, int mode, int radix = 16, int width = 79) {
    render_settings s;
    s.mode = mode;
    s.radix = radix;
    s.width = width;
    render_result r;
    render_line(bytes, s, &r);
    std::string text;
    for (size_t i = 0; i < r.rows.size(); ++i)
        text += (i ? "|" : "") + row_text(r.rows[i]);
    return text;
}

TEST(Render, DigitsPerByteAndRadixLimits) {
    const int expected[] = {8, 6, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2};
    for (int radix = 2; radix <= 16; ++radix)
        EXPECT_EQ(digits_per_byte(radix), expected[radix - 2]) << radix;
    EXPECT_EQ(digits_per_byte(17), 2);
    EXPECT_EQ(digits_per_byte(36), 2);
    EXPECT_EQ(clamp_radix(37), 16);
    EXPECT_EQ(clamp_radix(1), 2);
    EXPECT_EQ(clamp_radix(-5), 2);
    EXPECT_EQ(clamp_radix(36), 36);
}

TEST(Render, NonPrintableModes) {
    const std::string bytes("a\x07\x08\x09\x0a\x0b\x0c\x0d\x1b\\^\x01\xff", 13);
    struct mode_case {
        int mode, radix;
        const char *text;
    } cases[] = {
        {Mode_c, 16, "a\\a\\b\\t\\n\\v\\f\\r\\1b\\\\^\\01\\ff"},
        {Mode_visible, 16, "a^G^H^I^J^K^L^M^[\\^^^01^ff"},
        {Mode_binary, 16, "a^07^08^09^0a^0b^0c^0d^1b\\^^^01^ff"},
        {Mode_binary, 8, "a^007^010^011^012^013^014^015^033\\^^^001^377"},
        {Mode_c, 10, "a\\a\\b\\t\\n\\v\\f\\r\\027\\\\^\\001\\255"},
        {Mode_binary, 36, "a^07^08^09^0a^0b^0c^0d^0r\\^^^01^73"},
    };
    for (const mode_case &c : cases)
        EXPECT_EQ(shown(bytes, c.mode, c.radix), c.text) << c.mode << " " << c.radix;
    EXPECT_EQ(shown("\x01", Mode_binary, 2), "^00000001");
}

TEST(Render, NormalModeControls) {
    EXPECT_EQ(shown("abc\bX", Mode_normal), "abX");
    EXPECT_EQ(shown("abc\rX", Mode_normal), "Xbc");
    EXPECT_EQ(shown("a\tb", Mode_normal), "a       b");
    EXPECT_EQ(shown("a\x07" "b", Mode_normal), "ab");
    EXPECT_EQ(shown("", Mode_normal), "");
    // A tab is capped at the text width.
    EXPECT_EQ(shown("abcdefghi\tz", Mode_normal, 16, 12), "abcdefghi|z");
    // Wrapping at the width.
    EXPECT_EQ(shown("abcdefghij", Mode_normal, 16, 4), "abcd|efgh|ij");
}

TEST(Render, AnsiSubset) {
    render_settings s;
    s.width = 10;
    render_result r;
    render_line("\x1b[31mR\x1b[0mN\x1b[1;44mB\x1b[7mI", s, &r);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(row_text(r.rows[0]), "RNBI");
    EXPECT_EQ(r.rows[0][0].attribute, 4);       // red
    EXPECT_EQ(r.rows[0][1].attribute, 7);       // reset
    EXPECT_EQ(r.rows[0][2].attribute, 7 | 8 | 16); // bright on blue
    EXPECT_EQ(r.rows[0][3].attribute, 112);     // black on white
    // The last colour stretches to the right edge.
    EXPECT_EQ(r.rows[0][9].attribute, 112);
    s.stretch = false;
    render_line("\x1b[44mB", s, &r);
    EXPECT_EQ(r.rows[0][9].attribute, 7);
    s.stretch = true;
    render_line("abc\x1b[2D" "X\x1b[5CY\x1b[1;2HZ", s, &r);
    EXPECT_EQ(row_text(r.rows[0]), "aZc    Y");
    render_line("ab\x1b[sxy\x1b[uQ\x1b[=3hR\x1b[2JS\x1b[?25lT", s, &r);
    EXPECT_EQ(row_text(r.rows[0]), "abQRST");
    render_line("abcdef\x1b[1;3H\x1b[K", s, &r);
    EXPECT_EQ(row_text(r.rows[0]), "ab");
    render_line("\x1b[44m\x1b[8mz", s, &r);
    EXPECT_EQ(r.rows[0][0].attribute & 0x77, 0x11);
}

TEST(Render, RowCountMatchesRendering) {
    render_settings s;
    s.width = 7;
    for (const char *line : {"", "1234567", "12345678", "\t\t\t", "abc\x1b[31mdefghijklmno"}) {
        render_result r;
        render_line(line, s, &r);
        EXPECT_EQ(line_rows(line, s), int(r.rows.size())) << line;
        for (const cell_row &row : r.rows)
            EXPECT_EQ(row.size(), 7u);
    }
}

} // namespace

namespace {

struct color_case {
    std::vector<std::pair<const char *, const char *>> env;
    more_colors expected;
};

TEST(MoreColors, DefaultsAndInheritance) {
    const char *names[] = {"COLORS", "MOREEOF", "MORETOPMEM", "MOREPROMPT", "MOREFILLIN", "MOREERROR"};
    const color_case cases[] = {
        {{}, {7, 2, 14, 2, 7, 14}},
        // The partial colours take their background from what they inherit.
        {{{"COLORS", "yellow on blue"}}, {0x16, 0x12, 0x1E, 0x12, 0x17, 0x1E}},
        {{{"MOREPROMPT", "red on white"}}, {7, 2, 14, 0x74, 0x77, 0x7E}},
        {{{"MOREFILLIN", "cyan"}, {"MOREERROR", "bright red on green"}}, {7, 2, 14, 2, 3, 0x2C}},
        // Not a colour: the default stays.
        {{{"COLORS", "red"}, {"MOREEOF", "sparkly"}}, {7, 2, 14, 2, 7, 14}},
    };
    for (const color_case &c : cases) {
        for (const char *n : names)
            platform::env_set(n, nullptr);
        for (auto [n, v] : c.env)
            platform::env_set(n, v);
        more_colors got = read_more_colors();
        EXPECT_EQ(got.normal, c.expected.normal);
        EXPECT_EQ(got.eof, c.expected.eof);
        EXPECT_EQ(got.top_memory, c.expected.top_memory);
        EXPECT_EQ(got.prompt, c.expected.prompt);
        EXPECT_EQ(got.fill_in, c.expected.fill_in);
        EXPECT_EQ(got.error, c.expected.error);
    }
    for (const char *n : names)
        platform::env_set(n, nullptr);
}

} // namespace
