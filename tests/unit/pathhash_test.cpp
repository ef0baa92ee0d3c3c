#include "shell/pathhash.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/status_codes.h"
#include "shell/specials.h"
#include "tests/unit/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::enter_directory;
using test_support::make_dir;
using test_support::word_list;
using test_support::write_file;
using test_support::write_program;

fs::path scratch_root() {
    return test_support::scratch_path("wex_pathhash_test");
}

// Drive d: maps a directory of its own, set before anything reads WEXDRIVES.
class DriveEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        make_dir(scratch_root() / "ddrive" / "bin");
        test_support::map_drive_d(scratch_root() / "ddrive");
    }
    void TearDown() override { test_support::remove_tree(scratch_root()); }
};
const auto *const drive_environment = ::testing::AddGlobalTestEnvironment(new DriveEnvironment);

struct probe {
    std::string path;
    command_kind kind;
    bool operator==(const probe &) const = default;
};
void PrintTo(const probe &p, std::ostream *os) {
    *os << "{" << p.path << ", " << p.kind << "}";
}

// Answers every candidate with `answer` and records what it was offered.
struct recorder {
    std::vector<probe> probes;
    run_result answer = Run_done;
};
run_result record_run(shell_thread *, const char *path, command_kind kind, void *context) {
    auto *r = static_cast<recorder *>(context);
    r->probes.push_back({path, kind});
    return r->answer;
}

class PathHashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        root_ = make_dir(scratch_root() / test_support::test_name());
        t_.std_in = t_.std_out = t_.std_err = platform::invalid_handle;
        t_.nohashing = 0;
        t_.current_drive = drive_c;
        enter_directory(&t_, root_);
    }
    void TearDown() override {
        set_path({});
        path_hash_release(t_.path_hash);
        dir_table_release(t_.curdir);
        fs::current_path(saved_cwd_);
        curdir_invalidate();
        test_support::remove_tree(root_);
    }

    fs::path dir(const std::string &name) { return make_dir(root_ / name); }
    static void data_file(const fs::path &p) { write_file(p, "data\n"); }
    static void program(const fs::path &p) { write_program(p); }
    bool set_path(const std::vector<std::string> &dirs) {
        word *w = word_list(dirs);
        bool ok = set_path_table(&t_, w);
        free_wordlist(w);
        return ok;
    }
    run_result find(const std::string &name, recorder *r, command_kind kind = Kind_none) {
        return search_path(&t_, name.data(), uint32_t(name.size()), kind, record_run, r);
    }
    // The path the search ran, "" when nothing ran.
    std::string found(const std::string &name, command_kind kind = Kind_none) {
        recorder r;
        return find(name, &r, kind) == Run_done ? r.probes.back().path : std::string();
    }
    struct counters {
        uint32_t hits, misses, blind_spots;
        bool operator==(const counters &) const = default;
    };
    counters counts() const {
        const path_hash_table *h = t_.path_hash;
        return h ? counters{h->hits, h->misses, h->blind_spots} : counters{};
    }

    fs::path saved_cwd_, root_;
    shell_thread t_{};
};

TEST(NameHash, MatchesTheDefinedValues) {
    struct {
        const char *name;
        uint32_t hash, bucket;
    } cases[] = {
        {"a", 97, 97},
        {"ab", 257, 257},
        {"ba", 263, 263},             // 98 + (97 ^ 196)
        {"A", 65, 65},                // names are not folded
        {"\xff", 0xFFFFFFFFu, 0x3FF}, // characters count as signed bytes
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t length = uint32_t(std::strlen(c.name));
        EXPECT_EQ(name_hash(c.name, length), c.hash) << c.name;
        EXPECT_EQ(name_bucket(c.name, length), c.bucket) << c.name;
    }
}

TEST(ExtensionKind, KnowsTheTableOnly) {
    struct {
        const char *text;
        command_kind kind;
    } cases[] = {{"wex", Kind_wex}, {"exe", Kind_exe}, {"com", Kind_com},
                 {"cmd", Kind_cmd}, {"bat", Kind_bat}, {"EXE", Kind_none},
                 {"sh", Kind_none}, {"", Kind_none},   {"exes", Kind_none}};
    for (const auto &c : cases)
        EXPECT_EQ(extension_kind(c.text, uint32_t(std::strlen(c.text))), c.kind) << c.text;
}

