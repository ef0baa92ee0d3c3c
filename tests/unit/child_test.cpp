// Child processes and scripts: the argument text and its inverse, the command search by
// extension, exit statuses, interrupts, background children and scripts.
#include "shell/child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/crash.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/specials.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "tests/unit/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::enter_directory;
using test_support::flat;
using test_support::texts_of;
using test_support::word_list;
using test_support::write_file;

constexpr uint32_t long_wait = 10000; // a bound for things that must happen, not a delay

// The test programs' directory: the build directory or its tests directory.
std::string bin_dir() {
    const char *b = std::getenv("WEX_TEST_BIN");
    if (!b) return "";
    for (fs::path dir : {fs::path(b), fs::path(b) / "tests"})
        if (fs::exists(dir / "argvprint")) return dir.string();
    return "";
}

// Both ends registered with the creator's link, as the shell registers a pipe it makes; a
// thread given one end takes a link of its own.
struct registered_pipe : test_support::pipe_pair {
    registered_pipe() {
        fd_set_links(r);
        fd_set_links(w);
    }
};

const auto *const signals =
    ::testing::AddGlobalTestEnvironment(new test_support::signals_environment);

using body_fn = std::function<void(shell_thread *)>;

uint32_t run_body(void *argument, shell_thread *t) {
    (*static_cast<body_fn *>(argument))(t);
    return t->status;
}

// What the stand-in statement loop saw of the script it was given.
struct script_seen {
    int calls = 0;
    std::string text, source;
    std::vector<std::string> argv;
    bool thread_dialect = false, source_dialect = false;
    bool script_frame = false;
    std::string frame_name;
    std::string title;
};
script_seen seen;

// Reads the whole source; "status=N" in it becomes the script's status.
bool recording_interpreter(shell_thread *t, src *s) {
    ++seen.calls;
    seen.text.clear();
    for (int c; (c = next_char(s)) != EndOfInput;)
        seen.text += char(c);
    seen.source = t->source ? t->source->name : "";
    seen.argv = texts_of(t->argv);
    seen.thread_dialect = t->unix_dialect;
    seen.source_dialect = s->unix_dialect;
    seen.script_frame = t->calls && t->calls->kind == ScriptCall;
    seen.frame_name = seen.script_frame && t->calls->name ? t->calls->name : "";
    seen.title = platform::console_title();
    size_t at = seen.text.find("status=");
    if (at != std::string::npos) t->status = uint32_t(std::stoul(seen.text.substr(at + 7)));
    return true;
}

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        threads_init();
        processes_init();
        platform::event_reset(root_thread.interrupt);
        set_script_interpreter(recording_interpreter);
        seen = script_seen{};
        saved_cwd_ = fs::current_path();
        root_ = test_support::scratch_path("wex_child_test") / test_support::test_name();
        fs::create_directories(root_);
        root_ = fs::canonical(root_);
        saved_options_ = startup.options;
        {
            platform::lock_guard g(specials.lock);
            specials.batch_processor.clear();
        }
    }
    void TearDown() override {
        set_script_interpreter(nullptr);
        set_path({});
        startup.options = saved_options_;
        {
            platform::lock_guard g(specials.lock);
            specials.batch_processor.clear();
        }
        fs::current_path(saved_cwd_);
        curdir_invalidate();
        test_support::remove_tree(root_.parent_path());
    }

    void set_path(const std::vector<std::string> &dirs) {
        word *w = word_list(dirs);
        set_path_list(&root_thread, w, false);
        free_wordlist(w);
    }

    // Runs body on a new shell thread that takes interrupts, works in root_ and writes to
    // out_ and err_ (or, without capture, has no standard handles).
    void on_shell_thread(body_fn body, bool capture = true) {
        registered_pipe out, err;
        shell_thread *t = copy_thread_record(&root_thread);
        t->background = t->no_interrupts = 0;
        t->irqmask = 0;
        t->ignorestatus = 0;
        t->interactive = 0;
        t->error_reported = 0;
        t->std_in = platform::invalid_handle;
        t->std_out = capture ? out.w : platform::invalid_handle;
        t->std_err = capture ? err.w : platform::invalid_handle;
        fd_add_link(t->std_out);
        fd_add_link(t->std_err);
        body_fn wrapped = [&](shell_thread *self) {
            enter_directory(self, root_);
            running_ = self;
            body(self);
            running_ = nullptr;
            dir_table_release(self->curdir);
            self->curdir = nullptr;
        };
        ASSERT_TRUE(start_thread(run_body, "test_body", &wrapped, t, &root_thread, 0));
        join_thread(t);
        out.close_write();
        err.close_write();
        out_ = out.read_all();
        err_ = flat(err.read_all());
    }

    // Runs a command on a fresh shell thread; settings adjusts the thread first.
    bool run(const std::vector<std::string> &command,
             std::function<void(shell_thread *)> settings = nullptr) {
        bool ok = false;
        on_shell_thread([&](shell_thread *t) {
            if (settings) settings(t);
            word *w = word_list(command);
            ok = run_external_command(w, false, t);
            free_wordlist(w);
            status_ = t->status;
        });
        return ok;
    }

    fs::path saved_cwd_, root_;
    option_flags saved_options_;
    std::string out_, err_;
    uint32_t status_ = 0;
    std::atomic<shell_thread *> running_{nullptr};
};

