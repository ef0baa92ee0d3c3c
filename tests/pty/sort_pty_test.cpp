// sort writing to a real terminal: the frame's output goes through the console layer,
// which expands tabs to the TABS stops (a file or a pipe gets the bytes unchanged).
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

TEST(SortAtTheConsole, TabsFollowTheTabsVariable) {
    std::string input = ::testing::TempDir() + "sort_pty_" + std::to_string(getpid());
    std::ofstream(input) << "b\tsecond\na\tfirst\n";
    pty_session s;
    ASSERT_TRUE(s.start({test_program("bin/sort"), input},
                        {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm"}, {"LANG", "C"},
                         {"TABS", "4"}}));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.row(0), "a   first");
    EXPECT_EQ(s.row(1), "b   second");
    // The layer wrote spaces, not the tab, for the terminal to expand its own way.
    EXPECT_EQ(s.output().find('\t'), std::string::npos);
    unlink(input.c_str());
}

} // namespace
