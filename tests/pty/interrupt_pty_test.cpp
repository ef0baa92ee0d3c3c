// Ctrl-C at a real terminal: at the prompt it discards the line, during a foreground
// child it belongs to the child, and background statements never see it.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"
#include "tests/pty/pty_session.h"

namespace {

constexpr char prompt[] = "wp> ";
// What the screen shows of it while nothing follows (rows lose their trailing blanks).
constexpr char shown[] = "wp>";

struct InterruptPty : ::testing::Test {
    std::string dir;
    std::vector<int> strays; // children left running that the test must end
    void SetUp() override {
        char tmpl[] = "/tmp/wex-intr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (int pid : strays)
            if (process_alive(pid)) kill(pid, SIGKILL);
        std::filesystem::remove_all(dir);
    }
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", dir},
                {"TERM", "xterm"},
                {"LANG", "C"},
                {"PROMPT1", prompt}};
    }
    std::string file(const std::string &name, const std::string &text, bool executable = false) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        if (executable) chmod(path.c_str(), 0755);
        return path;
    }
    // A program that says it runs, then waits long; Ctrl-C ends it at once.
    std::string sleeper() {
        return file("sleeper", "#!/bin/sh\necho started\nexec sleep 30\n", true);
    }
    // A program that takes Ctrl-C itself and ends normally.
    std::string catcher() {
        return file("catcher",
                    "#!/bin/sh\ntrap 'echo caught; exit 0' INT\necho started\n"
                    "while :; do sleep 1; done\n",
                    true);
    }
    bool start_shell(pty_session &s) { return s.start({test_program("wex")}, env()) && s.wait_for(shown); }
    // The shell with its standard input from a named pipe and the terminal around it;
    // returns the pipe's write end.
    int start_piped(pty_session &s, const std::vector<std::string> &options);
};

// Pumps until the screen shows `part` `n` times or more.
bool wait_count(pty_session &s, const std::string &part, size_t n, int timeout_ms = 10000) {
    for (int waited = 0; count_of(s.screen(), part) < n && waited < timeout_ms; waited += 50)
        s.wait_for("\x01never\x01", 50);
    return count_of(s.screen(), part) >= n;
}

// The same over everything the program wrote, for counts larger than a screen holds.
bool wait_output_count(pty_session &s, const std::string &part, size_t n, int timeout_ms = 10000) {
    for (int waited = 0; count_of(s.output(), part) < n && waited < timeout_ms; waited += 20)
        s.wait_for("\x01never\x01", 20);
    return count_of(s.output(), part) >= n;
}

// The write end of a named pipe, once its reader has opened it (-1 when nobody does).
int open_writer(pty_session &s, const std::string &fifo) {
    for (int waited = 0; waited < 5000; waited += 20) {
        int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) {
            fcntl(w, F_SETFL, 0);
            return w;
        }
        s.wait_for("\x01never\x01", 20);
    }
    return -1;
}

int InterruptPty::start_piped(pty_session &s, const std::vector<std::string> &options) {
    std::string fifo = dir + "/input";
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    std::string command = "exec " + test_program("wex");
    for (const std::string &o : options)
        command += " " + o;
    command += " < " + fifo;
    if (!s.start({"/bin/sh", "-c", command}, env())) return -1;
    return open_writer(s, fifo);
}

