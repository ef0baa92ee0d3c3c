// Runaway loops at a real terminal: Ctrl-C stops them and the prompt comes back.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

constexpr char prompt[] = "cp> ";
constexpr char shown[] = "cp>";

class ControlPty : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("control_pty_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", dir},
                {"TERM", "xterm"},
                {"LANG", "C"},
                {"PROMPT1", prompt}};
    }
    bool start_shell(pty_session &s) {
        return s.start({test_program("wex")}, env()) && s.wait_for(shown);
    }
};

// Counts the prompts on the screen.
int prompts(pty_session &s) {
    int n = 0;
    for (int r = 0; r < 24; ++r)
        if (s.row(r).rfind(shown, 0) == 0) ++n;
    return n;
}

// Waits until the screen holds `n` prompts.
bool wait_prompts(pty_session &s, int n, int timeout_ms = 10000) {
    for (int waited = 0; prompts(s) < n; waited += 50) {
        if (waited >= timeout_ms) return false;
        s.wait_for("\x01never\x01", 50);
    }
    return true;
}

// Types a line key by key, each echoed before the next, then enters it.
bool type_line(pty_session &s, const std::string &line) {
    std::string typed;
    for (char c : line) {
        typed += c;
        s.send(std::string(1, c));
        // Rows lose their trailing blanks.
        std::string shown_text = typed.substr(0, typed.find_last_not_of(' ') + 1);
        if (!s.wait_for(shown_text, 2000)) return false;
    }
    s.send("\r");
    return true;
}

struct runaway {
    const char *name;
    const char *statement; // runs until interrupted, printing "looping" first
};

class RunawayLoop : public ControlPty, public ::testing::WithParamInterface<runaway> {};

TEST_P(RunawayLoop, StopsAtCtrlC) {
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    ASSERT_TRUE(type_line(s, GetParam().statement)) << s.screen();
    ASSERT_TRUE(s.wait_for("\nlooping\n")) << s.screen();
    // The loop is still running: no second prompt yet.
    s.wait_for("\x01never\x01", 200);
    EXPECT_EQ(prompts(s), 1) << s.screen();
    s.send("\x03");
    ASSERT_TRUE(wait_prompts(s, 2)) << s.screen();
    ASSERT_TRUE(type_line(s, "calc 6 * 7")) << s.screen();
    EXPECT_TRUE(s.wait_for("\n42\n")) << s.screen();
    ASSERT_TRUE(wait_prompts(s, 3)) << s.screen();
    ASSERT_TRUE(type_line(s, "exit")) << s.screen();
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Loops, RunawayLoop,
    ::testing::Values(runaway{"While", "echo looping; while (1) @ x = 1; end"},
                      runaway{"RepeatUntil", "echo looping; repeat @ x = 1; until (0)"},
                      runaway{"For", "echo looping; for i = 1 to 2000000000 do end"}),
    [](const ::testing::TestParamInfo<runaway> &info) { return std::string(info.param.name); });

// Statements typed at the prompt stay in the goto window, so a goto can go back to them.
TEST_F(ControlPty, GotoBackAtThePrompt) {
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    int n = 1;
    for (const char *line : {"@ k = 0", "again:", "@ k += 10", "if (k < 30) goto again"}) {
        ASSERT_TRUE(type_line(s, line)) << s.screen();
        ASSERT_TRUE(wait_prompts(s, ++n)) << s.screen();
    }
    ASSERT_TRUE(type_line(s, "calc k + 1")) << s.screen();
    EXPECT_TRUE(s.wait_for("\n31\n")) << s.screen();
    ASSERT_TRUE(wait_prompts(s, ++n)) << s.screen();
    ASSERT_TRUE(type_line(s, "exit")) << s.screen();
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

// A goto to a label not yet typed skips the lines that follow, saying so once, and goes
// on at the label.
TEST_F(ControlPty, GotoForwardAtThePromptSkipsToTheLabel) {
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    int n = 1;
    for (const char *line : {"goto ahead", "echo skip_one", "echo skip_two", "ahead:"}) {
        ASSERT_TRUE(type_line(s, line)) << s.screen();
        ASSERT_TRUE(wait_prompts(s, ++n)) << s.screen();
    }
    ASSERT_TRUE(type_line(s, "echo resumed")) << s.screen();
    EXPECT_TRUE(s.wait_for("\nresumed\n")) << s.screen();
    ASSERT_TRUE(wait_prompts(s, ++n)) << s.screen();
    const std::string said = "Skipping forward, trying to 'goto' the label 'ahead'.";
    const std::string &all = s.output();
    size_t first = all.find(said);
    EXPECT_NE(first, std::string::npos) << s.screen();
    EXPECT_EQ(all.find(said, first + 1), std::string::npos) << s.screen();
    for (int r = 0; r < 24; ++r)
        EXPECT_TRUE(s.row(r) != "skip_one" && s.row(r) != "skip_two") << s.screen();
    ASSERT_TRUE(type_line(s, "exit")) << s.screen();
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

} // namespace
