// The Win32 layer under the system itself (run under Wine in CI).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"
#include "tests/unit/test_support.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string read_everything(handle h) {
    std::string out;
    char buffer[512];
    uint32_t got = 0;
    while (handle_read(h, buffer, sizeof buffer, &got) && got) out.append(buffer, got);
    return out;
}

// A scratch directory of the test's own, removed at the end.
struct scratch {
    fs::path dir;
    scratch() {
        dir = fs::temp_directory_path() / ("wex-w32-" + std::to_string(current_process_id()));
        fs::create_directories(dir);
    }
    ~scratch() {
        std::error_code e;
        fs::remove_all(dir, e);
    }
    std::string file(const char *name, const std::string &text) const {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

std::string comspec() {
    std::string c;
    return env_get("COMSPEC", &c) ? c : std::string("C:\\windows\\system32\\cmd.exe");
}

// Starts `command_line` through the command processor with stdout on a pipe; returns what it
// wrote and its exit code.
std::string run_command(const std::string &command_line, uint32_t *code,
                        const char *directory = nullptr) {
    handle r, w;
    EXPECT_TRUE(pipe_create(&r, &w));
    std::string line = "cmd /c " + command_line;
    std::string app = comspec();
    process_start_info info{app.c_str(), line.c_str(), std_handle(Std_input), w, w, directory,
                            nullptr, false};
    object *p = nullptr;
    uint32_t id = 0;
    EXPECT_TRUE(process_start(info, &p, &id)) << last_error();
    handle_close(w);
    std::string out = p ? read_everything(r) : std::string();
    handle_close(r);
    if (p) {
        EXPECT_EQ(wait_one(p, 20000), 0u);
        EXPECT_TRUE(process_exit_code(p, code));
        object_close(p);
    }
    return out;
}

} // namespace

TEST(Win32Events, AutoAndManualReset) {
    object *autoe = event_create(false, false), *manual = event_create(true, false);
    ASSERT_TRUE(autoe && manual);
    object *both[] = {autoe, manual};
    EXPECT_EQ(wait_any(both, 0), wait_timeout);
    event_set(manual);
    EXPECT_EQ(wait_any(both, 0), 1u);
    EXPECT_EQ(wait_any(both, 0), 1u) << "a manual-reset event stays set";
    event_set(autoe);
    EXPECT_EQ(wait_any(both, 0), 0u);
    event_reset(manual);
    EXPECT_EQ(wait_any(both, 10), wait_timeout) << "the auto-reset signal was taken";
    EXPECT_FALSE(object_signalled(autoe));
    object_close(autoe);
    object_close(manual);
}

TEST(Win32Events, WaitsForMoreObjectsThanTheSystemTakesAtOnce) {
    std::vector<object *> events;
    for (int i = 0; i < 70; ++i) events.push_back(event_create(true, false));
    event_set(events[66]);
    EXPECT_EQ(wait_any(events, 100), 66u);
    for (object *e : events) object_close(e);
}

TEST(Win32Threads, ObjectSignalledWhenTheThreadEnds) {
    static std::atomic<int> ran{0};
    uint32_t id = 0;
    object *t = thread_start([](void *) { sleep_ms(20); ran = 1; }, nullptr, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(wait_one(t, 5000), 0u);
    EXPECT_EQ(ran.load(), 1);
    object_close(t);
}

TEST(Win32Pipes, EndOfDataWhenTheWriterCloses) {
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    EXPECT_GE(r, 3);
    EXPECT_EQ(handle_type(r), File_type_pipe);
    ASSERT_TRUE(handle_write_all(w, "abc\r\n", 5));
    handle_close(w);
    EXPECT_EQ(read_everything(r), "abc\r\n");
    handle_close(r);
}

TEST(Win32Pipes, WriteToClosedPipeIsBrokenPipe) {
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    handle_close(r);
    uint32_t written = 0;
    EXPECT_FALSE(handle_write(w, "x", 1, &written));
    EXPECT_EQ(last_error(), Err_broken_pipe);
    handle_close(w);
}

TEST(Win32Pipes, InterruptibleReadEndsOnTheEvent) {
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    object *interrupt = event_create(true, false);
    struct setter { object *e; } s{interrupt};
    object *t = thread_start([](void *raw) { sleep_ms(50); event_set(static_cast<setter *>(raw)->e); },
                             &s, 0, nullptr);
    char c;
    uint32_t got = 7;
    uint64_t start = tick_ms();
    EXPECT_FALSE(handle_read_interruptible(r, &c, 1, &got, interrupt));
    EXPECT_EQ(last_error(), Err_operation_aborted);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(tick_ms() - start, 5000u);
    EXPECT_TRUE(object_signalled(interrupt)) << "the signal is left for the caller";
    // Data waiting is read at once.
    event_reset(interrupt);
    ASSERT_TRUE(handle_write_all(w, "z", 1));
    EXPECT_TRUE(handle_read_interruptible(r, &c, 1, &got, interrupt));
    EXPECT_EQ(got, 1u);
    wait_one(t, 5000);
    object_close(t);
    object_close(interrupt);
    handle_close(r);
    handle_close(w);
}

TEST(Win32Handles, ClosedOrUnknownHandlesFail) {
    uint32_t got;
    char c;
    for (handle h : {handle(-1), handle(99999)}) {
        EXPECT_FALSE(handle_read(h, &c, 1, &got));
        EXPECT_EQ(last_error(), Err_invalid_handle);
    }
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    handle_close(w);
    EXPECT_FALSE(handle_close(w));
    handle copy;
    ASSERT_TRUE(handle_duplicate(r, &copy));
    EXPECT_NE(copy, r);
    handle_close(r);
    EXPECT_TRUE(handle_read(copy, &c, 1, &got)) << "the duplicate stays open";
    handle_close(copy);
}

TEST(Win32Files, ErrorsAreTheSystemsCodes) {
    scratch s;
    std::string present = s.file("a.txt", "x");
    struct {
        std::string path;
        disposition disp;
        error_code expected;
    } cases[] = {
        {(s.dir / "missing.txt").string(), Open_existing, Err_file_not_found},
        {(s.dir / "no" / "such.txt").string(), Open_existing, Err_path_not_found},
        {present, Create_new, Err_file_exists},
        {(s.dir / "no" / "new.txt").string(), Create_always, Err_path_not_found},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(file_open(c.path.c_str(), Access_read | Access_write, c.disp), invalid_handle) << c.path;
        EXPECT_EQ(last_error(), c.expected) << c.path;
    }
    EXPECT_EQ(file_attributes((s.dir / "missing").string().c_str()), invalid_attributes);
    EXPECT_EQ(last_error(), Err_file_not_found);
    EXPECT_TRUE(file_attributes(s.dir.string().c_str()) & Attr_directory);
}

TEST(Win32Files, AppendWritesAtTheEndAndSeekReportsThePosition) {
    scratch s;
    std::string path = s.file("log.txt", "one\r\n");
    handle h = file_open(path.c_str(), Access_write, Open_existing, Open_append);
    ASSERT_NE(h, invalid_handle);
    ASSERT_TRUE(handle_write_all(h, "two\r\n", 5));
    handle_close(h);
    h = file_open(path.c_str(), Access_read, Open_existing);
    int64_t at = 0;
    ASSERT_TRUE(file_seek(h, 0, Seek_end, &at));
    EXPECT_EQ(at, 10);
    ASSERT_TRUE(file_seek(h, 5, Seek_begin, &at));
    EXPECT_EQ(read_everything(h), "two\r\n");
    handle_close(h);
}

TEST(Win32Files, ListingRunnabilityRenameAndReplace) {
    scratch s;
    for (const char *name : {"prog.exe", "job.BAT", "tool.cmd", "old.com", "s.wex", "notes.txt", "exe"})
        s.file(name, "x");
    fs::create_directory(s.dir / "sub.exe");
    dir_listing *d = dir_open(s.dir.string().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    dir_entry e;
    while (dir_next(d, &e)) names.push_back(e.name + ((e.attributes & Attr_directory) ? "/" : ""));
    EXPECT_EQ(last_error(), Err_success);
    dir_identity id1, id2;
    EXPECT_TRUE(dir_identify(d, &id1));
    dir_close(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"exe", "job.BAT", "notes.txt", "old.com", "prog.exe",
                                                "s.wex", "sub.exe/", "tool.cmd"}));
    d = dir_open((s.dir.string() + "\\.").c_str());
    ASSERT_TRUE(dir_identify(d, &id2));
    dir_close(d);
    EXPECT_EQ(id1, id2);
    EXPECT_EQ(dir_open((s.dir / "none").string().c_str()), nullptr);

    struct { const char *name; bool runnable; } runnable[] = {
        {"prog.exe", true}, {"job.BAT", true}, {"tool.cmd", true}, {"old.com", true},
        {"s.wex", true}, {"notes.txt", false}, {"exe", false}, {"sub.exe", false}, {"gone.exe", false}};
    for (const auto &c : runnable)
        EXPECT_EQ(file_runnable((s.dir / c.name).string().c_str()), c.runnable) << c.name;

    std::string target = s.file("t.txt", "old");
    file_replacement r;
    ASSERT_TRUE(file_replace_begin(target.c_str(), &r));
    ASSERT_TRUE(handle_write_all(r.h, "new", 3));
    EXPECT_EQ(test_support::file_text(target), "old") << "untouched until the commit";
    ASSERT_TRUE(file_replace_commit(&r));
    EXPECT_EQ(test_support::file_text(target), "new");
    EXPECT_TRUE(file_rename(target.c_str(), (s.dir / "prog.exe").string().c_str()));
    EXPECT_EQ(test_support::file_text(s.dir / "prog.exe"), "new");
    EXPECT_TRUE(file_delete((s.dir / "prog.exe").string().c_str()));
    EXPECT_FALSE(file_delete((s.dir / "prog.exe").string().c_str()));
    EXPECT_EQ(last_error(), Err_file_not_found);
}

TEST(Win32Environment, NamesIgnoreCaseAndChildBlockIsSorted) {
    ASSERT_TRUE(env_set("WexTestZeta", "1"));
    ASSERT_TRUE(env_set("WEXTESTALPHA", "2"));
    std::string v;
    ASSERT_TRUE(env_get("wextestzeta", &v));
    EXPECT_EQ(v, "1");
    ASSERT_TRUE(env_set("WEXTESTZETA", "3"));
    ASSERT_TRUE(env_get("WexTestZeta", &v));
    EXPECT_EQ(v, "3");
    std::string block = env_child_block();
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::string(2, '\0'));
    std::vector<std::string> names;
    for (const char *p = block.data(); *p; p += std::strlen(p) + 1) {
        std::string s = p;
        names.push_back(s.substr(0, s.find('=', 1)));
    }
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LE(_stricmp(names[i - 1].c_str(), names[i].c_str()), 0) << names[i - 1] << " " << names[i];
    EXPECT_TRUE(env_set("WEXTESTZETA", nullptr));
    EXPECT_FALSE(env_get("WexTestZeta", &v));
    EXPECT_EQ(last_error(), Err_env_var_not_found);
    env_set("WEXTESTALPHA", nullptr);
}

