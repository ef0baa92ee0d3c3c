// The console layer on a simulated screen: what con_emit leaves in the cell copy, and
// the same screen rebuilt by a terminal emulator from the bytes the layer rendered.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/console.h"

extern "C" {
#include <vterm.h>
}

namespace {

constexpr color_attribute ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Replays rendered bytes into an emulator; rows scrolled off the top are kept.
struct replay {
    VTerm *vt;
    VTermScreen *screen;
    std::vector<std::string> scrolled;
    int columns;

    replay(int rows, int cols, bool utf8 = false) : columns(cols) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, utf8);
        screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks callbacks{};
        callbacks.sb_pushline = [](int cols, const VTermScreenCell *cells, void *user) {
            std::string line;
            for (int c = 0; c < cols; ++c)
                line += cells[c].chars[0] ? char(cells[c].chars[0]) : ' ';
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            static_cast<replay *>(user)->scrolled.push_back(line);
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~replay() { vterm_free(vt); }
    void feed(const std::string &bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int r, int c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
        return cell;
    }
    char character(int r, int c) {
        uint32_t ch = cell(r, c).chars[0];
        return ch ? char(ch) : ' ';
    }
    color_attribute attribute(int r, int c) {
        VTermScreenCell x = cell(r, c);
        auto part = [](const VTermColor &col, bool fg) -> int {
            if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col))
                return fg ? 7 : 0;
            if (!VTERM_COLOR_IS_INDEXED(&col)) return -1;
            int i = col.indexed.idx;
            return ansi_to_console[i & 7] | (i & 8);
        };
        return color_attribute(part(x.fg, true) | (part(x.bg, false) << 4));
    }
    void cursor(int *r, int *c) {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        *r = p.row;
        *c = p.col;
    }
};

// A simulated screen whose rendering goes to a temporary file.
class console_screen : public ::testing::Test {
  protected:
    int rows = 5, columns = 10;
    FILE *sink = nullptr;

    void open(int r, int c) {
        rows = r;
        columns = c;
        if (sink) fclose(sink);
        sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        ASSERT_TRUE(con_init_simulated(columns, rows, fileno(sink)));
        con_set_attribute(Attr_default);
        con_set_blank_attribute(Attr_default);
    }
    void SetUp() override {
        // Cells hold bytes unless the locale names UTF-8; tests choose, not the caller.
        platform::env_set("LC_ALL", "C");
        set_tab_stops("");
        open(5, 10);
    }
    void TearDown() override {
        set_tab_stops("");
        if (sink) fclose(sink);
    }
    void emit(const std::string &s) { con_emit(s.data(), s.size()); }
    std::string row(int r) {
        std::vector<console_cell> cells{size_t(columns)};
        con_read_cells(cells.data(), cells.size() * sizeof(console_cell), r, 0);
        std::string text;
        for (const console_cell &c : cells)
            text += char(c.character);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
    color_attribute attribute_at(int r, int c) {
        console_cell cell;
        con_read_cells(&cell, sizeof cell, r, c);
        return cell.attribute;
    }
    std::string rendered() {
        fflush(sink);
        std::string bytes;
        rewind(sink);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, sink)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }
    std::pair<int, int> cursor() {
        int r, c;
        con_get_cursor(&r, &c);
        return {r, c};
    }
    // The emulator, fed with what the layer rendered, shows what the copy holds.
    void expect_terminal_agrees(replay *out = nullptr) {
        replay local(rows, columns);
        replay &vt = out ? *out : local;
        vt.feed(rendered());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                console_cell cell;
                con_read_cells(&cell, sizeof cell, r, c);
                // Control codes are drawn as the console's glyphs for them.
                if (cell.character >= 32)
                    ASSERT_EQ(vt.character(r, c), char(cell.character)) << "row " << r << " col " << c;
                else
                    ASSERT_NE(vt.character(r, c), ' ') << "row " << r << " col " << c;
                ASSERT_EQ(vt.attribute(r, c), cell.attribute) << "row " << r << " col " << c;
            }
        int tr, tc;
        vt.cursor(&tr, &tc);
        EXPECT_EQ(std::make_pair(tr, tc), cursor());
    }
};

