// The command-line editor at a real terminal: typing and editing in both modes,
// wrapping, word moves, deletion and re-insertion, history recall and search,
// completion, function keys, Ctrl-Z, colour prompts, UTF-8, pastes and bad input.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"
#include "tests/pty/pty_session.h"

namespace {

constexpr char prompt[] = "k> ";

namespace key {
constexpr char left[] = "\x1b[D", right[] = "\x1b[C", up[] = "\x1b[A", down[] = "\x1b[B";
constexpr char home[] = "\x1b[H", end[] = "\x1b[F", home_ss3[] = "\x1bOH", end_ss3[] = "\x1bOF";
constexpr char insert[] = "\x1b[2~", del[] = "\x1b[3~";
constexpr char ctrl_left[] = "\x1b[1;5D", ctrl_right[] = "\x1b[1;5C";
constexpr char alt_backspace[] = "\x1b\x7f", alt_right[] = "\x1b[1;3C";
constexpr char alt_insert[] = "\x1b[2;3~", ctrl_insert[] = "\x1b[2;5~";
constexpr char ctrl_enter[] = "\x1b[27;5;13~", alt_enter[] = "\x1b\r";
constexpr char shift_tab[] = "\x1b[Z", f1[] = "\x1bOP", alt_f1[] = "\x1b[1;3P";
constexpr char ctrl_d[] = "\x04", ctrl_f[] = "\x06", ctrl_z[] = "\x1a";
constexpr char pgdn[] = "\x1b[6~";
} // namespace key

constexpr char matchfail_sgr[] = "\x1b[0;91;49m";
constexpr char duplicates_sgr[] = "\x1b[0;32;49m";

void settle(pty_session &s, int ms) {
    s.wait_for("\x01never\x01", ms);
}

// Pumps until the program has written nothing for `ms`.
void quiet(pty_session &s, int ms = 300) {
    for (int rounds = 0; rounds < 200; ++rounds) {
        size_t before = s.output().size();
        settle(s, ms);
        if (s.output().size() == before) return;
    }
}

struct Editor : ::testing::Test {
    std::string home;
    pty_session s{24, 80};

    void SetUp() override {
        char tmpl[] = "/tmp/wex-kbd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        for (const char *name : {"alpha1", "alpha2", "my file", "x&y", "zeta"})
            std::ofstream(home + "/" + name) << "x\n";
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    void start(std::vector<std::string> args = {}, std::map<std::string, std::string> more = {}) {
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"HOME", home},
                                                  {"TERM", "xterm"},
                                                  {"LANG", "C.UTF-8"},
                                                  {"PROMPT1", prompt}};
        for (auto &[k, v] : more)
            env[k] = v;
        args.insert(args.begin(), test_program("wex"));
        std::filesystem::current_path(home);
        ASSERT_TRUE(s.start(args, env));
        ASSERT_TRUE(s.wait_for("k>")) << s.screen();
    }
    // The text after the last prompt on the screen.
    std::string line() {
        for (int r = 23; r >= 0; --r) {
            std::string row = s.row(r);
            if (row.rfind("k>", 0) == 0) return row.size() > 3 ? row.substr(3) : "";
        }
        return "<no prompt>";
    }
    // Types keys and waits until the line reads `want`.
    bool shows(const std::string &keys, std::string want, int timeout_ms = 5000) {
        // Rows are read without their trailing blanks.
        while (!want.empty() && want.back() == ' ')
            want.pop_back();
        s.send(keys);
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (line() == want) return true;
            settle(s, 20);
        }
        if (line() == want) return true;
        std::fprintf(stderr, "wanted [%s], the line is [%s]; the screen:\n%s\n", want.c_str(),
                     line().c_str(), s.screen().c_str());
        return false;
    }
    // Esc alone must not run into the next key.
    void esc() {
        s.send("\x1b");
        settle(s, 150);
    }
    void run(const std::string &command, const std::string &output) {
        s.send(command + "\r");
        ASSERT_TRUE(s.wait_for(output)) << command << "\n" << s.screen();
        settle(s, 100);
    }
    size_t mark() const { return s.output().size(); }
    // Pumps until the output since `m` holds `text`: a line may read right before its
    // colours are written.
    bool written_since(size_t m, const std::string &text, int timeout_ms = 5000) {
        return wait_until(s, [&] { return since(m).find(text) != std::string::npos; },
                          timeout_ms);
    }
    std::string since(size_t m) const { return s.output().substr(m); }
};