TEST(Win32Drives, CurrentDirectoryHasADriveAndDrivesMapToRoots) {
    std::string cwd;
    ASSERT_TRUE(current_directory(&cwd));
    ASSERT_GE(cwd.size(), 3u);
    EXPECT_EQ(cwd[1], ':');
    EXPECT_TRUE(logical_drives() & (1u << 2)) << "c: is present";
    std::string root;
    ASSERT_TRUE(drive_host_path(3, &root));
    EXPECT_EQ(root, "C:\\");
    EXPECT_FALSE(drive_host_path(27, &root));
    EXPECT_EQ(last_error(), Err_invalid_drive);
    raw_disk_info info;
    EXPECT_EQ(raw_disk_open(27, false, &info), invalid_handle);
    EXPECT_EQ(last_error(), Err_invalid_drive);
    EXPECT_EQ(host_path("c:/x/y"), "c:\\x\\y");
    EXPECT_EQ(operating_system().platform_name, "Windows NT");
    EXPECT_FALSE(own_path().empty());
}

TEST(Win32Processes, ExitCodesOfSixteenBitsAndMore) {
    for (uint32_t expected : {0u, 3u, 255u, 256u, 65281u}) {
        uint32_t code = 12345;
        run_command("exit " + std::to_string(expected), &code);
        EXPECT_EQ(code, expected);
    }
}