TEST_F(PathHashTest, HashedSearchCountsAHit) {
    fs::path a = dir("a"), b = dir("b");
    program(b / "foo");
    data_file(b / "tool.cmd");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    ASSERT_TRUE(rehash_thread(&t_));

    recorder r;
    EXPECT_EQ(find("foo", &r), Run_done);
    EXPECT_EQ(r.probes, (std::vector<probe>{{(b / "foo").string(), Kind_program}}));
    EXPECT_EQ(found("tool.cmd", Kind_cmd), (b / "tool.cmd").string());
    EXPECT_EQ(counts(), (counters{2, 0, 0}));
    EXPECT_EQ(hashstat_text(&t_),
              std::string("Hit rate:  100.0% (2 hits, 0 misses, 0 blindspots)") +
                  platform::line_end + "Average tries:  1.00" + platform::line_end);
}

TEST_F(PathHashTest, ProgramAddedAfterHashingIsABlindSpot) {
    fs::path a = dir("a"), b = dir("b");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    ASSERT_TRUE(rehash_thread(&t_));
    program(b / "late");

    EXPECT_EQ(found("late"), (b / "late").string());
    EXPECT_EQ(counts(), (counters{0, 0, 1}));
    // The directory was hashed again, so the next search hits.
    EXPECT_EQ(found("late"), (b / "late").string());
    EXPECT_EQ(counts(), (counters{1, 0, 1}));
    EXPECT_EQ(hashstat_text(&t_),
              std::string("Hit rate:  100.0% (1 hits, 0 misses, 1 blindspots)") +
                  platform::line_end + "Average tries:  1.00" + platform::line_end);
}

TEST_F(PathHashTest, VanishedProgramCountsAMiss) {
    fs::path a = dir("a"), b = dir("b");
    program(a / "foo");
    program(b / "foo");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    ASSERT_TRUE(rehash_thread(&t_));
    fs::remove(a / "foo");

    EXPECT_EQ(found("foo"), (b / "foo").string());
    EXPECT_EQ(counts(), (counters{1, 1, 0}));
    EXPECT_EQ(hashstat_text(&t_), std::string("Hit rate:  50.0% (1 hits, 1 misses, 0 blindspots)") +
                                      platform::line_end + "Average tries:  2.00" +
                                      platform::line_end);
}

TEST_F(PathHashTest, NothingFoundLeavesTheCountersAlone) {
    fs::path a = dir("a");
    ASSERT_TRUE(set_path({a.string()}));
    recorder r;
    EXPECT_EQ(find("absent", &r), Run_not_found);
    EXPECT_TRUE(r.probes.empty());
    EXPECT_EQ(counts(), (counters{0, 0, 0}));
    EXPECT_EQ(hashstat_text(&t_), std::string("Hit rate:  0.0% (0 hits, 0 misses, 0 blindspots)") +
                                      platform::line_end + "Average tries:  0.00" +
                                      platform::line_end);
}

TEST_F(PathHashTest, RunnerFailureEndsTheSearch) {
    fs::path a = dir("a"), b = dir("b");
    program(a / "foo");
    program(b / "foo");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    recorder r;
    r.answer = Run_failed;
    EXPECT_EQ(find("foo", &r), Run_failed);
    EXPECT_EQ(r.probes.size(), 1u);
}

TEST_F(PathHashTest, WithoutHashingEveryDirectoryIsProbedInPathOrder) {
    fs::path a = dir("a"), b = dir("b"), c = dir("c");
    program(b / "foo");
    ASSERT_TRUE(set_path({a.string(), b.string(), c.string()}));
    ASSERT_TRUE(rehash_thread(&t_));
    program(a / "foo");
    program(c / "foo");

    // Hashed, the directory the table knows comes first.
    EXPECT_EQ(found("foo"), (b / "foo").string());

    set_nohashing(&t_, 1);
    EXPECT_EQ(t_.path_hash, nullptr);
    EXPECT_EQ(found("foo"), (a / "foo").string());
    recorder r;
    r.answer = Run_not_found;
    EXPECT_EQ(find("foo", &r), Run_not_found);
    EXPECT_EQ(r.probes, (std::vector<probe>{{(a / "foo").string(), Kind_program},
                                            {(b / "foo").string(), Kind_program},
                                            {(c / "foo").string(), Kind_program}}));
    EXPECT_EQ(hashstat_text(&t_),
              std::string("Path hashing is not active.  Nothing to report.") + platform::line_end);
}

