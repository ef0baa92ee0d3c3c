// The history list: trimming, numbering, searching, and the history file written
// owner-only through a temporary file, never losing the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/history.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

word *words_of(const std::string &text) {
    word *head = nullptr, **tail = &head;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        *tail = new_word(text.data() + i, uint32_t(j - i));
        tail = &(*tail)->next;
        i = j + 1;
    }
    return head;
}

class History : public ::testing::Test {
  protected:
    shell_thread *t = nullptr;
    fs::path dir;

    void SetUp() override {
        atoms_init();
        heap_init();
        threads_init();
        source_init();
        history_init();
        t = copy_thread_record(&root_thread);
        t->interrupt = platform::event_create(true, false);
        t->std_out = t->std_err =
            platform::file_open("/dev/null", platform::Access_write, platform::Open_existing);
        dir = test_support::make_dir(test_support::scratch_path(test_support::test_name()));
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
        platform::handle_close(t->std_out);
        platform::object *interrupt = t->interrupt;
        release_thread_record(t);
        platform::object_close(interrupt);
    }
    void record(const std::string &line) {
        src s;
        src_init(&s, t);
        word *w = words_of(line);
        record_statement(&s, w);
        free_wordlist(w);
        src_close(&s);
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (history_event *e = thread_history(t)->oldest; e; e = e->next)
            out.push_back(std::to_string(e->number) + ":" + event_text(e));
        return out;
    }
};

TEST_F(History, KeepsAtMostTheLimitAndNumbersEveryStatement) {
    set_history_size(t, 3);
    for (const char *line : {"echo a", "echo b", "echo c", "echo d", "echo e"})
        record(line);
    EXPECT_EQ(events(), (std::vector<std::string>{"3:echo c", "4:echo d", "5:echo e"}));
    // Assigning the limit trims at once, as before an append: below the limit.
    set_history_size(t, 2);
    EXPECT_EQ(events(), (std::vector<std::string>{"5:echo e"}));
    // A negative limit keeps the newest event only.
    set_history_size(t, -1);
    record("echo f");
    EXPECT_EQ(events(), (std::vector<std::string>{"6:echo f"}));
}

TEST_F(History, WithoutRecordingTheCounterMovesOnlyWhileTheListIsEmpty) {
    set_history_size(t, 0);
    record("echo a");
    record("echo b");
    EXPECT_EQ(thread_history(t)->counter, 3u);
    set_history_size(t, 5);
    record("echo c");
    set_history_size(t, 0);
    EXPECT_TRUE(events().empty()) << "history 0 empties the list";
}

TEST_F(History, SearchesByPrefixOrAnywhereNewestFirst) {
    set_history_size(t, 10);
    for (const char *line : {"ls one", "echo two", "ls three"})
        record(line);
    history_list *h = thread_history(t);
    history_event *e = history_search(h->newest, "ls", 2, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(event_text(e), "ls three");
    e = history_search(e->prev, "ls", 2, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(event_text(e), "ls one");
    e = history_search(h->newest, "o t", 3, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(event_text(e), "echo two");
    EXPECT_EQ(history_search(h->newest, "zz", 2, true), nullptr);
}

TEST_F(History, TheFileIsOwnerOnlyAndReplacedWhole) {
    set_history_size(t, 10);
    record("echo secret");
    record("echo " + std::string(300, 'x'));
    std::string path = (dir / "history.wex").string();
    std::ofstream(path) << "old contents\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(save_history(t, path.c_str()));
#ifndef _WIN32 // owner-only permission bits are the POSIX layer's
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    std::string text = test_support::lf(test_support::file_text(path));
    // A line over 256 bytes stays one line, so it loads as one event.
    std::string long_line = "echo " + std::string(300, 'x');
    EXPECT_EQ(text, "echo secret\n" + long_line + "\n");
    int files = 0;
    for (auto &e : fs::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1) << "no temporary file is left";
}

TEST_F(History, AFailedSaveKeepsTheOldFile) {
    set_history_size(t, 10);
    record("echo new");
    std::string path = (dir / "history.wex").string();
    std::ofstream(path) << "echo old\n";
    // The new file cannot be made: its name is taken by a directory.
    fs::create_directory(path + ".new" + std::to_string(platform::current_process_id()));
    EXPECT_FALSE(save_history(t, path.c_str()));
    EXPECT_EQ(test_support::lf(test_support::file_text(path)), "echo old\n");
}

TEST_F(History, LoadingRecordsWithoutRunning) {
    set_history_size(t, 10);
    std::string path = (dir / "saved.wex").string();
    std::ofstream(path) << "echo one\nrm -rf nothing-here\necho $undefined !! ${a\necho three\n";
    ASSERT_TRUE(load_history(t, path.c_str()));
    // The line the lexer refuses is left out; nothing runs.
    EXPECT_EQ(events(), (std::vector<std::string>{"1:echo one", "2:rm -rf nothing-here",
                                                  "3:echo three"}));
    EXPECT_FALSE(load_history(t, (dir / "missing").string().c_str()));
}

} // namespace
