#include "shell/builtin.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/specials.h"
#include "shell/pathhash.h"
#include "shell/threads.h"
#include "tests/unit/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::enter_directory;
using test_support::make_dir;
using test_support::read_all;
using test_support::word_list;

fs::path scratch_root() {
    return test_support::scratch_path("wex_builtin_test");
}

// Drive d: maps a directory of its own, set before anything reads WEXDRIVES.
class DriveEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        make_dir(scratch_root() / "ddrive" / "sub");
        test_support::map_drive_d(scratch_root() / "ddrive");
        directories_complete();
    }
    void TearDown() override { test_support::remove_tree(scratch_root()); }
};
const auto *const drive_environment = ::testing::AddGlobalTestEnvironment(new DriveEnvironment);

// Every piece the built-ins write, by size, before it goes on to the handle.
std::vector<uint32_t> pieces;
bool fail_writes = false;
bool recording_writer(platform::handle h, const char *data, uint32_t size, uint32_t *written) {
    pieces.push_back(size);
    if (fail_writes) {
        platform::set_last_error(platform::Err_disk_full);
        return false;
    }
    return platform::handle_write(h, data, size, written);
}

// A shell thread whose standard output and error are pipes, in a directory of its own.
class BuiltinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_dir(scratch_root() / test_support::test_name());
        t_.interrupt = platform::event_create(true, false);
        t_.line_counter = 1;
        t_.current_drive = drive_c;
        t_.std_in = platform::invalid_handle;
        ASSERT_TRUE(platform::pipe_create(&out_read_, &t_.std_out));
        ASSERT_TRUE(platform::pipe_create(&err_read_, &t_.std_err));
        enter(root_);
        pieces.clear();
        fail_writes = false;
        set_output_writer_hook(recording_writer);
    }
    void TearDown() override {
        set_output_writer_hook(nullptr);
        close_output();
        platform::handle_close(out_read_);
        platform::handle_close(err_read_);
        platform::object_close(t_.interrupt);
        for (uint32_t i = 0; i < t_.dstack_length; i++)
            dir_record_release(t_.dstack[i]);
        heap_free(t_.dstack);
        dir_table_release(t_.curdir);
        free_wordlist(t_.argv);
        set_cdpath("", false, &t_);
        platform::env_set("SWITCHCHARS", nullptr);
        test_support::remove_tree(root_);
    }

    void enter(const fs::path &p) { enter_directory(&t_, p); }
    bool run(int32_t id, const std::vector<std::string> &args) {
        word *w = word_list(args);
        bool result = run_builtin(id, w, &t_);
        free_wordlist(w);
        return result;
    }
    void close_output() {
        for (platform::handle *h : {&t_.std_out, &t_.std_err}) {
            if (*h != platform::invalid_handle) platform::handle_close(*h);
            *h = platform::invalid_handle;
        }
    }
    // New pipes for the next command's output.
    void fresh_output() {
        close_output();
        platform::handle_close(out_read_);
        platform::handle_close(err_read_);
        ASSERT_TRUE(platform::pipe_create(&out_read_, &t_.std_out));
        ASSERT_TRUE(platform::pipe_create(&err_read_, &t_.std_err));
        out_taken_ = false;
    }
    // What the thread wrote so far; the pipes are closed by this.
    std::string out() {
        close_output();
        if (!out_taken_)
            out_text_ = test_support::lf(read_all(out_read_)), err_text_ = test_support::lf(read_all(err_read_));
        out_taken_ = true;
        return out_text_;
    }
    std::string err() {
        out();
        return err_text_;
    }
    // The thread's directory on a drive (0: the current one) as the user sees it.
    std::string directory(int drive = 0) {
        dir_record *r = thread_directory(&t_, drive);
        std::string s = r ? dir_record_display(r) : "(none)";
        dir_record_release(r);
        return s;
    }
    // Element 0 and the saved entries, newest first.
    std::vector<std::string> stack() {
        std::vector<std::string> list{directory()};
        for (uint32_t i = 0; i < t_.dstack_length; i++)
            list.push_back(dir_record_display(t_.dstack[i]));
        return list;
    }
    fs::path dir(const std::string &relative) { return make_dir(root_ / relative); }

    shell_thread t_{};
    fs::path root_;
    platform::handle out_read_ = platform::invalid_handle, err_read_ = platform::invalid_handle;
    bool out_taken_ = false;
    std::string out_text_, err_text_;
};

// Messages are wrapped at the window width; the wrapping leaves a blank before each break.
std::string unwrapped(std::string s) {
    for (size_t i; (i = s.find(" \n")) != std::string::npos;)
        s.erase(i + 1, 1);
    return s;
}

// ---- Recognition ------------------------------------------------------------------------

