#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/platform.h"
#include "tests/unit/test_support.h"

using namespace platform;

struct split_case {
    const char *text;
    std::vector<std::string> args;
};

TEST(SplitCommandLine, FollowsTheRuntimeRules) {
    const split_case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("" "")", {"", ""}},
        {R"(a\b\\c)", {R"(a\b\\c)"}},
        {R"(a\)", {R"(a\)"}},
        {R"(a\\ b)", {R"(a\\)", "b"}},
        {R"("a\\")", {R"(a\)"}},
        {R"("a\\\\" b)", {R"(a\\)", "b"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\\\"b c")", {R"(a\\b c)"}},
        {R"(\"a\")", {R"("a")"}},
        {R"("a""b c")", {R"(a"b c)"}},
        {R"("""")", {R"(")"}},
        {R"("a b)", {"a b"}},
        {R"("a b\)", {R"(a b\)"}},
        {R"(prog "x\"y" z)", {"prog", R"(x"y)", "z"}},
    };
    for (const split_case &c : cases)
        EXPECT_EQ(split_command_line(c.text), c.args) << c.text;
}

namespace {

// Runs `script` with /bin/sh; returns the exit code and what it wrote.
struct run_result {
    bool started;
    uint32_t code;
    std::string output;
};

run_result run_sh(const std::string &script, const char *environment = nullptr,
                  const char *directory = nullptr, const std::string &input = "") {
    run_result r{false, 0, {}};
    handle out_r, out_w, in_r, in_w;
    if (!pipe_create(&out_r, &out_w)) return r;
    if (!pipe_create(&in_r, &in_w)) return r;
    std::string line = "/bin/sh -c \"" + script + "\"";
    process_start_info info{"/bin/sh", line.c_str(), in_r, out_w, std_handle(Std_error),
                            directory, environment,  false};
    object *p = nullptr;
    r.started = process_start(info, &p, nullptr);
    handle_close(in_r);
    handle_close(out_w);
    handle_write_all(in_w, input.data(), input.size());
    handle_close(in_w);
    r.output = test_support::read_all(out_r);
    handle_close(out_r);
    if (r.started) {
        EXPECT_EQ(wait_one(p, 10000), 0u);
        EXPECT_TRUE(process_exit_code(p, &r.code));
        object_close(p);
    }
    return r;
}

} // namespace

TEST(Processes, ExitCodes) {
    struct {
        const char *script;
        uint32_t code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + 15},
        {"kill -KILL $$", 128 + 9},
    };
    for (const auto &c : cases) {
        run_result r = run_sh(c.script);
        ASSERT_TRUE(r.started) << c.script;
        EXPECT_EQ(r.code, c.code) << c.script;
    }
}

TEST(Processes, ChildSeesOnlyItsStandardHandles) {
    // Descriptors of every kind the layer makes, open while the child starts.
    handle a, b;
    ASSERT_TRUE(pipe_create(&a, &b));
    object *e = event_create(true, false);
    std::string path = test_support::scratch_path("wex_platform_fd_test").string();
    handle f = file_open(path.c_str(), Access_write, Create_always);
    ASSERT_NE(f, invalid_handle);
    handle dup;
    ASSERT_TRUE(handle_duplicate(a, &dup));

    // ls itself holds one descriptor, 3, on the directory it lists.
    run_result r = run_sh("ls /proc/self/fd");
    ASSERT_TRUE(r.started);
    std::istringstream in(r.output);
    std::set<std::string> names;
    for (std::string name; in >> name;)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"0", "1", "2", "3"})) << r.output;

    handle_close(a);
    handle_close(b);
    handle_close(dup);
    handle_close(f);
    object_close(e);
    std::filesystem::remove(path);
}

TEST(Processes, StandardHandlesEnvironmentAndDirectory) {
    run_result r = run_sh("read x; echo got$x", nullptr, nullptr, "line\n");
    EXPECT_EQ(r.output, "gotline\n");

    std::string block("WEX_A=one two\0WEX_B=2\0\0", 23);
    r = run_sh("echo $WEX_A-$WEX_B-${HOME:-none}", block.c_str());
    EXPECT_EQ(r.output, "one two-2-none\n");

    std::string dir = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
    r = run_sh("pwd", nullptr, dir.c_str());
    EXPECT_EQ(r.output, dir + "\n");

    // Without a block the child gets the layer's own environment.
    ASSERT_TRUE(env_set("WEX_PROCESS_TEST", "from the table"));
    r = run_sh("echo $WEX_PROCESS_TEST");
    EXPECT_EQ(r.output, "from the table\n");
    env_set("WEX_PROCESS_TEST", nullptr);
}

TEST(Processes, StartFailuresAreReported) {
    namespace fs = std::filesystem;
    fs::path dir = test_support::scratch_path("wex_platform_start_test");
    fs::create_directories(dir);
    std::string plain = (dir / "plain").string(), garbage = (dir / "garbage").string();
    for (const std::string &name : {plain, garbage}) {
        handle f = file_open(name.c_str(), Access_write, Create_always);
        ASSERT_NE(f, invalid_handle);
        std::string text = "\x01\x02 not a program\n";
        handle_write_all(f, text.data(), text.size());
        handle_close(f);
    }
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(garbage, fs::perms::owner_all);
    struct {
        std::string application;
        const char *directory;
        error_code error;
    } cases[] = {
        {"/nonexistent/program", nullptr, Err_path_not_found},
        {"/bin/nonexistent-program", nullptr, Err_file_not_found},
        {plain, nullptr, Err_access_denied},
        {garbage, nullptr, Err_bad_exe_format},
        {"/bin/sh", "/nonexistent-directory", Err_directory},
    };
    for (const auto &c : cases) {
        process_start_info info{c.application.c_str(), "x",         invalid_handle, invalid_handle,
                                invalid_handle,        c.directory, nullptr,        false};
        object *p = reinterpret_cast<object *>(1);
        set_last_error(Err_success);
        EXPECT_FALSE(process_start(info, &p, nullptr)) << c.application;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(last_error(), c.error) << c.application;
    }
    fs::remove_all(dir);
}

TEST(Processes, StillActiveTerminateAndBreak) {
    for (bool own_group : {false, true}) {
        handle in_r, in_w;
        ASSERT_TRUE(pipe_create(&in_r, &in_w));
        // The child waits on its input, which stays open until it is ended.
        process_start_info info{"/bin/sh",      "sh -c \"read x; exit 0\"",
                                in_r,           invalid_handle,
                                invalid_handle, nullptr,
                                nullptr,        own_group};
        object *p = nullptr;
        uint32_t pid = 0;
        ASSERT_TRUE(process_start(info, &p, &pid));
        handle_close(in_r);
        EXPECT_NE(pid, 0u);
        uint32_t code = 0;
        ASSERT_TRUE(process_exit_code(p, &code));
        EXPECT_EQ(code, still_active);
        EXPECT_EQ(wait_one(p, 0), wait_timeout);
        if (own_group)
            EXPECT_TRUE(process_break(p));
        else
            EXPECT_TRUE(process_terminate(p, 1));
        EXPECT_EQ(wait_one(p, 5000), 0u);
        ASSERT_TRUE(process_exit_code(p, &code));
        EXPECT_EQ(code, own_group ? 128u + 15 : 128u + 9);
        // Ending an ended process is no error; the code stays.
        EXPECT_TRUE(process_terminate(p, 1));
        ASSERT_TRUE(process_exit_code(p, &code));
        EXPECT_EQ(code, own_group ? 128u + 15 : 128u + 9);
        object_close(p);
        handle_close(in_w);
    }
}

TEST(Processes, WaitableTogetherWithEvents) {
    object *e = event_create(true, false);
    process_start_info info{"/bin/sh",      "sh -c \"exit 7\"",
                            invalid_handle, invalid_handle,
                            invalid_handle, nullptr,
                            nullptr,        false};
    object *p = nullptr;
    ASSERT_TRUE(process_start(info, &p, nullptr));
    object *const both[] = {e, p};
    EXPECT_EQ(wait_any(both, 5000), 1u);
    uint32_t code = 0;
    EXPECT_TRUE(process_exit_code(p, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(wait_any(both, 0), 1u); // an ended process stays signalled
    object_close(p);
    object_close(e);
}

TEST(Processes, OwnGroupIsSeparate) {
    // The child prints its process group and its parent's.
    for (bool own_group : {false, true}) {
        handle out_r, out_w;
        ASSERT_TRUE(pipe_create(&out_r, &out_w));
        std::string line = std::string("sh -c \"echo $(cut -d' ' -f5 /proc/$$/stat) "
                                       "$(cut -d' ' -f5 /proc/$PPID/stat)\"");
        process_start_info info{"/bin/sh",      line.c_str(), invalid_handle, out_w,
                                invalid_handle, nullptr,      nullptr,        own_group};
        object *p = nullptr;
        uint32_t pid = 0;
        ASSERT_TRUE(process_start(info, &p, &pid));
        handle_close(out_w);
        std::string output = test_support::read_all(out_r);
        handle_close(out_r);
        wait_one(p, 5000);
        object_close(p);
        std::istringstream in(output);
        uint32_t child_group = 0, parent_group = 0;
        in >> child_group >> parent_group;
        if (own_group)
            EXPECT_EQ(child_group, pid) << output;
        else
            EXPECT_EQ(child_group, parent_group) << output;
    }
}

TEST(Processes, ClosedRunningChildIsStillCollected) {
    process_start_info info{"/bin/sh",      "sh -c \"exit 0\"",
                            invalid_handle, invalid_handle,
                            invalid_handle, nullptr,
                            nullptr,        false};
    object *p = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(process_start(info, &p, &pid));
    object_close(p); // most likely before it ended
    // A zombie keeps its /proc entry until it is reaped; later starts collect it.
    std::string entry = "/proc/" + std::to_string(pid);
    uint64_t deadline = tick_ms() + 5000;
    while (std::filesystem::exists(entry) && tick_ms() < deadline) {
        uint32_t other = 0;
        ASSERT_TRUE(process_start(info, nullptr, &other)); // no object wanted
        EXPECT_NE(other, 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(entry));
}