TEST_F(Editor, OverstrikeIsTheDefaultAndInsertToggles) {
    start();
    ASSERT_TRUE(shows("abcd", "abcd"));
    ASSERT_TRUE(shows(std::string(key::left) + key::left + "X", "abXd")) << s.screen();
    ASSERT_TRUE(shows(std::string(key::insert) + "YZ", "abXYZd")) << s.screen();
    // The mode holds for the next line too.
    ASSERT_TRUE(shows(std::string(key::home) + "_", "_abXYZd")) << s.screen();
}

TEST_F(Editor, StartsInInsertModeWithMinusI) {
    start({"-I"});
    ASSERT_TRUE(shows(std::string("ac") + key::left + "b", "abc")) << s.screen();
}

TEST_F(Editor, BackspaceBlanksInOverstrikeAndDeletesAtTheEnd) {
    start();
    ASSERT_TRUE(shows("abcd", "abcd"));
    ASSERT_TRUE(shows("\x7f", "abc"));
    ASSERT_TRUE(shows(std::string(key::left) + "\x7f", "a c")) << s.screen();
    ASSERT_TRUE(shows(std::string(key::insert) + key::end + key::left + "\x7f", "ac"))
        << s.screen();
}

TEST_F(Editor, HomeEndInBothFormsAndDelete) {
    start();
    ASSERT_TRUE(shows("hello", "hello"));
    ASSERT_TRUE(shows(std::string(key::home) + "J", "Jello"));
    ASSERT_TRUE(shows(std::string(key::end) + "!", "Jello!"));
    ASSERT_TRUE(shows(std::string(key::home_ss3) + key::del, "ello!"));
    ASSERT_TRUE(shows(std::string(key::end_ss3) + "?", "ello!?"));
}

TEST_F(Editor, WordMovesAndDeletes) {
    start({"-I"});
    ASSERT_TRUE(shows("one two three", "one two three"));
    ASSERT_TRUE(shows(std::string(key::ctrl_left) + "X", "one two Xthree"));
    ASSERT_TRUE(shows(std::string(key::ctrl_left) + key::ctrl_left + "Y", "one Ytwo Xthree"));
    ASSERT_TRUE(shows(std::string(key::end) + key::alt_backspace, "one Ytwo "));
    ASSERT_TRUE(shows(std::string(key::home) + key::alt_right, "Ytwo ")) << s.screen();
    ASSERT_TRUE(shows(std::string(key::home) + key::ctrl_right + "Z", "Ytwo Z")) << s.screen();
}

TEST_F(Editor, EscErasesAndTheTextComesBack) {
    start({"-I"});
    ASSERT_TRUE(shows("echo gone", "echo gone"));
    esc();
    ASSERT_TRUE(shows("", ""));
    ASSERT_TRUE(shows(key::alt_insert, "echo gone")) << s.screen();
    // A run of deletions is one text in screen order, kept in pieces.
    ASSERT_TRUE(shows(std::string(key::alt_backspace) + key::alt_backspace, ""));
    ASSERT_TRUE(shows(key::alt_insert, "echo ")) << s.screen();
    ASSERT_TRUE(shows(key::alt_insert, "echo gone")) << s.screen();
    ASSERT_TRUE(shows(key::alt_insert, "echo goneecho ")) << s.screen();
    // Esc keeps the erased line; Ctrl-Insert gives it back a word at a time.
    esc();
    ASSERT_TRUE(shows(key::ctrl_insert, "echo ")) << s.screen();
    ASSERT_TRUE(shows(key::ctrl_insert, "echo goneecho ")) << s.screen();
    ASSERT_TRUE(shows(key::ctrl_insert, "echo goneecho echo ")) << s.screen();
}

