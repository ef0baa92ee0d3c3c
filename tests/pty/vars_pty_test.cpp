// The prompts at a real terminal are substituted each time they are shown: the default
// one with the statement number and the drive, one set by the user with variables.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

struct VarsPty : ::testing::Test {
    std::string home;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-varspty-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"TERM", "xterm"}, {"LANG", "C"}};
    }
};

TEST_F(VarsPty, TheDefaultPromptShowsTheStatementNumberAndTheDrive) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for("1 C%")) << s.screen();
    s.send("unset prompt1; echo one\r");
    EXPECT_TRUE(s.wait_for("one")) << s.screen();
    EXPECT_TRUE(s.wait_for("2 C%")) << s.screen();
    s.send("echo two\r");
    EXPECT_TRUE(s.wait_for("3 C%")) << s.screen();
}

TEST_F(VarsPty, APromptSetAtThePromptUsesVariablesWhenShown) {
    pty_session s;
    auto e = env();
    e["PROMPT1"] = "[$cdisk $who]> ";
    e["who"] = "ann";
    ASSERT_TRUE(s.start({test_program("wex")}, e));
    ASSERT_TRUE(s.wait_for("[c ann]>")) << s.screen();
    s.send("setenv who bob\r");
    EXPECT_TRUE(s.wait_for("[c bob]>")) << s.screen();
    // A prompt whose substitution fails is shown as it is written.
    s.send("set prompt1 = 'x$nosuch> '\r");
    EXPECT_TRUE(s.wait_for("x$nosuch>")) << s.screen();
}

} // namespace