TEST_F(console_screen, text_wraps_at_the_last_column) {
    emit("abcdefghijKL");
    EXPECT_EQ(row(0), "abcdefghij");
    EXPECT_EQ(row(1), "KL");
    EXPECT_EQ(cursor(), std::make_pair(1, 2));
    emit("\r\n0123456789");
    // Filling a row exactly leaves the cursor at the start of the next.
    EXPECT_EQ(cursor(), std::make_pair(3, 0));
    expect_terminal_agrees();
}

TEST_F(console_screen, newline_on_the_last_row_scrolls_the_buffer) {
    emit("one\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(cursor(), std::make_pair(4, 4));
    emit("\nsix");
    EXPECT_EQ(row(0), "two");
    EXPECT_EQ(row(3), "five");
    EXPECT_EQ(row(4), "six");
    EXPECT_EQ(cursor(), std::make_pair(4, 3));
    replay vt(rows, columns);
    expect_terminal_agrees(&vt);
    EXPECT_EQ(vt.scrolled, std::vector<std::string>{"one"});
}

TEST_F(console_screen, text_running_past_the_last_row_scrolls_first) {
    emit("\n\n\n\nxy");
    emit("0123456789abcdefghijKLM");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "xy01234567");
    EXPECT_EQ(row(3), "89abcdefgh");
    EXPECT_EQ(row(4), "ijKLM");
    EXPECT_EQ(cursor(), std::make_pair(4, 5));
    // Longer than the whole buffer: its last part from the top left, ending where the
    // whole text would have ended.
    std::string lots;
    for (int k = 0; k < 7; ++k)
        lots += std::string(10, char('a' + k));
    emit(lots + "xyz");
    EXPECT_EQ(row(0), "cccccddddd");
    EXPECT_EQ(row(3), "fffffggggg");
    EXPECT_EQ(row(4), "gggggxyz");
    EXPECT_EQ(cursor(), std::make_pair(4, 8));
    expect_terminal_agrees();
}

TEST_F(console_screen, output_longer_than_the_output_buffer) {
    open(30, 100);
    std::string text;
    for (int k = 0; k < 2500; ++k)
        text += char('a' + k % 26);
    emit(text);
    EXPECT_EQ(row(0).substr(0, 3), "abc");
    EXPECT_EQ(row(24), text.substr(2400));
    EXPECT_EQ(cursor(), std::make_pair(25, 0));
    expect_terminal_agrees();
}

TEST_F(console_screen, control_characters) {
    emit("ab\bX");
    EXPECT_EQ(row(0), "aX");
    emit("\rZ");
    EXPECT_EQ(row(0), "ZX");
    // Backspace at column 0 goes to the last column of the row above, not above row 0.
    emit("\n\bQ");
    EXPECT_EQ(row(0), "ZX       Q");
    emit("\r\b\b");
    EXPECT_EQ(cursor(), std::make_pair(0, 8));
    // 11, 12 and 14..26 are characters, never commands to the terminal.
    open(5, 10);
    emit("a\x0b\x0c\x1a" "b");
    EXPECT_EQ(row(0), "a\x0b\x0c\x1a" "b");
    expect_terminal_agrees();
}

struct tab_case {
    const char *tabs;
    bool good;
    std::vector<std::pair<int, int>> stops; // column, next stop
};

TEST_F(console_screen, tab_stops) {
    const tab_case cases[] = {
        {"", true, {{0, 8}, {7, 8}, {8, 16}}},
        {"4", true, {{0, 4}, {3, 4}, {4, 8}, {5, 8}}},
        {"8,12", true, {{0, 8}, {8, 12}, {12, 16}, {13, 16}, {17, 20}}},
        {"3,5,10", true, {{0, 3}, {4, 5}, {5, 10}, {10, 15}, {16, 20}}},
        {"0", true, {{5, 5}}},
        {"8,4", false, {{0, 8}, {9, 16}}},
        {"8,8", false, {{0, 8}}},
        {"8;12", false, {{9, 16}}},
        {"8,,12", false, {{9, 16}}},
    };
    for (const tab_case &t : cases) {
        set_tab_stops("4"); // something else first: a bad list must not keep it
        const char *bad = set_tab_stops(t.tabs);
        EXPECT_EQ(bad == nullptr, t.good) << t.tabs;
        for (auto [column, stop] : t.stops)
            EXPECT_EQ(next_tab_stop(column), stop) << "TABS=" << t.tabs << " column " << column;
    }
    const char *decreasing = "8,4";
    EXPECT_EQ(set_tab_stops(decreasing), decreasing + 2);
    const char *text = "8,12x";
    EXPECT_EQ(set_tab_stops(text), text + 4);
}