TEST_F(Editor, WrapsPastTheLastColumnAndScrollsAtTheBottom) {
    start();
    std::string text(100, 'w');
    s.send(text);
    ASSERT_TRUE(s.wait_for(std::string(77, 'w'))) << s.screen();
    ASSERT_TRUE(s.wait_for("\n" + std::string(23, 'w') + "\n")) << s.screen();
    s.send("\x15\r"); // a control character makes the line a harmless unknown command
    settle(s, 300);
    // Fill the screen, then a long line at the bottom moves the prompt row up.
    for (int i = 0; i < 24; ++i)
        run("echo line" + std::to_string(i), "line" + std::to_string(i));
    s.send(std::string(150, 'q'));
    for (int waited = 0; s.row(23) != std::string(150 - 77, 'q') && waited < 5000; waited += 20)
        settle(s, 20);
    EXPECT_EQ(s.row(23), std::string(150 - 77, 'q')) << s.screen();
    EXPECT_EQ(s.row(22), "k> " + std::string(77, 'q')) << s.screen();
    EXPECT_EQ(s.row(21), "line23") << s.screen();
}

TEST_F(Editor, TabWalksTheNamesAndPaintsANoMatchRed) {
    start();
    ASSERT_TRUE(shows("echo alp\t", "echo alpha1 ")) << s.screen();
    ASSERT_TRUE(shows("\t", "echo alpha2 "));
    size_t m = mark();
    ASSERT_TRUE(shows("\t", "echo alp"));
    EXPECT_TRUE(written_since(m, matchfail_sgr)) << s.screen();
    ASSERT_TRUE(shows("\t", "echo alpha1 "));
    ASSERT_TRUE(shows(key::shift_tab, "echo alp")) << s.screen();
    ASSERT_TRUE(shows(key::shift_tab, "echo alpha2 ")) << s.screen();
    esc();
    m = mark();
    ASSERT_TRUE(shows("echo nothing\t", "echo nothing"));
    EXPECT_TRUE(written_since(m, matchfail_sgr)) << s.screen();
}

TEST_F(Editor, CompletedNamesAreQuotedOrEscaped) {
    start();
    ASSERT_TRUE(shows("ls my\t", "ls 'my file' ")) << s.screen();
    run("", "my file");
    ASSERT_TRUE(shows("ls x\t", "ls x^&y ")) << s.screen();
    run("", "x&y");
    ASSERT_TRUE(shows(std::string("echo alp") + key::ctrl_d, "echo alpha1 alpha2 ")) << s.screen();
    esc();
    size_t m = mark();
    ASSERT_TRUE(shows(std::string("echo al") + key::ctrl_f, "echo alpha")) << s.screen();
    EXPECT_TRUE(written_since(m, duplicates_sgr)) << s.screen();
    esc();
    ASSERT_TRUE(shows(std::string("echo ze") + key::ctrl_f, "echo zeta ")) << s.screen();
    ASSERT_TRUE(shows("Z", "echo zeta Z")) << "a blank follows the last name";
}

// A "~" that names the home directory stays a home reference: only the name after it is
// quoted or escaped.
TEST_F(Editor, CompletionUnderTheHomeDirectoryKeepsTheTilde) {
    start();
    ASSERT_TRUE(shows("ls ~/x\t", "ls ~/x^&y ")) << s.screen();
    run("", home + "/x&y");
    ASSERT_TRUE(shows("ls ~/my\t", "ls ~/'my file' ")) << s.screen();
    run("", home + "/my file");
}

