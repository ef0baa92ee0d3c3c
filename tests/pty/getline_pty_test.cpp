// $< at a terminal reads through the line editor: what stands before the cursor is the
// prompt, the history is out of reach, and Ctrl-Z ends the input.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

// Pumps until the program has written nothing for a while.
void quiet(pty_session &s) {
    for (int rounds = 0; rounds < 100; ++rounds) {
        size_t before = s.output().size();
        s.wait_for("\x01never\x01", 200);
        if (s.output().size() == before) return;
    }
}

// Pumps until the editor has taken the terminal: after the question is written it asks
// where the cursor is, in raw mode. Keys typed before that would meet the terminal's own
// line discipline (which stops the program at Ctrl-Z).
bool editor_ready(pty_session &s, const std::string &question) {
    for (int rounds = 0; rounds < 500; ++rounds) {
        size_t at = s.output().rfind(question);
        if (at != std::string::npos && s.output().find("\x1b[6n", at) != std::string::npos)
            return true;
        s.wait_for("\x01never\x01", 20);
    }
    return false;
}

struct GetlinePty : ::testing::Test {
    std::string home, script;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-getlinepty-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        script = home + "/ask.wex";
        std::ofstream(script) << "echo -n \"Name? \"\n"
                                 "set n = $<\n"
                                 "echo \"got [$n] eof $eofgetline\"\n";
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"TERM", "xterm"}, {"LANG", "C"}};
    }
};

// Keys typed at the script's question, and the line the script gets. The first key is
// typed alone and seen on the screen before the rest.
struct typed_case {
    const char *name, *first, *shown, *keys, *expected;
};

TEST_F(GetlinePty, TheScriptGetsTheEditedLine) {
    const typed_case cases[] = {
        {"plain", "J", "Name? J", "ohn\r", "got [John] eof 0"},
        {"backspace", "J", "Name? J", "ohnx\x7f\r", "got [John] eof 0"},
        {"home, then overstrike", "x", "Name? x", "ohn\x1b[HJ\r", "got [John] eof 0"},
        {"left and delete", "J", "Name? J", "xohn\x1b[D\x1b[D\x1b[D\x1b[D\x1b[3~\r",
         "got [John] eof 0"},
        {"escape erases what was typed", "n", "Name? n", "obody\x1b", "got [John] eof 0"},
        {"a newline ends it too", "J", "Name? J", "ohn\n", "got [John] eof 0"},
        {"ctrl-z ends the input", "x", "Name? x", "\x7f\x1a", "got [] eof 1"},
        {"ctrl-z drops what was typed", "J", "Name? J", "o\x1a", "got [] eof 1"},
        {"an empty line is no end of input", "x", "Name? x", "\x7f\r", "got [] eof 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pty_session s;
        ASSERT_TRUE(s.start({test_program("wex"), script}, env()));
        ASSERT_TRUE(editor_ready(s, "Name? ")) << s.screen();
        s.send(c.first);
        ASSERT_TRUE(s.wait_for(c.shown)) << s.screen();
        s.send(c.keys);
        // Esc and a letter sent together would read as Alt and the letter.
        if (std::string(c.keys).back() == '\x1b') {
            quiet(s);
            EXPECT_EQ(s.screen().find("nobody"), std::string::npos) << s.screen();
            s.send("John\r");
        }
        EXPECT_TRUE(s.wait_for(c.expected)) << s.screen();
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
    }
}

TEST_F(GetlinePty, ThePromptIsWhatStoodBeforeTheCursorAndStaysAfterAnErase) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex"), script}, env()));
    ASSERT_TRUE(editor_ready(s, "Name? ")) << s.screen();
    s.send("abc");
    ASSERT_TRUE(s.wait_for("Name? abc")) << s.screen();
    int r = 0;
    while (r < 24 && s.row(r).find("Name? abc") == std::string::npos)
        ++r;
    ASSERT_LT(r, 24) << s.screen();
    s.send("\x1b");
    quiet(s);
    s.send("z");
    ASSERT_TRUE(s.wait_for("Name? z")) << s.screen();
    EXPECT_EQ(s.row(r), "Name? z") << s.screen();
    s.send("\r");
    EXPECT_TRUE(s.wait_for("got [z] eof 0")) << s.screen();
}

// Ctrl-C at the question interrupts the script, as in any other read.
TEST_F(GetlinePty, CtrlCInterruptsTheScript) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex"), script}, env()));
    ASSERT_TRUE(editor_ready(s, "Name? ")) << s.screen();
    s.send("J");
    ASSERT_TRUE(s.wait_for("Name? J")) << s.screen();
    s.send("\x03");
    EXPECT_NE(s.wait_exit(), -1) << s.screen();
    EXPECT_EQ(s.screen().find("got ["), std::string::npos) << s.screen();
}

// The key's stop reaches the editor a moment before the thread's own interrupt; the
// statement must not run on in between. Several shells at once widen that moment.
TEST_F(GetlinePty, CtrlCInterruptsTheScriptEveryTime) {
    constexpr int count = 8;
    std::vector<std::unique_ptr<pty_session>> shells;
    for (int i = 0; i < count; ++i) {
        shells.push_back(std::make_unique<pty_session>());
        ASSERT_TRUE(shells.back()->start({test_program("wex"), script}, env()));
    }
    for (auto &s : shells) {
        ASSERT_TRUE(editor_ready(*s, "Name? ")) << s->screen();
        s->send("J");
    }
    for (auto &s : shells)
        ASSERT_TRUE(s->wait_for("Name? J")) << s->screen();
    for (auto &s : shells)
        s->send("\x03");
    for (auto &s : shells) {
        EXPECT_NE(s->wait_exit(), -1) << s->screen();
        EXPECT_EQ(s->screen().find("got ["), std::string::npos) << s->screen();
    }
}

TEST_F(GetlinePty, HistoryIsHiddenAndTheAnswerIsNotTheLastTypedLine) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for("1 C%")) << s.screen();
    s.send("echo first\r");
    ASSERT_TRUE(s.wait_for("2 C%")) << s.screen();
    s.send("echo -n 'Who''? '; set n = $<; echo \"got [$n]\"\r");
    ASSERT_TRUE(editor_ready(s, "Who? ")) << s.screen();
    // Up and Page Up find nothing to recall.
    s.send("x");
    ASSERT_TRUE(s.wait_for("Who? x")) << s.screen();
    s.send("\x1b[A\x1b[A\x1b[5~\r");
    EXPECT_TRUE(s.wait_for("got [x]")) << s.screen();
    ASSERT_TRUE(s.wait_for("3 C%")) << s.screen();
    // At the shell's prompt the last typed line is the command, not the answer.
    s.send("\x1b[A");
    EXPECT_TRUE(s.wait_for("3 C% echo -n 'Who''? '")) << s.screen();
    s.send("\x1b");
    quiet(s);
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

} // namespace
