// Running statements: simple commands, pipelines and their status,
// redirection with noclobber, here documents, background statements, command
// substitution, onintr and interrupts, the interpreter loop's end-of-input and transfer
// handling, the drive change and the file-system tests.
#include "shell/eval1.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/crash.h"
#include "shell/eval2.h"
#include "shell/hooks.h"
#include "shell/parse.h"
#include "shell/pathhash.h"
#include "shell/child.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch_root() {
    return fs::temp_directory_path() /
           ("wex_eval1_test_" + std::to_string(platform::current_process_id()));
}

// The test programs' directory: the build directory or its tests directory.
std::string argvprint_path() {
    const char *b = std::getenv("WEX_TEST_BIN");
    if (!b) return "";
    for (fs::path dir : {fs::path(b), fs::path(b) / "tests"})
        if (fs::exists(dir / "argvprint")) return (dir / "argvprint").string();
    return "";
}

struct environment : ::testing::Environment {
    void SetUp() override {
        platform::signals_capture();
        threads_init();
        processes_init();
        eval_init();
        fs::create_directories(scratch_root() / "ddrive");
        std::string drives = "d=" + (scratch_root() / "ddrive").string();
        platform::env_set("WEXDRIVES", drives.c_str());
        platform::drives_reload();
        directories_init(&root_thread);
        directories_complete();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_root(), ignored);
    }
};
const auto *const env = ::testing::AddGlobalTestEnvironment(new environment);

// Messages are wrapped at the window width; compare them with every run of white space
// made one blank.
std::string flat(const std::string &s) {
    std::string out;
    for (char c : s) {
        bool white = c == ' ' || c == '\n' || c == '\t';
        if (white && (out.empty() || out.back() == ' ')) continue;
        out += white ? ' ' : c;
    }
    return out;
}

// A pipe whose write end is registered for its creator; the thread using it takes a link
// of its own.
struct pipe_pair {
    platform::handle r = platform::invalid_handle, w = platform::invalid_handle;
    pipe_pair() {
        EXPECT_TRUE(platform::pipe_create(&r, &w));
        fd_set_links(w);
    }
    ~pipe_pair() {
        close_write();
        if (r != platform::invalid_handle) platform::handle_close(r);
    }
    void close_write() {
        if (w != platform::invalid_handle) fd_release(&w, 1);
        w = platform::invalid_handle;
    }
    std::string read_all() {
        std::string s;
        char buffer[4096];
        uint32_t got;
        while (platform::handle_read(r, buffer, sizeof buffer, &got) && got > 0)
            s.append(buffer, got);
        return s;
    }
};

struct outcome {
    std::string out, err;
    uint32_t status = 0;
    bool result = false;
};

using thread_fn = std::function<void(shell_thread *)>;

uint32_t run_body(void *argument, shell_thread *t) {
    (*static_cast<thread_fn *>(argument))(t);
    return t->status;
}

// Console lines handed out one by one; "<eof>" is an end of input.
std::deque<std::string> console_lines;
read_line_result scripted_console(src *, line_buffer *line) {
    if (console_lines.empty()) return Line_eof;
    std::string text = console_lines.front();
    console_lines.pop_front();
    if (text == "<eof>") return Line_eof;
    line->text = static_cast<char *>(heap_realloc(line->text, text.size() + 1));
    std::memcpy(line->text, text.data(), text.size() + 1);
    line->length = uint32_t(text.size());
    line->capacity = uint32_t(text.size() + 1);
    return Line_read;
}

class EvalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = scratch_root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(root_);
        root_ = fs::canonical(root_);
        platform::event_reset(root_thread.interrupt);
        set_tailstatus(false);
    }
    void TearDown() override {
        set_tailstatus(false);
        set_console_line_reader_hook(nullptr);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs body on a new shell thread in root_ whose standard output and error are pipes,
    // read back once the thread (and whatever it started) let go of them.
    outcome on_thread(const std::function<bool(shell_thread *)> &body,
                      const std::function<void(shell_thread *)> &setup = {},
                      const std::string &input = "") {
        pipe_pair out, err, in;
        if (!input.empty()) platform::handle_write_all(in.w, input.data(), input.size());
        in.close_write();
        fd_set_links(in.r);
        shell_thread *t = copy_thread_record(&root_thread);
        t->background = t->no_interrupts = 0;
        t->ignoreerrors = 0;
        t->ignorestatus = 1;
        t->verbose = 0;
        t->std_in = in.r;
        t->std_out = out.w;
        t->std_err = err.w;
        fd_add_link(in.r);
        fd_add_link(out.w);
        fd_add_link(err.w);
        dir_record *r = dir_record_create(drive_c, root_.c_str(), uint32_t(root_.native().size()));
        set_thread_directory(t, r);
        dir_record_release(r);
        if (setup) setup(t);
        outcome o;
        thread_fn fn = [&](shell_thread *self) {
            {
                std::lock_guard<std::mutex> g(running_lock_);
                running_ = self;
            }
            o.result = body(self);
            // Cleared before the record can go, under the lock the interrupter holds.
            std::lock_guard<std::mutex> g(running_lock_);
            running_ = nullptr;
        };
        EXPECT_TRUE(start_thread(run_body, "main_thread", &fn, t, &root_thread, 0));
        o.status = join_thread(t);
        out.close_write();
        err.close_write();
        o.out = out.read_all();
        o.err = err.read_all();
        fd_release(&in.r, 1);
        in.r = platform::invalid_handle;
        return o;
    }

    outcome run(const std::string &text, const std::function<void(shell_thread *)> &setup = {},
                const std::string &input = "") {
        return on_thread(
            [&](shell_thread *t) {
                src s;
                src_init(&s, t);
                open_string_source(&s, text.c_str());
                bool result = interpret(t, &s);
                src_close(&s);
                return result;
            },
            setup, input);
    }

    std::string file(const std::string &name) {
        std::ifstream f(root_ / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(root_ / name, std::ios::binary) << text;
    }

    fs::path root_;
    std::mutex running_lock_;
    shell_thread *running_ = nullptr; // under running_lock_
};

// ---- Simple commands and the loop --------------------------------------------------------

TEST_F(EvalTest, BuiltinsAndExternalCommandsRun) {
    outcome o = run("echo hi   there\n/bin/echo from a child\n");
    EXPECT_EQ(o.out, "hi there\nfrom a child\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.status, 0u);
}

TEST_F(EvalTest, StatusIsTheLastCommands) {
    struct {
        const char *text;
        uint32_t status;
    } cases[] = {
        {"/bin/sh -c 'exit 3'\n", 3},
        {"/bin/sh -c 'exit 3'; echo after\n", 0},
        {"echo a\n/bin/sh -c 'exit 9'\n", 9},
    };
    for (const auto &c : cases) {
        outcome o = run(c.text);
        EXPECT_EQ(o.status, c.status) << c.text;
    }
}

TEST_F(EvalTest, ArgumentsReachTheChildUnchanged) {
    std::string program = argvprint_path();
    if (program.empty()) GTEST_SKIP() << "argvprint not built";
    outcome o = run(program + " \"two words\" \"\" 'say \"hi\"' 'dir\\' 'a\\\"b' x^ y\n");
    EXPECT_EQ(o.out, "[two words]\n[]\n[say \"hi\"]\n[dir\\]\n[a\\\"b]\n[x y]\n");
}

TEST_F(EvalTest, OrAndAndFollowTheStatus) {
    outcome o = run("/bin/sh -c 'exit 1' && echo no || echo yes\n"
                    "/bin/true && echo both\n"
                    "/bin/true || echo never\n");
    EXPECT_EQ(o.out, "yes\nboth\n");
}

TEST_F(EvalTest, ExitEndsTheLoopWithItsStatus) {
    struct {
        const char *text;
        uint32_t status;
        const char *out;
    } cases[] = {
        {"echo a; exit 5; echo b\necho c\n", 5, "a\n"},
        {"/bin/sh -c 'exit 2'\nexit\necho c\n", 0, ""},
        {"exit 0x11\n", 17, ""},
        {"exit 010\n", 8, ""},
    };
    for (const auto &c : cases) {
        outcome o = run(c.text);
        EXPECT_EQ(o.status, c.status) << c.text;
        EXPECT_EQ(o.out, c.out) << c.text;
        EXPECT_FALSE(o.result) << c.text;
    }
    outcome o = run("exit 1 + 2\necho after\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 3u);
}

TEST_F(EvalTest, ControlStatementsRunThroughTheirModules) {
    struct {
        const char *text, *out;
    } cases[] = {
        {"if (1) echo hi\n", "hi\n"},
        {"@ x = 1 + 2\necho $x\n", "3\n"},
        {"( echo g )\n", "g\n"},
        {"foreach i (a b)\necho $i\nend\n", "a\nb\n"},
    };
    for (const auto &c : cases) {
        outcome o = run(c.text);
        EXPECT_EQ(o.err, "") << c.text;
        EXPECT_EQ(o.out, c.out) << c.text;
        EXPECT_EQ(o.status, 0u) << c.text;
    }
}

TEST_F(EvalTest, AnUnknownNodeKindIsAnInternalError) {
    outcome o = on_thread([](shell_thread *t) {
        auto *n = static_cast<stmt *>(heap_alloc_wait(sizeof(stmt)));
        n->shared.type = 230;
        bool result = eval_stmt(n, t);
        heap_free(n);
        return result;
    });
    EXPECT_FALSE(o.result);
    std::string err = flat(o.err);
    EXPECT_NE(err.find("Internal error: Invalid statement type 230 at file eval1, line "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Please report this error to Brenlowe Laboratories."), std::string::npos);
}

TEST_F(EvalTest, ErrorsStopTheLoopUnlessIgnored) {
    outcome o = run("/nonexistent/cmd\necho after\n");
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.status, 0u);

    o = run("/nonexistent/cmd\necho after\n", [](shell_thread *t) { t->ignoreerrors = 1; });
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.out, "after\n");

    // With ignoreerrors 2 a failing statement counts as carried out: its list goes on.
    o = run("/nonexistent/cmd; echo same line\n", [](shell_thread *t) { t->ignoreerrors = 2; });
    EXPECT_EQ(o.out, "same line\n");
}

TEST_F(EvalTest, AStrayBlockWordIsASyntaxErrorAndReadingGoesOn) {
    struct {
        const char *word, *message;
    } cases[] = {
        {"else", "The 'else' reserved word can only be used inside an 'if' statement."},
        {"elif", "The 'elif' reserved word can only be used inside an 'if' statement."},
        {"case", "The 'case' and 'default' reserved words can only be used inside a 'switch' "
                 "structure."},
        {"end", "The 'end' reserved word can only be used to end a list of statements inside "
                "an 'if', 'switch', 'foreach', 'for', 'while', 'repeat' or 'proc' structure."},
        {"until", "The 'until' reserved word can only be used inside a 'repeat' structure."},
    };
    for (const auto &c : cases) {
        outcome o = run(std::string(c.word) + " x\necho next\n",
                        [](shell_thread *t) { t->ignoreerrors = 1; });
        EXPECT_NE(flat(o.err).find(c.message), std::string::npos) << c.word << o.err;
        EXPECT_EQ(o.out, "next\n") << c.word;

        o = run(std::string(c.word) + "\necho next\n");
        EXPECT_EQ(o.out, "") << c.word;
        EXPECT_EQ(o.status, 1u) << c.word;
    }
}

std::vector<std::string> texts(const word *w) {
    std::vector<std::string> out;
    for (; w; w = w->next)
        out.emplace_back(word_text(w), w->length);
    return out;
}

word *lexed_word(const std::string &text) {
    return new_word(text.data(), uint32_t(text.size()),
                    classify_word(text.data(), uint32_t(text.size())));
}

// ---- Pipelines -----------------------------------------------------------------------------

TEST_F(EvalTest, PipelinesPassOutputAlong) {
    outcome o = run("echo b a c | /usr/bin/tr ' ' '\\n' | /usr/bin/sort | /usr/bin/tr a-z A-Z\n");
    EXPECT_EQ(o.out, "A\nB\nC\n");
    EXPECT_TRUE(o.result);
}

TEST_F(EvalTest, PipeAllCarriesStandardErrorToo) {
    outcome o = run("/bin/sh -c 'echo out; echo err 1>&2' |& /usr/bin/tr a-z A-Z\n"
                    "/bin/sh -c 'echo out2; echo err2 1>&2' | /usr/bin/tr a-z A-Z\n");
    EXPECT_EQ(o.out, "OUT\nERR\nOUT2\n");
    EXPECT_EQ(o.err, "err2\n");
}

TEST_F(EvalTest, PipelineStatusIsTheFirstStagesUnlessTailstatus) {
    const char *first_fails = "/bin/sh -c 'exit 3' | /bin/cat\n";
    const char *last_fails = "/bin/cat | /bin/sh -c 'exit 4'\n";
    EXPECT_EQ(run(first_fails).status, 3u);
    EXPECT_EQ(run(last_fails).status, 0u);
    set_tailstatus(true);
    EXPECT_EQ(run(first_fails).status, 0u);
    EXPECT_EQ(run(last_fails).status, 4u);
    set_tailstatus(false);
    // A pipeline of the Unix dialect always gives its last stage's status.
    auto unix_dialect = [](shell_thread *t) { t->unix_dialect = 1; };
    EXPECT_EQ(run(last_fails, unix_dialect).status, 4u);
    EXPECT_EQ(run(first_fails, unix_dialect).status, 0u);
}

TEST_F(EvalTest, TheReaderSeesTheEndWhenTheWriterIsDone) {
    // The right side only ends when every link to the write end is gone.
    outcome o = run("echo one | /bin/cat | /bin/cat; echo two\n");
    EXPECT_EQ(o.out, "one\ntwo\n");
}

// ---- Redirection ---------------------------------------------------------------------------

TEST_F(EvalTest, OutputRedirectionsCreateAppendAndOverride) {
    outcome o = run("echo one > a\necho two >> a\necho three > b > c\n/bin/cat < a\n");
    EXPECT_EQ(o.out, "one\ntwo\n");
    EXPECT_EQ(file("a"), "one\ntwo\n");
    // The overridden file is created (and truncated) all the same.
    EXPECT_TRUE(fs::exists(root_ / "b"));
    EXPECT_EQ(file("b"), "");
    EXPECT_EQ(file("c"), "three\n");
    write("d", "old contents\n");
    run("echo new > d > e\n");
    EXPECT_EQ(file("d"), "");
}

TEST_F(EvalTest, ErrorRedirectionTakesBothOrOnlyError) {
    run("/bin/sh -c 'echo out; echo err 1>&2' >& both\n"
        "/bin/sh -c 'echo out; echo err 1>&2' >& err > out\n"
        "/bin/sh -c 'echo more 1>&2' >>& both\n");
    EXPECT_EQ(file("both"), "out\nerr\nmore\n");
    EXPECT_EQ(file("err"), "err\n");
    EXPECT_EQ(file("out"), "out\n");
}

TEST_F(EvalTest, NoclobberDecidesWhatMayBeOverwrittenOrCreated) {
    struct {
        const char *op;
        bool exists, noclobber, ok;
        const char *after; // the file's text afterwards
    } cases[] = {
        {">", false, false, true, "x\n"},       {">", true, false, true, "x\n"},
        {">", false, true, true, "x\n"},        {">", true, true, false, "old\n"},
        {">!", true, true, true, "x\n"},        {">>", true, true, true, "old\nx\n"},
        {">>", false, true, false, nullptr},    {">>", false, false, true, "x\n"},
        {">>!", false, true, true, "x\n"},      {">&", true, true, false, "old\n"},
        {">&!", true, true, true, "x\n"},       {">>&", false, true, false, nullptr},
        {">>&!", true, true, true, "old\nx\n"},
    };
    for (const auto &c : cases) {
        fs::remove(root_ / "f");
        if (c.exists) write("f", "old\n");
        outcome o = run(std::string("echo x ") + c.op + " f\n",
                        [&](shell_thread *t) { t->noclobber = c.noclobber; });
        std::string what = std::string(c.op) + (c.exists ? " existing" : " new") +
                           (c.noclobber ? " noclobber" : "");
        EXPECT_EQ(o.result, c.ok) << what;
        if (c.after)
            EXPECT_EQ(file("f"), c.after) << what;
        else
            EXPECT_FALSE(fs::exists(root_ / "f")) << what;
        if (!c.ok) {
            EXPECT_NE(flat(o.err).find("Couldn't open 'f' as a redirected standard output."),
                      std::string::npos)
                << what;
            EXPECT_NE(o.status, 0u) << what;
        }
    }
}

TEST_F(EvalTest, InputRedirectionReadsAnExistingFileOnly) {
    write("in", "from the file\n");
    outcome o = run("/bin/cat < in\n/bin/cat < missing\necho after\n");
    EXPECT_EQ(o.out, "from the file\n");
    EXPECT_NE(flat(o.err).find("Couldn't open 'missing' as a redirected standard input."),
              std::string::npos);
    EXPECT_EQ(o.status, 2u);
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(EvalTest, DeviceNamesNameTheNullDevice) {
    outcome o = run("echo gone > nul:\necho gone > NUL\necho gone >> Nul:\n/bin/cat < nul:\n"
                    "echo kept\n",
                    [](shell_thread *t) { t->noclobber = 1; });
    EXPECT_EQ(o.out, "kept\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(root_ / "nul"));
    EXPECT_FALSE(fs::exists(root_ / "NUL"));
    EXPECT_FALSE(fs::exists(root_ / "Nul:"));

    // The other device names have no device here; without the colon they are files.
    o = run("echo x > prn:\n");
    EXPECT_NE(flat(o.err).find("Couldn't open 'prn:' as a redirected standard output."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "prn"));
    run("echo x > aux\n");
    EXPECT_EQ(file("aux"), "x\n");
}

TEST_F(EvalTest, QuotedTargetsAreSubstitutedAndMustNotBeEmpty) {
    outcome o = run("echo x > 'with blank'\necho y > \"\"\n");
    EXPECT_EQ(file("with blank"), "x\n");
    EXPECT_NE(flat(o.err).find("Can't redirect to or from a null filename."), std::string::npos);
    o = run("echo y > $nosuchname\n");
    EXPECT_NE(flat(o.err).find("The variable 'nosuchname' is not defined."), std::string::npos);
    o = run("set two = (a b)\necho y > $two\n");
    EXPECT_NE(flat(o.err).find("Filename is ambiguous."), std::string::npos);
    o = run("set one = target\necho y > $one\n");
    EXPECT_EQ(file("target"), "y\n");
}

TEST_F(EvalTest, HereDocumentsFeedTheCommand) {
    outcome o = run("/bin/cat << END\nline one\n  line two\nEND\n"
                    "/bin/cat << 'END'\nquoted $x `y`\nEND\necho after\n");
    EXPECT_EQ(o.out, "line one\n  line two\nquoted $x `y`\nafter\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(EvalTest, ALongHereDocumentIsFedWhole) {
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += "line " + std::to_string(i) + "\n";
    outcome o = run("/usr/bin/wc -l << EOF\n" + body + "EOF\n");
    EXPECT_EQ(o.out.substr(o.out.find_first_not_of(' ')), "20000\n");
}

TEST_F(EvalTest, OnlyTheEffectiveInputIsFed) {
    write("in", "the file\n");
    outcome o = run("/bin/cat << END < in\nthe document\nEND\n"
                    "/bin/cat < in << END\nthe document\nEND\n");
    EXPECT_EQ(o.out, "the file\nthe document\n");
}

TEST_F(EvalTest, RedirectionsAreRelativeToTheThreadsDirectory) {
    // The process works elsewhere; the thread's own directory counts.
    fs::current_path(scratch_root());
    curdir_invalidate();
    run("echo here > relative\n");
    EXPECT_EQ(file("relative"), "here\n");
    EXPECT_FALSE(fs::exists(scratch_root() / "relative"));
}

// ---- Background statements ---------------------------------------------------------------

TEST_F(EvalTest, BackgroundStatementsPrintTheirJobNumber) {
    outcome o = run("/bin/echo in the background &\n/bin/echo again > bg &\n");
    // The job numbers are process-wide: two consecutive ones.
    unsigned first = 0, second = 0;
    ASSERT_EQ(std::sscanf(o.err.c_str(), "%u\n%u\n", &first, &second), 2) << o.err;
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(o.err, std::to_string(first) + "\n" + std::to_string(second) + "\n");
    // The output pipe is read to its end, so the background statement is done.
    EXPECT_EQ(o.out, "in the background\n");
    EXPECT_TRUE(o.result);
    for (int i = 0; i < 500 && file("bg") != "again\n"; ++i)
        platform::sleep_ms(10);
    EXPECT_EQ(file("bg"), "again\n");
}

// ---- Command substitution ------------------------------------------------------------------

TEST_F(EvalTest, CommandSubstitutionSplitsTheOutputIntoWords) {
    std::vector<std::string> got;
    bool ok = false;
    outcome o = on_thread([&](shell_thread *t) {
        src s;
        src_init(&s, t);
        s.no_line_count = 1;
        open_string_source(&s, "echo a   b\n/bin/echo 'c  d' e\n/bin/printf 'f\\tg\\n\\nh'\n");
        word *w = command_substitution(&s, t, "echo a b", &ok);
        src_close(&s);
        got = texts(w);
        free_wordlist(w);
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(o.status, 0u);
}

TEST_F(EvalTest, CommandSubstitutionTakesOverTheStatus) {
    bool ok = true;
    std::vector<std::string> got;
    outcome o = on_thread([&](shell_thread *t) {
        src s;
        src_init(&s, t);
        open_string_source(&s, "echo partial; /nonexistent/cmd\n");
        word *w = command_substitution(&s, t, "failing", &ok);
        src_close(&s);
        got = texts(w);
        free_wordlist(w);
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(o.status, 0u);
    // The command's error names the backquoted text in the trace.
    EXPECT_NE(o.err.find("> in `failing`"), std::string::npos) << o.err;

    o = on_thread([&](shell_thread *t) {
        src s;
        src_init(&s, t);
        open_string_source(&s, "/bin/sh -c 'echo x; exit 7'\n");
        word *w = command_substitution(&s, t, "", &ok);
        src_close(&s);
        got = texts(w);
        free_wordlist(w);
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, std::vector<std::string>{"x"});
    EXPECT_EQ(o.status, 7u);
}

// With every descriptor but one in use no pipe can be made.
TEST_F(EvalTest, PipesThatCannotBeMadeAreReported) {
    constexpr int most = 1 << 17;
    bool exhausted = false;
    bool ok = true;
    std::vector<platform::handle> held;
    outcome o = on_thread([&](shell_thread *t) {
        for (int i = 0; i < most; ++i) {
            platform::handle h =
                platform::file_open("/dev/null", platform::Access_read, platform::Open_existing);
            if (h == platform::invalid_handle) {
                exhausted = true;
                break;
            }
            held.push_back(h);
        }
        if (!exhausted) return true;
        platform::handle_close(held.back());
        held.pop_back();
        src s;
        src_init(&s, t);
        open_string_source(&s, "echo a | echo b\n/bin/cat << END\nx\nEND\n");
        t->ignoreerrors = 1;
        interpret(t, &s);
        src_close(&s);
        src_init(&s, t);
        open_string_source(&s, "echo c\n");
        word *w = command_substitution(&s, t, "echo c", &ok);
        free_wordlist(w);
        src_close(&s);
        for (platform::handle h : held)
            platform::handle_close(h);
        return true;
    });
    if (!exhausted) GTEST_SKIP() << "the descriptor limit is too high to reach";
    std::string err = flat(o.err);
    EXPECT_NE(err.find("Couldn't open a pipe for evaluating a piped command."), std::string::npos)
        << err;
    EXPECT_NE(err.find("Couldn't open a pipe for writing inline data to a command."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Couldn't open a pipe for evaluating command substitution."),
              std::string::npos)
        << err;
    EXPECT_FALSE(ok);
    EXPECT_EQ(o.out, "");
}

// ---- Interrupts and onintr -----------------------------------------------------------------

// Runs text while the test delivers an interrupt to it. The child in the text meets the
// test at two named pipes: "started" once it runs, "gate" to end once the interrupt is
// in; so nothing hangs on timing.
constexpr char gated_child[] = "/bin/sh -c 'echo > started; exec cat gate'";

class InterruptTest : public EvalTest {
  protected:
    outcome run_interrupted(const std::string &text, bool kill = false,
                            const std::function<void(shell_thread *)> &setup = {}) {
        const std::string started = (root_ / "started").string();
        const std::string gate = (root_ / "gate").string();
        EXPECT_EQ(mkfifo(started.c_str(), 0600), 0);
        EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
        std::thread interrupter([&] {
            // Opens once the child writes, or once the run below ended without it.
            int r = open(started.c_str(), O_RDONLY | O_CLOEXEC);
            if (r >= 0) {
                char c;
                while (read(r, &c, 1) > 0) {}
                close(r);
            }
            {
                std::lock_guard<std::mutex> g(running_lock_);
                shell_thread *t = running_;
                if (!t) return;
                if (kill) platform::event_set(t->kill);
                deliver_interrupt(t);
            }
            int w = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
            if (w >= 0) close(w);
        });
        std::string code = text;
        for (size_t at; (at = code.find("CHILD")) != std::string::npos;)
            code.replace(at, 5, gated_child);
        outcome o = run(code, setup);
        // A child that never ran leaves the interrupter waiting: let it go.
        int w = open(started.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) close(w);
        interrupter.join();
        return o;
    }
};

TEST_F(InterruptTest, AnOnintrHandlerRunsAndReadingGoesOn) {
    outcome o = run_interrupted("onintr echo caught\n"
                                "CHILD; echo not reached\n"
                                "echo next\n");
    EXPECT_EQ(o.out, "caught\nnext\n");
    EXPECT_TRUE(o.result);
}

TEST_F(InterruptTest, WithoutAHandlerTheLoopStopsWithStatus995) {
    outcome o = run_interrupted("CHILD; echo not reached\necho next\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.status, 995u);
}

TEST_F(InterruptTest, AKilledThreadRunsNoHandler) {
    outcome o = run_interrupted("onintr echo caught\nCHILD\necho next\n", true);
    EXPECT_EQ(o.out, "") << o.err;
    EXPECT_FALSE(o.result);
}

TEST_F(InterruptTest, OnintrAloneClearsTheHandler) {
    outcome o = run_interrupted("onintr echo caught\nonintr\nCHILD\necho next\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 995u);
}

// ---- End of input and transfers --------------------------------------------------------

TEST_F(EvalTest, IgnoreeofKeepsReadingTheConsole) {
    auto console = [&](bool ignoreeof, bool script) {
        console_lines = {"echo one", "<eof>", "echo two", "exit 3"};
        set_console_line_reader_hook(scripted_console);
        return on_thread([&](shell_thread *t) {
            t->ignoreeof = ignoreeof;
            if (script) t->source = new_source_name("x.wex", 5);
            src s;
            src_init(&s, t);
            open_handle_source(&s, t->std_in, s_console);
            bool result = interpret(t, &s);
            src_close(&s);
            return result;
        });
    };
    outcome o = console(true, false);
    EXPECT_EQ(o.out, "one\ntwo\n");
    EXPECT_NE(flat(o.err).find("Ignoring end-of-file on input stream."), std::string::npos);
    EXPECT_EQ(o.status, 3u);

    o = console(false, false);
    EXPECT_EQ(o.out, "one\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.result);

    // A script ends at its end of input whatever ignoreeof says.
    o = console(true, true);
    EXPECT_EQ(o.out, "one\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(EvalTest, IgnoreeofDoesNotSpinOnAFile) {
    outcome o = run("echo one\n", [](shell_thread *t) { t->ignoreeof = 1; });
    EXPECT_EQ(o.out, "one\n");
    EXPECT_TRUE(o.result);
}

TEST_F(EvalTest, ABreakReachingTheLoopIsReportedAndReadingGoesOn) {
    // No loop statement exists yet to start the transfer; it is set as one would leave it.
    outcome o = run("echo a\necho b\n", [](shell_thread *t) { t->flow = Flow_break; });
    EXPECT_EQ(o.out, "a\nb\n");
    EXPECT_NE(flat(o.err).find("A 'break' statement was encountered, but there was nothing to "
                               "break out of."),
              std::string::npos);
    EXPECT_TRUE(o.result);

    o = run("echo a\necho b\n", [](shell_thread *t) {
        t->flow = Flow_break;
        t->flow_label = copy_text("outer", 5);
    });
    EXPECT_NE(flat(o.err).find("A 'break outer' statement was encountered, but there was no "
                               "such block to break out of."),
              std::string::npos);
    EXPECT_EQ(o.out, "a\nb\n");
}

TEST_F(EvalTest, ATransferUnwindsPastTheRightSideOfOr) {
    // As a break inside a loop would leave it when its left side ends.
    outcome o = run("/nonexistent/cmd || echo right side\necho next\n", [](shell_thread *t) {
        t->flow = Flow_break;
        t->ignoreerrors = 1;
    });
    EXPECT_EQ(o.out, "next\n");
}

TEST_F(EvalTest, APendingGotoSkipsForwardToItsLabel) {
    auto pending = [](int window) {
        return [window](shell_thread *t) {
            t->flow = Flow_goto;
            t->flow_label = copy_text("there", 5);
            t->gotowindow = window;
            t->interactive = 1;
        };
    };
    outcome o =
        run("echo skipped\nhere: echo skipped too\nthere: echo found\necho after\n", pending(50));
    EXPECT_EQ(o.out, "found\nafter\n");
    EXPECT_TRUE(o.result);

    o = run("echo skipped\necho not found\n", pending(50));
    EXPECT_EQ(o.out, "");
    EXPECT_NE(flat(o.err).find("Couldn't find the specified label 'there'. (Is it outside the "
                               "gotowindow?)"),
              std::string::npos);

    // Once the window is used up the goto is cancelled and running resumes there.
    o = run("echo one\necho two\necho three\nthere: echo four\n", pending(2));
    EXPECT_EQ(o.out, "three\nfour\n");
    EXPECT_NE(flat(o.err).find("Couldn't find the specified label 'there'."), std::string::npos);
}

// ---- Drives ----------------------------------------------------------------------------

TEST_F(EvalTest, ADriveChangeNeedsADrive) {
    outcome o = run("d:\n/bin/pwd\nc:\n/bin/pwd\n");
    EXPECT_EQ(o.out, (scratch_root() / "ddrive").string() + "\n" + root_.string() + "\n");
    EXPECT_EQ(o.status, 0u);

    o = run("q:\n");
    EXPECT_NE(flat(o.err).find("Can't access disk 'q:'."), std::string::npos);
    EXPECT_EQ(o.status, 15u);
}

// ---- File-system tests ---------------------------------------------------------------------

TEST_F(EvalTest, FileTestsReadTheAttributes) {
    fs::create_directories(root_ / "dir");
    write("empty", "");
    write("full", "text");
    write(".hidden", "x");
    write("prog.EXE", "x");
    write("prog.com", "x");
    write("batch.bat", "x");
    write("batch.cmd", "x");
    write("script", "#!/bin/sh\n");
    fs::permissions(root_ / "script", fs::perms::owner_exec, fs::perm_options::add);
    struct {
        int32_t test;
        const char *name;
        int expected;
    } cases[] = {
        {A_test_d, "dir", 1},      {A_test_d, "full", 0},      {A_test_D, "dir", 1},
        {A_test_e, "full", 1},     {A_test_e, "missing", 0},   {A_test_o, "dir", 1},
        {A_test_f, "full", 1},     {A_test_f, "dir", 0},       {A_test_r, "empty", 1},
        {A_test_w, "full", 1},     {A_test_w, "dir", 0},       {A_test_z, "empty", 1},
        {A_test_z, "full", 0},     {A_test_z, "missing", 0},   {A_test_x, "prog.EXE", 1},
        {A_test_x, "prog.com", 1}, {A_test_x, "batch.bat", 0}, {A_test_x, "batch.cmd", 0},
        {A_test_x, "script", 1},   {A_test_x, "full", 0},      {A_test_x, "dir", 0},
        {A_test_H, ".hidden", 1},  {A_test_H, "full", 0},      {A_test_C, "full", 0},
        {A_test_A, "full", 0},     {A_test_S, "full", 0},      {A_test_R, "full", 0},
        {A_test_d, "c:", 1},       {A_test_f, "missing", 0},
    };
    outcome o = on_thread([&](shell_thread *t) {
        for (const auto &c : cases) {
            word *w = lexed_word(c.name);
            EXPECT_EQ(file_test(c.test, w, t), c.expected) << atom_text(c.test) << " " << c.name;
            free_word(w);
        }
        return true;
    });
    EXPECT_EQ(o.err, "");
}

TEST_F(EvalTest, FileTestsOfQuotedAndEmptyNames) {
    write("with blank", "");
    outcome o = on_thread([&](shell_thread *t) {
        word *quoted = lexed_word("'with blank'");
        EXPECT_EQ(file_test(A_test_e, quoted, t), 1);
        free_word(quoted);
        word *empty = lexed_word("\"\"");
        EXPECT_EQ(file_test(A_test_e, empty, t), 0);
        EXPECT_EQ(t->error_reported, 0);
        EXPECT_EQ(file_test(A_test_f, empty, t), 0);
        free_word(empty);
        return true;
    });
    EXPECT_NE(flat(o.err).find("A file system test requires a non-null filename as an operand."),
              std::string::npos);
}

TEST_F(EvalTest, AReadOnlyFileIsNotWritable) {
    write("locked", "x");
    fs::permissions(root_ / "locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (!(platform::file_attributes((root_ / "locked").c_str()) & platform::Attr_readonly))
        GTEST_SKIP() << "this user may write every file";
    on_thread([&](shell_thread *t) {
        word *w = lexed_word("locked");
        EXPECT_EQ(file_test(A_test_w, w, t), 0);
        EXPECT_EQ(file_test(A_test_R, w, t), 1);
        free_word(w);
        return true;
    });
}

} // namespace
