// Scaffolding the unit tests share: reading handles and files back, a pipe for shared
// handles, scratch directories and files, drive d: and a thread's directory, word lists.
// Only the platform layer is seen here, so the platform's own tests can use it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

struct shell_thread;
struct word;

namespace test_support {

// ---- Reading back ---------------------------------------------------------------------

// Everything `h` gives until its end or a failed read.
std::string read_all(platform::handle h);

// A file's whole content; "" when it cannot be opened.
std::string file_text(const std::filesystem::path &p);

// A pipe whose ends are closed through fd_release, so a test may register either end as a
// shared handle (fd_set_links) and its entry goes with it; neither end is registered here.
// Needs threads_init.
struct pipe_pair {
    platform::handle r = platform::invalid_handle, w = platform::invalid_handle;
    pipe_pair();
    ~pipe_pair();
    pipe_pair(const pipe_pair &) = delete;
    pipe_pair &operator=(const pipe_pair &) = delete;

    void write(const std::string &s);
    void close_write();
    std::string read_all(); // until every write end is closed
};

// As in the shell: a write to a closed pipe fails instead of ending the process. For
// ::testing::AddGlobalTestEnvironment.
struct signals_environment : ::testing::Environment {
    void SetUp() override { platform::signals_capture(); }
};

// The shell's tables and stores that word-level modules need: signals, threads, atoms,
// sources, code page 437, drive c:'s directory and the variable store. For
// ::testing::AddGlobalTestEnvironment.
struct words_environment : ::testing::Environment {
    void SetUp() override;
};

// A thread record on drive c: without standard handles, so its errors go nowhere.
shell_thread quiet_thread();

// ---- Scratch files --------------------------------------------------------------------

// The running test's name, for a file or directory of its own.
std::string test_name();

// A file or directory named `name` and this process's id in the temporary directory, so
// the runs of several builds at once do not meet.
std::filesystem::path scratch_path(const std::string &name);

// `p`, made with any missing parents.
std::filesystem::path make_dir(const std::filesystem::path &p);

// `p` and everything in it; one that is gone already is no error.
void remove_tree(const std::filesystem::path &p);

void write_file(const std::filesystem::path &p, const std::string &text, bool runnable = false);

// A file the command search takes for a program.
void write_program(const std::filesystem::path &p);

// ---- Drives and directories -----------------------------------------------------------

// Drive d: maps `host` (made first); before anything has read WEXDRIVES.
void map_drive_d(const std::filesystem::path &host);

// `p`, a host directory, becomes the thread's directory on c: (on its own drive where
// host names carry one, which becomes the thread's current drive).
void enter_directory(shell_thread *t, const std::filesystem::path &p);

// ---- Words ----------------------------------------------------------------------------

// New words in order, of type T_word or `type`; the caller frees them with free_wordlist.
word *word_list(const std::vector<std::string> &texts);
word *word_list(const std::vector<std::string> &texts, uint32_t type);

std::string text_of(const word *w);
std::vector<std::string> texts_of(const word *list);

// `s` with each CR LF as LF: what the system writes, in the form the tests expect.
std::string lf(std::string s);

// Messages are wrapped at the window width; this makes every run of white space one blank.
std::string flat(const std::string &s);

} // namespace test_support
