// Ctrl-C while a script started at the prompt runs stops the whole script: every level
// under the prompt unwinds, unless an onintr handler takes the interrupt.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"
#include "tests/pty/pty_session.h"

namespace {

constexpr char prompt[] = "wp> ";
constexpr char shown[] = "wp>";

// Pumps until everything written holds `part` `n` times or more.
bool wait_count(pty_session &s, const std::string &part, size_t n, int timeout_ms = 10000) {
    for (int waited = 0; count_of(s.output(), part) < n && waited < timeout_ms; waited += 20)
        s.wait_for("\x01never\x01", 20);
    return count_of(s.output(), part) >= n;
}

struct UnwindCase {
    const char *name;
    // Files to write; the first is the script typed at the prompt.
    std::vector<std::pair<std::string, std::string>> files;
    const char *running;  // shown once the script waits for the key
    std::vector<std::string> expected; // shown after the key
    std::vector<std::string> absent;   // never shown
};

void PrintTo(const UnwindCase &c, std::ostream *os) {
    *os << c.name;
}

struct UnwindPty : ::testing::TestWithParam<UnwindCase> {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-unwind-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, std::string text) {
        for (size_t at; (at = text.find("$DIR")) != std::string::npos;)
            text.replace(at, 4, dir);
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_P(UnwindPty, CtrlCReturnsToThePrompt) {
    const UnwindCase &c = GetParam();
    write("sleeper", "#!/bin/sh\necho started\nexec sleep 30\n");
    std::string script;
    for (const auto &[name, text] : c.files) {
        std::string path = write(name, text);
        if (script.empty()) script = path;
    }
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, {{"PATH", "/usr/bin:/bin"},
                                                {"HOME", dir},
                                                {"TERM", "xterm"},
                                                {"LANG", "C"},
                                                {"PROMPT1", prompt}}));
    ASSERT_TRUE(s.wait_for(shown));
    s.send(script + " ; echo line goes on\r");
    ASSERT_TRUE(s.wait_for(c.running)) << s.screen();
    s.send("\x03");
    // Long before any of the sleeps could end by itself.
    ASSERT_TRUE(wait_count(s, prompt, 2, 5000)) << s.screen();
    for (const std::string &e : c.expected)
        EXPECT_NE(s.output().find(e), std::string::npos) << e << "\n" << s.screen();
    s.send("echo alive\r");
    ASSERT_TRUE(wait_row(s, "alive")) << s.screen();
    // Room for anything the script would still have run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.wait_for("\x01never\x01", 50);
    std::string out = s.output();
    for (const std::string &a : c.absent)
        EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << s.screen();
    EXPECT_EQ(count_of(out, prompt), 3u) << s.screen();
    s.send("\x04");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, UnwindPty,
    ::testing::Values(
        UnwindCase{"ExternalSleep",
                   {{"fg.wex", "$DIR/sleeper\necho after the child\n"}},
                   "started",
                   {},
                   {"after the child", "line goes on"}},
        UnwindCase{"LoopOfBuiltIns",
                   {{"loop.wex", "echo looping\nwhile (1)\n  set x = 1\nend\necho after the loop\n"}},
                   "looping",
                   {},
                   {"after the loop", "line goes on"}},
        UnwindCase{"BuiltInSleepInALoop",
                   {{"rounds.wex", "echo looping\nforeach i (1 2 3)\n  sleep 5\n  echo round $i\n"
                                   "end\necho after the loop\n"}},
                   "looping",
                   {},
                   {"round 1", "after the loop", "line goes on"}},
        UnwindCase{"NestedScripts",
                   {{"outer.wex", "$DIR/inner.wex\necho outer goes on\n"},
                    {"inner.wex", "$DIR/sleeper\necho inner goes on\n"}},
                   "started",
                   {},
                   {"inner goes on", "outer goes on", "line goes on"}},
        UnwindCase{"SourcedFile",
                   {{"src.wex", "source $DIR/part.wex\necho after source\n"},
                    {"part.wex", "echo looping\nwhile (1)\n  set x = 1\nend\necho rest of part\n"}},
                   "looping",
                   {},
                   {"rest of part", "after source", "line goes on"}},
        // The handler takes the interrupt, and its script goes on after it.
        UnwindCase{"ScriptWithOnintr",
                   {{"handled.wex", "onintr echo caught\n$DIR/sleeper\necho after the child\n"}},
                   "started",
                   {"caught", "after the child"},
                   {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
