// The command-line splitter, the option parser, the special-variable setters and the
// start-up's directories, path and standard handles.
#include "shell/startup.h"
#include "shell/specials.h"
#include "shell/chartables.h"
#include "shell/main.h"
#include "shell/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/pathhash.h"
#include "shell/threads.h"
#include "tests/unit/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int drive_d = 4;

using test_support::make_dir;
using test_support::texts_of;

fs::path scratch_root() {
    return test_support::scratch_path("wex_main_test");
}

// What start-up does before anything reads a drive or a directory: d: maps a scratch
// directory, and the root record has c:'s directory.
class StartUpEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        heap_init();
        threads_init();
        make_dir(scratch_root() / "ddrive" / "sub");
        test_support::map_drive_d(scratch_root() / "ddrive");
        startup_drives();
    }
    void TearDown() override { test_support::remove_tree(scratch_root()); }
};
const auto *const startup_environment = ::testing::AddGlobalTestEnvironment(new StartUpEnvironment);

std::vector<std::string> split(const char *text) {
    word *w = split_command_words(text);
    std::vector<std::string> v = texts_of(w);
    free_wordlist(w);
    return v;
}

using strings = std::vector<std::string>;

TEST(SplitCommandWords, Rules) {
    struct row {
        const char *text;
        strings words;
    };
    const row rows[] = {
        {"", {}},
        {"   ", {}},
        {"a b  c ", {"a", "b", "c"}},
        {"  lead", {"lead"}},
        {"a\tb", {"a\tb"}}, // only the blank separates
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"\"\" x", {"", "x"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a \\\" b\"", {"a \" b"}},
        {"a\\b c\\\\", {"a\\b", "c\\\\"}},
        {"\\\"a b\\\"", {"\"a", "b\""}},
        {"\"open to the end", {"open to the end"}},
    };
    for (const row &r : rows)
        EXPECT_EQ(split(r.text), r.words) << "text: " << r.text;
}

struct parsed {
    option_outcome outcome;
    option_flags flags;
    strings arguments;
};

// Starts as a console session would: interactive and ignoring errors.
parsed parse(
    const char *text, option_flags start = [] {
        option_flags f;
        f.interactive = true;
        return f;
    }()) {
    word *words = split_command_words(text);
    word *arguments = nullptr;
    parsed p{Options_ok, start, {}};
    p.outcome = parse_options(words, &p.flags, &arguments);
    p.arguments = texts_of(arguments);
    free_wordlist(words);
    free_wordlist(arguments);
    return p;
}

TEST(ParseOptions, EveryByteAsALetter) {
    const std::string meaningful = "!BbcCefFhHiIKLlNnOQsTtuXYZ-/";
    for (int c = 1; c < 256; ++c) {
        for (char introducer : {'-', '+'}) {
            char text[2] = {introducer, static_cast<char>(c)};
            word *w = new_word(text, 2);
            word *arguments = nullptr;
            option_flags f;
            option_outcome o = parse_options(w, &f, &arguments);
            bool known = meaningful.find(static_cast<char>(c)) != std::string::npos;
            option_outcome expected = !known ? Options_usage : c == 'h' ? Options_help : Options_ok;
            EXPECT_EQ(o, expected) << "letter " << c << " after " << introducer;
            free_wordlist(w);
            free_wordlist(arguments);
        }
    }
}

TEST(ParseOptions, StopsAtTheFirstArgument) {
    struct row {
        const char *text;
        strings arguments;
        bool command_mode;
    };
    const row rows[] = {
        {"-c echo hi", {"echo", "hi"}, true},
        {"-c echo -f", {"echo", "-f"}, true},
        {"-c -f echo", {"echo"}, true},
        {"foo -c", {"foo", "-c"}, false},
        {"-- -c", {"-c"}, false},
        {"-/ -c", {"-c"}, false},
        {"-N- -c x", {"-c", "x"}, false},
        {"-c- -q", {"-q"}, true},
        {"- -c", {}, true},
        {"\"\" -c", {"", "-c"}, false},
        {"", {}, false},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        EXPECT_EQ(p.outcome, Options_ok) << r.text;
        EXPECT_EQ(p.arguments, r.arguments) << r.text;
        EXPECT_EQ(p.flags.command_mode, r.command_mode) << r.text;
    }
}