TEST(BuiltinTable, RecognisesEveryBuiltinName) {
    auto named = [](const char *name) {
        word *w = new_word(name, uint32_t(std::strlen(name)));
        int32_t id = builtin_id(w);
        free_word(w);
        return id;
    };
    EXPECT_EQ(named("cd"), A_cd);
    EXPECT_EQ(named("chdir"), A_chdir);
    EXPECT_EQ(named("echo"), A_echo);
    EXPECT_EQ(named("eval"), A_eval);
    EXPECT_EQ(named("source"), A_source);
    EXPECT_EQ(named("pushd"), A_pushd);
    // Not built yet: still built-ins, never the command search.
    EXPECT_EQ(named("history"), A_history);
    EXPECT_EQ(named("sleep"), A_sleep);
    EXPECT_EQ(named("ls"), 0);
    EXPECT_EQ(named("ECHO"), 0);

    shell_thread t{};
    EXPECT_FALSE(run_builtin(A_sort, nullptr, &t));
    // Every built-in keeps its record, chdir sharing cd's.
    for (int32_t id = first_builtin; id <= last_builtin; id++)
        ASSERT_NE(builtin_by_id(id)->help, nullptr) << id;
    EXPECT_EQ(builtin_by_id(A_chdir)->help, builtin_by_id(A_cd)->help);
    EXPECT_EQ(builtin_by_id(first_builtin - 1), nullptr);
    EXPECT_EQ(builtin_by_id(last_builtin + 1), nullptr);
}

TEST(BuiltinTable, AProcedureOfTheSameNameWins) {
    set_procedure_exists_hook([](const char *name, uint32_t length) {
        return length == 4 && std::memcmp(name, "echo", 4) == 0;
    });
    word *echo = new_word("echo", 4), *cd = new_word("cd", 2);
    EXPECT_FALSE(is_builtin(echo));
    EXPECT_TRUE(is_builtin(cd));
    set_procedure_exists_hook(nullptr);
    EXPECT_TRUE(is_builtin(echo));
    free_word(echo);
    free_word(cd);
}

// ---- Option scanning --------------------------------------------------------------------

struct scan_case {
    const char *switchchars; // null: unset
    std::vector<std::string> words;
    const char *letters;
    scan_outcome outcome;
    std::string flags; // one character per letter, '.' for 0
    int operand;       // index of the first operand word, -1 for none
};

class ScanOptions : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanOptions, Scans) {
    const scan_case &c = GetParam();
    platform::env_set("SWITCHCHARS", c.switchchars);
    word *w = word_list(c.words);
    char flags[4];
    word *operand = reinterpret_cast<word *>(1);
    scan_outcome outcome = scan_options(w, c.letters, {flags, std::strlen(c.letters)}, &operand);
    platform::env_set("SWITCHCHARS", nullptr);
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == Scan_ok) {
        std::string got;
        for (size_t i = 0; i < std::strlen(c.letters); i++)
            got += flags[i] ? flags[i] : '.';
        EXPECT_EQ(got, c.flags);
        word *expected = w;
        for (int i = 0; expected && i < c.operand; i++)
            expected = expected->next;
        EXPECT_EQ(operand, c.operand < 0 ? nullptr : expected);
    }
    free_wordlist(w);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanOptions,
    ::testing::Values(
        scan_case{nullptr, {}, "n2", Scan_ok, "..", -1},
        scan_case{nullptr, {"hi", "-n"}, "n2", Scan_ok, "..", 0},
        scan_case{nullptr, {"-n", "hi"}, "n2", Scan_ok, "-.", 1},
        scan_case{nullptr, {"-n2", "hi"}, "n2", Scan_ok, "--", 1},
        scan_case{nullptr, {"-n", "-2"}, "n2", Scan_ok, "--", -1},
        scan_case{nullptr, {"+c", "-r", "x"}, "cr", Scan_ok, "+-", 2},
        scan_case{nullptr, {"+cr"}, "cr", Scan_ok, "++", -1},
        // The end marker: a second introducer ends the options with its word.
        scan_case{nullptr, {"--", "-n"}, "n2", Scan_ok, "..", 1},
        scan_case{nullptr, {"-n-", "-2"}, "n2", Scan_ok, "-.", 1},
        scan_case{nullptr, {"+c-", "-r"}, "cr", Scan_ok, "+.", 1},
        // A lone introducer is an option word with nothing in it.
        scan_case{nullptr, {"-", "x"}, "n2", Scan_ok, "..", 1},
        // An empty word is the first operand.
        scan_case{nullptr, {"", "-n"}, "n2", Scan_ok, "..", 0},
        scan_case{nullptr, {"-x"}, "n2", Scan_bad, "", 0},
        scan_case{nullptr, {"-nx"}, "n2", Scan_bad, "", 0},
        scan_case{nullptr, {"-N"}, "n2", Scan_bad, "", 0},
        scan_case{nullptr, {"-n", "+q", "x"}, "n2", Scan_bad, "", 0},
        scan_case{nullptr, {"-h"}, "n2", Scan_help, "", 0},
        scan_case{nullptr, {"-nh"}, "n2", Scan_help, "", 0},
        scan_case{nullptr, {"+h"}, "cr", Scan_help, "", 0},
        scan_case{nullptr, {"-n", "-h", "-x"}, "n2", Scan_help, "", 0},
        // The bad letter comes first.
        scan_case{nullptr, {"-xh"}, "n2", Scan_bad, "", 0},
        scan_case{nullptr, {"-h"}, "", Scan_help, "", 0},
        scan_case{nullptr, {"--", "x"}, "", Scan_ok, "", 1},
        scan_case{nullptr, {"-c"}, "", Scan_bad, "", 0},
        // Numbers are operands, unless the digit is one of the letters.
        scan_case{nullptr, {"-5", "x"}, "s", Scan_ok, ".", 0},
        scan_case{nullptr, {"-s", "+12"}, "s", Scan_ok, "-", 1},
        scan_case{nullptr, {"-s5"}, "s", Scan_bad, "", 0},
        scan_case{nullptr, {"-2", "x"}, "n2", Scan_ok, ".-", 1},
        // Without SWITCHCHARS only the minus introduces options: paths begin with "/".
        scan_case{nullptr, {"/n", "x"}, "n2", Scan_ok, "..", 0},
        scan_case{"", {"-n", "x"}, "n2", Scan_ok, "-.", 1},
        scan_case{"/", {"/n", "x"}, "n2", Scan_ok, "/.", 1},
        scan_case{"/", {"-n", "x"}, "n2", Scan_ok, "..", 0},
        scan_case{"/", {"/h"}, "n2", Scan_help, "", 0},
        scan_case{"/", {"//", "/n"}, "n2", Scan_ok, "..", 1},
        scan_case{"/", {"+n/", "/n"}, "n2", Scan_ok, "+.", 1},
        scan_case{"-/", {"/n", "-2", "x"}, "n2", Scan_ok, "/-", 2},
        scan_case{"-/", {"-/", "-n"}, "n2", Scan_ok, "..", 1}));