// ---- The argument text --------------------------------------------------------------------

TEST(ArgumentText, SplittingGivesTheWordsBack) {
    const std::vector<std::vector<std::string>> cases = {
        {"plain"},
        {"two words"},
        {"tab\there"},
        {"new\nline", "form\ffeed"},
        {""},
        {"", "", "x", ""},
        {"a\"b"},
        {"\""},
        {"\"\""},
        {"\" \""},
        {"trail\\"},
        {"trail\\\\"},
        {"quoted trail\\"},
        {"quoted trail\\\\\\"},
        {"back\\\"quote"},
        {"\\\\\"", "x"},
        {"\\"},
        {"\\ "},
        {" lead", "end "},
        {"c:\\dir\\sub\\", "c:\\dir name\\"},
        {"mixed \\\" x\\", "a\\\\b"},
        {"\"unbalanced", "quote\"", "mid\"dle\"\""},
    };
    for (const auto &words : cases) {
        for (uint32_t type : {uint32_t(T_word), uint32_t(W_wild)}) {
            word *w = word_list(words, type);
            argument_text a;
            ASSERT_TRUE(build_argument_text(w, &a));
            EXPECT_EQ(a.length, std::strlen(a.text));
            std::string line = "prog " + std::string(a.text, a.length);
            std::vector<std::string> got = platform::split_command_line(line.c_str());
            ASSERT_FALSE(got.empty());
            got.erase(got.begin());
            EXPECT_EQ(got, words) << "text: " << a.text;
            free_argument_text(&a);
            free_wordlist(w);
        }
    }
}

TEST(ArgumentText, QuotesOnlyWhatNeedsIt) {
    struct {
        std::vector<std::string> words;
        uint32_t type;
        const char *text;
    } cases[] = {
        {{"a", "b"}, T_word, "a b"},
        {{"a b"}, T_word, "\"a b\""},
        {{""}, T_word, "\"\""},
        {{"*.c"}, T_word, "*.c"},
        {{"*.c"}, W_wild, "\"*.c\""},
        {{"x\"y"}, T_word, "x\\\"y"},
        {{"x\\\"y"}, T_word, "x\\\\\\\"y"},
        {{"dir\\"}, T_word, "dir\\"},
        {{"my dir\\"}, T_word, "\"my dir\\\\\""},
        {{"a\\b"}, T_word, "a\\b"},
    };
    for (const auto &c : cases) {
        word *w = word_list(c.words, c.type);
        argument_text a;
        ASSERT_TRUE(build_argument_text(w, &a));
        EXPECT_STREQ(a.text, c.text);
        if (c.words.size() == 1) {
            EXPECT_EQ(quoted_length(word_text(w), w->length, c.type & W_wild), std::strlen(c.text));
        }
        free_argument_text(&a);
        free_wordlist(w);
    }
}

