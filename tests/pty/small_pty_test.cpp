// The small utilities at a real terminal: conlines reporting and asking for sizes,
// rm -i asking on the keyboard, coloured logs and the highlighted current drive.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

std::map<std::string, std::string> base_env() {
    return {{"PATH", "/usr/bin:/bin"}, {"HOME", ::testing::TempDir()}, {"TERM", "xterm"},
            {"LANG", "C"}};
}

std::string tool(const char *name) {
    return test_program((std::string("bin/") + name).c_str());
}

// A fresh directory of its own for each test, removed at its end.
struct scratch_dir {
    std::string path;
    explicit scratch_dir(const char *name)
        : path(::testing::TempDir() + "small_pty_" + name + "_" + std::to_string(getpid())) {
        std::string command = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    ~scratch_dir() {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "left %s\n", path.c_str());
    }
};

void make_file(const std::string &path) {
    std::ofstream(path) << "x\n";
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The last SGR sequence written before position at.
std::string colour_before(const std::string &out, size_t at) {
    size_t start = out.rfind("\033[", at);
    while (start != std::string::npos) {
        size_t end = out.find_first_of("ABCDHJKfmnsu", start + 2);
        if (end != std::string::npos && end < at && out[end] == 'm')
            return out.substr(start, end + 1 - start);
        if (start == 0) break;
        start = out.rfind("\033[", start - 1);
    }
    return "";
}

} // namespace

TEST(ConlinesPty, ReportsTheWindowAsBufferAndWindow) {
    pty_session s(24, 80);
    ASSERT_TRUE(s.start({tool("conlines")}, base_env()));
    EXPECT_TRUE(s.wait_for("24 80 24 80"));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.output().find("\033[8;"), std::string::npos);
}

TEST(ConlinesPty, AsksTheTerminalForNewSizes) {
    struct size_case {
        std::vector<std::string> operands;
        const char *request; // null: nothing to ask
    };
    const size_case cases[] = {
        {{"10"}, "\033[8;10;80t"},             // a buffer below the window shrinks it
        {{"50"}, nullptr},                     // a taller buffer leaves the window
        {{"40", "20"}, "\033[8;20;80t"},       // window rows, the width kept
        {{"40", "20", "60"}, "\033[8;20;60t"}, // window rows and columns
        {{"40", "100", "30", "90"}, "\033[8;30;90t"},
        {{"24", "80", "24", "80"}, nullptr},   // already so
    };
    for (const size_case &c : cases) {
        std::vector<std::string> argv{tool("conlines")};
        argv.insert(argv.end(), c.operands.begin(), c.operands.end());
        pty_session s(24, 80);
        ASSERT_TRUE(s.start(argv, base_env()));
        EXPECT_TRUE(s.wait_for("24 80 24 80")) << c.operands[0];
        EXPECT_EQ(s.wait_exit(), 0) << c.operands[0];
        size_t at = s.output().find("\033[8;");
        if (c.request)
            EXPECT_NE(s.output().find(c.request), std::string::npos) << c.operands.size();
        else
            EXPECT_EQ(at, std::string::npos) << c.operands.size();
    }
}

TEST(ConlinesPty, RefusesAWindowLargerThanTheBuffer) {
    pty_session s(24, 80);
    ASSERT_TRUE(s.start({tool("conlines"), "10", "20"}, base_env()));
    EXPECT_TRUE(s.wait_for("conlines:  The new window must be no larger than the new buffer."));
    EXPECT_EQ(s.wait_exit(), 87);
    EXPECT_EQ(s.output().find("\033[8;"), std::string::npos);
}

TEST(ConlinesPty, RefusesOperandsThatAreNoIntegers) {
    pty_session s(24, 80);
    ASSERT_TRUE(s.start({tool("conlines"), "12x"}, base_env()));
    EXPECT_TRUE(s.wait_for("conlines:  '12x' isn't a valid integer argument."));
    EXPECT_EQ(s.wait_exit(), 1);
}

TEST(ConlinesPty, MoreThanFourOperandsIsAUsageError) {
    pty_session s(24, 80);
    ASSERT_TRUE(s.start({tool("conlines"), "1", "2", "3", "4", "5"}, base_env()));
    EXPECT_TRUE(s.wait_for("Correct usage is:  conlines [-h-] [ buffer_rows [[buffer_columns]"));
    EXPECT_EQ(s.wait_exit(), 1);
}