TEST(Win32Processes, ChildWritesThroughItsStandardHandleInItsDirectory) {
    scratch s;
    uint32_t code = 1;
    std::string out = run_command("cd", &code, s.dir.string().c_str());
    EXPECT_EQ(code, 0u);
    std::string expected = s.dir.string() + "\r\n";
    EXPECT_EQ(_stricmp(out.c_str(), expected.c_str()), 0) << out;
}

TEST(Win32Processes, ChildReceivesOnlyItsThreeHandles) {
    // A pipe the child must not inherit: while a copy lived in the child, its reader would
    // never see the end.
    handle keep_r, keep_w;
    ASSERT_TRUE(pipe_create(&keep_r, &keep_w));
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    std::string app = comspec();
    const char *line = "cmd /c ping -n 3 127.0.0.1 >NUL";
    process_start_info info{app.c_str(), line, invalid_handle, w, w, nullptr, nullptr, true};
    object *p = nullptr;
    ASSERT_TRUE(process_start(info, &p, nullptr));
    handle_close(w);
    handle_close(keep_w);
    uint64_t start = tick_ms();
    EXPECT_EQ(read_everything(keep_r), "");
    EXPECT_LT(tick_ms() - start, 1500u) << "the child holds a copy of an unrelated pipe";
    EXPECT_EQ(wait_one(p, 20000), 0u);
    object_close(p);
    handle_close(keep_r);
    handle_close(r);
}

