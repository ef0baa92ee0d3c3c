#include "tests/unit/test_support.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/startup.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace fs = std::filesystem;

namespace test_support {

void words_environment::SetUp() {
    platform::signals_capture();
    threads_init();
    atoms_init();
    source_init();
    platform::build_char_tables(437, &startup.tables);
    directories_init(&root_thread);
    variables_init();
}

shell_thread quiet_thread() {
    shell_thread t{};
    t.std_in = t.std_out = t.std_err = platform::invalid_handle;
    t.current_drive = drive_c;
    return t;
}

std::string read_all(platform::handle h) {
    std::string text;
    char buffer[4096];
    uint32_t got = 0;
    while (platform::handle_read(h, buffer, sizeof buffer, &got) && got > 0)
        text.append(buffer, got);
    return text;
}

std::string file_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pipe_pair::pipe_pair() {
    EXPECT_TRUE(platform::pipe_create(&r, &w));
}

pipe_pair::~pipe_pair() {
    close_write();
    if (r != platform::invalid_handle) fd_release(&r, 1);
}

void pipe_pair::write(const std::string &s) {
    ASSERT_TRUE(platform::handle_write_all(w, s.data(), s.size()));
}

void pipe_pair::close_write() {
    if (w != platform::invalid_handle) fd_release(&w, 1);
    w = platform::invalid_handle;
}

std::string lf(std::string s) {
    size_t out = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) s[out++] = s[i];
    s.resize(out);
    return s;
}

std::string pipe_pair::read_all() {
    return test_support::read_all(r);
}

std::string test_name() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

fs::path scratch_path(const std::string &name) {
    return fs::temp_directory_path() /
           (name + "_" + std::to_string(platform::current_process_id()));
}

fs::path make_dir(const fs::path &p) {
    fs::create_directories(p);
    return p;
}

void remove_tree(const fs::path &p) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
}

void write_file(const fs::path &p, const std::string &text, bool runnable) {
    std::ofstream(p) << text;
    if (runnable) fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
}

void write_program(const fs::path &p) {
    write_file(p, "#!/bin/sh\n", true);
}

void map_drive_d(const fs::path &host) {
    make_dir(host);
    std::string drives = "d=" + host.string();
    platform::env_set("WEXDRIVES", drives.c_str());
    platform::drives_reload();
}

void enter_directory(shell_thread *t, const fs::path &p) {
    std::string s = p.string();
    // Where names carry their drive ("C:\\x"), the directory is on that drive.
    int drive = drive_c;
    if (!platform::drive_c_is_host_root && s.size() >= 2 && s[1] == ':') {
        drive = (s[0] | 0x20) - 'a' + 1;
        s.erase(0, 2);
        t->current_drive = drive;
    }
    dir_record *r = dir_record_create(drive, s.data(), uint32_t(s.size()));
    set_thread_directory(t, r);
    dir_record_release(r);
}

word *word_list(const std::vector<std::string> &texts) {
    return word_list(texts, T_word);
}

word *word_list(const std::vector<std::string> &texts, uint32_t type) {
    word *head = nullptr, **tail = &head;
    for (const std::string &s : texts) {
        *tail = new_word(s.data(), uint32_t(s.size()), type);
        tail = &(*tail)->next;
    }
    return head;
}

std::string text_of(const word *w) {
    return std::string(word_text(w), w->length);
}

std::vector<std::string> texts_of(const word *list) {
    std::vector<std::string> out;
    for (const word *w = list; w; w = w->next)
        out.push_back(text_of(w));
    return out;
}

std::string flat(const std::string &s) {
    std::string out;
    for (char c : s) {
        bool white = c == ' ' || c == '\n' || c == '\t';
        if (white && (out.empty() || out.back() == ' ')) continue;
        out += white ? ' ' : c;
    }
    return out;
}

} // namespace test_support