TEST(ArgumentText, TheReserveCountsAgainstTheLimit) {
    // 555 in front, the word and its blank: 556 + n must not exceed 32282.
    constexpr uint32_t largest = command_line_limit - argument_reserve - 1;
    static_assert(largest == 31726);
    struct {
        std::vector<std::string> words;
        bool fits;
    } cases[] = {
        {{std::string(largest, 'x')}, true},
        {{std::string(largest + 1, 'x')}, false},
        // Quotes count: the blank makes the word two characters longer.
        {{std::string(largest - 3, 'x') + " "}, true},
        {{std::string(largest - 2, 'x') + " "}, false},
        {{std::string(largest - 2, 'x'), "y"}, true},
        {{std::string(largest - 1, 'x'), "y"}, false},
        {{}, true},
    };
    for (const auto &c : cases) {
        word *w = word_list(c.words);
        argument_text a;
        EXPECT_EQ(build_argument_text(w, &a), c.fits) << c.words.size();
        EXPECT_EQ(a.too_long, !c.fits);
        EXPECT_EQ(a.text == nullptr, !c.fits);
        free_argument_text(&a);
        free_wordlist(w);
    }
}

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
    ASSERT_FALSE(bin_dir().empty()) << "no argvprint in WEX_TEST_BIN";
    std::vector<std::string> args = {"plain",      "two words", "",   "a\"b", "trail\\",
                                     "sp trail\\", "\\\\\"",    "\t", "*?",   "x\ny"};
    std::vector<std::string> command = {bin_dir() + "/argvprint"};
    command.insert(command.end(), args.begin(), args.end());
    EXPECT_TRUE(run(command));
    std::string expected;
    for (const std::string &a : args)
        expected += "[" + a + "]\n";
    EXPECT_EQ(out_, expected);
    EXPECT_EQ(status_, 0u);
    EXPECT_EQ(err_, "");
}

TEST_F(ProcessTest, ATooLongArgumentListStartsNothing) {
    write_file(root_ / "marker", "#!/bin/sh\necho ran\n", true);
    EXPECT_FALSE(run({(root_ / "marker").string(), std::string(40000, 'x')}));
    EXPECT_EQ(out_, "");
    EXPECT_EQ(status_, 1u);
    EXPECT_NE(err_.find("The argument list was too long. (The C shell has no limit, but the "
                        "Windows NT kernel does impose a limit of 32,282 characters.)"),
              std::string::npos)
        << err_;
}

// ---- Finding the file ---------------------------------------------------------------------

TEST_F(ProcessTest, TheScriptExtensionComesFirstInADirectory) {
    fs::path d = root_ / "bin";
    fs::create_directories(d);
    write_file(d / "name.wex", "status=0\n");
    write_file(d / "name", "#!/bin/sh\necho program\n", true);
    write_file(d / "name.exe", "#!/bin/sh\necho exe\n", true);
    set_path({d.string()});

    EXPECT_TRUE(run({"name"}));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.source, (d / "name.wex").string());
    EXPECT_EQ(out_, "");

    seen = script_seen{};
    EXPECT_TRUE(run({"name.exe"}));
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(out_, "exe\n");

    fs::remove(d / "name.wex");
    EXPECT_TRUE(run({"name"}));
    EXPECT_EQ(out_, "program\n");

    // Not runnable: the bare name is passed over for name.exe.
    fs::permissions(d / "name", fs::perms::owner_exec, fs::perm_options::remove);
    EXPECT_TRUE(run({"name"}));
    EXPECT_EQ(out_, "exe\n");
}

