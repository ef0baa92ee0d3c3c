// History at a real terminal: references typed at the prompt, and a login shell that
// saves its history owner-only and finds it again at its next start.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

constexpr char up[] = "\x1b[A";

void settle(pty_session &s, int ms) {
    s.wait_for("\x01never\x01", ms);
}

struct HistoryPty : ::testing::Test {
    std::string home;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-hist-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"TERM", "xterm"},
                {"LANG", "C.UTF-8"},       {"PROMPT1", "h> "}};
    }
    std::string saved() {
        std::ifstream in(home + "/history.wex");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void run(pty_session &s, const std::string &line, const std::string &output) {
        s.send(line + "\r");
        ASSERT_TRUE(s.wait_for(output)) << line << "\n" << s.screen();
        settle(s, 100);
    }
};

TEST_F(HistoryPty, ReferencesTypedAtThePrompt) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for("h>"));
    run(s, "echo alpha beta", "\nalpha beta");
    // The expanded line is shown before it runs.
    run(s, "!!:s/alpha/gamma/", "\ngamma beta");
    EXPECT_NE(s.screen().find("\necho gamma beta\n"), std::string::npos) << s.screen();
    run(s, "%beta%delta%", "\ngamma delta");
    // Up recalls what was typed, not what it expanded to.
    s.send(up);
    ASSERT_TRUE(s.wait_for("h> %beta%delta%")) << s.screen();
}

TEST_F(HistoryPty, TheOutputOfAnExpandedLineStaysOnTheScreen) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for("h>"));
    run(s, "echo first", "\nfirst");
    run(s, "!!", "\necho first\n");
    // The next prompt must not land on the output shown after the echoed line.
    run(s, "echo done", "\ndone");
    EXPECT_NE(s.screen().find("h> !!\necho first\nfirst\nh> echo done"), std::string::npos)
        << s.screen();
}

TEST_F(HistoryPty, ALoginShellSavesItsHistoryAndLoadsItAgain) {
    {
        std::ofstream(home + "/history.wex") << "echo from-last-time\n";
        pty_session s;
        ASSERT_TRUE(s.start({test_program("wex"), "-L"}, env()));
        ASSERT_TRUE(s.wait_for("h>"));
        // The old file's lines are recorded, not run.
        EXPECT_EQ(s.screen().find("\nfrom-last-time"), std::string::npos) << s.screen();
        s.send(up);
        ASSERT_TRUE(s.wait_for("h> echo from-last-time")) << s.screen();
        s.send("\x1b");
        settle(s, 150);
        run(s, "set savehist = 1", "h>");
        run(s, "echo one", "\none");
        run(s, "echo two", "\ntwo");
        s.send("exit\r");
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
    }
    struct stat st;
    ASSERT_EQ(stat((home + "/history.wex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = saved();
    EXPECT_NE(text.find("echo from-last-time\n"), std::string::npos) << text;
    EXPECT_NE(text.find("echo one\necho two\nexit\n"), std::string::npos) << text;
    // No temporary file is left beside it.
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(home)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);

    pty_session again;
    ASSERT_TRUE(again.start({test_program("wex"), "-L"}, env()));
    ASSERT_TRUE(again.wait_for("h>"));
    again.send(up);
    ASSERT_TRUE(again.wait_for("h> exit")) << again.screen();
    again.send(up);
    ASSERT_TRUE(again.wait_for("h> echo two")) << again.screen();
}

TEST_F(HistoryPty, AHangupLeavesTheSavedHistoryWhole) {
    std::ofstream(home + "/history.wex") << "echo kept\n";
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex"), "-L"}, env()));
    ASSERT_TRUE(s.wait_for("h>"));
    run(s, "set savehist = 1", "h>");
    s.send("echo typed but");
    settle(s, 100);
    kill(s.pid(), SIGHUP);
    int status = s.wait_exit();
    EXPECT_TRUE(status == 0 || status == 129) << status;
    EXPECT_NE(saved().find("echo kept\n"), std::string::npos) << saved();
}

} // namespace