TEST_F(InterruptPty, AtThePromptDiscardsTheLineAndReadsTheNext) {
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    s.send("echo lost");
    ASSERT_TRUE(s.wait_for("echo lost"));
    s.send("\x03");
    ASSERT_TRUE(s.wait_for("^C")) << s.screen();
    ASSERT_TRUE(wait_count(s, shown, 2)) << s.screen();
    s.send("echo after\r");
    EXPECT_TRUE(wait_row(s, "after")) << s.screen();
    std::string screen = s.screen();
    EXPECT_EQ(count_of(screen, "^C"), 1u) << screen;
    // Only the typed text shows it: the discarded words never reach a command.
    EXPECT_EQ(count_of(screen, "lost"), 1u) << screen;
    // The "^C" is the whole report.
    EXPECT_EQ(count_of(screen, "Garbled"), 0u) << screen;
    s.send("\x04");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

TEST_F(InterruptPty, InsideAnOpenBlockDiscardsTheWholeStatement) {
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    s.send("if (1) then\r");
    ASSERT_TRUE(s.wait_for("if (1) then"));
    s.send("echo inner\r");
    ASSERT_TRUE(s.wait_for("echo inner"));
    s.send("\x03");
    ASSERT_TRUE(s.wait_for("^C")) << s.screen();
    ASSERT_TRUE(wait_count(s, shown, 2)) << s.screen();
    s.send("echo after\r");
    EXPECT_TRUE(wait_row(s, "after")) << s.screen();
    EXPECT_FALSE(has_row(s, "inner")) << s.screen();
}

TEST_F(InterruptPty, ReachesTheForegroundChildAndNotTheShell) {
    std::string child = sleeper();
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    s.send(child + "\r");
    ASSERT_TRUE(wait_row(s, "started")) << s.screen();
    std::vector<int> pids = wait_children_named(s.pid(), "sleep", 1);
    ASSERT_EQ(pids.size(), 1u);
    strays = pids;
    s.send("\x03");
    // Ended at once: the prompt is back long before the child's 30 seconds.
    ASSERT_TRUE(wait_count(s, shown, 2, 5000)) << s.screen();
    EXPECT_FALSE(process_alive(pids[0]));
    s.send("echo alive\r");
    EXPECT_TRUE(wait_row(s, "alive")) << s.screen();
    std::string screen = s.screen();
    // The terminal shows the key once; the shell adds nothing of its own.
    EXPECT_EQ(count_of(screen, "^C"), 1u) << screen;
    EXPECT_EQ(screen.find("Interrupted command being discarded."), std::string::npos) << screen;
}

// The shell sees the key too, at about the moment the child ends; however the two race,
// the key stays the child's. Repeated, so that a loose ordering shows.
TEST_F(InterruptPty, ChildEndingAtOnceKeepsTheKeyEveryTime) {
    std::string child = sleeper();
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    constexpr size_t rounds = 60;
    for (size_t i = 1; i <= rounds; ++i) {
        s.send(child + "\r");
        ASSERT_TRUE(wait_output_count(s, "started", i)) << i << "\n" << s.screen();
        s.send("\x03");
        ASSERT_TRUE(wait_output_count(s, prompt, i + 1, 5000)) << i << "\n" << s.screen();
        // Only the terminal's echo of each key: the shell adds none of its own, and has
        // no line of its own to discard.
        ASSERT_EQ(count_of(s.output(), "^C"), i) << i << "\n" << s.screen();
        ASSERT_EQ(count_of(s.output(), "Interrupted command"), 0u) << i << "\n" << s.screen();
    }
    s.send("echo alive\r");
    ASSERT_TRUE(wait_row(s, "alive")) << s.screen();
    EXPECT_EQ(count_of(s.output(), "^C"), rounds) << s.screen();
    EXPECT_EQ(count_of(s.output(), "Interrupted command"), 0u) << s.screen();
}

TEST_F(InterruptPty, AChildThatHandlesItLetsTheStatementGoOn) {
    std::string child = catcher();
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    s.send(child + " ; echo next\r");
    ASSERT_TRUE(wait_row(s, "started")) << s.screen();
    s.send("\x03");
    // The terminal echoes the key itself, on the row the child writes to.
    EXPECT_TRUE(s.wait_for("caught")) << s.screen();
    // Had the shell taken the interrupt too, the rest of the line would be dropped.
    EXPECT_TRUE(wait_row(s, "next")) << s.screen();
    EXPECT_TRUE(wait_count(s, shown, 2)) << s.screen();
}

TEST_F(InterruptPty, ReachesTheChildOfAScript) {
    std::string child = sleeper();
    std::string script = file("fg.wex", child + "\n");
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    s.send(script + "\r");
    ASSERT_TRUE(wait_row(s, "started")) << s.screen();
    std::vector<int> pids = wait_children_named(s.pid(), "sleep", 1);
    ASSERT_EQ(pids.size(), 1u);
    strays = pids;
    s.send("\x03");
    ASSERT_TRUE(wait_count(s, shown, 2, 5000)) << s.screen();
    EXPECT_FALSE(process_alive(pids[0]));
    s.send("echo alive\r");
    EXPECT_TRUE(wait_row(s, "alive")) << s.screen();
    EXPECT_EQ(count_of(s.screen(), "^C"), 1u) << s.screen();
}

// Command mode does not go on after errors: the interrupted child ends the statement,
// a script running it, and the shell, with the interrupted status.
struct CommandCase {
    const char *name;
    bool script;
};

void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

struct CommandModePty : InterruptPty, ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandModePty, EndsInterrupted) {
    std::string child = sleeper();
    std::vector<std::string> args = {test_program("wex"), "-c"};
    if (GetParam().script) {
        args.push_back(file("fg.wex", child + "\necho notreached\n"));
    } else {
        for (const char *w : {child.c_str(), ";", "echo", "notreached"})
            args.push_back(w);
    }
    pty_session s;
    ASSERT_TRUE(s.start(args, env()));
    ASSERT_TRUE(wait_row(s, "started")) << s.screen();
    strays = children_named(s.pid(), "sleep");
    s.send("\x03");
    EXPECT_EQ(s.wait_exit(5000), 995 & 0xFF) << s.screen();
    EXPECT_EQ(s.screen().find("notreached"), std::string::npos) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandModePty,
                         ::testing::Values(CommandCase{"Program", false},
                                           CommandCase{"Script", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(InterruptPty, CommandModeChildThatHandlesItEndsNormally) {
    std::string child = catcher();
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex"), "-c", child, ";", "echo", "next"}, env()));
    ASSERT_TRUE(wait_row(s, "started")) << s.screen();
    s.send("\x03");
    EXPECT_EQ(s.wait_exit(5000), 0) << s.screen();
    EXPECT_TRUE(has_row(s, "next")) << s.screen();
}

// A background statement keeps running through Ctrl-C at the prompt: its child blocks on
// a pipe that the test feeds only after the interrupt.
struct BackgroundCase {
    const char *name;
    bool script; // the statement runs a script whose child blocks
    std::vector<std::string> after;
};

void PrintTo(const BackgroundCase &c, std::ostream *os) {
    *os << c.name;
}

struct BackgroundPty : InterruptPty, ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BackgroundPty, KeepsRunningThroughCtrlC) {
    const BackgroundCase &c = GetParam();
    std::string fifo = dir + "/feed";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string command = "cat " + fifo;
    if (c.script) command = file("bg.wex", command + "\necho bgdone\n");
    pty_session s;
    ASSERT_TRUE(start_shell(s));
    s.send(command + " &\r");
    ASSERT_TRUE(wait_count(s, shown, 2)) << s.screen();
    // The job number, alone on its row, on standard error.
    bool job_number = false;
    for (int r = 0; r < 24; ++r) {
        std::string row = s.row(r);
        job_number = job_number ||
                     (!row.empty() && row.find_first_not_of("0123456789") == std::string::npos);
    }
    EXPECT_TRUE(job_number) << s.screen();

    int w = open_writer(s, fifo);
    ASSERT_GE(w, 0) << "nobody reads the pipe";
    std::vector<int> cats = children_named(s.pid(), "cat");
    ASSERT_EQ(cats.size(), 1u);
    strays = cats;

    s.send("\x03");
    ASSERT_TRUE(s.wait_for("^C")) << s.screen();
    ASSERT_TRUE(wait_count(s, shown, 3)) << s.screen();
    // Nothing ends in the moments after the key.
    s.wait_for("\x01never\x01", 300);
    for (int pid : cats)
        EXPECT_TRUE(process_alive(pid)) << pid;

    ASSERT_EQ(write(w, "fed\n", 4), 4);
    close(w);
    for (const std::string &text : c.after)
        EXPECT_TRUE(s.wait_for(text)) << text << "\n" << s.screen();
    s.send("echo alive\r");
    EXPECT_TRUE(wait_row(s, "alive")) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Statements, BackgroundPty,
                         ::testing::Values(BackgroundCase{"Program", false, {"fed"}},
                                           BackgroundCase{"Script", true, {"fed", "bgdone"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Reading statements from a pipe: an interrupted read is discarded, with a notice only
// when the shell is interactive, and reading goes on.
struct PipedCase {
    const char *name;
    std::vector<std::string> options;
    bool notice;
};

void PrintTo(const PipedCase &c, std::ostream *os) {
    *os << c.name;
}

struct PipedInputPty : InterruptPty, ::testing::WithParamInterface<PipedCase> {};

TEST_P(PipedInputPty, InterruptedReadIsDiscarded) {
    const PipedCase &c = GetParam();
    pty_session s;
    int w = start_piped(s, c.options);
    ASSERT_GE(w, 0) << "nobody reads the pipe";
    ASSERT_EQ(write(w, "echo one\n", 9), 9);
    ASSERT_TRUE(wait_row(s, "one")) << s.screen();
    s.send("\x03");
    ASSERT_TRUE(s.wait_for("^C")) << s.screen();
    if (c.notice) {
        EXPECT_TRUE(s.wait_for("Interrupted command being discarded.")) << s.screen();
    }
    // Nothing else shows when the interrupt has reached the reader, and a line that comes
    // before it is discarded with it; the shell reads on all the same.
    bool ran = false;
    for (int i = 0; i < 10 && !ran; ++i) {
        ASSERT_EQ(write(w, "echo two\n", 9), 9);
        ran = wait_row(s, "two", 500);
    }
    EXPECT_TRUE(ran) << s.screen();
    // Without a notice nothing shows when the relay reaches the reader, and under load
    // it may come after "two": one more line read and run makes sure it has come.
    bool after = false;
    for (int i = 0; i < 10 && !after; ++i) {
        ASSERT_EQ(write(w, "echo three\n", 11), 11);
        after = wait_row(s, "three", 500);
    }
    EXPECT_TRUE(after) << s.screen();
    close(w);
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
    EXPECT_EQ(count_of(s.output(), "Interrupted command being discarded."), c.notice ? 1u : 0u)
        << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Modes, PipedInputPty,
                         ::testing::Values(PipedCase{"Interactive", {"-i"}, true},
                                           PipedCase{"Plain", {}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The terminal echoes the key itself; a shell that left the terminal's modes alone must not
// show it a second time.
TEST_F(InterruptPty, KeyShowsOnceWhenNotInteractive) {
    pty_session s;
    int w = start_piped(s, {});
    ASSERT_GE(w, 0) << "nobody reads the pipe";
    ASSERT_EQ(write(w, "echo one\n", 9), 9);
    ASSERT_TRUE(wait_row(s, "one")) << s.screen();
    s.send("\x03");
    ASSERT_TRUE(s.wait_for("^C")) << s.screen();
    close(w);
    ASSERT_GE(s.wait_exit(), 0) << s.screen();
    EXPECT_EQ(count_of(s.screen(), "^C"), 1u) << s.screen();
}

} // namespace