TEST_F(console_screen, tabs_expand_to_the_stops) {
    set_tab_stops("4");
    emit("a\tb\tc");
    EXPECT_EQ(row(0), "a   b   c");
    set_tab_stops("3,5");
    emit("\r\n\tx\ty\tz");
    EXPECT_EQ(row(1), "   x y z");
    // A stop far beyond the screen blanks it and ends where the whole count would.
    set_tab_stops("1000003");
    emit("\r\n\tz");
    EXPECT_EQ(row(4), "   z");
    EXPECT_EQ(row(0), "");
    open(5, 10);
    // Colour sequences take no room before a tab.
    set_tab_stops("");
    emit("\033[32mab\033[0m\tc");
    EXPECT_EQ(row(0), "ab      c");
    expect_terminal_agrees();
}

TEST_F(console_screen, escape_sequences_move_the_cursor) {
    struct move_case {
        const char *text;
        int row, column;
    };
    const move_case cases[] = {
        {"\033[3;4H", 2, 3},   {"\033[2;5f", 1, 4},  {"\033[4H", 3, 0},    {"\033[H", 0, 0},
        {"\033[9;99H", 4, 9},  {"\033[3;3H\033[2A", 0, 2}, {"\033[3;3H\033[9A", 0, 2},
        {"\033[3;3H\033[A", 2, 2}, {"\033[3;3H\033[1B", 3, 2}, {"\033[3;3H\033[9B", 4, 2},
        {"\033[3;3H\033[4C", 2, 6}, {"\033[3;3H\033[99C", 2, 9}, {"\033[3;3H\033[1D", 2, 1},
        {"\033[3;3H\033[9D", 2, 0}, {"\033[3;3H\033[s\033[H\033[u", 2, 2},
        {"\033[3;3H\033[1;2;3H", 2, 2}, {"\033[3;3H\033[2xA", 2, 3},
    };
    for (const move_case &m : cases) {
        open(5, 10);
        emit(m.text);
        EXPECT_EQ(cursor(), std::make_pair(m.row, m.column)) << testing::PrintToString(m.text);
    }
}

TEST_F(console_screen, erase_sequences) {
    emit("0123456789abcdefghij\033[1;4H\033[K");
    EXPECT_EQ(row(0), "012");
    EXPECT_EQ(row(1), "abcdefghij");
    EXPECT_EQ(cursor(), std::make_pair(0, 3));
    expect_terminal_agrees();
}

TEST_F(console_screen, clearing_the_screen_keeps_the_lines_above) {
    emit("one\ntwo\nthree");
    emit("\033[2J");
    for (int r = 0; r < rows; ++r)
        EXPECT_EQ(row(r), "") << r;
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
    emit("new");
    replay vt(rows, columns);
    expect_terminal_agrees(&vt);
    // The rows above the cursor went up into the terminal's scroll-back, not erased.
    EXPECT_EQ(vt.scrolled, (std::vector<std::string>{"one", "two"}));
}

TEST_F(console_screen, a_sequence_split_between_writes_takes_effect) {
    const std::vector<std::vector<std::string>> splits = {
        {"\033", "[31mR"}, {"\033[", "31mR"}, {"\033[3", "1mR"}, {"\033[31", "mR"},
        {"\033", "[", "3", "1", "m", "R"},
    };
    for (const auto &parts : splits) {
        open(5, 10);
        for (const std::string &p : parts)
            emit(p);
        EXPECT_EQ(row(0), "R");
        EXPECT_EQ(attribute_at(0, 0), 4) << testing::PrintToString(parts);
    }
    // An Esc followed by anything else is dropped; the character stays.
    open(5, 10);
    emit("a\033");
    emit("xb\033yc");
    EXPECT_EQ(row(0), "axbyc");
}