// The word plus "*" goes through the shell's own wildcard expansion, so what the word
// says as a pattern holds for the names it completes to.
TEST_F(Editor, CompletionExpandsTheWordAsAPattern) {
    std::filesystem::create_directories(home + "/sub/deep");
    for (const char *name : {"a.c", "aa.c", "b.c", "b.h", "st*r", "stone", "sub/deep/n.c"})
        std::ofstream(home + "/" + name) << "x\n";
    start();
    struct {
        const char *keys, *want;
    } cases[] = {
        {"echo *.c\t", "echo a.c "},
        {"\t", "echo aa.c "},
        {"\t", "echo b.c "},
        {"\t", "echo *.c"},
        {"\x1b", ""},
        {"echo [ab].\x04", "echo a.c b.c b.h "},
        {"\x1b", ""},
        {"echo {zeta,alpha2}\x04", "echo zeta alpha2 "},
        {"\x1b", ""},
        {"echo .../n.\t", "echo sub/deep/n.c "},
        {"\x1b", ""},
        // A quoted or escaped wildcard character matches only itself.
        {"echo 'st*'\x04", "echo st*r "},
        {"\x1b", ""},
        {"echo st^*\x04", "echo st*r "},
        {"\x1b", ""},
        // Ctrl-F: the common part must still match the pattern.
        {"echo b.*\x06", "echo b."},
    };
    for (const auto &c : cases) {
        if (std::string(c.keys) == "\x1b") {
            esc();
            continue;
        }
        ASSERT_TRUE(shows(c.keys, c.want)) << c.keys;
    }
    esc();
    // "a" is common to a.c and aa.c but does not match "*a.c*": the word stays, red.
    size_t m = mark();
    ASSERT_TRUE(shows(std::string("echo *a.c") + key::ctrl_f, "echo *a.c"));
    EXPECT_TRUE(written_since(m, matchfail_sgr)) << s.screen();
    EXPECT_EQ(since(m).find(duplicates_sgr), std::string::npos) << s.screen();
    esc();
    // A pattern with an error completes nothing and prints nothing.
    m = mark();
    ASSERT_TRUE(shows("echo [ab\t", "echo [ab"));
    EXPECT_TRUE(written_since(m, matchfail_sgr)) << s.screen();
    EXPECT_EQ(since(m).find("Missing"), std::string::npos) << s.screen();
}

TEST_F(Editor, MinusNLeavesNoBlankAfterTheName) {
    start({"-N"});
    ASSERT_TRUE(shows("echo ze\t", "echo zeta")) << s.screen();
    ASSERT_TRUE(shows("/", "echo zeta/"));
}

TEST_F(Editor, HistoryRecallAtBothEnds) {
    start();
    run("echo first", "first");
    run("echo second", "second");
    ASSERT_TRUE(shows(key::up, "echo second"));
    ASSERT_TRUE(shows(key::up, "echo second"));
    ASSERT_TRUE(shows(key::up, "echo first"));
    size_t m = mark();
    ASSERT_TRUE(shows(key::up, "echo first"));
    EXPECT_TRUE(written_since(m, matchfail_sgr)) << "oldest entry not red";
    ASSERT_TRUE(shows(key::down, "echo second"));
    // Down past the newest: the last line typed.
    ASSERT_TRUE(shows(key::down, "echo second"));
    ASSERT_TRUE(shows(key::pgdn, "echo second"));
}

TEST_F(Editor, CtrlEnterSearchesByPrefixAndAltEnterAnywhere) {
    start();
    run("echo apple", "apple");
    run("echo banana", "banana");
    run("echo cherry", "cherry");
    ASSERT_TRUE(shows(std::string("echo") + key::ctrl_enter, "echo cherry")) << s.screen();
    ASSERT_TRUE(shows(key::ctrl_enter, "echo banana")) << s.screen();
    ASSERT_TRUE(shows(key::ctrl_enter, "echo apple")) << s.screen();
    size_t m = mark();
    ASSERT_TRUE(shows(key::ctrl_enter, "echo")) << s.screen();
    EXPECT_TRUE(written_since(m, matchfail_sgr)) << s.screen();
    esc();
    ASSERT_TRUE(shows(std::string("nan") + key::alt_enter, "echo banana")) << s.screen();
    // The walk goes on from the entry found.
    ASSERT_TRUE(shows(key::up, "echo apple")) << s.screen();
}

TEST_F(Editor, FunctionKeysSubmitOrInsert) {
    start();
    run("setkey f1 = echo from-f1", "k>");
    size_t m = mark();
    s.send(key::f1);
    ASSERT_TRUE(s.wait_for("\nfrom-f1")) << s.screen();
    (void)m;
    settle(s, 200);
    ASSERT_TRUE(shows(std::string("X ") + key::alt_f1, "X echo from-f1")) << s.screen();
}

