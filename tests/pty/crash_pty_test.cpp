// A fatal failure inside a running shell: the crash report is written, the notice
// waits for a key only when there is a console, and the shell ends with 65282.
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/pty/pty_session.h"

namespace {

struct CrashTest : ::testing::Test {
    std::string home;
    void SetUp() override {
        char tmpl[] = "/tmp/wex-crash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override {
        unlink((home + "/crash.wex").c_str());
        rmdir(home.c_str());
    }
    std::string report() {
        std::ifstream f(home + "/crash.wex");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"TERM", "xterm"}, {"LANG", "C"}};
    }
};

TEST_F(CrashTest, AtAConsoleTheNoticeWaitsForAKey) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for("Copyright"));
    kill(s.pid(), SIGSEGV);
    ASSERT_TRUE(s.wait_for("Press any key")) << s.screen();
    EXPECT_TRUE(s.wait_for("An internal consistency check"));
    // Still waiting: it has not exited before the key.
    EXPECT_EQ(s.wait_exit(200), -1);
    s.send("x");
    EXPECT_EQ(s.wait_exit(), 65282 & 0xFF);
    std::string r = report();
    EXPECT_NE(r.find("Brenlowe C shell release 2.2.62 is crashing."), std::string::npos) << r;
    EXPECT_NE(r.find("Exception condition:  Access Violation"), std::string::npos) << r;
}

TEST_F(CrashTest, TheBoxIsGoneAfterTheKey) {
    pty_session s;
    ASSERT_TRUE(s.start({test_program("wex")}, env()));
    ASSERT_TRUE(s.wait_for("Copyright"));
    kill(s.pid(), SIGSEGV);
    ASSERT_TRUE(s.wait_for("Press any key")) << s.screen();
    // The box's frame stands on row 4 from column 5 on.
    EXPECT_NE((s.row(4) + std::string(80, ' ')).substr(5, 55), std::string(55, ' ')) << s.screen();
    // Keys typed while the box is drawn are flushed: the one that counts comes after.
    EXPECT_EQ(s.wait_exit(200), -1);
    s.send("x");
    EXPECT_EQ(s.wait_exit(), 65282 & 0xFF);
    std::string after = s.screen();
    EXPECT_EQ(after.find("Press any key"), std::string::npos) << after;
    for (int r = 4; r < 10; ++r)
        EXPECT_EQ((s.row(r) + std::string(80, ' ')).substr(5, 55).find_first_not_of(' '), std::string::npos)
            << r << "\n" << after;
}

TEST_F(CrashTest, WithoutAConsoleItEndsAtOnce) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid(); // no controlling terminal
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(in[1]);
        close(out[0]);
        std::string h = "HOME=" + home;
        char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), h.data(), nullptr};
        std::string w = test_program("wex");
        // -i: the greeting on stdout tells us the shell is up.
        char *argv[] = {w.data(), const_cast<char *>("-i"), nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string seen;
    char buffer[256];
    while (seen.find("Copyright") == std::string::npos) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << seen;
        seen.append(buffer, static_cast<size_t>(n));
    }
    kill(pid, SIGSEGV);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(in[1]);
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 65282 & 0xFF);
    std::string r = report();
    EXPECT_NE(r.find("is crashing."), std::string::npos) << r;
    struct stat st{};
    ASSERT_EQ(stat((home + "/crash.wex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