// ---- Help and usage ---------------------------------------------------------------------

constexpr char utility_trailer[] =
    "   -h   Help.  (This screen.)\n"
    "   --   End of options.\n"
    "\n"
    "(The slash, \"/\", may be used instead of a minus to introduce\n"
    "options.  To specify a different set of characters to introduce\n"
    "options, use the SWITCHCHARS environmental variable.)\n"
    "\n"
    "Copyright (c) Brenlowe Laboratories.\n";

TEST_F(BuiltinTest, EchoHelpScreen) {
    EXPECT_TRUE(run(A_echo, {"-h", "ignored"}));
    EXPECT_EQ(t_.status, 65280u);
    std::string expected =
        "\n"
        "        Echo the Arguments to Standard Output, Release 2.2.62\n"
        "\n"
        "Usage:  echo [-n2h-] [ text ]\n"
        "\n"
        "Write the arguments to stdout, separated by single blanks and followed\n"
        "by a Carriage Return/Line Feed.  The escape character, ^, puts special\n"
        "characters into the text:  ^a (bell), ^b (backspace), ^f (form feed),\n"
        "^n (newline), ^r (carriage return), ^t (tab), ^v (vertical tab), ^^\n"
        "(the escape character itself), ^x or ^X followed by hex digits, or ^\n"
        "followed by octal digits (the character with that code).\n"
        "\n"
        "Options:\n"
        "\n"
        "   -n   Don't automatically append a Carriage Return/Line Feed\n"
        "        sequence to the end of the output.\n"
        "   -2   Write to stderr instead of stdout.\n";
    EXPECT_EQ(out(), expected + utility_trailer);
    EXPECT_EQ(err(), "");
}

TEST_F(BuiltinTest, ChdirHelpScreenIsCds) {
    EXPECT_TRUE(run(A_chdir, {"+h"}));
    EXPECT_EQ(t_.status, 65280u);
    std::string expected =
        "\n"
        "        Change to a New Current Directory, Release 2.2.62\n"
        "\n"
        "Usage:  cd [-chr-] [+chr ] directory\n"
        "\n"
        "Change the current directory.  A directory name made only of dots goes\n"
        "up one level less than the number of dots:  ... goes up two levels,\n"
        ".... three, and so on.  A relative name that is not found is looked\n"
        "for under each directory listed in cdpath.  A disk name alone, such as\n"
        "d:, reports that disk's current directory.  With no directory at all,\n"
        "cd reports the current directory, or goes home when cdhome is set.\n"
        "chdir is the same command.\n"
        "\n"
        "Options:\n"
        "\n"
        "   -c   Don't change the current disk, even if chgdisk is set.\n"
        "   +c   Change the current disk too, not just that disk's current\n"
        "        directory.\n"
        "   -r   With no directory, go to the home directory.\n"
        "   +r   With no directory, just report the current directory, even if\n"
        "        cdhome is set.\n";
    EXPECT_EQ(out(), expected + utility_trailer);
}

TEST_F(BuiltinTest, HelpOfACommandWithoutUsageOrOptions) {
    print_help(&t_, *builtin_by_id(A_wait)->help);
    EXPECT_EQ(t_.status, 65280u);
    std::string expected = "\n"
                           "        Wait for Children to Complete, Release 2.2.62\n"
                           "\n"
                           "Usage:  wait [-h-]\n"
                           "\n"
                           "Wait until all the child processes and threads started in the\n"
                           "background have completed.  An interrupt ends the wait.\n"
                           "\n"
                           "Options:\n"
                           "\n";
    EXPECT_EQ(out(), expected + utility_trailer);
}