TEST_F(console_screen, an_overflowing_sequence_is_dropped) {
    emit("\033[" + std::string(600, '1') + "mX");
    EXPECT_EQ(row(0), "X");
    EXPECT_EQ(attribute_at(0, 0), Attr_default);
    // Just under the limit it still counts.
    std::string params;
    for (int k = 0; k < 253; ++k)
        params += "0;";
    emit("\033[" + params + "31mY");
    EXPECT_EQ(attribute_at(0, 1), 4);
}

TEST_F(console_screen, attribute_sequences) {
    struct sgr_case {
        const char *params;
        color_attribute start, result;
    };
    const sgr_case cases[] = {
        {"", 20, 7},     {"0", 20, 7},      {"1", 7, 15},      {"5", 7, 135},
        {"7", 7, 112},   {"8", 0x14, 0x11}, {"31", 7, 4},      {"44", 7, 0x17},
        {"31;44", 7, 20}, {"1;33", 7, 14},  {"32", 0x8F, 0x8A}, {"47", 0x80, 0xF0},
        {"2", 7, 7},     {"6", 7, 7},       {"38", 7, 7},      {"31;2", 7, 7},
        {"31;:", 7, 7},  {"1;;32", 20, 2},
    };
    for (const sgr_case &t : cases) {
        con_set_attribute(t.start);
        emit(std::string("\033[") + t.params + "m");
        EXPECT_EQ(con_attribute(), t.result) << "ESC [ " << t.params << " m";
    }
    con_set_attribute(Attr_default);
    emit("\033[31;44mA\033[1mB\033[0mC\033[=3hD\033[=7lE");
    EXPECT_EQ(attribute_at(0, 0), 20);
    EXPECT_EQ(attribute_at(0, 1), 28);
    EXPECT_EQ(attribute_at(0, 2), 7);
    EXPECT_EQ(row(0), "ABCDE");
    expect_terminal_agrees();
}

TEST_F(console_screen, cell_operations) {
    for (int r = 0; r < 5; ++r)
        con_put_text(std::string(10, char('a' + r)).c_str(), 10, r, 0, Attr_default);
    con_scroll_up(1, 3, 1);
    EXPECT_EQ(row(1), "cccccccccc");
    EXPECT_EQ(row(2), "dddddddddd");
    EXPECT_EQ(row(3), "");
    con_scroll_down(0, -1, 2);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(row(2), "aaaaaaaaaa");
    EXPECT_EQ(row(4), "dddddddddd");
    con_scroll_up(0, 1, 5); // a region not taller than n is cleared
    EXPECT_EQ(row(2), "aaaaaaaaaa");
    con_put_text("hello", 5, 1, 8, 0x1E);
    EXPECT_EQ(row(1), "        he");
    EXPECT_EQ(row(2), "lloaaaaaaa");
    EXPECT_EQ(attribute_at(2, 2), 0x1E);
    con_fill_chars('*', 3, -1, 0);
    EXPECT_EQ(row(4), "***ddddddd");
    con_fill_attributes(0x4F, 2, 4, 1);
    EXPECT_EQ(attribute_at(4, 2), 0x4F);
    EXPECT_EQ(row(4), "***ddddddd");
    con_fill_cells(console_cell{'#', 0x20}, 4, 3, 6);
    EXPECT_EQ(row(3), "cccccc####");
    con_clear_to_end_of_row(2, 5);
    EXPECT_EQ(row(2), "lloaa");
    std::vector<console_cell> cells(4);
    con_read_cells(cells.data(), 16, 2, 1);
    EXPECT_EQ(char(cells[0].character), 'l');
    EXPECT_EQ(char(cells[3].character), 'a');
    con_write_cells(cells.data(), 16, 0, 8); // wraps onto the next row
    EXPECT_EQ(row(0), "        lo");
    con_set_cursor(3, 2);
    EXPECT_EQ(cursor(), std::make_pair(3, 2));
    expect_terminal_agrees();
    con_clear_rows(0, -1);
    for (int r = 0; r < rows; ++r)
        EXPECT_EQ(row(r), "");
    // Reads past the end of the buffer come back blank.
    console_cell past[3] = {{'x', 1}, {'x', 1}, {'x', 1}};
    con_read_cells(past, sizeof past, 4, 9);
    EXPECT_EQ(past[2].character, ' ');
    expect_terminal_agrees();
}

