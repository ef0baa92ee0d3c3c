// The shell at a real terminal: start-up and Ctrl-C reach it as a person's would.
#include <cstdlib>
#include <gtest/gtest.h>

#include "tests/pty/pty_session.h"

namespace {

std::map<std::string, std::string> base_env() {
    return {{"PATH", "/usr/bin:/bin"}, {"HOME", ::testing::TempDir()}, {"TERM", "xterm"},
            {"LANG", "C"}};
}

} // namespace

TEST(StartupPty, HelpScreenAtATerminal) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex"), "-h"}, base_env()));
    EXPECT_TRUE(s.wait_for("End of options."));
    EXPECT_EQ(s.wait_exit(), 0);
}
