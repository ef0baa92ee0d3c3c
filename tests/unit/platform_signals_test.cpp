#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

using namespace platform;

namespace {

std::string run(const char *command_line) {
    handle r, w;
    if (!pipe_create(&r, &w)) return "<no pipe>";
    process_start_info info{"/bin/sh", command_line, invalid_handle, w, std_handle(Std_error),
                            nullptr,   nullptr,      false};
    object *p = nullptr;
    bool started = process_start(info, &p, nullptr);
    handle_close(w);
    std::string output;
    char buffer[512];
    uint32_t got;
    while (handle_read(r, buffer, sizeof buffer, &got) && got > 0)
        output.append(buffer, got);
    handle_close(r);
    if (!started) return "<not started>";
    wait_one(p, 5000);
    object_close(p);
    return output;
}

std::string own_status_line(const char *name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name, 0) == 0) return line;
    return {};
}

} // namespace

// One test: capturing changes the whole process, so the steps share it in order.
TEST(Signals, CapturedSignalsBecomeCtrlEventsAndChildrenStartClean) {
    object *signals = signals_capture();
    ASSERT_NE(signals, nullptr);
    EXPECT_EQ(signals_capture(), signals); // one object for the process
    object_close(signals);
    EXPECT_EQ(signals_take(), Ctrl_none);
    EXPECT_EQ(wait_one(signals, 0), wait_timeout);

    std::raise(SIGINT);
    EXPECT_EQ(wait_one(signals, 5000), 0u);
    EXPECT_TRUE(object_signalled(signals)); // waiting does not take the signal
    EXPECT_EQ(signals_take(), Ctrl_c);
    EXPECT_EQ(signals_take(), Ctrl_none);
    std::raise(SIGTERM);
    EXPECT_EQ(signals_take(), Ctrl_shutdown);

    run("sh -c \"kill -HUP $PPID; kill -QUIT $PPID; kill -WINCH $PPID\"");
    std::vector<ctrl_event> events;
    for (ctrl_event e; (e = signals_take()) != Ctrl_none;)
        events.push_back(e);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<ctrl_event>{Ctrl_break, Ctrl_close, Ctrl_window_size}));

    // The shell blocks and ignores signals; its children must not inherit that.
    EXPECT_NE(own_status_line("SigBlk:"), "SigBlk:\t0000000000000000");
    EXPECT_NE(own_status_line("SigIgn:"), "SigIgn:\t0000000000000000");
    // (The C library's spawn leaves its own two internal real-time signals ignored.)
    std::istringstream child(run("sh -c \"grep -E '^Sig(Blk|Ign)' /proc/self/status\""));
    std::string blocked_name, ignored_name;
    uint64_t blocked = ~0ull, ignored = ~0ull;
    child >> blocked_name >> std::hex >> blocked >> ignored_name >> ignored;
    EXPECT_EQ(blocked_name, "SigBlk:");
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored_name, "SigIgn:");
    EXPECT_EQ(ignored & 0x7FFFFFFFu, 0u) << std::hex << ignored;
    // A child can still be ended by the signals the shell blocks.
    EXPECT_EQ(run("sh -c \"kill -INT $$; echo survived\""), "");
    object_close(signals);
}