TEST(ParseOptions, FirstDecisiveLetterWins) {
    EXPECT_EQ(parse("-hq").outcome, Options_help);
    EXPECT_EQ(parse("-qh").outcome, Options_usage);
    EXPECT_EQ(parse("-N -f -q -h").outcome, Options_usage);
    EXPECT_EQ(parse("-- -q").outcome, Options_ok);
    EXPECT_EQ(parse("x -q").outcome, Options_ok);
}

TEST(ParseOptions, CommandModesClearInteractiveAndIgnoreErrors) {
    for (const char *text : {"-c", "+c", "-K", "-s", "-X -C"}) {
        parsed p = parse(text);
        EXPECT_FALSE(p.flags.interactive) << text;
        EXPECT_FALSE(p.flags.ignore_errors) << text;
    }
    parsed normal_c = parse("-C echo");
    EXPECT_TRUE(normal_c.flags.command_first);
    EXPECT_FALSE(normal_c.flags.command_mode);
    EXPECT_TRUE(normal_c.flags.interactive);
    EXPECT_TRUE(normal_c.flags.ignore_errors);

    parsed later_i = parse("-c -i", option_flags{});
    EXPECT_TRUE(later_i.flags.interactive);
    EXPECT_TRUE(later_i.flags.ignore_errors);
    EXPECT_TRUE(later_i.flags.interactive_forced);

    parsed earlier_i = parse("-i -c", option_flags{});
    EXPECT_FALSE(earlier_i.flags.interactive);

    parsed bang = parse("-c -!");
    EXPECT_TRUE(bang.flags.ignore_errors);
    EXPECT_FALSE(bang.flags.interactive);
}

TEST(ParseOptions, CommandProcessorForm) {
    parsed same_word = parse("/X /Cdir -f");
    EXPECT_TRUE(same_word.flags.command_mode);
    EXPECT_TRUE(same_word.flags.quiet);
    EXPECT_FALSE(same_word.flags.no_startup); // -f is part of the command
    EXPECT_EQ(same_word.arguments, (strings{"dir", "-f"}));

    parsed next_words = parse("-X -C echo hi");
    EXPECT_TRUE(next_words.flags.command_mode);
    EXPECT_EQ(next_words.arguments, (strings{"echo", "hi"}));

    parsed cluster = parse("-XCecho hi");
    EXPECT_EQ(cluster.arguments, (strings{"echo", "hi"}));

    parsed toggled_back = parse("-X -X -C a");
    EXPECT_TRUE(toggled_back.flags.command_first);
    EXPECT_FALSE(toggled_back.flags.command_mode);

    parsed before_x = parse("-C -X a");
    EXPECT_TRUE(before_x.flags.command_first);
    EXPECT_FALSE(before_x.flags.command_mode);
}

TEST(ParseOptions, LetterEffects) {
    parsed p = parse("-F");
    EXPECT_TRUE(p.flags.no_startup && p.flags.no_hashing);
    p = parse("-f");
    EXPECT_TRUE(p.flags.no_startup && !p.flags.no_hashing);

    option_flags login;
    login.login = true;
    p = parse("-K", login);
    EXPECT_FALSE(p.flags.login);
    EXPECT_TRUE(p.flags.no_login_files && p.flags.no_startup && p.flags.no_hashing);
    EXPECT_TRUE(p.flags.command_mode);
    EXPECT_TRUE(parse("-l").flags.login && parse("-L").flags.login);

    p = parse("+I");
    EXPECT_TRUE(p.flags.insert_mode && p.flags.insert_every);
    p = parse("-I");
    EXPECT_TRUE(p.flags.insert_mode && !p.flags.insert_every);
    p = parse("-I -O");
    EXPECT_FALSE(p.flags.insert_mode);
    p = parse("+I +O");
    EXPECT_FALSE(p.flags.insert_mode || p.flags.insert_every);
    EXPECT_TRUE(p.flags.overstrike_every);
    // "+" means nothing more for other letters.
    p = parse("+c x");
    EXPECT_TRUE(p.flags.command_mode);

    p = parse("-B -b");
    EXPECT_TRUE(p.flags.no_berkeley && !p.flags.berkeley);
    p = parse("-b -B");
    EXPECT_TRUE(p.flags.berkeley && !p.flags.no_berkeley);

    p = parse("-eHNnQTtuZY");
    EXPECT_TRUE(p.flags.echo_all && p.flags.heapstats && p.flags.no_blank_after_completion &&
                p.flags.no_execution && p.flags.quiet && p.flags.plain_tab && p.flags.no_trace &&
                p.flags.unbuffered && p.flags.no_handle_count);
}