TEST(RmPty, AsksForEachOperandAndTakesOnlyYes) {
    scratch_dir scratch("ask");
    const std::string &dir = scratch.path;
    make_file(dir + "/a");
    make_file(dir + "/b");
    pty_session s(24, 100);
    ASSERT_TRUE(s.start({tool("rm"), "-i", dir + "/a", dir + "/b"}, base_env()));
    ASSERT_TRUE(s.wait_for("Remove " + dir + "/a? (y/n)"));
    s.send("x"); // any other key beeps and waits again
    s.send("y");
    ASSERT_TRUE(s.wait_for("Remove " + dir + "/b? (y/n)"));
    s.send("N");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.row(0).find("(y/n) y"), std::string::npos) << s.screen();
    EXPECT_NE(s.row(1).find("(y/n) N"), std::string::npos) << s.screen();
    EXPECT_NE(s.output().find('\a'), std::string::npos);
    EXPECT_FALSE(exists(dir + "/a"));
    EXPECT_TRUE(exists(dir + "/b"));
}

TEST(RmPty, AsksForEachEntryOfADriveRoot) {
    scratch_dir scratch("root");
    const std::string &dir = scratch.path;
    make_file(dir + "/only");
    auto env = base_env();
    env["WEXDRIVES"] = "d=" + dir;
    pty_session s(24, 100);
    ASSERT_TRUE(s.start({tool("rm"), "-i", "d:/"}, env));
    ASSERT_TRUE(s.wait_for("Remove d:/only? (y/n)"));
    s.send("y");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(exists(dir + "/only"));
    EXPECT_TRUE(exists(dir));
}

TEST(RmPty, CtrlCWhileAskingEndsItAsAnInterrupt) {
    scratch_dir scratch("intr");
    const std::string &dir = scratch.path;
    make_file(dir + "/a");
    pty_session s(24, 100);
    ASSERT_TRUE(s.start({tool("rm"), "-i", dir + "/a"}, base_env()));
    ASSERT_TRUE(s.wait_for("(y/n)"));
    s.send("\x03");
    EXPECT_EQ(s.wait_exit(), 128 + 2);
    EXPECT_TRUE(exists(dir + "/a"));
}

TEST(RmPty, LogsNamesInTheColoursOfTheirKinds) {
    scratch_dir scratch("log");
    const std::string &dir = scratch.path;
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    make_file(dir + "/sub/plain");
    auto env = base_env();
    env["DIRECTORIES"] = "Bright Yellow";
    pty_session s(24, 100);
    ASSERT_TRUE(s.start({tool("rm"), "-r", "-l", dir + "/sub"}, env));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_TRUE(s.wait_for(dir + "/sub/plain"));
    // The directory's name is written in another colour than the plain file's.
    const std::string &out = s.output();
    size_t plain = out.find(dir + "/sub/plain");
    size_t name = out.find(dir + "/sub");
    ASSERT_NE(plain, std::string::npos);
    ASSERT_LT(name, plain);
    EXPECT_NE(colour_before(out, name), colour_before(out, plain)) << out;
    EXPECT_NE(colour_before(out, name), "") << out;
    EXPECT_FALSE(exists(dir + "/sub"));
}

TEST(DlabPty, HighlightsTheCurrentDrive) {
    scratch_dir scratch("dlab");
    const std::string &dir = scratch.path;
    std::string image = dir + "/a.img";
    std::string command = "mkfs.fat -C '" + image + "' 1440 -n FLOPPY -i 12345678 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto env = base_env();
    env["WEXDRIVES"] = "a=" + image;
    pty_session s(24, 100);
    ASSERT_TRUE(s.start({tool("dlab"), "a:", "c:"}, env));
    EXPECT_TRUE(s.wait_for("a:   Volume Serial 1234-5678   floppy"));
    EXPECT_TRUE(s.wait_for("c:   Volume Serial "));
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string &out = s.output();
    size_t a = out.find("a:   Volume"), c = out.find("c:   Volume");
    // Only c:'s line is in the highlight colour.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_NE(colour_before(out, a), colour_before(out, c)) << out;
}