TEST_F(Editor, CtrlZEndsInput) {
    start();
    ASSERT_TRUE(shows("some text", "some text"));
    s.send(key::ctrl_z);
    ASSERT_TRUE(s.wait_for("k> ^Z")) << s.screen();
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(Editor, AColouredPromptTakesNoRoom) {
    start({}, {{"PROMPT1", "\x1b[32mk>\x1b[0m "}});
    ASSERT_TRUE(shows("abc", "abc")) << s.screen();
    ASSERT_TRUE(shows(std::string(key::home) + "X", "Xbc")) << s.screen();
}

TEST_F(Editor, Utf8WordsEditAndCompleteAsWholeCharacters) {
    std::ofstream(home + "/fïchier") << "x\n";
    start({"-I"});
    ASSERT_TRUE(shows("echo héllo wörld", "echo héllo wörld"));
    ASSERT_TRUE(shows(std::string(key::left) + key::left + key::left + "X", "echo héllo wöXrld"))
        << s.screen();
    ASSERT_TRUE(shows(std::string(key::left) + "\x7f", "echo héllo wXrld")) << s.screen();
    esc();
    ASSERT_TRUE(shows("ls fï\t", "ls fïchier ")) << s.screen();
    // A wide character takes two columns.
    esc();
    ASSERT_TRUE(shows("echo 日本z", "echo 日本z")) << s.screen();
    ASSERT_TRUE(shows(std::string(key::left) + key::left + "\x7f", "echo 本z")) << s.screen();
}

TEST_F(Editor, ABracketedPasteInsertsWithoutRunning) {
    start();
    s.send("\x1b[200~echo one\recho two\x1b[201~");
    ASSERT_TRUE(s.wait_for("echo two")) << s.screen();
    settle(s, 200);
    EXPECT_EQ(s.screen().find("\none\n"), std::string::npos) << s.screen();
    s.send("\r");
    ASSERT_TRUE(s.wait_for("\ntwo")) << s.screen();
    EXPECT_NE(s.screen().find("\none\n"), std::string::npos) << s.screen();
}

TEST_F(Editor, BadInputNeverBreaksTheEditor) {
    start();
    // An unknown sequence is dropped whole.
    ASSERT_TRUE(shows("a\x1b[99;99Xb", "ab")) << s.screen();
    esc();
    // A key storm while a child runs belongs to the child (or stays typed ahead).
    s.send("sleep 1\r");
    settle(s, 100);
    s.send(std::string(2000, 'k'));
    settle(s, 1500);
    // A megabyte pasted at once.
    std::string big(1 << 20, 'm');
    s.send("\x1b[200~" + big + "\x1b[201~");
    settle(s, 500);
    kill(s.pid(), SIGHUP);
    int status = s.wait_exit(20000);
    // The shell ends as a closed console asks (128 + SIGHUP), not by a crash.
    EXPECT_TRUE(status == 0 || status == 129) << status;
}

// How fast the editor is with big texts, and how little it writes per key.
TEST_F(Editor, PerformanceOfPastesRecallsAndSingleKeys) {
    start();
    std::string big(100 * 1024, 'p');
    auto t0 = std::chrono::steady_clock::now();
    s.send("\x1b[200~" + big + "\x1b[201~");
    ASSERT_TRUE(s.wait_for(std::string(80, 'p'), 30000));
    settle(s, 50);
    auto t1 = std::chrono::steady_clock::now();
    esc();
    std::string entry = "echo " + std::string(4096 - 5, 'r');
    s.send("\x1b[200~" + entry + "\x1b[201~");
    s.send("\r");
    ASSERT_TRUE(s.wait_for(std::string(80, 'r'), 20000));
    settle(s, 300);
    auto t2 = std::chrono::steady_clock::now();
    s.send(key::up);
    // The entry (after the prompt) ends on the last row.
    std::string tail(size_t((3 + entry.size()) % 80), 'r');
    for (int waited = 0; s.row(23) != tail && waited < 20000; waited += 5)
        settle(s, 5);
    ASSERT_EQ(s.row(23), tail) << s.screen();
    auto t3 = std::chrono::steady_clock::now();
    esc();
    std::string line(2000, 'l');
    s.send("\x1b[200~" + line + "\x1b[201~");
    settle(s, 500);
    for (int i = 0; i < 1000; ++i)
        s.send(key::left);
    quiet(s);
    size_t m = mark();
    s.send("Q");
    ASSERT_TRUE(s.wait_for("Q"));
    settle(s, 200);
    size_t bytes = since(m).size();
    auto ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf("paste of 100 KB: %lld ms; recall of a 4 KB entry: %lld ms; "
                "bytes for one key in a 2000-character line: %zu\n",
                (long long)ms(t1 - t0), (long long)ms(t3 - t2), bytes);
    EXPECT_LT(bytes, 64u) << "one key redraws more than it changed";
    EXPECT_LT(ms(t1 - t0), 5000);
}

} // namespace