TEST(ParseOptions, ArgumentsAreAppended) {
    // WEXOPTIONS' arguments come first, then the command line's.
    word *arguments = nullptr;
    option_flags f;
    word *first = split_command_words("-N one two");
    word *second = split_command_words("-f three");
    EXPECT_EQ(parse_options(first, &f, &arguments), Options_ok);
    EXPECT_EQ(parse_options(second, &f, &arguments), Options_ok);
    EXPECT_EQ(texts_of(arguments), (strings{"one", "two", "three"}));
    free_wordlist(first);
    free_wordlist(second);
    free_wordlist(arguments);
}

TEST(ParseOptions, SlashWordNamingAFileIsAnArgument) {
    parsed p = parse("/tmp -c");
    EXPECT_EQ(p.outcome, Options_ok);
    EXPECT_EQ(p.arguments, (strings{"/tmp", "-c"}));
    EXPECT_FALSE(p.flags.command_mode);
    EXPECT_EQ(parse("/no-such-thing-here").outcome, Options_usage);
}

// ---- Setters ------------------------------------------------------------------------------

class Setters : public ::testing::Test {
  protected:
    void SetUp() override { startup.importing_environment = false; }
    static std::string env(const char *name) {
        std::string v;
        return platform::env_get(name, &v) ? v : "<unset>";
    }
};

// The directories the path table holds, as the thread would search them.
strings path_directories(shell_thread *t) {
    strings dirs;
    for (uint32_t i = 0; i < path_count(); ++i) {
        std::string host;
        dirs.push_back(path_directory(t, i, &host) ? host : "<none>");
    }
    return dirs;
}

std::string root_directory() {
    std::string host;
    EXPECT_TRUE(thread_directory_host(&root_thread, &host));
    return host;
}

TEST_F(Setters, PathIsSplitAtColonsIntoThePathTable) {
    std::string cwd = root_directory();
    uint32_t generation = path_generation();
    ASSERT_TRUE(set_path("/bin::.:sub/Dir", false, &root_thread));
    EXPECT_GT(path_generation(), generation);
    {
        platform::lock_guard g(specials.lock);
        EXPECT_EQ(specials.path, "/bin::.:sub/Dir");
    }
    EXPECT_EQ(env("PATH"), "/bin::.:sub/Dir");
    // An empty piece is the current directory; names keep their case.
    EXPECT_EQ(path_directories(&root_thread), (strings{"/bin", cwd, cwd, cwd + "/sub/Dir"}));

    ASSERT_TRUE(set_path("", false, &root_thread));
    {
        platform::lock_guard g(specials.lock);
        EXPECT_EQ(specials.path, "/:.");
    }
    EXPECT_EQ(path_directories(&root_thread), (strings{"/", cwd}));
}

TEST_F(Setters, PathOfMoreThan256DirectoriesKeepsTheFirst) {
    std::string value = "/first";
    for (int i = 1; i < 257; ++i)
        value += ":/d" + std::to_string(i);
    EXPECT_FALSE(set_path(value.c_str(), false, &root_thread));
    EXPECT_EQ(path_count(), max_path_entries);
    std::string host;
    ASSERT_TRUE(path_directory(&root_thread, 0, &host));
    EXPECT_EQ(host, "/first");
    ASSERT_TRUE(path_directory(&root_thread, 255, &host));
    EXPECT_EQ(host, "/d255");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.path, value);
}