TEST_F(PathHashTest, EachDirectoryIsTriedInKindOrder) {
    fs::path a = dir("a");
    const struct {
        const char *file;
        command_kind kind;
    } order[] = {{"foo.wex", Kind_wex}, {"foo", Kind_program}, {"foo.exe", Kind_exe},
                 {"foo.com", Kind_com}, {"foo.cmd", Kind_cmd}, {"foo.bat", Kind_bat}};
    for (const auto &o : order)
        program(a / o.file);
    ASSERT_TRUE(set_path({a.string()}));

    recorder r;
    r.answer = Run_not_found;
    find("foo", &r);
    std::vector<probe> expected;
    for (const auto &o : order)
        expected.push_back({(a / o.file).string(), o.kind});
    EXPECT_EQ(r.probes, expected);

    // Taking the files away one by one, the next in order runs.
    for (const auto &o : order) {
        recorder one;
        ASSERT_EQ(find("foo", &one), Run_done) << o.file;
        EXPECT_EQ(one.probes.back(), (probe{(a / o.file).string(), o.kind}));
        fs::remove(a / o.file);
    }
    EXPECT_EQ(found("foo"), "");
}

TEST_F(PathHashTest, PathOrderComesBeforeKindOrder) {
    fs::path a = dir("a"), b = dir("b");
    data_file(a / "foo.bat");
    data_file(b / "foo.wex");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    EXPECT_EQ(found("foo"), (a / "foo.bat").string());
}

TEST_F(PathHashTest, KnownExtensionTriesOnlyThatFile) {
    fs::path a = dir("a");
    data_file(a / "foo.cmd.wex");
    data_file(a / "foo.cmd");
    data_file(a / "foo.wex");
    ASSERT_TRUE(set_path({a.string()}));
    recorder r;
    r.answer = Run_not_found;
    find("foo.cmd", &r, Kind_cmd);
    EXPECT_EQ(r.probes, (std::vector<probe>{{(a / "foo.cmd").string(), Kind_cmd}}));
}

TEST_F(PathHashTest, BareNameMustBeARunnableFile) {
    fs::path a = dir("a"), b = dir("b");
    data_file(a / "plain"); // not executable
    program(b / "plain");
    fs::create_directories(a / "sub"); // a directory is never a command
    program(b / "sub");
    data_file(a / "both");
    data_file(a / "both.exe");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    struct {
        const char *name;
        fs::path expected;
    } cases[] = {{"plain", b / "plain"}, {"sub", b / "sub"}, {"both", a / "both.exe"}};
    for (const auto &c : cases)
        EXPECT_EQ(found(c.name), c.expected.string()) << c.name;
}

TEST_F(PathHashTest, LinksAreHashedAndDirectoriesAreNot) {
    fs::path a = dir("a"), b = dir("b");
    program(b / "real");
    fs::create_symlink(b / "real", a / "linked");
    fs::create_symlink(b / "gone", a / "dangling");
    fs::create_directories(a / "subdir");
    program(b / "subdir");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    ASSERT_TRUE(rehash_thread(&t_));

    EXPECT_EQ(found("linked"), (a / "linked").string());
    EXPECT_EQ(counts(), (counters{1, 0, 0}));
    // The directory's name put no bit in a's buckets, so b is the only candidate.
    EXPECT_EQ(found("subdir"), (b / "subdir").string());
    EXPECT_EQ(counts(), (counters{2, 0, 0}));
    // A dangling link is hashed too: it is probed (and missed) rather than skipped.
    recorder r;
    r.answer = Run_not_found;
    EXPECT_EQ(find("dangling", &r, Kind_program), Run_not_found);
    EXPECT_TRUE(r.probes.empty());
    EXPECT_EQ(counts(), (counters{2, 1, 0}));
}