TEST_F(console_screen, the_blank_cell_fills_scrolls_in_its_attribute) {
    con_set_blank_attribute(0x1E);
    EXPECT_EQ(con_blank_cell().attribute, 0x1E);
    emit("x\n\n\n\n\n");
    EXPECT_EQ(attribute_at(4, 3), 0x1E);
    emit("\033[2J");
    EXPECT_EQ(attribute_at(0, 0), 0x1E);
    expect_terminal_agrees();
}

TEST_F(console_screen, utf8_characters_take_one_cell_each) {
    platform::env_set("LC_ALL", "C.UTF-8");
    open(3, 6);
    // "héllo wörld", cut inside the second character, wraps after six characters.
    emit("h\xc3");
    emit("\xa9llo w\xc3\xb6rld");
    console_cell cells[6];
    con_read_cells(cells, sizeof cells, 0, 0);
    EXPECT_EQ(cells[1].character, 0xE9);
    con_read_cells(cells, sizeof cells, 1, 0);
    EXPECT_EQ(cells[1].character, 0xF6);
    EXPECT_EQ(cells[4].character, 'd');
    EXPECT_EQ(cursor(), std::make_pair(1, 5));
    replay vt(rows, columns, true);
    vt.feed(rendered());
    EXPECT_EQ(vt.cell(0, 1).chars[0], 0xE9u);
    EXPECT_EQ(vt.cell(1, 1).chars[0], 0xF6u);
    int r, c;
    vt.cursor(&r, &c);
    EXPECT_EQ(std::make_pair(r, c), cursor());
    // A bad byte is one cell of its own.
    emit("\xff!");
    con_read_cells(cells, 2 * sizeof(console_cell), 1, 5);
    EXPECT_EQ(cells[0].character, 0xFFFD);
    EXPECT_EQ(cells[1].character, '!');
    platform::env_set("LC_ALL", "C");
}

TEST(console_write, files_and_pipes_get_the_bytes_unchanged) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string text = "a\tb\033[31mred\033[0m\r\n\033[2J\b\a\033";
    size_t written = 0;
    EXPECT_EQ(con_write(fileno(f), text.data(), text.size(), &written), 0u);
    EXPECT_EQ(written, text.size());
    EXPECT_FALSE(con_is_console(fileno(f)));
    rewind(f);
    char back[100] = {};
    EXPECT_EQ(fread(back, 1, sizeof back, f), text.size());
    EXPECT_EQ(std::string(back, text.size()), text);
    fclose(f);
    EXPECT_NE(con_write(platform::invalid_handle, "x", 1, &written), 0u);
}

// ---- Colours ----------------------------------------------------------------------

struct color_case {
    const char *text;
    bool good;
    color_attribute attribute;
    bool fg_missing, bg_missing;
    const char *error;
};