TEST_F(Setters, ImportingDoesNotPublish) {
    platform::env_set("SHELL", "before");
    startup.importing_environment = true;
    EXPECT_TRUE(set_shell("/x/wex", false, &root_thread));
    startup.importing_environment = false;
    EXPECT_EQ(env("SHELL"), "before");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.shell, "/x/wex");
}

TEST_F(Setters, TakenTextIsReleased) {
    const char *text = "/bin:/usr/bin";
    char *heap = copy_text(text, static_cast<uint32_t>(std::strlen(text)));
    EXPECT_TRUE(set_path(heap, true, &root_thread));
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.path, text);
}

TEST_F(Setters, HomeMustBeAnExistingDirectory) {
    ASSERT_TRUE(set_home("/tmp", false, &root_thread));
    EXPECT_FALSE(set_home("/no/such/dir", false, &root_thread));
    EXPECT_FALSE(set_home("", false, &root_thread));
    EXPECT_EQ(env("HOME"), "/tmp");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.home, "/tmp");
    EXPECT_EQ(specials.home_last_slash, 0u);
}

TEST_F(Setters, ComspecNamingTheShellKeepsTheBatchProcessor) {
    {
        platform::lock_guard g(specials.lock);
        specials.batch_processor.clear();
    }
    EXPECT_TRUE(set_comspec("/bin/sh", false, &root_thread));
    EXPECT_TRUE(set_comspec("/opt/wex.exe", false, &root_thread));
    startup.own_file_name = "mywex";
    EXPECT_TRUE(set_comspec("/opt/bin/mywex", false, &root_thread));
    EXPECT_EQ(env("COMSPEC"), "/opt/bin/mywex");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.comspec, "/opt/bin/mywex");
    EXPECT_EQ(specials.batch_processor, "/bin/sh");
}

TEST_F(Setters, EmptyCdpathUnsets) {
    ASSERT_TRUE(set_cdpath("/a:b", false, &root_thread));
    {
        platform::lock_guard g(specials.lock);
        EXPECT_EQ(texts_of(specials.cdpath_list), (strings{"/a", "b"}));
    }
    EXPECT_EQ(env("CDPATH"), "/a:b");
    ASSERT_TRUE(set_cdpath("", false, &root_thread));
    EXPECT_EQ(env("CDPATH"), "<unset>");
    platform::lock_guard g(specials.lock);
    EXPECT_FALSE(specials.cdpath_set);
    EXPECT_EQ(specials.cdpath_list, nullptr);
}

TEST_F(Setters, PromptsAndTitle) {
    EXPECT_TRUE(set_prompt_or_title(Prompt1, "% ", false, &root_thread));
    EXPECT_TRUE(set_prompt_or_title(Prompt2, "? ", false, &root_thread));
    EXPECT_TRUE(set_prompt_or_title(Title, "t", false, &root_thread));
    EXPECT_EQ(env("PROMPT1"), "% ");
    EXPECT_EQ(env("PROMPT2"), "? ");
    EXPECT_EQ(env("WEXTITLE"), "t");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.prompt1, "% ");
    EXPECT_EQ(specials.prompt2, "? ");
    EXPECT_EQ(specials.wextitle, "t");
}

// ---- Directories at start-up ----------------------------------------------------------

std::vector<std::string> child_environment() {
    std::string block = platform::env_child_block();
    std::vector<std::string> strings;
    for (size_t at = 0; at < block.size() && block[at]; at = block.find('\0', at) + 1)
        strings.emplace_back(block.c_str() + at);
    return strings;
}

bool child_sees(const std::string &entry) {
    for (const std::string &s : child_environment())
        if (s == entry) return true;
    return false;
}

std::string record_text(const dir_record *r) {
    return r ? std::string(r->text, r->length) : "<none>";
}

