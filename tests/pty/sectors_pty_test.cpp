// sectout and sectin asking for the next disk at a real terminal.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/pty/pty_fixture.h"

namespace {

namespace fs = std::filesystem;

struct SectorsPty : pty_dir_test {
    SectorsPty() : pty_dir_test("sectors") {}
    std::map<std::string, std::string> env() {
        auto env = plain_env();
        env["WEXDRIVES"] = "a=" + dir + "/a.img";
        env["MTOOLS_SKIP_CHECK"] = "1";
        return env;
    }
    // Runs a shell command line in dir, its exit status recorded in dir/status.
    bool start(pty_session &s, const std::string &command) {
        return s.start({"/bin/sh", "-c", "cd " + dir + " && " + command + "; echo status $? > status"},
                       env());
    }
    std::string status() {
        std::string s = slurp(dir + "/status");
        return s.substr(0, s.find('\n'));
    }
};

TEST_F(SectorsPty, ContinuationDisksCarryNumberedFiles) {
    std::string data;
    for (int i = 0; data.size() < 1500000; ++i)
        data += "record " + std::to_string(i) + "\n";
    file("data", data);
    fs::resize_file(dir + "/data", data.size());
    std::ofstream(dir + "/a.img").close();
    fs::resize_file(dir + "/a.img", 1474560);
    pty_session s;
    ASSERT_TRUE(start(s, test_program("bin/sectout") + " -c -d a: < data"));
    ASSERT_TRUE(s.wait_for("Continue with disk number 2? (y/n)"));
    fs::copy_file(dir + "/a.img", dir + "/disk1.img");
    // Any other key asks again.
    s.send("k");
    ASSERT_TRUE(s.wait_for("k\n"));
    // The question comes again after the echoed key: wait for it, not for time.
    const std::string question = "Continue with disk number 2? (y/n)";
    for (int waited = 0; count_of(s.screen(), question) < 2 && waited < 10000; waited += 50)
        s.wait_for("\x01never\x01", 50);
    EXPECT_EQ(count_of(s.screen(), question), 2u);
    s.send("Y");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(status(), "status 0");
    fs::copy_file(dir + "/a.img", dir + "/disk2.img");
    // mtools reads both disks, and the two parts make the input again.
    std::string check = "mtype -i disk1.img ::BINDATA.001 > back && mtype -i disk2.img ::BINDATA.002 >> back";
    ASSERT_EQ(std::system(("cd " + dir + " && MTOOLS_SKIP_CHECK=1 " + check).c_str()), 0);
    EXPECT_TRUE(slurp(dir + "/back") == data);

    // sectin -c -d reads them back, asking in between; "n" ends it.
    fs::copy_file(dir + "/disk1.img", dir + "/a.img", fs::copy_options::overwrite_existing);
    pty_session r;
    ASSERT_TRUE(start(r, test_program("bin/sectin") + " -c -d a: > out"));
    ASSERT_TRUE(r.wait_for("Continue with disk number 2? (y/n)"));
    fs::copy_file(dir + "/disk2.img", dir + "/a.img", fs::copy_options::overwrite_existing);
    r.send("y");
    ASSERT_TRUE(r.wait_for("Continue with disk number 3? (y/n)"));
    r.send("n");
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(status(), "status 0");
    EXPECT_TRUE(slurp(dir + "/out") == data);
}

TEST_F(SectorsPty, TheThousandthDiskIsTooMany) {
    // Disks of two sectors: 999 of them, and one byte more.
    file("data", std::string(999 * 1024 + 1, 'z'));
    file("a.img", std::string(1024, '\0'));
    pty_session s;
    ASSERT_TRUE(start(s, test_program("bin/sectout") + " -c -x -t 1 -N 1 a: < data"));
    ASSERT_TRUE(s.wait_for("Continue with disk number 2? (y/n)"));
    for (int disk = 2; disk <= 999; ++disk) {
        s.send("y");
        if (disk % 100 == 0 || disk == 999) {
            ASSERT_TRUE(s.wait_for(disk == 999 ? "Too many" : "number " + std::to_string(disk + 1) + "?"))
                << disk;
        }
    }
    ASSERT_TRUE(s.wait_for("sectout:  Too many continuation disks."));
    s.wait_exit();
    EXPECT_EQ(status(), "status 131"); // 65411 as the parent sees it
}

TEST_F(SectorsPty, NoEndsAndCtrlCRestoresTheTerminal) {
    file("data", std::string(400000, 'q'));
    std::ofstream(dir + "/a.img").close();
    fs::resize_file(dir + "/a.img", 368640);
    pty_session s;
    ASSERT_TRUE(start(s, test_program("bin/sectout") + " -c a: < data"));
    ASSERT_TRUE(s.wait_for("Continue with disk number 2? (y/n)"));
    s.send("n");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(status(), "status 0");

    pty_session c;
    ASSERT_TRUE(c.start({"/bin/sh", "-c",
                         "cd " + dir + " && trap true INT; " + test_program("bin/sectout") +
                             " -c a: < data; stty -a > modes"},
                        env()));
    ASSERT_TRUE(c.wait_for("Continue with disk number 2? (y/n)"));
    c.send("\x03");
    c.wait_exit();
    EXPECT_NE(slurp(dir + "/modes").find(" icanon"), std::string::npos);
}

} // namespace
