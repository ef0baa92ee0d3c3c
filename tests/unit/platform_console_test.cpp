#include <gtest/gtest.h>

#include "platform/platform.h"

using namespace platform;

namespace {

bool inside_pty() {
    std::string value;
    return env_get("WEX_PLATFORM_PTY", &value) && value == "1";
}

} // namespace

// Runs in a child on a pseudo-terminal that is its controlling terminal.
TEST(Console, InsideAPty) {
    if (!inside_pty()) GTEST_SKIP() << "runs only on the terminal TerminalChild makes";
    handle h = console_open();
    ASSERT_NE(h, invalid_handle);
    EXPECT_TRUE(is_console(h));
    EXPECT_TRUE(is_console(std_handle(Std_input)));
    EXPECT_EQ(handle_type(h), File_type_char);
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    EXPECT_FALSE(is_console(r));
    handle_close(r);
    handle_close(w);

    int columns = 0, rows = 0;
    if (console_window_size(h, &columns, &rows)) {
        EXPECT_GT(columns, 0);
        EXPECT_GT(rows, 0);
    }
    EXPECT_TRUE(console_set_mode(h, Console_raw));
    EXPECT_TRUE(console_set_mode(h, Console_cooked));
    EXPECT_TRUE(console_set_mode(h, Console_raw));
    console_restore();
    console_flush_input(h);
    // Control characters in a title never reach the terminal.
    EXPECT_TRUE(console_set_title("pty\033 title\a"));
    EXPECT_EQ(console_title(), "pty\033 title\a");
    handle_close(h);
}

TEST(Console, TerminalChild) {
    if (inside_pty()) GTEST_SKIP();
    std::string line = "python3 -c \"import pty, sys; sys.exit(pty.spawn(sys.argv[1:]) >> 8)\" \"" +
                       own_path() + "\" --gtest_filter=Console.InsideAPty --gtest_color=no";
    env_set("WEX_PLATFORM_PTY", "1");
    std::string environment = env_child_block();
    env_set("WEX_PLATFORM_PTY", nullptr);
    handle out_r, out_w, in_r, in_w;
    ASSERT_TRUE(pipe_create(&out_r, &out_w));
    ASSERT_TRUE(pipe_create(&in_r, &in_w));
    process_start_info info{"/usr/bin/python3",  line.c_str(), in_r, out_w, out_w, nullptr,
                            environment.c_str(), false};
    object *p = nullptr;
    if (!process_start(info, &p, nullptr)) GTEST_SKIP() << "no python3 to make a terminal";
    handle_close(in_r);
    handle_close(out_w);
    std::string output;
    char buffer[4096];
    uint32_t got;
    while (handle_read(out_r, buffer, sizeof buffer, &got) && got > 0)
        output.append(buffer, got);
    handle_close(out_r);
    handle_close(in_w);
    ASSERT_EQ(wait_one(p, 10000), 0u);
    uint32_t code = 99;
    ASSERT_TRUE(process_exit_code(p, &code));
    object_close(p);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_NE(output.find("\033]0;pty title\a"), std::string::npos) << output;
}

TEST(Console, WithoutTerminalNothingIsFatal) {
    if (inside_pty()) GTEST_SKIP();
    handle h = console_open();
    if (h == invalid_handle) {
        EXPECT_EQ(last_error(), Err_file_not_found);
        EXPECT_FALSE(console_set_title("title"));
        EXPECT_EQ(console_title(), "title");
    } else {
        EXPECT_TRUE(is_console(h));
        handle_close(h);
    }
    int columns, rows;
    handle r, w;
    ASSERT_TRUE(pipe_create(&r, &w));
    EXPECT_FALSE(console_window_size(r, &columns, &rows));
    EXPECT_FALSE(console_set_mode(r, Console_raw));
    console_restore(); // nothing was changed: nothing to do
    handle_close(r);
    handle_close(w);
}