// Start-up from step 11 on, with the drives' state as a fresh process has it.
class StartUpDrives : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int d = 1; d <= max_drive; ++d) {
            if (d == drive_c) continue;
            dir_record_release(initial_curdir[d]);
            initial_curdir[d] = nullptr;
        }
        platform::env_set("=D:", nullptr);
    }
    void TearDown() override {
        platform::env_set("=D:", nullptr);
        startup_drives();
    }
    static void start_up() {
        startup_drives();
        import_environment();
        directories_complete();
    }
    static dir_record *root_drive(int drive) { return thread_directory(&root_thread, drive); }
};

TEST_F(StartUpDrives, DriveWithoutAnEntryStartsAtItsRoot) {
    ASSERT_TRUE(platform::logical_drives() & (1u << (drive_d - 1)));
    start_up();
    EXPECT_EQ(record_text(initial_curdir[drive_d]), "d:/");
    dir_record *r = root_drive(drive_d);
    EXPECT_EQ(record_text(r), "d:/");
    dir_record_release(r);
    EXPECT_TRUE(child_sees("=D:=D:/"));
    // c:'s directory reaches a child as its working directory, not as an entry.
    for (const std::string &s : child_environment())
        EXPECT_NE(s.rfind("=C:=", 0), 0u) << s;
}

TEST_F(StartUpDrives, InheritedEntryIsTheDrivesDirectory) {
    platform::env_set("=D:", "D:/sub");
    start_up();
    EXPECT_EQ(record_text(initial_curdir[drive_d]), "d:/sub");
    dir_record *r = root_drive(drive_d);
    EXPECT_EQ(record_text(r), "d:/sub");
    EXPECT_EQ(r, initial_curdir[drive_d]);
    dir_record_release(r);
    EXPECT_TRUE(child_sees("=D:=D:/sub"));

    // A thread started from the root works in the same directories.
    shell_thread *t = copy_thread_record(&root_thread);
    std::string host;
    t->current_drive = drive_d;
    ASSERT_TRUE(thread_directory_host(t, &host));
    EXPECT_EQ(host, (scratch_root() / "ddrive" / "sub").string());
    release_thread_record(t);
}

TEST_F(StartUpDrives, EntryForTheInitialDriveIsIgnored) {
    std::string cwd = root_directory();
    platform::env_set("=C:", "C:/elsewhere");
    start_up();
    platform::env_set("=C:", nullptr);
    EXPECT_EQ(root_directory(), cwd);
    EXPECT_EQ(record_text(initial_curdir[drive_c]), "c:" + cwd);
}

TEST_F(StartUpDrives, VanishedStartUpDirectoryFallsBackToTheRoot) {
    fs::path saved = fs::current_path();
    fs::path gone = scratch_root() / "gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    fs::remove(gone);
    startup_drives();
    std::string now = root_directory();
    fs::current_path(saved);
    EXPECT_EQ(now, "/");
    EXPECT_EQ(record_text(initial_curdir[drive_c]), "c:/");
}

TEST_F(StartUpDrives, HomeDefaultsToTheStartUpDirectory) {
    start_up();
    {
        platform::lock_guard g(specials.lock);
        specials.home_set = false;
    }
    startup.importing_environment = false;
    apply_defaults();
    platform::lock_guard g(specials.lock);
    EXPECT_TRUE(specials.home_set);
    EXPECT_EQ(specials.home, fs::current_path().string());
}

// ---- The path and COMSPEC's search along it --------------------------------------------