TEST_F(BuiltinTest, TwoLineTitle) {
    print_help(&t_, *builtin_by_id(A_pushd)->help);
    std::string head = "\n        Push a new Current Directory and Disk onto the Stack,\n"
                       "        Release 2.2.62\n\nUsage:  pushd [-hs-] [ -c [n] ] [ directory ]\n";
    EXPECT_EQ(out().substr(0, head.size()), head);
}

TEST_F(BuiltinTest, UsageErrors) {
    struct usage_case {
        int32_t id;
        std::vector<std::string> args;
        const char *usage_line;
    };
    const usage_case cases[] = {
        {A_echo, {"-nq", "x"}, "Correct usage is:  echo [-n2h-] [ text ]"},
        {A_chdir, {"-x"}, "Correct usage is:  cd [-chr-] [+chr ] directory"},
        {A_eval, {"-n", "echo"}, "Correct usage is:  eval [-h-] [ arbitrary_command_text ]"},
        {A_source, {}, "Correct usage is:  source [-eLnsh-] [filename] [arguments]"},
        // -L is accepted (it loads the history list); a letter outside the list is not.
        {A_source, {"-q", "x"}, "Correct usage is:  source [-eLnsh-] [filename] [arguments]"},
    };
    for (const usage_case &c : cases) {
        t_.error_reported = 0;
        EXPECT_TRUE(run(c.id, c.args));
        EXPECT_EQ(t_.status, 65281u) << c.usage_line;
    }
    std::string expected;
    for (const usage_case &c : cases)
        expected += std::string("wex:  Incorrect usage.\n") + c.usage_line +
                    "\n(Use the -h option for help.)\n";
    EXPECT_EQ(err(), expected);
    EXPECT_EQ(out(), "");
}

TEST_F(BuiltinTest, DefaultUsageText) {
    usage_error(&t_, *builtin_by_id(A_rehash)->help);
    EXPECT_EQ(t_.status, 65281u);
    EXPECT_EQ(err(), "wex:  Incorrect usage.\nCorrect usage is:  rehash [-h-]\n"
                     "(Use the -h option for help.)\n");
}

// ---- echo -------------------------------------------------------------------------------

TEST_F(BuiltinTest, EchoForms) {
    struct echo_case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const echo_case cases[] = {
        {{"hi", "there"}, "hi there\n", ""},
        {{}, "\n", ""},
        {{"-n", "hi", "there"}, "hi there", ""},
        {{"-2", "to", "error"}, "", "to error\n"},
        {{"-n2", "x"}, "", "x"},
        {{"--", "-n"}, "-n\n", ""},
        {{"-5", "apples"}, "-5 apples\n", ""},
        {{"a", "", "b"}, "a  b\n", ""},
    };
    for (const echo_case &c : cases) {
        SCOPED_TRACE(c.out + "|" + c.err);
        fresh_output();
        EXPECT_TRUE(run(A_echo, c.args));
        EXPECT_EQ(t_.status, 0u);
        EXPECT_EQ(out(), c.out);
        EXPECT_EQ(err(), c.err);
    }
}