TEST(Win32Processes, EnvironmentBlockAndFailures) {
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    std::string app = comspec();
    // Unsorted on purpose: the layer sorts the block for the system.
    std::string block = std::string("ZZ=last") + '\0' + "AA=first" + '\0' + "SystemRoot=C:\\windows" +
                        '\0' + '\0';
    const char *line = "cmd /c echo %AA%-%ZZ%";
    process_start_info info{app.c_str(), line, invalid_handle, w, w, nullptr, block.c_str(), false};
    object *p = nullptr;
    ASSERT_TRUE(process_start(info, &p, nullptr)) << last_error();
    handle_close(w);
    EXPECT_EQ(read_everything(r), "first-last\r\n");
    wait_one(p, 20000);
    object_close(p);
    handle_close(r);

    process_start_info missing{"C:\\no\\such\\program.exe", "program", invalid_handle,
                               invalid_handle, invalid_handle, nullptr, nullptr, false};
    EXPECT_FALSE(process_start(missing, &p, nullptr));
    EXPECT_TRUE(last_error() == Err_path_not_found || last_error() == Err_file_not_found)
        << last_error();
}

TEST(Win32Processes, TerminateEndsTheChildWithTheCode) {
    std::string app = comspec();
    process_start_info info{app.c_str(), "cmd /c ping -n 30 127.0.0.1 >NUL", invalid_handle,
                            invalid_handle, invalid_handle, nullptr, nullptr, true};
    object *p = nullptr;
    ASSERT_TRUE(process_start(info, &p, nullptr));
    uint32_t code = 0;
    ASSERT_TRUE(process_exit_code(p, &code));
    EXPECT_EQ(code, still_active);
    ASSERT_TRUE(process_terminate(p, 42));
    EXPECT_EQ(wait_one(p, 10000), 0u);
    ASSERT_TRUE(process_exit_code(p, &code));
    EXPECT_EQ(code, 42u);
    object_close(p);
}