class StartUpPath : public ::testing::Test {
  protected:
    void SetUp() override {
        startup.importing_environment = false;
        root_ = make_dir(scratch_root() / test_support::test_name());
        saved_path_ = env("PATH");
        nohashing_explicit = false;
        found_.clear();
    }
    void TearDown() override {
        platform::env_set("PATH", saved_path_.c_str());
        nohashing_explicit = false;
        test_support::remove_tree(root_);
    }
    static std::string env(const char *name) {
        std::string v;
        return platform::env_get(name, &v) ? v : "<unset>";
    }
    fs::path dir(const std::string &name) { return make_dir(root_ / name); }
    static void program(const fs::path &p) { test_support::write_program(p); }
    void use_path(const strings &dirs) {
        std::string value;
        for (const std::string &d : dirs)
            value += (value.empty() ? "" : ":") + d;
        ASSERT_TRUE(set_path(value.c_str(), false, &root_thread));
    }
    static bool note(const char *value, bool, shell_thread *) {
        found_ = value;
        return true;
    }
    std::string search(const char *name) {
        found_.clear();
        bool ok = search_along_path(&root_thread, name, uint32_t(std::strlen(name)), note);
        EXPECT_EQ(ok, !found_.empty()) << name;
        return found_;
    }

    fs::path root_;
    std::string saved_path_;
    static inline std::string found_;
};

TEST_F(StartUpPath, SearchTakesTheFirstDirectoryHoldingAFile) {
    fs::path a = dir("a"), b = dir("b");
    fs::create_directories(a / "cmd.exe"); // a directory is no candidate
    std::ofstream(b / "cmd.exe") << "x";
    std::ofstream(a / "tool.exe") << "x";
    std::ofstream(b / "tool") << "x";
    std::ofstream(b / "note.txt") << "x";
    use_path({a.string(), "", b.string()});

    EXPECT_EQ(search("cmd.exe"), (b / "cmd.exe").string());
    // Without a "." the name is tried with ".exe" too, in each directory in turn.
    EXPECT_EQ(search("tool"), (a / "tool.exe").string());
    // With a "." only the name itself.
    EXPECT_EQ(search("note.txt"), (b / "note.txt").string());
    EXPECT_EQ(search("note"), "");
    EXPECT_EQ(search("command.com"), "");
}

TEST_F(StartUpPath, RelativeEntriesFollowTheThreadsDirectory) {
    fs::path b = dir("b");
    std::ofstream(b / "prog") << "x";
    // The process's directory stays where it is; the root record's becomes root_.
    dir_record *r = dir_record_create(drive_c, root_.c_str(), uint32_t(root_.string().size()));
    set_thread_directory(&root_thread, r);
    dir_record_release(r);
    use_path({"/nonexistent", "b"});
    std::string got = search("prog");
    startup_drives();
    EXPECT_EQ(got, (b / "prog").string());
}

TEST_F(StartUpPath, NameWithAPathPartIsTakenAsItStands) {
    fs::path a = dir("a");
    std::ofstream(a / "cmd.exe") << "x";
    use_path({"/nonexistent"});
    EXPECT_EQ(search((a / "cmd.exe").c_str()), (a / "cmd.exe").string());
    EXPECT_EQ(search((a / "missing.exe").c_str()), "");
}

TEST_F(StartUpPath, ComspecDefaultsToCmdThenCommand) {
    fs::path a = dir("a"), b = dir("b");
    std::ofstream(b / "command.com") << "x";
    use_path({a.string(), b.string()});
    auto default_comspec = [] {
        {
            platform::lock_guard g(specials.lock);
            specials.comspec_set = false;
        }
        platform::env_set("COMSPEC", nullptr);
        apply_defaults();
        return env("COMSPEC");
    };
    EXPECT_EQ(default_comspec(), (b / "command.com").string());
    std::ofstream(b / "cmd.exe") << "x";
    EXPECT_EQ(default_comspec(), (b / "cmd.exe").string());
    fs::remove(b / "cmd.exe");
    fs::remove(b / "command.com");
    EXPECT_EQ(default_comspec(), "<unset>");
    platform::lock_guard g(specials.lock);
    EXPECT_FALSE(specials.comspec_set);
}

TEST_F(StartUpPath, PathFromTheEnvironmentReachesThePathTable) {
    fs::path a = dir("a"), b = dir("b");
    program(b / "prog");
    platform::env_set("PATH", (a.string() + ":" + b.string()).c_str());
    import_environment();
    EXPECT_EQ(path_directories(&root_thread), (strings{a.string(), b.string()}));
    {
        platform::lock_guard g(specials.lock);
        EXPECT_EQ(specials.path, a.string() + ":" + b.string());
    }
}