TEST_F(BuiltinTest, EchoWritesALongWordInPiecesThatArriveWhole) {
    std::string big(600, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char('a' + i % 26);
    EXPECT_TRUE(run(A_echo, {big}));
    EXPECT_EQ(pieces, (std::vector<uint32_t>{512, 89}));
    EXPECT_EQ(out(), big + "\n");

    pieces.clear();
    fresh_output();
    EXPECT_TRUE(run(A_echo, {"-n", std::string(510, 'y'), "zz"}));
    EXPECT_EQ(pieces, (std::vector<uint32_t>{512, 1}));
    EXPECT_EQ(out(), std::string(510, 'y') + " zz");
}

TEST_F(BuiltinTest, EchoWritesNulCharactersAndOthersSeeBlanks) {
    word *w = new_word("a\0b", 3, W_escaped | 8);
    EXPECT_TRUE(run_builtin(A_echo, w, &t_));
    EXPECT_EQ(out(), std::string("a\0b\n", 4));
    EXPECT_EQ(w->type & 8, 8u);

    t_.error_reported = 0;
    EXPECT_TRUE(run_builtin(A_cd, w, &t_));
    EXPECT_EQ(std::string(word_text(w), w->length), "a b");
    EXPECT_EQ(w->type, uint32_t(W_escaped));
    free_word(w);
}

TEST_F(BuiltinTest, WriteErrorStopsTheCommand) {
    fail_writes = true;
    EXPECT_TRUE(run(A_echo, {std::string(1000, 'x')}));
    EXPECT_EQ(t_.status, 112u);
    EXPECT_EQ(pieces.size(), 1u);
    EXPECT_EQ(err(), "wex:  Error writing stdout.  (For more information, type 'help 112'.)\n");
}

TEST_F(BuiltinTest, InterruptedCommandWritesNothing) {
    platform::event_set(t_.interrupt);
    EXPECT_TRUE(run(A_echo, {"hi"}));
    EXPECT_TRUE(run(A_cd, {"-h"}));
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

// ---- cd ---------------------------------------------------------------------------------

TEST_F(BuiltinTest, CdWithoutOperandReports) {
    EXPECT_TRUE(run(A_cd, {}));
    EXPECT_EQ(t_.status, 0u);
    EXPECT_EQ(out(), root_.string() + "\n");
}

TEST_F(BuiltinTest, CdRelativeAbsoluteAndBackslashes) {
    fs::path inner = dir("a/b");
    EXPECT_TRUE(run(A_cd, {"a"}));
    EXPECT_EQ(directory(), (root_ / "a").string());
    EXPECT_TRUE(run(A_chdir, {"b"}));
    EXPECT_EQ(directory(), inner.string());
    EXPECT_TRUE(run(A_cd, {".."}));
    EXPECT_EQ(directory(), (root_ / "a").string());
    EXPECT_TRUE(run(A_cd, {"./b/../b/."}));
    EXPECT_EQ(directory(), inner.string());
    EXPECT_TRUE(run(A_cd, {root_.string()}));
    EXPECT_EQ(directory(), root_.string());
    EXPECT_TRUE(run(A_cd, {"a\\b"}));
    EXPECT_EQ(directory(), inner.string());
    EXPECT_TRUE(run(A_cd, {"c:" + root_.string()}));
    EXPECT_EQ(directory(), root_.string());
    // Going up stops at the root.
    EXPECT_TRUE(run(A_cd, {"/"}));
    EXPECT_TRUE(run(A_cd, {".."}));
    EXPECT_EQ(directory(), "/");
    EXPECT_EQ(t_.status, 0u);
    EXPECT_EQ(err(), "");
}

TEST_F(BuiltinTest, CdDotsGoUpOneLevelLessThanTheirNumber) {
    fs::path deep = dir("a/b/c/d");
    enter(deep);
    EXPECT_TRUE(run(A_cd, {"...."}));
    EXPECT_EQ(directory(), (root_ / "a").string());
    enter(deep);
    EXPECT_TRUE(run(A_cd, {"..."}));
    EXPECT_EQ(directory(), (root_ / "a/b").string());
    enter(deep);
    EXPECT_TRUE(run(A_cd, {"c:...."}));
    EXPECT_EQ(directory(), (root_ / "a").string());
    EXPECT_EQ(err(), "");
}

TEST_F(BuiltinTest, CdFailureLeavesTheDirectory) {
    std::ofstream(root_ / "file") << "x\n";
    EXPECT_TRUE(run(A_cd, {"nosuch"}));
    EXPECT_EQ(t_.status, uint32_t(platform::Err_file_not_found));
    t_.error_reported = 0;
    EXPECT_TRUE(run(A_cd, {"file"}));
    EXPECT_NE(t_.status, 0u);
    EXPECT_EQ(directory(), root_.string());
    EXPECT_EQ(err(), "wex:  Couldn't change the current directory to 'nosuch'.\n"
                     "wex:  Couldn't change the current directory to 'file'.\n");
}

TEST_F(BuiltinTest, CdLooksThroughCdpath) {
    fs::path first = dir("first"), second = dir("second/");
    fs::path target = dir("second/target/inner");
    dir("here");
    enter(root_ / "here");
    std::string cdpath = first.string() + ":" + second.string() + "/";
    set_cdpath(cdpath.c_str(), false, &t_);
    EXPECT_TRUE(run(A_cd, {"target"}));
    EXPECT_EQ(t_.status, 0u);
    EXPECT_EQ(directory(), (second / "target").string());
    // Only relative names are looked for there.
    EXPECT_TRUE(run(A_cd, {"inner"}));
    EXPECT_EQ(directory(), target.string());
    EXPECT_TRUE(run(A_cd, {"/target"}));
    EXPECT_EQ(t_.status, uint32_t(platform::Err_file_not_found));
    EXPECT_EQ(directory(), target.string());
    // A name found under the current directory wins.
    dir("second/target/inner/first");
    enter(root_ / "here");
    dir("here/target");
    EXPECT_TRUE(run(A_cd, {"target"}));
    EXPECT_EQ(directory(), (root_ / "here/target").string());
    EXPECT_EQ(err(), "wex:  Couldn't change the current directory to '/target'.\n");
}

TEST_F(BuiltinTest, CdHomeAndReportOptions) {
    fs::path home = dir("home");
    {
        platform::lock_guard g(specials.lock);
        specials.home = home.string();
    }
    t_.cdhome = 1;
    EXPECT_TRUE(run(A_cd, {}));
    EXPECT_EQ(directory(), home.string());
    enter(root_);
    EXPECT_TRUE(run(A_cd, {"+r"}));
    EXPECT_EQ(directory(), root_.string());
    t_.cdhome = 0;
    EXPECT_TRUE(run(A_cd, {"-r"}));
    EXPECT_EQ(directory(), home.string());
    EXPECT_TRUE(run(A_cd, {"+r"}));
    EXPECT_EQ(out(), root_.string() + "\n" + home.string() + "\n");
    {
        platform::lock_guard g(specials.lock);
        specials.home.clear();
    }
}

TEST_F(BuiltinTest, CdOnAnotherDrive) {
    std::string c_dir = root_.string();
    // Without +c only d:'s directory changes.
    EXPECT_TRUE(run(A_cd, {"d:/sub"}));
    EXPECT_EQ(t_.status, 0u);
    EXPECT_EQ(t_.current_drive, drive_c);
    EXPECT_EQ(directory(), c_dir);
    EXPECT_EQ(directory(4), "d:/sub");
    EXPECT_TRUE(run(A_cd, {"d:"}));
    EXPECT_TRUE(run(A_cd, {"d:.."}));
    EXPECT_EQ(directory(4), "d:/");
    EXPECT_TRUE(run(A_cd, {"d:sub"}));
    EXPECT_EQ(directory(4), "d:/sub");
    EXPECT_EQ(t_.current_drive, drive_c);
    // +c makes d: current; a path without a drive is then d:'s.
    EXPECT_TRUE(run(A_cd, {"+c", "D:"}));
    EXPECT_EQ(t_.current_drive, 4);
    EXPECT_EQ(directory(), "d:/sub");
    EXPECT_TRUE(run(A_cd, {".."}));
    EXPECT_EQ(directory(), "d:/");
    EXPECT_TRUE(run(A_cd, {}));
    EXPECT_TRUE(run(A_cd, {"c:"}));
    EXPECT_EQ(out(), "d:/sub\nd:/\n" + c_dir + "\n");
    EXPECT_EQ(err(), "");
}

TEST_F(BuiltinTest, ChgdiskAndMinusC) {
    t_.chgdisk = 1;
    EXPECT_TRUE(run(A_cd, {"-c", "d:/sub"}));
    EXPECT_EQ(t_.current_drive, drive_c);
    EXPECT_EQ(directory(4), "d:/sub");
    EXPECT_TRUE(run(A_cd, {"d:/"}));
    EXPECT_EQ(t_.current_drive, 4);
    EXPECT_EQ(directory(), "d:/");
    // From d:, c:'s directory can change without leaving d:.
    fs::path a = dir("a");
    t_.chgdisk = 0;
    EXPECT_TRUE(run(A_cd, {"c:a"}));
    EXPECT_EQ(t_.current_drive, 4);
    EXPECT_EQ(directory(drive_c), a.string());
    EXPECT_EQ(err(), "");
}

TEST_F(BuiltinTest, CdInvalidDisk) {
    EXPECT_TRUE(run(A_cd, {"q:"}));
    EXPECT_EQ(t_.status, 15u);
    t_.error_reported = 0;
    EXPECT_TRUE(run(A_cd, {"+c", "q:/x"}));
    EXPECT_EQ(t_.status, 15u);
    EXPECT_EQ(directory(), root_.string());
    EXPECT_EQ(err(), "wex:  An invalid disk, 'q:', was specified.\n"
                     "wex:  An invalid disk, 'q:', was specified.\n");
}

TEST_F(BuiltinTest, CdCopiesASharedDirectoryTable) {
    shell_thread other{};
    other.curdir = t_.curdir;
    dir_table_acquire(other.curdir);
    other.current_drive = drive_c;
    dir("a");
    EXPECT_TRUE(run(A_cd, {"a"}));
    EXPECT_NE(t_.curdir, other.curdir);
    dir_record *r = thread_directory(&other, 0);
    EXPECT_EQ(std::string(dir_record_display(r)), root_.string());
    dir_record_release(r);
    dir_table_release(other.curdir);
}

// ---- The directory stack ----------------------------------------------------------------

using texts = std::vector<std::string>;

TEST_F(BuiltinTest, PushdSavesAndSwaps) {
    std::string r = root_.string(), a = dir("a").string(), b = dir("b").string();
    EXPECT_TRUE(run(A_pushd, {}));
    EXPECT_EQ(t_.status, 65281u);
    t_.error_reported = 0;
    EXPECT_TRUE(run(A_pushd, {"a"}));
    EXPECT_EQ(stack(), (texts{a, r}));
    EXPECT_TRUE(run(A_pushd, {"-s", b}));
    EXPECT_EQ(stack(), (texts{b, a, r}));
    // Without a directory the top two change places.
    EXPECT_TRUE(run(A_pushd, {}));
    EXPECT_EQ(stack(), (texts{a, b, r}));
    // A failed change pushes nothing.
    EXPECT_TRUE(run(A_pushd, {"nosuch"}));
    EXPECT_EQ(stack(), (texts{a, b, r}));
    EXPECT_EQ(out(), a + "\n" + r + "\n" + a + "\n" + b + "\n" + r + "\n");
    EXPECT_EQ(unwrapped(err()),
              "wex:  Tried to reference a non-existent element off the end of the "
              "directory stack in a pushd command.\n"
              "wex:  Couldn't change the current directory to 'nosuch'.\n");
}

TEST_F(BuiltinTest, PushdCopies) {
    std::string r = root_.string(), a = dir("a").string(), b = dir("b").string();
    EXPECT_TRUE(run(A_pushd, {"-s", "b"}));
    EXPECT_TRUE(run(A_pushd, {"-s", a}));
    EXPECT_TRUE(run(A_pushd, {"-cs"}));
    EXPECT_EQ(stack(), (texts{a, a, b, r}));
    // Element 3 becomes current and stays where it was.
    EXPECT_TRUE(run(A_pushd, {"-s", "-c", "3"}));
    EXPECT_EQ(stack(), (texts{r, a, a, b, r}));
    EXPECT_TRUE(run(A_pushd, {"-c", "9"}));
    EXPECT_EQ(t_.status, 65281u);
    t_.error_reported = 0;
    EXPECT_TRUE(run(A_pushd, {"-c", "a"}));
    EXPECT_EQ(t_.status, 65281u);
    EXPECT_EQ(stack(), (texts{r, a, a, b, r}));
    EXPECT_EQ(out(), "");
    EXPECT_EQ(unwrapped(err()),
              "wex:  Tried to reference a non-existent element off the end of the "
              "directory stack in a pushd command.\n"
              "wex:  The built-in pushd command can only accept an integer index to "
              "the directory stack when you specify the -c (copy) option.\n");
}

TEST_F(BuiltinTest, Popd) {
    std::string r = root_.string(), a = dir("a").string(), b = dir("b").string(),
                c = dir("c").string();
    for (const std::string &d : {a, b, c})
        EXPECT_TRUE(run(A_pushd, {"-s", d}));
    EXPECT_EQ(stack(), (texts{c, b, a, r}));
    EXPECT_TRUE(run(A_popd, {"-s", "0"}));
    EXPECT_EQ(stack(), (texts{c, b, a, r}));
    // -d drops an entry without changing directory.
    EXPECT_TRUE(run(A_popd, {"-ds", "1"}));
    EXPECT_EQ(stack(), (texts{c, a, r}));
    EXPECT_TRUE(run(A_popd, {}));
    EXPECT_EQ(stack(), (texts{a, r}));
    EXPECT_TRUE(run(A_popd, {"-s", "2"}));
    EXPECT_EQ(t_.status, 65281u);
    t_.error_reported = 0;
    EXPECT_TRUE(run(A_popd, {"-s", "-1"}));
    EXPECT_EQ(t_.status, 65281u);
    EXPECT_TRUE(run(A_popd, {"-s", "1"}));
    EXPECT_EQ(stack(), (texts{r}));
    EXPECT_EQ(out(), a + "\n" + r + "\n");
    std::string message = "wex:  The built-in popd command can only accept a integer argument "
                          "n, where n > 0 && n < number of elements on the directory stack.  "
                          "The default for n is 1.\n";
    EXPECT_EQ(unwrapped(err()), message + message);
}

TEST_F(BuiltinTest, PopdToARemovedDirectoryKeepsTheStack) {
    std::string r = root_.string(), a = dir("a").string();
    EXPECT_TRUE(run(A_pushd, {"-s", a}));
    EXPECT_TRUE(run(A_pushd, {"-s", r}));
    EXPECT_EQ(stack(), (texts{r, a, r}));
    fs::remove(a);
    EXPECT_TRUE(run(A_popd, {"-s"}));
    EXPECT_EQ(t_.status, uint32_t(platform::Err_file_not_found));
    EXPECT_EQ(stack(), (texts{r, a, r}));
}

TEST_F(BuiltinTest, RotdTurnsTheRing) {
    std::string r = root_.string(), a = dir("a").string(), b = dir("b").string();
    EXPECT_TRUE(run(A_pushd, {"-s", a}));
    EXPECT_TRUE(run(A_pushd, {"-s", b}));
    EXPECT_EQ(stack(), (texts{b, a, r}));
    // A negative count is an operand; -1 brings the last element to the front.
    EXPECT_TRUE(run(A_rotd, {"-s", "-1"}));
    EXPECT_EQ(stack(), (texts{r, b, a}));
    EXPECT_TRUE(run(A_rotd, {"-s"}));
    EXPECT_EQ(stack(), (texts{b, a, r}));
    EXPECT_TRUE(run(A_rotd, {"-s", "5"}));
    EXPECT_EQ(stack(), (texts{r, b, a}));
    EXPECT_TRUE(run(A_rotd, {"3"}));
    EXPECT_EQ(stack(), (texts{r, b, a}));
    EXPECT_EQ(out(), r + "\n" + b + "\n" + a + "\n");
    EXPECT_EQ(err(), "");
}

TEST_F(BuiltinTest, StackEntriesCarryTheirDrive) {
    std::string r = root_.string();
    EXPECT_TRUE(run(A_pushd, {"-s", "d:/sub"}));
    EXPECT_EQ(t_.current_drive, 4);
    EXPECT_EQ(stack(), (texts{"d:/sub", r}));
    EXPECT_TRUE(run(A_popd, {"-s"}));
    EXPECT_EQ(t_.current_drive, drive_c);
    EXPECT_EQ(stack(), (texts{r}));
    EXPECT_EQ(directory(4), "d:/sub");
}

uint32_t bracketing_highlight(platform::handle h, const char *text, size_t length) {
    std::string line = "[" + std::string(text, length) + "]\n";
    if (!platform::handle_write_all(h, line.data(), line.size())) return platform::last_error();
    return 0;
}

TEST_F(BuiltinTest, DirsHighlightsTheCurrentDirectory) {
    std::string r = root_.string(), a = dir("a").string();
    EXPECT_TRUE(run(A_pushd, {"-s", a}));
    set_highlight_writer_hook(bracketing_highlight);
    EXPECT_TRUE(run(A_dirs, {}));
    set_highlight_writer_hook(nullptr);
    EXPECT_TRUE(run(A_dirs, {"-x"}));
    EXPECT_EQ(t_.status, 65281u);
    EXPECT_EQ(out(), "[" + a + "]\n" + r + "\n");
}

TEST_F(BuiltinTest, DirsWithoutStandardOutputWritesNothing) {
    platform::handle saved = t_.std_out;
    t_.std_out = platform::invalid_handle;
    EXPECT_TRUE(run(A_dirs, {}));
    t_.std_out = saved;
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(t_.status, 0u);
}

// ---- source and eval --------------------------------------------------------------------

TEST_F(BuiltinTest, SourceOpenErrors) {
    EXPECT_TRUE(run(A_source, {"nosuch"}));
    EXPECT_EQ(t_.status, uint32_t(platform::Err_file_not_found));
    t_.error_reported = 0;
    dir("adir");
    EXPECT_TRUE(run(A_source, {"adir"}));
    EXPECT_EQ(t_.status, uint32_t(platform::Err_access_denied));
    EXPECT_EQ(err(), "wex:  Couldn't open 'nosuch' as a source file.\n"
                     "wex:  Couldn't open 'adir' as a source file.\n");
}

TEST_F(BuiltinTest, SourceReadsTheFileInTheThreadsDirectory) {
    dir("scripts");
    std::ofstream(root_ / "scripts" / "setup.wex") << "echo one\n"
                                                   << "echo )\n";
    EXPECT_TRUE(run(A_cd, {"scripts"}));
    t_.history_recording = 1;
    word *saved_argv = t_.argv = word_list({"outer"});
    bool result = run(A_source, {"setup", "a1", "a2"});
    EXPECT_FALSE(result);
    // The name without extension found the .wex file; its error names it and its line.
    std::string e = err();
    EXPECT_NE(e.find("setup.wex:line 2"), std::string::npos) << e;
    EXPECT_NE(e.find("> in source setup.wex a1 a2"), std::string::npos) << e;
    EXPECT_EQ(t_.argv, saved_argv);
    EXPECT_EQ(t_.source, nullptr);
    EXPECT_EQ(t_.calls, nullptr);
    EXPECT_EQ(t_.line_counter, 1u);
    EXPECT_EQ(t_.history_recording, 1);
}

TEST_F(BuiltinTest, SourceSyntaxCheckGoesThroughTheWholeFile) {
    std::ofstream(root_ / "check.wex") << "echo )\n"
                                       << "echo fine\n"
                                       << "echo )\n";
    EXPECT_TRUE(run(A_source, {"-n", "check.wex"}));
    std::string e = err();
    EXPECT_NE(e.find("check.wex:line 1"), std::string::npos) << e;
    EXPECT_NE(e.find("check.wex:line 3"), std::string::npos) << e;
}

TEST_F(BuiltinTest, SourceFromStdin) {
    platform::handle write_end;
    ASSERT_TRUE(platform::pipe_create(&t_.std_in, &write_end));
    const char text[] = "echo )\n";
    ASSERT_TRUE(platform::handle_write_all(write_end, text, sizeof text - 1));
    platform::handle_close(write_end);
    EXPECT_FALSE(run(A_source, {"-s"}));
    fd_release(&t_.std_in, 1);
    std::string e = err();
    EXPECT_NE(e.find("stdin:line 1"), std::string::npos) << e;
}

TEST_F(BuiltinTest, EvalRunsTheJoinedWordsWithItsFrame) {
    t_.history_recording = 1;
    t_.line_counter = 7;
    EXPECT_FALSE(run(A_eval, {"echo", ")"}));
    std::string e = err();
    EXPECT_NE(e.find("> in eval echo )"), std::string::npos) << e;
    EXPECT_EQ(t_.calls, nullptr);
    EXPECT_EQ(t_.line_counter, 7u);
    EXPECT_EQ(t_.history_recording, 1);
}

TEST_F(BuiltinTest, EvalOfCorrectText) {
    EXPECT_TRUE(run(A_eval, {"echo", "fine;", "echo", "again"}));
    EXPECT_TRUE(run(A_eval, {}));
    EXPECT_EQ(err(), "");
}

} // namespace

// Whatever is still missing says so, and no program of the same name runs in its place.
TEST_F(BuiltinTest, CommandsWithoutHandlerAreNotAvailable) {
    for (int32_t id = first_builtin; id <= last_builtin; id++) {
        if (builtin_by_id(id)->handler) continue;
        fresh_output();
        t_.status = 0;
        t_.error_reported = 0;
        EXPECT_FALSE(run(id, {"1"})) << atom_text(id);
        EXPECT_EQ(t_.status, 1u) << atom_text(id);
        EXPECT_EQ(out(), "") << atom_text(id);
        EXPECT_EQ(err(), "wex:  The '" + std::string(atom_text(id)) +
                             "' command is not available yet.\n")
            << atom_text(id);
    }
}