TEST_F(PathHashTest, OneDirectoryTwiceInThePathKeepsItsPlace) {
    fs::path a = dir("a"), b = dir("b"), alias = root_ / "alias";
    fs::create_directory_symlink(a, alias);
    data_file(a / "foo.cmd");
    ASSERT_TRUE(set_path({a.string(), b.string(), alias.string()}));
    // Hashed by the path change, then by a rehash: the second name of a is a candidate
    // wherever a is, so both count a miss, in path order.
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            ASSERT_TRUE(rehash_thread(&t_));
        }
        recorder r;
        r.answer = Run_not_found;
        EXPECT_EQ(find("foo.cmd", &r, Kind_cmd), Run_not_found);
        EXPECT_EQ(r.probes, (std::vector<probe>{{(a / "foo.cmd").string(), Kind_cmd},
                                                {(alias / "foo.cmd").string(), Kind_cmd}}))
            << round;
        EXPECT_EQ(counts(), (counters{0, 2, 0})) << round;
    }
}

TEST_F(PathHashTest, RelativeDuplicateIsListedAgainAfterADirectoryChange) {
    fs::path a = dir("a"), b = dir("b");
    program(a / "tool");
    program(b / "other");
    enter_directory(&t_, a);
    ASSERT_TRUE(set_path({a.string(), ""}));
    ASSERT_TRUE(rehash_thread(&t_));
    EXPECT_EQ(found("tool"), (a / "tool").string());

    // "." now names b, which no earlier entry does.
    enter_directory(&t_, b);
    EXPECT_EQ(found("other"), (b / "other").string());
    EXPECT_EQ(counts(), (counters{2, 0, 0}));
}

TEST_F(PathHashTest, RelativeEntriesFollowTheCurrentDirectory) {
    fs::path one = dir("one"), two = dir("two");
    fs::create_directories(one / "sub");
    fs::create_directories(two / "sub");
    program(one / "sub" / "tool");
    program(two / "sub" / "tool");
    program(two / "here");
    enter_directory(&t_, one);
    ASSERT_TRUE(set_path({"sub", ""}));
    ASSERT_TRUE(rehash_thread(&t_));

    EXPECT_EQ(found("tool"), (one / "sub" / "tool").string());
    enter_directory(&t_, two);
    EXPECT_EQ(found("tool"), (two / "sub" / "tool").string());
    EXPECT_EQ(found("here"), (two / "here").string());
    // The change of directory hashed the relative entries again: no blind spots.
    EXPECT_EQ(counts(), (counters{3, 0, 0}));
}

TEST_F(PathHashTest, NohashingTwoAlwaysProbesRelativeEntries) {
    struct {
        int nohashing;
        counters expected;
    } cases[] = {
        {0, {0, 0, 1}}, {2, {1, 1, 0}}, // every bit is set, so name.wex is tried (and missed) first
    };
    fs::path a = dir("a");
    ASSERT_TRUE(set_path({a.string(), "."}));
    for (const auto &c : cases) {
        set_nohashing(&t_, c.nohashing);
        ASSERT_TRUE(rehash_thread(&t_));
        std::string name = "new" + std::to_string(c.nohashing);
        program(root_ / name);
        EXPECT_EQ(found(name), (root_ / name).string()) << c.nohashing;
        EXPECT_EQ(counts(), c.expected) << c.nohashing;
    }
}