// ---- main_thread's path hashing ---------------------------------------------------------

struct main_thread_run {
    shell_thread *t;
    explicit main_thread_run(const char *options, void (*before)(shell_thread *) = nullptr) {
        option_flags saved = startup.options;
        startup.options = option_flags{};
        word *words = split_command_words(options);
        word *arguments = nullptr;
        EXPECT_EQ(parse_options(words, &startup.options, &arguments), Options_ok);
        free_wordlist(words);
        free_wordlist(arguments);
        t = copy_thread_record(&root_thread);
        t->std_in = t->std_out = t->std_err = platform::invalid_handle;
        if (before) before(t);
        main_thread_body(nullptr, t);
        startup.options = saved;
    }
    ~main_thread_run() { release_thread_record(t); }
};

run_result accept(shell_thread *, const char *, command_kind, void *) {
    return Run_done;
}

TEST_F(StartUpPath, MainThreadHashesThePath) {
    fs::path a = dir("a"), b = dir("b");
    program(b / "prog");
    use_path({a.string(), b.string()});
    ASSERT_EQ(root_thread.nohashing, 1); // start-up itself hashes nothing
    main_thread_run run("-c");
    EXPECT_EQ(run.t->nohashing, 0);
    ASSERT_NE(run.t->path_hash, nullptr);
    EXPECT_EQ(run.t->path_hash->generation, path_generation());
    // Found through the table's bits: a hit, not a blind spot.
    EXPECT_EQ(search_path(run.t, "prog", 4, Kind_none, accept, nullptr), Run_done);
    EXPECT_EQ(hashstat_text(run.t),
              std::string("Hit rate:  100.0% (1 hits, 0 misses, 0 blindspots)") +
                  platform::line_end + "Average tries:  1.00" + platform::line_end);
}

TEST_F(StartUpPath, FasterStartUpLeavesThePathUnhashed) {
    use_path({dir("a").string()});
    for (const char *options : {"-F -c", "-K"}) {
        main_thread_run run(options);
        EXPECT_EQ(run.t->nohashing, 1) << options;
        EXPECT_EQ(run.t->path_hash, nullptr) << options;
        EXPECT_EQ(hashstat_text(run.t), std::string("Path hashing is not active.  Nothing to "
                                                    "report.") +
                                            platform::line_end)
            << options;
    }
}

TEST_F(StartUpPath, NohashingSetBeforeIsLeftAlone) {
    use_path({dir("a").string(), "."});
    main_thread_run two("-c", [](shell_thread *t) { set_nohashing(t, 2); });
    EXPECT_EQ(two.t->nohashing, 2);
    main_thread_run one("-c", [](shell_thread *t) { set_nohashing(t, 1); });
    EXPECT_EQ(one.t->nohashing, 1);
    EXPECT_EQ(one.t->path_hash, nullptr);
}

// ---- Standard handles ---------------------------------------------------------------------

TEST(GiveStdHandles, OneLinkForEachUse) {
    platform::handle r, w;
    ASSERT_TRUE(platform::pipe_create(&r, &w));
    shell_thread *t = copy_thread_record(&root_thread);
    t->background = 0;
    give_std_handles(t, r, w, w);
    EXPECT_EQ(fd_links(r), 1u);
    EXPECT_EQ(fd_links(w), 2u);
    // The thread's end drops a link for each handle it was given.
    ASSERT_TRUE(start_thread([](void *, shell_thread *) { return 0u; }, "test_body", nullptr, t,
                             &root_thread, 0));
    join_thread(t);
    EXPECT_EQ(fd_links(r), 0u);
    EXPECT_EQ(fd_links(w), 0u);
    platform::handle_close(r);
    platform::handle_close(w);
}

TEST(CharTables, ReadyBeforeStartUp) {
    EXPECT_EQ(to_upper('a'), 'A');
    EXPECT_EQ(to_lower('Z'), 'z');
    EXPECT_EQ(to_upper('1'), '1');
}

} // namespace
