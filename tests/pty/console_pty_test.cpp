// The console layer on a real terminal: what a program writes through it lands where
// the layer's cell copy says, in the colours it says; and the shell's prompt after
// output that did not end its line starts on a new line.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"

extern "C" {
#include <vterm.h>
}

namespace {

constexpr int Rows = 6, Columns = 20;
constexpr int ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The attributes on screen, from the program's raw output replayed into an emulator.
std::vector<std::vector<int>> screen_attributes(const std::string &raw) {
    VTerm *vt = vterm_new(Rows, Columns);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, raw.data(), raw.size());
    std::vector<std::vector<int>> out(Rows, std::vector<int>(Columns));
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            auto part = [](const VTermColor &col, bool fg) {
                if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col))
                    return fg ? 7 : 0;
                if (!VTERM_COLOR_IS_INDEXED(&col)) return -1;
                return ansi_to_console[col.indexed.idx & 7] | (col.indexed.idx & 8);
            };
            out[r][c] = part(cell.fg, true) | (part(cell.bg, false) << 4);
        }
    vterm_free(vt);
    return out;
}

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

struct layer_case {
    const char *name;
    std::string tabs; // TABS, none when empty
    std::vector<std::string> args;
    std::vector<std::string> rows;                    // the screen's first rows
    std::vector<std::tuple<int, int, int>> attributes; // row, column, attribute
};

// Keys one at a time, as a person types them.
void type(pty_session &s, const std::string &keys) {
    for (char c : keys) {
        s.send(std::string(1, c));
        pause_for(s, 20);
    }
}

struct ConsolePty : pty_dir_test {
    ConsolePty() : pty_dir_test("console") {}
};

TEST_F(ConsolePty, TheScreenShowsWhatTheCellCopyHolds) {
    const layer_case cases[] = {
        {"wrap at the last column", "", {"-w", "0123456789abcdefghijKLM"},
         {"0123456789abcdefghij", "KLM"}, {}},
        {"newline on the last row scrolls", "", {"-w", "1\\n2\\n3\\n4\\n5\\n6\\n7"},
         {"2", "3", "4", "5", "6", "7"}, {}},
        {"text past the last row scrolls first", "", {"-w", "\\n\\n\\n\\n\\nabcdefghijklmnopqrstUVW"},
         {"", "", "", "", "abcdefghijklmnopqrst", "UVW"}, {}},
        {"TABS 4", "4", {"-w", "a\\tb\\tc"}, {"a   b   c"}, {}},
        {"TABS 8,12", "8,12", {"-w", "\\tx\\ty\\tz"}, {"        x   y   z"}, {}},
        {"a decreasing TABS list", "12,8", {"-w", "\\tx\\ty"}, {"        x       y"}, {}},
        {"a split escape sequence", "", {"-w", "a\\e", "-w", "[31mR", "-w", "\\e[", "-w", "0mS"},
         {"aRS"}, {{0, 0, 7}, {0, 1, 4}, {0, 2, 7}}},
        {"Esc [ 2 J", "", {"-w", "one\\ntwo\\nthree", "-w", "\\e[2J", "-w", "top"},
         {"top", "", ""}, {}},
        {"colours", "", {"-w", "\\e[31;44mX\\e[1mY\\e[5mZ\\e[0mW\\e[7mV\\e[0m"},
         {"XYZWV"}, {{0, 0, 20}, {0, 1, 28}, {0, 2, 156}, {0, 3, 7}, {0, 4, 112}}},
        {"cursor movement", "", {"-w", "abc\\e[3;5Hx\\e[2Ay\\e[sz\\e[1;1H\\e[uw\\e[1;1H\\e[K"},
         {"", "", "    x", ""}, {}},
        {"COLORS changes the screen's colours", "", {"-colors", "yellow on blue", "-w", "ab"},
         {"ab"}, {{0, 0, 22}, {0, 1, 22}}},
    };
    for (const layer_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dump = dir + "/dump";
        std::vector<std::string> argv = {test_program("tests/conwrite")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("-dump");
        argv.push_back(dump);
        std::map<std::string, std::string> env = {{"TERM", "xterm"}, {"LANG", "C"}};
        if (!c.tabs.empty()) env["TABS"] = c.tabs;
        pty_session s(Rows, Columns);
        ASSERT_TRUE(s.start(argv, env));
        ASSERT_EQ(s.wait_exit(), 0) << s.screen();
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(s.row(int(r)), c.rows[r]) << "row " << r << "\n" << s.screen();
        // The layer's copy agrees with the terminal, cell for cell.
        std::ifstream in(dump);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), size_t(2 * Rows + 1));
        auto attributes = screen_attributes(s.output());
        for (int r = 0; r < Rows; ++r) {
            EXPECT_EQ(trim(lines[r]), s.row(r)) << "row " << r;
            for (int col = 0; col < Columns; ++col) {
                int copy = std::stoi(lines[Rows + r].substr(size_t(col) * 2, 2), nullptr, 16);
                EXPECT_EQ(attributes[r][col], copy) << "row " << r << " column " << col;
            }
        }
        for (auto [r, col, a] : c.attributes)
            EXPECT_EQ(attributes[r][col], a) << "row " << r << " column " << col;
    }
}