namespace {

TEST_F(Editor, OutputOfAnotherThreadMovesTheLineToAFreshRow) {
    start();
    // A program that leaves a writer behind, unknown to the shell.
    run("/bin/sh -c '(sleep 1; echo from-behind) &'", "k>");
    s.send("typed");
    ASSERT_TRUE(s.wait_for("typedfrom-behind", 5000)) << s.screen();
    settle(s, 200);
    ASSERT_TRUE(shows("!", "typed!")) << s.screen();
}

TEST_F(Editor, EchoedInputLeavesTheOutputBelowIt) {
    start();
    run("set echoinput = 1", "k>");
    run("echo one", "\none");
    run("echo two", "\ntwo");
    // Each echoed line, then its output, then the next prompt: nothing drawn over.
    EXPECT_NE(s.screen().find("k> echo one\necho one\none\nk> echo two\necho two\ntwo\n"),
              std::string::npos)
        << s.screen();
}

TEST_F(Editor, LinesTypedWhileAChildRunsRunAfterIt) {
    start();
    size_t at = mark();
    s.send("sleep 1; echo slept\r");
    // The editor has let the terminal go.
    ASSERT_TRUE(written_since(at, "\x1b[?2004l")) << s.screen();
    settle(s, 200);
    // The child has the terminal in cooked mode: it echoes these and ends each with a
    // line feed. Each is still one command, and the second waits at the prompt.
    s.send("echo first\recho sec");
    ASSERT_TRUE(s.wait_for("\nfirst", 5000)) << s.screen();
    ASSERT_TRUE(shows("ond", "echo second")) << s.screen();
    run("", "\nsecond");
    // The prompt is drawn where the cursor really is: below the slept, echoed lines, not
    // over them.
    std::string screen = s.screen();
    EXPECT_NE(screen.find("slept\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("k> echo first\nfirst\n"), std::string::npos) << screen;
}

TEST_F(Editor, CtrlCDiscardsTheLine) {
    start();
    ASSERT_TRUE(shows("not run", "not run"));
    s.send("\x03");
    ASSERT_TRUE(s.wait_for("^C")) << s.screen();
    // Type-ahead is dropped with the interrupt: type at the next prompt.
    for (int waited = 0; waited < 5000 && line() == "not run^C"; waited += 20)
        settle(s, 20);
    settle(s, 200);
    ASSERT_TRUE(shows("echo after", "echo after")) << s.screen();
    run("", "\nafter");
}

TEST_F(Editor, ANewWindowSizeRedrawsTheLine) {
    start();
    ASSERT_TRUE(shows("abc", "abc"));
    // The terminal's size changes under the shell; the emulator keeps its 80 columns, so
    // a line laid out for 40 shows as rows of 40.
    std::string tty = std::filesystem::read_symlink("/proc/" + std::to_string(s.pid()) + "/fd/0");
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 40;
    ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &ws), 0);
    close(fd);
    settle(s, 600);
    s.send(std::string(50, 'n'));
    for (int waited = 0; waited < 5000 && s.screen().find("\n" + std::string(13, 'n') + "\n") ==
                                              std::string::npos;
         waited += 20)
        settle(s, 20);
    EXPECT_NE(s.screen().find("k> abc" + std::string(34, 'n') + "\n" + std::string(16, 'n') + "\n"),
              std::string::npos)
        << s.screen();
}

} // namespace