TEST_F(PathHashTest, PathEntriesNameTheirDirectories) {
    fs::path d_root = scratch_root() / "ddrive";
    dir_record *d_dir = dir_record_create(4, "/bin", 4);
    set_thread_directory(&t_, d_dir);
    dir_record_release(d_dir);
    struct {
        const char *entry;
        fs::path expected; // empty: the entry names nothing
    } cases[] = {
        {"/usr/bin", "/usr/bin"},
        {"c:/usr/bin", "/usr/bin"},
        {"C:\\usr\\bin", "/usr/bin"},
        {"", root_},
        {".", root_},
        {"sub", root_ / "sub"},
        {"sub\\x", root_ / "sub" / "x"},
        {"c:sub", root_ / "sub"},
        {"c:", root_},
        {"d:/", d_root},
        {"d:/bin", d_root / "bin"},
        {"d:", d_root / "bin"},
        {"d:x", d_root / "bin" / "x"},
        {"q:/bin", ""},
    };
    std::vector<std::string> texts;
    for (const auto &c : cases)
        texts.push_back(c.entry);
    ASSERT_TRUE(set_path(texts));
    ASSERT_EQ(path_count(), std::size(cases));
    for (uint32_t i = 0; i < std::size(cases); i++) {
        std::string host;
        bool ok = path_directory(&t_, i, &host);
        EXPECT_EQ(ok, !cases[i].expected.empty()) << cases[i].entry;
        if (ok) {
            EXPECT_EQ(host, cases[i].expected.string()) << cases[i].entry;
        }
    }
}

TEST_F(PathHashTest, ProgramOnAnotherDriveIsFound) {
    fs::path bin = scratch_root() / "ddrive" / "bin";
    program(bin / "dtool");
    ASSERT_TRUE(set_path({"d:/bin"}));
    EXPECT_EQ(found("dtool"), (bin / "dtool").string());
    EXPECT_EQ(counts(), (counters{1, 0, 0}));
    fs::remove(bin / "dtool");
}

TEST_F(PathHashTest, TooManyDirectoriesKeepsTheFirst256) {
    platform::handle read_end, write_end;
    ASSERT_TRUE(platform::pipe_create(&read_end, &write_end));
    t_.std_err = write_end;
    std::vector<std::string> dirs;
    for (int i = 0; i < 257; i++)
        dirs.push_back(dir("d" + std::to_string(i)).string());
    program(root_ / "d255" / "last");
    program(root_ / "d256" / "beyond");

    EXPECT_FALSE(set_path(dirs));
    EXPECT_EQ(path_count(), 256u);
    EXPECT_EQ(found("last"), (root_ / "d255" / "last").string());
    EXPECT_EQ(found("beyond"), "");

    platform::handle_close(write_end);
    t_.std_err = platform::invalid_handle;
    std::string message;
    char buffer[512];
    uint32_t got;
    while (platform::handle_read(read_end, buffer, sizeof buffer, &got) && got)
        message.append(buffer, got);
    platform::handle_close(read_end);
    EXPECT_NE(message.find("Too many directories in the path.  Maximum allowed is 256."),
              std::string::npos)
        << message;

    dirs.pop_back();
    EXPECT_TRUE(set_path(dirs));
    EXPECT_EQ(path_count(), 256u);
}

TEST_F(PathHashTest, RehashReportsAnUnlistableDirectory) {
    fs::path a = dir("a");
    program(a / "foo");
    t_.nohashing = 1;
    t_.status = 0;
    ASSERT_TRUE(set_path({a.string(), (root_ / "missing").string()}));
    EXPECT_FALSE(path_rehash(&t_));
    EXPECT_EQ(t_.status, 161u);
    EXPECT_EQ(t_.nohashing, 0);
    EXPECT_EQ(found("foo"), (a / "foo").string());
    EXPECT_EQ(counts(), (counters{1, 0, 0}));

    t_.status = 0;
    ASSERT_TRUE(set_path({a.string()}));
    EXPECT_TRUE(path_rehash(&t_));
    EXPECT_EQ(t_.status, 0u);
}

TEST_F(PathHashTest, UnhashAndTheNohashingSetting) {
    fs::path a = dir("a");
    ASSERT_TRUE(set_path({a.string()}));
    ASSERT_TRUE(path_rehash(&t_));
    ASSERT_NE(t_.path_hash, nullptr);

    path_unhash(&t_);
    EXPECT_EQ(t_.nohashing, 1);
    EXPECT_EQ(t_.path_hash, nullptr);
    EXPECT_EQ(hashstat_text(&t_),
              std::string("Path hashing is not active.  Nothing to report.") + platform::line_end);

    nohashing_explicit = false;
    set_nohashing(&t_, 0);
    EXPECT_TRUE(nohashing_explicit);
    ASSERT_NE(t_.path_hash, nullptr);
    EXPECT_EQ(t_.path_hash->generation, path_generation());
    set_nohashing(&t_, 7);
    EXPECT_EQ(t_.nohashing, 2);
    set_nohashing(&t_, -3);
    EXPECT_EQ(t_.nohashing, 0);
    EXPECT_NE(t_.path_hash, nullptr);
}

