// Ctrl-C at a real terminal during the built-ins that wait: sleep and wait return at
// once, and nothing of theirs stays behind.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"
#include "tests/pty/pty_session.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr char prompt[] = "bp> ";
constexpr char shown[] = "bp>";

// Anywhere in a row: a terminal's answer to a cursor query may be echoed in front.
int prompts_on_screen(pty_session &s) {
    int n = 0;
    for (int r = 0; r < 24; ++r)
        if (s.row(r).find(shown) != std::string::npos) ++n;
    return n;
}

// Pumps until the screen shows `n` prompts or more.
bool wait_prompts(pty_session &s, int n, int timeout_ms = 10000) {
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (prompts_on_screen(s) < n) {
        if (clock_type::now() >= end) return false;
        s.wait_for("\x01never\x01", 50);
    }
    return true;
}

long elapsed_ms(clock_type::time_point since) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

struct BuiltinsPty : ::testing::Test {
    std::string dir;
    pty_session s;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-bpty-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"HOME", dir},
                                                  {"TERM", "xterm"},
                                                  {"LANG", "C"},
                                                  {"PROMPT1", prompt}};
        ASSERT_TRUE(s.start({test_program("wex")}, env));
        ASSERT_TRUE(s.wait_for(shown));
    }
    void TearDown() override {
        if (s.pid() > 0)
            for (int pid : children_named(s.pid(), "sleep"))
                kill(pid, SIGKILL);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(BuiltinsPty, CtrlCEndsALongSleepAtOnceAndLeavesNoSleepingThread) {
    s.send("echo sleeping; sleep 100\r");
    ASSERT_TRUE(wait_row(s, "sleeping")) << s.screen();
    auto start = clock_type::now();
    s.send("\x03");
    ASSERT_TRUE(wait_prompts(s, 2)) << s.screen();
    EXPECT_LT(elapsed_ms(start), 2000) << s.screen();
    // The sleeper was handed its own clean-up and is gone; the shell goes on.
    s.send("ps | grep -c \"sleep_threa[d]\" | sed \"s/.*/count &/\"\r");
    ASSERT_TRUE(wait_row(s, "count 0")) << s.screen();
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

TEST_F(BuiltinsPty, CtrlCEndsWaitWithItsMessage) {
    s.send("sleep 30 &\r");
    ASSERT_TRUE(wait_prompts(s, 2)) << s.screen();
    s.send("echo waiting; wait\r");
    ASSERT_TRUE(wait_row(s, "waiting")) << s.screen();
    auto start = clock_type::now();
    s.send("\x03");
    ASSERT_TRUE(wait_row(s, "Wait interrupted.")) << s.screen();
    EXPECT_LT(elapsed_ms(start), 2000) << s.screen();
    ASSERT_TRUE(wait_prompts(s, 3)) << s.screen();
    // Ctrl-C is not the background statement's: it still sleeps until its sleeper is
    // stopped by its id, and then wait sees it end.
    s.send("ps | grep -c \"sleep_threa[d]\" | sed \"s/.*/count &/\"\r");
    ASSERT_TRUE(wait_row(s, "count 1")) << s.screen();
    s.send("set w = `ps | grep \"sleep_threa[d]\"`; kill $w[1]; wait; echo all done\r");
    ASSERT_TRUE(wait_row(s, "all done")) << s.screen();
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

TEST_F(BuiltinsPty, ClsClearsTheScreenAndPutsThePromptAtTheTop) {
    s.send("echo one; echo two\r");
    ASSERT_TRUE(wait_row(s, "two")) << s.screen();
    s.send("cls\r");
    auto end = clock_type::now() + std::chrono::seconds(10);
    while (!(s.row(0).find(shown) == 0 && prompts_on_screen(s) == 1) && clock_type::now() < end)
        s.wait_for("\x01never\x01", 50);
    EXPECT_EQ(s.row(0), shown) << s.screen();
    EXPECT_EQ(prompts_on_screen(s), 1) << s.screen();
    EXPECT_FALSE(has_row(s, "two")) << s.screen();
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

} // namespace