TEST(Win32Processes, CommandLineSplitAsTheRuntimeDoes) {
    struct { const char *line; std::vector<std::string> args; } cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"\"a b\" \"\"", {"a b", ""}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"c:\\dir\\x.exe", {"c:\\dir\\x.exe"}},
    };
    for (const auto &c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

TEST(Win32Signals, CaptureGivesOneObjectAndAnEmptyQueue) {
    object *o = signals_capture();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(signals_capture(), o);
    object_close(o); // the process keeps it
    EXPECT_EQ(signals_take(), Ctrl_none);
    EXPECT_EQ(wait_one(o, 0), wait_timeout);
    EXPECT_FALSE(object_signalled(o));
}

// Wine (8.0 at least) accepts a console Ctrl event but never calls the handlers.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A Ctrl-C on the console reaches the handler, which queues it for the shell.
TEST(Win32Signals, CtrlCOnTheConsoleIsQueued) {
    object *o = signals_capture();
    ASSERT_NE(o, nullptr);
    while (signals_take() != Ctrl_none) {
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) GTEST_SKIP() << "no console to send Ctrl-C on";
    uint32_t waited = wait_one(o, 10000);
    if (waited != 0 && under_wine()) GTEST_SKIP() << "this Wine delivers no console Ctrl events";
    ASSERT_EQ(waited, 0u);
    EXPECT_EQ(signals_take(), Ctrl_c);
    EXPECT_EQ(signals_take(), Ctrl_none);
    EXPECT_FALSE(object_signalled(o));
}

TEST(Win32Faults, AccessViolationReachesTheHandlerWithRegisters) {
    EXPECT_EXIT(
        {
            faults_install([](const fault_info &f) {
                bool rip = f.register_count > 0 && std::strcmp(f.registers[0].name, "rip") == 0;
                std::fprintf(stderr, "fault %08x at %llx rip=%d\n", unsigned(f.code),
                             (unsigned long long)f.data_address, int(rip));
                std::fflush(stderr);
                process_exit(7);
            });
            volatile uintptr_t where = 0x10;
            *reinterpret_cast<volatile int *>(where) = 1;
        },
        ::testing::ExitedWithCode(7), "fault c0000005 at 10 rip=1");
}

TEST(Win32Text, CharTablesAndKeyDecoderComeFromTheSharedCode) {
    char_tables t;
    build_char_tables(437, &t);
    EXPECT_EQ(t.upper[0x87], 0x80);
    EXPECT_EQ(t.lower['A'], 'a');
    key_decoder d;
    for (uint8_t b : {uint8_t(0x1B), uint8_t(0x5B), uint8_t(0x44)}) key_decode_byte(&d, b);
    key_record k;
    ASSERT_TRUE(key_decode_take(&d, &k));
    EXPECT_EQ(k.virtual_key, 37u);
}

TEST(Win32Screen, SimulatedCellsWriteReadFillAndScroll) {
    ASSERT_TRUE(screen_open_simulated(4, 3, invalid_handle));
    ASSERT_TRUE(screen_write_text("abcdef", 6, 0, 2, 0x1F)); // wraps onto the next row
    console_cell row[4];
    ASSERT_TRUE(screen_read_cells(row, 4, 1, 0));
    EXPECT_EQ(row[0].character, 'c');
    EXPECT_EQ(row[3].character, 'f');
    EXPECT_EQ(row[3].attribute, 0x1F);
    ASSERT_TRUE(screen_write_chars("XY", 2, 1, 0)); // characters only: attributes stay
    ASSERT_TRUE(screen_read_cells(row, 4, 1, 0));
    EXPECT_EQ(row[0].character, 'X');
    EXPECT_EQ(row[0].attribute, 0x1F);
    ASSERT_TRUE(screen_write_text("zzzzzz", 6, 2, 2, 7)); // stops at the end of the buffer
    ASSERT_TRUE(screen_scroll(0, 2, 1, console_cell{'.', 7}));
    ASSERT_TRUE(screen_read_cells(row, 4, 0, 0));
    EXPECT_EQ(row[0].character, 'X') << "row 1 moved up";
    ASSERT_TRUE(screen_read_cells(row, 4, 2, 0));
    EXPECT_EQ(row[0].character, '.');
    ASSERT_TRUE(screen_scroll(0, 2, -1, console_cell{'-', 7}));
    ASSERT_TRUE(screen_read_cells(row, 4, 0, 0));
    EXPECT_EQ(row[0].character, '-');
    EXPECT_FALSE(screen_set_cursor(3, 0));
    EXPECT_EQ(last_error(), Err_invalid_parameter);
    ASSERT_TRUE(screen_set_cursor(2, 3));
    console_screen_info info;
    ASSERT_TRUE(screen_info(&info));
    EXPECT_EQ(info.columns, 4);
    EXPECT_EQ(info.cursor_row, 2);
    EXPECT_EQ(info.cursor_column, 3);
}

TEST(Win32Walk, ListsRemovesAndClearsReadOnlyInsideTheTree) {
    scratch s;
    fs::create_directories(s.dir / "t" / "inner");
    s.file("t\\a.txt", "abc");
    s.file("t\\inner\\b.txt", "b");
    dir_walk *top = dir_walk_open(nullptr, (s.dir / "t").string().c_str());
    ASSERT_NE(top, nullptr);
    std::vector<std::string> names;
    dir_entry e;
    while (dir_walk_next(top, &e)) names.push_back(e.name + ((e.attributes & Attr_directory) ? "/" : ""));
    EXPECT_EQ(last_error(), Err_success);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "inner/"}));

    ASSERT_TRUE(entry_set_attributes(top, "a.txt", Attr_readonly));
    EXPECT_TRUE(entry_attributes(top, "a.txt") & Attr_readonly);
    EXPECT_FALSE(entry_delete(top, "a.txt", false)) << "a read-only file stays";
    EXPECT_EQ(last_error(), Err_access_denied);
    ASSERT_TRUE(entry_set_attributes(top, "a.txt", Attr_normal));
    uint64_t size = 0;
    handle h = entry_open_write(top, "a.txt", &size);
    ASSERT_NE(h, invalid_handle);
    EXPECT_EQ(size, 3u);
    handle_close(h);
    EXPECT_EQ(entry_open_write(top, "inner", &size), invalid_handle);
    EXPECT_TRUE(entry_delete(top, "a.txt", false));

    EXPECT_FALSE(entry_delete(top, "inner", true)) << "not empty";
    EXPECT_EQ(last_error(), Err_dir_not_empty);
    dir_walk *inner = dir_walk_open(top, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(entry_delete(inner, "b.txt", false));
    dir_walk_close(inner);
    EXPECT_TRUE(entry_delete(top, "inner", true));
    dir_walk_close(top);
    EXPECT_EQ(dir_walk_open(nullptr, (s.dir / "t" / "inner").string().c_str()), nullptr);
}

namespace {
// Deep enough to overflow any stack; the volatile keeps every frame.
__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[512];
    pad[0] = char(depth);
    if (depth < 0) return 0;
    pad[1] = char(recurse(depth + 1));
    return pad[0] + pad[1];
}
} // namespace

TEST(Win32Faults, StackOverflowStillReachesTheHandler) {
    EXPECT_EXIT(
        {
            faults_install([](const fault_info &f) {
                std::fprintf(stderr, "fault %08x\n", unsigned(f.code));
                std::fflush(stderr);
                process_exit(9);
            });
            recurse(1);
        },
        ::testing::ExitedWithCode(9), "fault c00000fd");
}
