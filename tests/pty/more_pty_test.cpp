// The pager at a real terminal: keys typed in, the screen read back.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"

namespace {

constexpr char prompt_help[] = "(Press H for Help)";
const std::string Key_page_up = "\x1b[5~", Key_page_down = "\x1b[6~", Key_home = "\x1b[H",
                  Key_end = "\x1b[F", Key_down = "\x1b[B", Key_up = "\x1b[A";

struct MorePty : pty_dir_test {
    MorePty() : pty_dir_test("more") {}
    // Lines "line 1" .. "line n".
    std::string numbered(const std::string &name, int n, const std::string &word = "line") {
        std::string body;
        for (int i = 1; i <= n; ++i)
            body += word + " " + std::to_string(i) + "\n";
        return file(name, body);
    }
    std::map<std::string, std::string> env() { return plain_env(); }
    bool start(pty_session &s, std::vector<std::string> args) {
        args.insert(args.begin(), test_program("bin/more"));
        return s.start(args, env());
    }
};

TEST_F(MorePty, FirstScreenfulAndPromptLine) {
    std::string path = numbered("text", 200);
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    EXPECT_EQ(s.row(0), "line 1");
    EXPECT_EQ(s.row(22), "line 23");
    // Lines 1..23 are 175 of the 1692 bytes: the end of the screen is at 10 per cent.
    EXPECT_NE(s.row(23).find(" -- "), std::string::npos) << s.row(23);
    EXPECT_NE(s.row(23).find("%"), std::string::npos);
    EXPECT_EQ(s.row(23).find(path), 0u) << s.row(23);
    EXPECT_NE(s.row(23).find("  -- 10% --  (Press H for Help)"), std::string::npos) << s.row(23);
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, SpaceEnterPageUpHomeAndEnd) {
    std::string path = numbered("text", 200);
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for("line 23"));
    // A screen is redrawn row by row: each check waits for the last row it reads.
    s.send(" ");
    ASSERT_TRUE(wait_row(s, 22, "line 46")) << s.screen();
    EXPECT_EQ(s.row(0), "line 24");
    s.send("\r");
    ASSERT_TRUE(wait_row(s, 22, "line 47")) << s.screen();
    EXPECT_EQ(s.row(0), "line 25");
    s.send(Key_down);
    ASSERT_TRUE(s.wait_for("line 48"));
    s.send(Key_up);
    ASSERT_TRUE(wait_row(s, 0, "line 25"));
    s.send(Key_page_up);
    ASSERT_TRUE(wait_row(s, 0, "line 2"));
    s.send(Key_end);
    ASSERT_TRUE(s.wait_for("100%"));
    ASSERT_TRUE(wait_row(s, 22, "--- End of File ---")) << s.screen();
    EXPECT_EQ(s.row(21), "line 200");
    EXPECT_NE(s.row(23).find("100%"), std::string::npos) << s.row(23);
    s.send(Key_home);
    ASSERT_TRUE(wait_row(s, 1, "line 1")) << s.screen();
    EXPECT_EQ(s.row(0), "--- Top of File ---");
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, CountBeforeGoGoesToThatLine) {
    std::string path = numbered("text", 5000);
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send("1234");
    ASSERT_TRUE(s.wait_for("1234"));
    s.send("g");
    ASSERT_TRUE(s.wait_for("line 1256"));
    EXPECT_EQ(s.row(0), "line 1234");
    // Backspace edits the count.
    s.send("309\bg");
    ASSERT_TRUE(wait_row(s, 0, "line 30"));
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, BigFileEndBackwardAndFarLines) {
    // 400,000 lines: End counts them all, with "Reading..." shown meanwhile.
    std::string path = dir + "/big";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= 400000; ++i)
            out << "row " << i << " of the big file\n";
    }
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    EXPECT_NE(s.row(23).find("  -- 0% --"), std::string::npos) << s.row(23);
    s.send(Key_end);
    ASSERT_TRUE(s.wait_for("--- End of File ---", 20000));
    EXPECT_NE(s.output().find("Reading...  Please wait. "), std::string::npos);
    EXPECT_EQ(s.row(21), "row 400000 of the big file");
    s.send(Key_page_up);
    ASSERT_TRUE(wait_row(s, 0, "row 399956 of the big file"));
    EXPECT_EQ(s.row(22), "row 399978 of the big file");
    s.send(Key_up);
    ASSERT_TRUE(wait_row(s, 0, "row 399955 of the big file"));
    s.send("250000g");
    ASSERT_TRUE(wait_row(s, 0, "row 250000 of the big file"));
    ASSERT_TRUE(s.wait_for("  -- 62% --")) << s.row(23);
    s.send(Key_page_up);
    ASSERT_TRUE(wait_row(s, 0, "row 249977 of the big file"));
    s.send(Key_home);
    ASSERT_TRUE(wait_row(s, 0, "--- Top of File ---"));
    EXPECT_EQ(s.row(1), "row 1 of the big file");
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, SearchForwardBackwardAndTheCaseToggle) {
    std::string body;
    for (int i = 1; i <= 300; ++i)
        body += i == 150 ? "the Needle is here\n" : i == 40 ? "a needle early\n" : "hay " + std::to_string(i) + "\n";
    std::string path = file("hay", body);
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send("/");
    ASSERT_TRUE(s.wait_for("Enter the forward search string:"));
    s.send("Needle\r");
    ASSERT_TRUE(s.wait_for("the Needle is here"));
    EXPECT_EQ(s.row(0), "the Needle is here");
    // Case-dependent: searching back for "NEEDLE" finds nothing.
    s.send("?");
    ASSERT_TRUE(s.wait_for("Enter the backward search string:"));
    s.send("NEEDLE\r");
    ASSERT_TRUE(s.wait_for("not found"));
    s.send("i");
    ASSERT_TRUE(s.wait_for("Search is case-INDEPENDENT"));
    s.send("?NEEDLE\r");
    ASSERT_TRUE(s.wait_for("a needle early"));
    EXPECT_EQ(s.row(0), "a needle early");
    s.send("I");
    ASSERT_TRUE(s.wait_for("Search is case-dependent"));
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, RadixKeysAndBinaryViewOfControlBytes) {
    std::string path = file("ctl", std::string("a\x01" "b\x1b" "c^d\x7f\n", 9));
    pty_session s;
    ASSERT_TRUE(start(s, {"-i", path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send("b");
    ASSERT_TRUE(s.wait_for("a^01b^1bc^^d^7f"));
    s.send("o");
    ASSERT_TRUE(s.wait_for("a^001b^033c^^d^177"));
    s.send("d");
    ASSERT_TRUE(s.wait_for("a^001b^027c^^d^127"));
    s.send("x");
    ASSERT_TRUE(s.wait_for("a^01b^1bc^^d^7f"));
    s.send("2r");
    ASSERT_TRUE(s.wait_for("a^00000001b^00011011c"));
    s.send("16rv");
    ASSERT_TRUE(s.wait_for("a^01b^[c^^d^7f"));
    s.send("c");
    ASSERT_TRUE(s.wait_for("a\\01b\\1bc^d\\7f"));
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, LineNumbersNarrowTheText) {
    std::string long_line(100, 'x');
    std::string path = file("wide", long_line + "\nshort\n" + std::string(60, '\n'));
    pty_session s;
    ASSERT_TRUE(start(s, {"-#", path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    // 80 columns, 7 for the number: 73 characters of text on the first row.
    EXPECT_EQ(s.row(0), "     1 " + std::string(73, 'x'));
    EXPECT_EQ(s.row(1), "       " + std::string(27, 'x'));
    EXPECT_EQ(s.row(2), "     2 short");
    s.send("#");
    ASSERT_TRUE(wait_row(s, 0, std::string(79, 'x')));
    EXPECT_EQ(s.row(2), "short");
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, NumberColumnGrowsAtAMillionLines) {
    std::string path = dir + "/million";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= 1000000; ++i)
            out << "x\n";
    }
    pty_session s;
    ASSERT_TRUE(start(s, {"-#", path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    EXPECT_EQ(s.row(0), "     1 x");
    s.send(Key_end);
    ASSERT_TRUE(s.wait_for("--- End of File ---", 20000));
    ASSERT_TRUE(s.wait_for("100%"));
    EXPECT_EQ(s.row(21), "1000000 x");
    EXPECT_EQ(s.row(20), " 999999 x");
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, ScrollAmountAndSpaceAtTheEndGoingOn) {
    std::string one = numbered("one", 30, "first"), two = numbered("two", 30, "second");
    pty_session s;
    ASSERT_TRUE(start(s, {"-n", "-s5", one, two}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send(" ");
    ASSERT_TRUE(wait_row(s, 0, "first 6"));
    // A count before Space moves that many lines.
    s.send("2 ");
    ASSERT_TRUE(wait_row(s, 0, "first 8"));
    // The last line is on the screen: Space goes on to the next file.
    ASSERT_TRUE(s.wait_for("100%"));
    s.send(" ");
    ASSERT_TRUE(wait_row(s, 0, "second 1"));
    s.send(Key_end);
    ASSERT_TRUE(s.wait_for("--- End of File ---"));
    s.send(" ");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, LongNameIsCutFromTheFront) {
    std::string path = numbered("a-file-with-a-rather-long-name-indeed", 100);
    pty_session s(24, 60);
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    std::string prompt = s.row(23);
    EXPECT_EQ(prompt.rfind("...", 0), 0u) << prompt;
    EXPECT_NE(prompt.find("rather-long-name-indeed  -- "), std::string::npos) << prompt;
    EXPECT_LE(prompt.size(), 59u);
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, HangUpRestoresTheTerminal) {
    std::string path = numbered("text", 100);
    std::string probe = dir + "/mode";
    std::string script = "trap true HUP; " + test_program("bin/more") + " " + path +
                         "; stty -a > " + probe;
    pty_session s;
    ASSERT_TRUE(s.start({"/bin/sh", "-c", script}, env()));
    ASSERT_TRUE(s.wait_for(prompt_help));
    kill(-s.pid(), SIGHUP);
    s.wait_exit();
    std::string modes = slurp(probe);
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
}

TEST_F(MorePty, NextAndPreviousFile) {
    std::string one = numbered("one", 100, "first"), two = numbered("two", 100, "second");
    pty_session s;
    ASSERT_TRUE(start(s, {one, two}));
    ASSERT_TRUE(s.wait_for("first 1"));
    s.send("n");
    ASSERT_TRUE(wait_row(s, 0, "second 1"));
    ASSERT_TRUE(s.wait_for(two + "  --"));
    s.send("p");
    ASSERT_TRUE(wait_row(s, 0, "first 1"));
    s.send("l");
    ASSERT_TRUE(wait_row(s, 0, "second 1"));
    s.send("f");
    ASSERT_TRUE(wait_row(s, 0, "first 1"));
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, HelpScreenOfKeysAndAnUnknownKey) {
    std::string path = numbered("text", 100);
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send("h");
    ASSERT_TRUE(s.wait_for("Press any key to continue."));
    EXPECT_NE(s.screen().find("Search forward"), std::string::npos);
    EXPECT_NE(s.screen().find("Next, previous, first, last file"), std::string::npos);
    s.send("z");
    ASSERT_TRUE(wait_row(s, 0, "line 1"));
    s.send("k");
    ASSERT_TRUE(s.wait_for("Unrecognizable command (Press H for Help)"));
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(MorePty, QuitRestoresTheTerminalMode) {
    std::string path = numbered("text", 100);
    std::string probe = dir + "/mode";
    // The shell records the terminal mode after more ends.
    std::string script = test_program("bin/more") + " " + path + "; stty -a > " + probe;
    pty_session s;
    ASSERT_TRUE(s.start({"/bin/sh", "-c", script}, env()));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    std::string modes = slurp(probe);
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

TEST_F(MorePty, CtrlCRestoresTheTerminalToo) {
    std::string path = numbered("text", 100);
    std::string probe = dir + "/mode";
    // The shell outlives the Ctrl-C that ends more.
    std::string script = "trap true INT; " + test_program("bin/more") + " " + path +
                         "; stty -a > " + probe;
    pty_session s;
    ASSERT_TRUE(s.start({"/bin/sh", "-c", script}, env()));
    ASSERT_TRUE(s.wait_for(prompt_help));
    s.send("\x03");
    s.wait_exit();
    std::string modes = slurp(probe);
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
}

TEST_F(MorePty, ShortInputIsWrittenAndMoreEnds) {
    std::string path = file("short", "alpha\nbeta\n");
    pty_session s;
    ASSERT_TRUE(start(s, {path}));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.row(0), "alpha");
    EXPECT_EQ(s.row(1), "beta");
    EXPECT_EQ(s.screen().find(prompt_help), std::string::npos);
}

TEST_F(MorePty, PipeInputScrolledBackToTopOfMemory) {
    // 60,000 lines of 80 bytes: more than the 4 MB kept of an input that cannot seek.
    std::string script = "awk 'BEGIN { for (i = 1; i <= 60000; i++) printf \"%079d\\n\", i }' | " +
                         test_program("bin/more");
    pty_session s;
    ASSERT_TRUE(s.start({"/bin/sh", "-c", script}, env()));
    ASSERT_TRUE(s.wait_for("--- more ---"));
    s.send(Key_end);
    ASSERT_TRUE(s.wait_for("--- End of File ---", 20000));
    EXPECT_NE(s.screen().find(std::string(74, '0') + "60000"), std::string::npos);
    s.send(Key_home);
    ASSERT_TRUE(s.wait_for("--- Top of Memory ---", 20000));
    EXPECT_EQ(s.row(0), "--- Top of Memory ---");
    EXPECT_EQ(s.row(1).find(std::string(70, '0')), 0u);
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