TEST_F(PathHashTest, StaleTableIsRebuiltBySearch) {
    fs::path a = dir("a"), b = dir("b");
    program(b / "foo");
    ASSERT_TRUE(set_path({a.string()}));
    ASSERT_TRUE(rehash_thread(&t_));
    // Another thread sets the path; this thread's table is now older than the path.
    shell_thread other{};
    other.nohashing = 1;
    word *w = word_list({b.string()});
    ASSERT_TRUE(set_path_table(&other, w));
    free_wordlist(w);
    EXPECT_NE(t_.path_hash->generation, path_generation());
    EXPECT_EQ(found("foo"), (b / "foo").string());
    EXPECT_EQ(t_.path_hash->generation, path_generation());
    EXPECT_EQ(counts(), (counters{1, 0, 0}));
}

// Runs the candidate the way a script does: another thread searches and sets the path
// while the caller waits for it.
struct nested_run {
    std::string inner_dir;
    std::string inner_found;
};
run_result run_like_a_script(shell_thread *, const char *, command_kind, void *context) {
    auto *n = static_cast<nested_run *>(context);
    std::thread script([n] {
        shell_thread inner{};
        inner.std_err = platform::invalid_handle;
        inner.current_drive = drive_c;
        recorder r;
        search_path(&inner, "inner", 5, Kind_none, record_run, &r);
        if (!r.probes.empty()) n->inner_found = r.probes.back().path;
        word *w = word_list({n->inner_dir});
        set_path_table(&inner, w);
        free_wordlist(w);
        path_hash_release(inner.path_hash);
    });
    script.join();
    return Run_done;
}

TEST_F(PathHashTest, CandidateRunsWithoutThePathLocks) {
    fs::path a = dir("a");
    program(a / "outer");
    program(a / "inner");
    ASSERT_TRUE(set_path({a.string()}));
    nested_run n{a.string(), {}};
    EXPECT_EQ(search_path(&t_, "outer", 5, Kind_none, run_like_a_script, &n), Run_done);
    EXPECT_EQ(n.inner_found, (a / "inner").string());
}