TEST_F(ProcessTest, AnExplicitExtensionRunsOnlyThatFile) {
    fs::path d = root_ / "bin";
    fs::create_directories(d);
    write_file(d / "tool", "#!/bin/sh\necho program\n", true);
    write_file(d / "tool.wex", "status=0\n");
    set_path({d.string()});

    EXPECT_FALSE(run({"tool.exe"}));
    EXPECT_EQ(out_, "");
    EXPECT_EQ(status_, 1u);
    EXPECT_NE(err_.find("Couldn't find an executable file named 'tool.exe'."), std::string::npos)
        << err_;

    EXPECT_TRUE(run({"tool.wex"}));
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(ProcessTest, APathPartIsTakenFromTheThreadsDirectory) {
    fs::path d = root_ / "sub";
    fs::create_directories(d);
    write_file(d / "tool.wex", "status=0\n");
    write_file(d / "tool", "#!/bin/sh\necho program\n", true);
    write_file(d / "other", "#!/bin/sh\necho other\n", true);
    fs::current_path("/");
    curdir_invalidate();

    EXPECT_TRUE(run({"sub/tool"}));
    EXPECT_EQ(seen.source, (d / "tool.wex").string());
    EXPECT_TRUE(run({"./sub\\other"}));
    EXPECT_EQ(out_, "other\n");
    EXPECT_TRUE(run({(d / "other").string()}));
    EXPECT_EQ(out_, "other\n");
    EXPECT_FALSE(run({"sub/missing"}));
    EXPECT_NE(err_.find("Couldn't find an executable file named 'sub/missing'."), std::string::npos)
        << err_;
    // A directory is not a program.
    EXPECT_FALSE(run({"./sub"}));
}

TEST_F(ProcessTest, TheChildWorksInTheThreadsDirectoryWithTheEnvironment) {
    fs::current_path("/");
    curdir_invalidate();
    platform::env_set("WEX_PROCESS_TEST", "from the shell");
    EXPECT_TRUE(run({"/bin/sh", "-c", "pwd; echo \"$WEX_PROCESS_TEST\""}));
    platform::env_set("WEX_PROCESS_TEST", nullptr);
    EXPECT_EQ(out_, root_.string() + "\nfrom the shell\n");
}

TEST_F(ProcessTest, AFileThatCannotBeExecutedIsReported) {
    write_file(root_ / "garbage", "not a program\n", true);
    EXPECT_FALSE(run({"./garbage"}));
    EXPECT_EQ(status_, 1u);
    std::string expected =
        "The file '" + (root_ / "garbage").string() + "' could not be executed. (Return code 193)";
    EXPECT_NE(err_.find(expected), std::string::npos) << err_;
}

TEST_F(ProcessTest, ANullWordListIsReported) {
    on_shell_thread([](shell_thread *t) {
        process_entry e{};
        EXPECT_FALSE(execute_wordlist(nullptr, &e, t));
    });
    EXPECT_NE(err_.find("Can't execute a null wordlist."), std::string::npos) << err_;
}

// ---- Batch files --------------------------------------------------------------------------

TEST_F(ProcessTest, ABatchFileNeedsACommandProcessor) {
    ASSERT_FALSE(bin_dir().empty());
    fs::path d = root_ / "bin";
    fs::create_directories(d);
    write_file(d / "job.bat", "echo hi\n");
    set_path({d.string()});

    EXPECT_FALSE(run({"job.bat"}));
    std::string expected = "Couldn't find either a cmd.exe or command.com command processor to "
                           "run the '" +
                           (d / "job.bat").string() + "' script file.";
    EXPECT_NE(err_.find(expected), std::string::npos) << err_;

    fs::copy_file(bin_dir() + "/argvprint", d / "cmd.exe");
    EXPECT_TRUE(run({"job", "a b", ""}));
    EXPECT_EQ(out_, "[/c]\n[" + (d / "job.bat").string() + "]\n[a b]\n[]\n");
}

// ---- Exit statuses and interrupts -----------------------------------------------------------

TEST_F(ProcessTest, ANonZeroStatusFailsUnlessIgnored) {
    EXPECT_FALSE(run({"/bin/sh", "-c", "exit 3"}));
    EXPECT_EQ(status_, 3u);
    EXPECT_NE(err_.find("The child process running '/bin/sh' exited with a non-zero status = 3."),
              std::string::npos)
        << err_;

    EXPECT_TRUE(run({"/bin/sh", "-c", "exit 3"}, [](shell_thread *t) { t->ignorestatus = 1; }));
    EXPECT_EQ(status_, 3u);
    EXPECT_EQ(err_, "");

    EXPECT_TRUE(run({"/bin/sh", "-c", "exit 0"}));
    EXPECT_EQ(status_, 0u);
}

TEST_F(ProcessTest, NothingRunsAfterAnErrorOrAnInterrupt) {
    write_file(root_ / "marker", "#!/bin/sh\necho ran\n", true);
    std::string marker = (root_ / "marker").string();
    EXPECT_FALSE(run({marker}, [](shell_thread *t) { t->error_reported = 1; }));
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(run({marker}, [](shell_thread *t) { platform::event_set(t->interrupt); }));
    EXPECT_EQ(out_, "");
}

TEST_F(ProcessTest, AChildEndedByCtrlCInterruptsTheThread) {
    bool interrupted_after = false, pending_after = false;
    EXPECT_FALSE(run({"/bin/sh", "-c", "kill -INT $$"}));
    EXPECT_EQ(status_, 130u);

    on_shell_thread([&](shell_thread *t) {
        word *w = word_list({"/bin/sh", "-c", "kill -INT $$"});
        run_external_command(w, false, t);
        interrupted_after = interrupted(t);
        platform::event_reset(t->interrupt);
        t->error_reported = 0; // as the next statement would start
        set_irqmask(t, 1);
        run_external_command(w, false, t);
        pending_after = t->interrupt_pending && !interrupted(t);
        t->interrupt_pending = 0;
        set_irqmask(t, 0);
        free_wordlist(w);
    });
    EXPECT_TRUE(interrupted_after);
    EXPECT_TRUE(pending_after);
}

TEST_F(ProcessTest, CtrlCIsLeftToAForegroundChild) {
    platform::object *done = platform::event_create(true, false);
    std::atomic<bool> saw_event{false};
    std::thread observer([&] {
        platform::object *waits[] = {foreground_child, done};
        saw_event = platform::wait_any(waits, long_wait) == 0;
    });
    EXPECT_TRUE(run({"/bin/sh", "-c", "sleep 0.3"}));
    platform::event_set(done);
    observer.join();
    EXPECT_TRUE(saw_event);
    EXPECT_FALSE(platform::object_signalled(foreground_child));

    // A thread that takes no interrupts leaves Ctrl-C to the shell.
    platform::event_reset(done);
    saw_event = false;
    std::thread observer2([&] {
        platform::object *waits[] = {foreground_child, done};
        saw_event = platform::wait_any(waits, long_wait) == 0;
    });
    EXPECT_TRUE(run({"/bin/sh", "-c", "sleep 0.3"}, [](shell_thread *t) { t->no_interrupts = 1; }));
    platform::event_set(done);
    observer2.join();
    EXPECT_FALSE(saw_event);
    platform::object_close(done);
}

TEST_F(ProcessTest, TheKillEventEndsTheWait) {
    std::thread killer([&] {
        ASSERT_EQ(platform::wait_one(foreground_child, long_wait), 0u);
        shell_thread *t = running_.load();
        ASSERT_NE(t, nullptr);
        platform::event_set(t->interrupt);
        platform::event_set(t->kill);
    });
    uint64_t start = platform::tick_ms();
    bool ok = true;
    on_shell_thread(
        [&](shell_thread *t) {
            word *w = word_list({"/bin/sh", "-c", "sleep 2"});
            ok = run_external_command(w, false, t);
            status_ = t->status;
            free_wordlist(w);
        },
        false);
    killer.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(status_, Status_interrupted);
    EXPECT_LT(platform::tick_ms() - start, 1500u);
}

TEST_F(ProcessTest, TheLastChildIdIsKept) {
    on_shell_thread([&](shell_thread *t) {
        EXPECT_EQ(last_child_id(t), 0u);
        word *w = word_list({"/bin/sh", "-c", "echo $$"});
        EXPECT_TRUE(run_external_command(w, false, t));
        free_wordlist(w);
        status_ = last_child_id(t);
    });
    EXPECT_EQ(out_, std::to_string(status_) + "\n");
}

// ---- Background children ------------------------------------------------------------------

int32_t child_processes(shell_thread *t) {
    platform::lock_guard c(*t->child_lock);
    return t->child_processes;
}

TEST_F(ProcessTest, ABackgroundChildIsReapedByTheCleanUpThread) {
    on_shell_thread([&](shell_thread *t) {
        word *w = word_list({"/bin/sh", "-c", "sleep 0.3; echo late"});
        EXPECT_TRUE(run_external_command(w, true, t));
        free_wordlist(w);
        {
            platform::lock_guard g(process_list_lock);
            ASSERT_NE(process_list_head, nullptr);
            EXPECT_EQ(process_list_head, process_list_tail);
            EXPECT_EQ(process_list_head->owner, t);
            EXPECT_TRUE(process_list_head->background);
            EXPECT_STREQ(process_list_head->command_name, "/bin/sh");
            EXPECT_STREQ(process_list_head->argument_text, "-c \"sleep 0.3; echo late\"");
            EXPECT_NE(process_list_head->process_id, 0u);
        }
        EXPECT_EQ(child_processes(t), 1);
        EXPECT_FALSE(platform::object_signalled(t->children_done));
        EXPECT_EQ(platform::wait_one(t->children_done, long_wait), 0u);
        EXPECT_EQ(child_processes(t), 0);
        platform::lock_guard g(process_list_lock);
        EXPECT_EQ(process_list_head, nullptr);
        EXPECT_EQ(process_list_tail, nullptr);
    });
    EXPECT_EQ(out_, "late\n");
}

TEST_F(ProcessTest, AnEndingThreadHandsItsChildrenToItsParent) {
    on_shell_thread([&](shell_thread *parent) {
        body_fn start_one = [](shell_thread *c) {
            word *w = word_list({"/bin/sh", "-c", "sleep 0.3"});
            EXPECT_TRUE(run_external_command(w, true, c));
            free_wordlist(w);
        };
        shell_thread *c = copy_thread_record(parent);
        fd_add_link(c->std_out);
        fd_add_link(c->std_err);
        ASSERT_TRUE(start_thread(run_body, "starter", &start_one, c, parent, 0));
        join_thread(c);
        {
            platform::lock_guard g(process_list_lock);
            ASSERT_NE(process_list_head, nullptr);
            EXPECT_EQ(process_list_head->owner, parent);
        }
        EXPECT_EQ(child_processes(parent), 1);
        EXPECT_EQ(platform::wait_one(parent->children_done, long_wait), 0u);
        EXPECT_EQ(child_processes(parent), 0);
    });
}

// ---- Scripts ------------------------------------------------------------------------------

TEST(BerkeleyHeader, MatchesThePatternWithAnyBlanks) {
    struct {
        const char *line;
        bool berkeley;
    } cases[] = {
        {"#!/bin/wex", true},
        {"# ! /bin/wex", true},
        {"#  \t!\t /bin/wex", true},
        {"#!/bin/wex -f", true},
        {"#!/bin/wex\t-f", true},
        {"#!/bin/wexx", false},
        {"#!/bin/wex-f", false},
        {"#!/bin/sh", false},
        {" #!/bin/wex", false},
        {"#!/bin /wex", false},
        {"#!/bin/WEX", false},
        {"#!/bin/we", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(berkeley_header(c.line, uint32_t(std::strlen(c.line))), c.berkeley) << c.line;
}

TEST_F(ProcessTest, AScriptGetsItsWholeTextArgumentsAndDialect) {
    struct {
        const char *text;
        bool no_berkeley, berkeley;
        bool dialect;
    } cases[] = {
        {"#!/bin/wex\nstatus=0\n", false, false, true},
        {"# ! /bin/wex -f\nstatus=0\n", false, false, true},
        {"#!/bin/wexx\nstatus=0\n", false, false, false},
        {"#!/bin/wex\nstatus=0\n", true, false, false},
        {"echo plain\n", false, true, true},
        {"single line without end", false, false, false},
        {"", false, false, false},
    };
    for (const auto &c : cases) {
        write_file(root_ / "s.wex", c.text);
        startup.options.no_berkeley = c.no_berkeley;
        startup.options.berkeley = c.berkeley;
        seen = script_seen{};
        bool ok = false;
        on_shell_thread([&](shell_thread *t) {
            word *args = word_list({"one", "two words"});
            ok = run_script_file(t, "s.wex", args);
            free_wordlist(args);
        });
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(seen.calls, 1);
        std::string text = c.text;
        if (!text.empty() && text.back() != '\n') text += '\n';
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.thread_dialect, c.dialect) << c.text;
        EXPECT_EQ(seen.source_dialect, c.dialect) << c.text;
        EXPECT_EQ(seen.source, "s.wex");
        EXPECT_EQ(seen.argv, (std::vector<std::string>{"one", "two words"}));
        EXPECT_TRUE(seen.script_frame);
        EXPECT_EQ(seen.frame_name, "s.wex");
    }
}

TEST_F(ProcessTest, BsdargvPutsTheScriptInFrontOutsideBerkeleyMode) {
    for (const char *text : {"status=0\n", "#!/bin/wex\nstatus=0\n"}) {
        write_file(root_ / "s.wex", text);
        on_shell_thread([&](shell_thread *t) {
            t->bsdargv = 1;
            word *args = word_list({"a"});
            run_script_file(t, "s.wex", args);
            free_wordlist(args);
        });
        std::vector<std::string> expected = {"a"};
        if (text[0] != '#') expected.insert(expected.begin(), "s.wex");
        EXPECT_EQ(seen.argv, expected);
    }
}

TEST_F(ProcessTest, TheScriptsStatusBecomesTheCallers) {
    write_file(root_ / "s.wex", "status=7\n");
    bool ok = true;
    on_shell_thread([&](shell_thread *t) {
        ok = run_script_file(t, "s.wex", nullptr);
        status_ = t->status;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(status_, 7u);
    EXPECT_NE(err_.find("The wex script file 's.wex' exited with a non-zero status = 7."),
              std::string::npos)
        << err_;

    on_shell_thread([&](shell_thread *t) {
        t->ignorestatus = 1;
        ok = run_script_file(t, "s.wex", nullptr);
        status_ = t->status;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(status_, 7u);
    EXPECT_EQ(err_, "");

    // Found as a command: the status stays the script's, not the not-run 1.
    EXPECT_FALSE(run({"./s.wex"}));
    EXPECT_EQ(status_, 7u);
    std::string expected = "The wex script file '" + (root_ / "s.wex").string() +
                           "' exited with a non-zero status = 7.";
    EXPECT_NE(err_.find(expected), std::string::npos) << err_;
}

TEST_F(ProcessTest, AScriptThatCannotBeOpenedIsReported) {
    bool ok = true;
    on_shell_thread([&](shell_thread *t) {
        ok = run_script_file(t, "missing.wex", nullptr);
        status_ = t->status;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(status_, 2u);
    EXPECT_NE(err_.find("Couldn't open 'missing.wex' as a source file."), std::string::npos)
        << err_;
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(ProcessTest, EchoedScriptLinesAppearOnce) {
    const std::string text = "#!/bin/wex\nfirst\nsecond\n";
    write_file(root_ / "s.wex", text);
    on_shell_thread([&](shell_thread *t) {
        t->echoinput = 1;
        run_script_file(t, "s.wex", nullptr);
    });
    EXPECT_EQ(seen.text, text);
    EXPECT_EQ(out_, text);
}

TEST_F(ProcessTest, AnInterruptedScriptDoesNotStart) {
    write_file(root_ / "s.wex", "status=0\n");
    bool ok = true, still_interrupted = false;
    on_shell_thread([&](shell_thread *t) {
        platform::event_set(t->interrupt);
        ok = run_script_file(t, "s.wex", nullptr);
        still_interrupted = interrupted(t);
        platform::event_reset(t->interrupt);
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(still_interrupted);
    EXPECT_EQ(seen.calls, 0);
}

// ---- Titles -------------------------------------------------------------------------------

TEST_F(ProcessTest, AnInteractiveThreadTitlesTheConsoleForTheChild) {
    {
        platform::lock_guard g(specials.lock);
        specials.wextitle = "the shell";
    }
    std::string during;
    std::string before = platform::console_title();
    std::thread observer([&] {
        // The child is counted just before it starts and titled just after.
        if (platform::wait_one(foreground_child, long_wait) != 0) return;
        for (int i = 0; i < 1000 && platform::console_title() == before; ++i)
            platform::sleep_ms(1);
        during = platform::console_title();
    });
    EXPECT_TRUE(run({"/bin/sh", "-c", "sleep 0.2"}, [](shell_thread *t) { t->interactive = 1; }));
    observer.join();
    EXPECT_EQ(during, "/bin/sh -c \"sleep 0.2\"");
    EXPECT_EQ(platform::console_title(), "the shell");

    write_file(root_ / "s.wex", "status=0\n");
    EXPECT_TRUE(run({"./s.wex", "arg"}, [](shell_thread *t) { t->interactive = 1; }));
    EXPECT_EQ(seen.title, "./s.wex arg");
    EXPECT_EQ(platform::console_title(), "the shell");

    // Not interactive: the title is left alone.
    platform::console_set_title("unchanged");
    EXPECT_TRUE(run({"/bin/sh", "-c", "exit 0"}));
    EXPECT_EQ(platform::console_title(), "unchanged");
    {
        platform::lock_guard g(specials.lock);
        specials.wextitle.clear();
    }
}

TEST(ChildTitle, IsCutTo55CharactersWithDots) {
    struct {
        const char *name, *args, *title;
    } cases[] = {
        {"ls", nullptr, "ls"},
        {"ls", "", "ls"},
        {"ls", "-l \"a b\"", "ls -l \"a b\""},
        // 55 characters stay whole; 57 lose their end to the dots.
        {"prog", "01234567890123456789012345678901234567890123456789",
         "prog 01234567890123456789012345678901234567890123456789"},
        {"prog", "0123456789012345678901234567890123456789012345678901",
         "prog 01234567890123456789012345678901234567890123456..."},
    };
    for (const auto &c : cases) {
        process_entry e{};
        e.command_name = const_cast<char *>(c.name);
        e.name_length = uint32_t(std::strlen(c.name));
        e.argument_text = const_cast<char *>(c.args);
        EXPECT_EQ(child_title_text(&e), c.title);
    }
}

} // namespace