TEST(colors, colour_texts) {
    const color_case cases[] = {
        {"red on blue", true, 20, false, false, ""},
        {"White on Black reverse", true, 112, false, false, ""},
        {"Bright", true, 8, true, true, ""},
        {"Green", true, 2, false, true, ""},
        {"Bright Red", true, 12, false, true, ""},
        {"blue green", true, 3, false, true, ""},
        {"on blue", true, 16, true, false, ""},
        {"on blue reverse", true, 1, false, true, ""},
        {"bright red blink", true, 0x8C, false, true, ""},
        {"dim white", true, 7, false, true, ""},
        {"  YELLOW\ton   CYAN ", true, 0x36, false, false, ""},
        {"black red", true, 4, false, true, ""},
        {"", true, 0, true, true, ""},
        {"red black", false, 0, false, false, "Conflicting color specification."},
        {"on blue black", false, 0, false, false, "Conflicting color specification."},
        {"bright dim", false, 0, false, false, "'dim' isn't a recognizable color."},
        {"bright bright", false, 0, false, false, "'bright' isn't a recognizable color."},
        {"red on on blue", false, 0, false, false, "'on' isn't a recognizable color."},
        {"reverse red reverse", false, 0, false, false, "'reverse' isn't a recognizable color."},
        {"purple", false, 0, false, false, "'purple' isn't a recognizable color."},
        {"Magentas", false, 0, false, false, "'Magentas' isn't a recognizable color."},
    };
    for (const color_case &c : cases) {
        color_record r;
        std::string error;
        ASSERT_EQ(parse_color(c.text, &r, &error), c.good) << c.text << ": " << error;
        if (c.good) {
            EXPECT_EQ(r.attribute, c.attribute) << c.text;
            EXPECT_EQ(r.fg_missing, c.fg_missing) << c.text;
            EXPECT_EQ(r.bg_missing, c.bg_missing) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
    std::string_view words[] = {"Bright", "white", "on", "blue"};
    color_record r;
    ASSERT_TRUE(parse_color_words(words, &r, nullptr));
    EXPECT_EQ(r.attribute, 0x1F);
}

TEST(colors, effective_attributes) {
    struct effective_case {
        const char *partial;
        color_attribute normal, effective;
    };
    const effective_case cases[] = {
        {"Bright", 7, 15},        {"Green", 7, 2},           {"Bright Red", 7, 12},
        {"Bright", 0x16, 30},     {"Green", 0x16, 0x12},     {"on red", 0x1E, 0x4E},
        {"bright on red", 0x16, 0x4E}, {"dim", 0x1F, 0x17},  {"blink", 7, 0x87},
        {"red on green", 0x16, 0x24}, {"reverse", 0x16, 0x61}, {"green reverse", 0x16, 0x21},
        {"on blue", 0x0F, 0x1F},
    };
    for (const effective_case &c : cases) {
        color_record r;
        ASSERT_TRUE(parse_color(c.partial, &r, nullptr)) << c.partial;
        EXPECT_EQ(effective_attribute(r, c.normal), c.effective)
            << c.partial << " against " << c.normal;
    }
}

TEST(colors, color_sequences) {
    struct sequence_case {
        int from;
        color_attribute to;
        const char *sequence;
    };
    const sequence_case cases[] = {
        {7, 7, ""},
        {7, 15, "\033[1m"},
        {15, 7, "\033[0m"},
        {7, 20, "\033[31;44m"},
        {20, 28, "\033[1m"},
        {7, 0x87, "\033[5m"},
        {Attr_unknown, 7, "\033[0m"},
        {Attr_unknown, 15, "\033[0;1m"},
        {Attr_unknown, 0x1E, "\033[0;1;33;44m"},
        {Attr_unknown, 0xFF, "\033[1;5;37;47m"},
        {0x8F, 0x0F, "\033[0;1m"},
        {7, 0x70, "\033[30;47m"},
    };
    for (const sequence_case &c : cases)
        EXPECT_EQ(color_sequence(c.from, c.to), c.sequence) << c.from << " -> " << c.to;
    // Every sequence, interpreted by the layer, gives the attribute it was built for.
    ASSERT_TRUE(con_init_simulated(10, 3, platform::invalid_handle));
    for (int from = 0; from < 256; from += 7)
        for (int to = 0; to < 256; to += 3) {
            con_set_attribute(color_attribute(from));
            std::string s = color_sequence(from, color_attribute(to));
            con_emit(s.data(), s.size());
            ASSERT_EQ(con_attribute(), to) << from << " -> " << to;
        }
}

// The four settings are process-wide: each test puts the defaults back.
class color_settings_test : public ::testing::Test {
  protected:
    void SetUp() override { con_set_color_repaint(false, platform::invalid_handle); }
    void TearDown() override {
        con_set_color_repaint(false, platform::invalid_handle);
        std::string e;
        set_colors("White on Black", &e);
        set_highlight("Bright", &e);
        set_duplicates("Green", &e);
        set_matchfail("Bright Red", &e);
    }
};

TEST_F(color_settings_test, defaults) {
    EXPECT_EQ(normal_attribute(), 7);
    EXPECT_EQ(highlight_attribute(), 15);
    EXPECT_EQ(duplicates_attribute(), 2);
    EXPECT_EQ(matchfail_attribute(), 12);
    EXPECT_EQ(color_setting_text(Color_highlight), "Bright");
    EXPECT_STREQ(color_setting_name(Color_matchfail), "MATCHFAIL");
}

TEST_F(color_settings_test, colors_carries_the_partial_colours_along) {
    std::string error;
    ASSERT_TRUE(set_colors("yellow on blue", &error)) << error;
    EXPECT_EQ(normal_attribute(), 22);
    EXPECT_EQ(highlight_attribute(), 30);
    EXPECT_EQ(duplicates_attribute(), 0x12);
    EXPECT_EQ(matchfail_attribute(), 0x1C);
    EXPECT_EQ(con_blank_cell().attribute, 22);
    std::string env;
    ASSERT_TRUE(platform::env_get("COLORS", &env));
    EXPECT_EQ(env, "yellow on blue");
    ASSERT_TRUE(set_highlight("on red", &error));
    EXPECT_EQ(highlight_attribute(), 0x46);
    ASSERT_TRUE(platform::env_get("HIGHLIGHT", &env));
    EXPECT_EQ(env, "on red");
}

TEST_F(color_settings_test, bad_settings_change_nothing) {
    struct bad_case {
        color_setting which;
        const char *text, *error;
    };
    const bad_case cases[] = {
        {Color_colors, "red", "Both foreground and background colors must be specified."},
        {Color_colors, "on blue", "Both foreground and background colors must be specified."},
        {Color_colors, "red black", "Conflicting color specification."},
        {Color_highlight, "",
         "HIGHLIGHT must have either a foreground or background color or a brightness "
         "specification."},
        {Color_duplicates, "blink",
         "DUPLICATES must have either a foreground or background color or a brightness "
         "specification."},
        {Color_matchfail, "bright dim", "'dim' isn't a recognizable color."},
    };
    for (const bad_case &c : cases) {
        std::string error;
        EXPECT_FALSE(set_color_setting(c.which, c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(normal_attribute(), 7);
    EXPECT_EQ(highlight_attribute(), 15);
    EXPECT_EQ(duplicates_attribute(), 2);
    EXPECT_EQ(matchfail_attribute(), 12);
    EXPECT_EQ(color_setting_text(Color_colors), "White on Black");
    // A lone "reverse" is a setting of its own.
    std::string error;
    EXPECT_TRUE(set_highlight("reverse", &error));
    EXPECT_EQ(highlight_attribute(), 0x70);
}

TEST_F(color_settings_test, changing_colors_outside_the_console_writes_the_sequence) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    con_set_color_repaint(true, fileno(f));
    std::string error;
    ASSERT_TRUE(set_colors("yellow on blue", &error));
    std::string_view words[] = {"white", "on", "black"};
    ASSERT_TRUE(set_color_setting_words(Color_colors, words, &error));
    EXPECT_EQ(color_setting_text(Color_colors), "white on black");
    // Without repainting (a single command) nothing is written.
    con_set_color_repaint(false, fileno(f));
    ASSERT_TRUE(set_colors("red on green", &error));
    fflush(f);
    rewind(f);
    char back[64] = {};
    size_t n = fread(back, 1, sizeof back, f);
    EXPECT_EQ(std::string(back, n), "\033[33;44m\033[37;40m");
    fclose(f);
    // A thread's own output takes the change.
    FILE *g = std::tmpfile();
    ASSERT_NE(g, nullptr);
    con_set_color_repaint(true, platform::invalid_handle);
    ASSERT_TRUE(set_colors_for("white on black", fileno(g), &error));
    fflush(g);
    rewind(g);
    n = fread(back, 1, sizeof back, g);
    EXPECT_EQ(std::string(back, n), "\033[37;40m");
    fclose(g);
}

TEST_F(color_settings_test, ansi_text_and_highlighted_output) {
    std::string sequence, error;
    ASSERT_TRUE(ansi_text("bright red", &sequence, &error));
    EXPECT_EQ(sequence, "\033[1;31m");
    ASSERT_TRUE(ansi_text("Bright White on Blue", &sequence, &error));
    EXPECT_EQ(sequence, "\033[1;44m");
    EXPECT_FALSE(ansi_text("red on puce", &sequence, &error));
    EXPECT_EQ(error, "'puce' isn't a recognizable color.");
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_highlighted(fileno(f), "/home/ann"), 0u);
    fflush(f);
    rewind(f);
    char back[64] = {};
    size_t n = fread(back, 1, sizeof back, f);
    EXPECT_EQ(std::string(back, n), std::string("\033[1m/home/ann\033[0m") + platform::line_end);
    fclose(f);
}

} // namespace