TEST_F(PathHashTest, SearchesRaceWithPathChanges) {
    fs::path a = dir("a"), b = dir("b");
    program(a / "foo");
    program(b / "foo");
    ASSERT_TRUE(set_path({a.string(), b.string()}));
    ASSERT_TRUE(rehash_thread(&t_));
    const std::string in_a = (a / "foo").string(), in_b = (b / "foo").string();

    std::vector<std::thread> searchers;
    std::vector<int> bad(4, 0);
    for (int i = 0; i < 4; i++) {
        searchers.emplace_back([&, i] {
            shell_thread s{};
            s.std_err = platform::invalid_handle;
            s.current_drive = drive_c;
            s.path_hash = t_.path_hash; // shared as a started thread shares it
            path_hash_acquire(s.path_hash);
            for (int k = 0; k < 200; k++) {
                recorder r;
                if (search_path(&s, "foo", 3, Kind_none, record_run, &r) != Run_done ||
                    (r.probes.back().path != in_a && r.probes.back().path != in_b))
                    bad[i]++;
            }
            path_hash_release(s.path_hash);
        });
    }
    for (int k = 0; k < 100; k++)
        ASSERT_TRUE(set_path(k % 2 ? std::vector<std::string>{a.string(), b.string()}
                                   : std::vector<std::string>{b.string()}));
    for (std::thread &s : searchers)
        s.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(DirRecord, SameDriveAndPathShareOneRecord) {
    dir_record *x = dir_record_create(drive_c, "/x/y", 4);
    dir_record *same = dir_record_create(drive_c, "\\x\\y\\", 5);
    dir_record *other_drive = dir_record_create(4, "/x/y", 4);
    dir_record *root = dir_record_create(4, "", 0);
    EXPECT_EQ(x, same);
    EXPECT_EQ(x->references, 2u);
    EXPECT_NE(x, other_drive);
    EXPECT_STREQ(x->text, "c:/x/y");
    EXPECT_STREQ(dir_record_display(x), "/x/y");
    EXPECT_STREQ(dir_record_display(other_drive), "d:/x/y");
    EXPECT_STREQ(root->text, "d:/");
    for (dir_record *r : {x, same, other_drive, root})
        dir_record_release(r);
    // Once released, a new record is made afresh with one reference.
    dir_record *again = dir_record_create(drive_c, "/x/y", 4);
    EXPECT_EQ(again->references, 1u);
    dir_record_release(again);
}

void release_stray_record() {
    std::string home = scratch_root().string();
    platform::env_set("HOME", home.c_str());
    char text[] = "c:/stray";
    dir_record stray{nullptr, 1, 7, drive_c, 8, text};
    dir_record_release(&stray);
}

TEST(DirRecordDeathTest, ReleasingAStrayRecordIsFatal) {
    EXPECT_EXIT(release_stray_record(), ::testing::ExitedWithCode(Exit_crash & 0xFF),
                "Assertion failed: record_in_bucket");
}

TEST(DirTable, SharedByReferenceUntilOneThreadChanges) {
    shell_thread parent{}, child{};
    parent.current_drive = child.current_drive = drive_c;
    dir_record *c1 = dir_record_create(drive_c, "/one", 4);
    dir_record *c2 = dir_record_create(drive_c, "/two", 4);
    dir_record *d1 = dir_record_create(4, "/dee", 4);
    set_thread_directory(&parent, c1);
    set_thread_directory(&parent, d1);
    dir_table *first = parent.curdir;

    // What a thread start does.
    child.curdir = parent.curdir;
    dir_table_acquire(child.curdir);
    EXPECT_EQ(first->references, 2u);

    set_thread_directory(&child, c2);
    EXPECT_NE(child.curdir, first);
    EXPECT_EQ(parent.curdir, first);
    EXPECT_EQ(first->references, 1u);
    EXPECT_EQ(first->drives[drive_c], c1);
    EXPECT_EQ(child.curdir->drives[drive_c], c2);
    EXPECT_EQ(child.curdir->drives[4], d1); // the other drives came along

    // Alone again, the parent changes its table in place.
    set_thread_directory(&parent, c2);
    EXPECT_EQ(parent.curdir, first);
    EXPECT_EQ(first->drives[drive_c], c2);

    dir_record *seen = thread_directory(&child, 0);
    EXPECT_EQ(seen, c2);
    dir_record_release(seen);

    dir_table_release(parent.curdir);
    dir_table_release(child.curdir);
    EXPECT_EQ(c1->references, 1u);
    for (dir_record *r : {c1, c2, d1})
        dir_record_release(r);
}

TEST_F(PathHashTest, ChildrenInheritEachThreadsDriveDirectories) {
    platform::env_set("=C:", nullptr);
    fs::path one = dir("one"), two = dir("two");
    shell_thread other{};
    other.std_err = platform::invalid_handle;
    other.current_drive = drive_c;
    enter_directory(&other, two);
    dir_record *d_one = dir_record_create(4, "/one", 4);
    dir_record *d_two = dir_record_create(4, "/two", 4);
    set_thread_directory(&t_, d_one);
    set_thread_directory(&other, d_two);
    enter_directory(&t_, one);

    struct {
        shell_thread *thread;
        fs::path cwd;
        const char *drive_d;
    } cases[] = {{&t_, one, "D:/one"}, {&other, two, "D:/two"}, {&t_, one, "D:/one"}};
    for (const auto &c : cases) {
        std::string value, cwd;
        {
            curdir_guard applied(c.thread);
            ASSERT_TRUE(platform::current_directory(&cwd));
            EXPECT_TRUE(platform::env_get("=D:", &value));
        }
        EXPECT_EQ(cwd, c.cwd.string());
        EXPECT_EQ(value, c.drive_d);
        EXPECT_FALSE(platform::env_get("=C:", nullptr));
    }

    dir_record_release(d_one);
    dir_record_release(d_two);
    dir_table_release(other.curdir);
}

} // namespace