TEST_F(ConsolePty, OutputBeforeTheProgramStartedIsAskedOfTheTerminal) {
    // Another program left the cursor in the middle of row 1; the layer learns where.
    std::string dump = dir + "/dump";
    pty_session s(Rows, Columns);
    ASSERT_TRUE(s.start({"/bin/sh", "-c",
                         "printf 'abc\\n12345'; exec " + test_program("tests/conwrite") +
                             " -w 'X\\nY' -dump " + dump},
                        {{"TERM", "xterm"}, {"LANG", "C"}, {"PATH", "/usr/bin:/bin"}}));
    ASSERT_EQ(s.wait_exit(), 0) << s.screen();
    EXPECT_EQ(s.row(0), "abc");
    EXPECT_EQ(s.row(1), "12345X");
    EXPECT_EQ(s.row(2), "Y");
    std::ifstream in(dump);
    std::string last, line;
    while (std::getline(in, line))
        last = line;
    EXPECT_EQ(last, "cursor 2 1");
}

TEST_F(ConsolePty, ADumbTerminalGetsTheBytesAsWritten) {
    pty_session s(Rows, Columns);
    ASSERT_TRUE(s.start({test_program("tests/conwrite"), "-w", "a\\e[31mb\\e[0m\\n"},
                        {{"TERM", "dumb"}, {"LANG", "C"}, {"TABS", "4"}}));
    ASSERT_EQ(s.wait_exit(), 0) << s.screen();
    EXPECT_EQ(s.output(), "a\033[31mb\033[0m\r\n");
}

TEST_F(ConsolePty, OutputThatDidNotEndItsLineGetsThePromptOnANewLine) {
    pty_session s;
    std::map<std::string, std::string> env = plain_env();
    env["PROMPT1"] = "ready> ";
    ASSERT_TRUE(s.start({test_program("wex")}, env));
    ASSERT_TRUE(s.wait_for("ready>")) << s.screen();
    type(s, "echo -n abc\r");
    ASSERT_TRUE(s.wait_for("ready> echo -n abc")) << s.screen();
    // The prompt after "abc" stands on a row of its own.
    auto rows_follow = [&](std::vector<std::string> rows) {
        return [&s, rows] {
            for (int r = 0; r + int(rows.size()) <= 24; ++r) {
                size_t k = 0;
                while (k < rows.size() && s.row(r + int(k)) == rows[k])
                    ++k;
                if (k == rows.size()) return true;
            }
            return false;
        };
    };
    EXPECT_TRUE(wait_until(s, rows_follow({"abc", "ready>"}), 10000, 50)) << s.screen();
    // A line that ended gets no blank line before the prompt; a child's output counts too.
    type(s, "echo done\r");
    ASSERT_TRUE(s.wait_for("done")) << s.screen();
    type(s, "printf xyz\r");
    EXPECT_TRUE(wait_until(s, rows_follow({"done", "ready> printf xyz", "xyz", "ready>"}), 10000, 50))
        << s.screen();
    type(s, "exit\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

TEST_F(ConsolePty, ColoursSetInTheShellAreShownAndPutBackAtExit) {
    pty_session s(Rows, 40);
    std::map<std::string, std::string> env = plain_env();
    env["PROMPT1"] = "> ";
    ASSERT_TRUE(s.start({test_program("wex")}, env));
    ASSERT_TRUE(s.wait_for(">")) << s.screen();
    type(s, "set COLORS = yellow on blue\r");
    ASSERT_TRUE(s.wait_for("blue\n>")) << s.screen();
    // The new prompt is drawn in the new colours.
    size_t prompt = s.output().rfind("> ");
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_NE(s.output().rfind("33;44m", prompt), std::string::npos) << s.output();
    // A child that put the terminal's colours back does not take the prompt's with it.
    type(s, "/usr/bin/printf '\\033[0mreset\\n'\r");
    ASSERT_TRUE(s.wait_for("reset\n>")) << s.screen();
    size_t reset = s.output().rfind("reset");
    prompt = s.output().rfind("> ");
    ASSERT_GT(prompt, reset);
    EXPECT_NE(s.output().substr(reset, prompt - reset).find("33;44m"), std::string::npos)
        << testing::PrintToString(s.output().substr(reset));
    type(s, "exit\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
    const std::string &raw = s.output();
    size_t last_sgr = raw.rfind("\033[");
    for (size_t at = raw.find("\033["); at != std::string::npos; at = raw.find("\033[", at + 1)) {
        size_t end = raw.find_first_of("ABCDHJKhlmnr", at + 2);
        if (end != std::string::npos && raw[end] == 'm') last_sgr = at;
    }
    EXPECT_EQ(raw.substr(last_sgr, 4), "\033[0m") << testing::PrintToString(raw);
}

} // namespace
