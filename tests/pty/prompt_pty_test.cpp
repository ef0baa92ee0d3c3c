// The prompt at a real terminal: which text is shown when, where it stands, and how
// end of input at it ends the shell.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"
#include "tests/pty/pty_session.h"

namespace {

constexpr char prompt1[] = "ready> ";
constexpr char prompt2[] = "more> ";
// What the screen shows of them while nothing follows (rows lose their trailing blanks).
constexpr char shown1[] = "ready>";
constexpr char shown2[] = "more>";

// Pumps until the screen shows `part` `n` times or more.
bool wait_count(pty_session &s, const std::string &part, size_t n, int timeout_ms = 10000) {
    for (int waited = 0; count_of(s.screen(), part) < n && waited < timeout_ms; waited += 50)
        s.wait_for("\x01never\x01", 50);
    return count_of(s.screen(), part) >= n;
}

// The first row that begins with `text`, -1 when none does.
int row_starting(pty_session &s, const std::string &text) {
    for (int r = 0; r < 24; ++r)
        if (s.row(r).rfind(text, 0) == 0) return r;
    return -1;
}

struct PromptPty : ::testing::Test {
    std::string home;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-prompt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    std::map<std::string, std::string> env(bool prompts = true) {
        std::map<std::string, std::string> e = {
            {"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"TERM", "xterm"}, {"LANG", "C"}};
        if (prompts) {
            e["PROMPT1"] = prompt1;
            e["PROMPT2"] = prompt2;
        }
        return e;
    }
};

TEST_F(PromptPty, DefaultPromptEndsInPercentAndTheLineFollowsIt) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env(false)));
    // Typed before the prompt, the text would stand in front of it.
    ASSERT_TRUE(s.wait_for("%")) << s.screen();
    s.send("xyz");
    EXPECT_TRUE(s.wait_for("% xyz")) << s.screen();
    // Nothing typed so far has been taken as a line.
    EXPECT_EQ(count_of(s.screen(), "%"), 1u) << s.screen();
}

TEST_F(PromptPty, Prompt1FromTheEnvironmentIsShownAsWritten) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1)) << s.screen();
    s.send("abc");
    EXPECT_TRUE(s.wait_for(std::string(prompt1) + "abc")) << s.screen();
    // The prompt stands at the start of its row, below the greeting.
    int r = row_starting(s, prompt1);
    EXPECT_GT(r, 0) << s.screen();
}

TEST_F(PromptPty, EachCommandGetsAFreshPromptBelowItsOutput) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1));
    s.send("echo one\r");
    ASSERT_TRUE(wait_count(s, shown1, 2)) << s.screen();
    int r = row_starting(s, std::string(prompt1) + "echo one");
    ASSERT_GT(r, 0) << s.screen();
    EXPECT_EQ(s.row(r + 1), "one") << s.screen();
    EXPECT_EQ(s.row(r + 2), shown1) << s.screen();
}

TEST_F(PromptPty, ContinuedLineShowsPrompt2) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1));
    // The escape character before the line end continues the statement.
    s.send("echo a ^\r");
    ASSERT_TRUE(s.wait_for(shown2)) << s.screen();
    s.send("b\r");
    EXPECT_TRUE(s.wait_for("\na b\n")) << s.screen();
    EXPECT_TRUE(wait_count(s, shown1, 2)) << s.screen();
    EXPECT_EQ(count_of(s.screen(), shown2), 1u) << s.screen();
}

// Every further line of an open block is a continuation, not only the first.
TEST_F(PromptPty, EveryLineOfAnOpenBlockShowsPrompt2) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1));
    s.send("if (1) then\r");
    ASSERT_TRUE(wait_count(s, shown2, 1)) << s.screen();
    s.send("echo inner\r");
    EXPECT_TRUE(wait_count(s, shown2, 2)) << s.screen();
    s.send("echo second\r");
    EXPECT_TRUE(wait_count(s, shown2, 3)) << s.screen();
    s.send("end\r");
    EXPECT_TRUE(wait_count(s, shown1, 2)) << s.screen();
    EXPECT_EQ(count_of(s.screen(), shown2), 3u) << s.screen();
}

TEST_F(PromptPty, InterruptInsideABlockReturnsToPrompt1) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1));
    s.send("if (1) then\r");
    ASSERT_TRUE(s.wait_for(shown2)) << s.screen();
    s.send("\x03");
    EXPECT_TRUE(wait_count(s, shown1, 2)) << s.screen();
    EXPECT_EQ(count_of(s.screen(), shown2), 1u) << s.screen();
}

// End of input (Ctrl-D) at an empty prompt ends the shell with the status of the last
// command, 0 when there was none.
struct EndCase {
    const char *name;
    const char *before; // a line run first, or ""
    int status;
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

struct EndOfInputPty : PromptPty, ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfInputPty, EndsTheShell) {
    const EndCase &c = GetParam();
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1));
    if (*c.before) {
        s.send(std::string(c.before) + "\r");
        ASSERT_TRUE(wait_count(s, shown1, 2)) << s.screen();
    }
    s.send("\x04");
    EXPECT_EQ(s.wait_exit(), c.status) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, EndOfInputPty,
                         ::testing::Values(EndCase{"Fresh", "", 0},
                                           EndCase{"AfterSuccess", "echo hi", 0},
                                           EndCase{"AfterFailure", "false", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Output that ends without a line end leaves the cursor inside a row; the prompt must not be
// glued to that text, whether the shell wrote it or a program did.
struct UnendedCase {
    const char *name;
    const char *command;
};

void PrintTo(const UnendedCase &c, std::ostream *os) {
    *os << c.name;
}

struct UnendedOutputPty : PromptPty, ::testing::WithParamInterface<UnendedCase> {};

TEST_P(UnendedOutputPty, PromptStartsARowOfItsOwn) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for(shown1));
    std::string command = GetParam().command;
    s.send(command + "\r");
    ASSERT_TRUE(wait_count(s, shown1, 2)) << s.screen();
    int r = row_starting(s, prompt1 + command);
    ASSERT_GT(r, 0) << s.screen();
    EXPECT_EQ(s.row(r + 1), "abc") << s.screen();
    EXPECT_EQ(s.row(r + 2), shown1) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Writers, UnendedOutputPty,
                         ::testing::Values(UnendedCase{"Shell", "echo -n abc"},
                                           UnendedCase{"Program", "/usr/bin/printf abc"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
