// The listings that the history and ps commands share with the crash report: the
// report of a failing shell thread carries the history, thread, variable and alias
// sections in their command forms.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "shell/allocate.h"
#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/history.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/threads.h"
#include "shell/variable.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int crash_status = int(Exit_crash & 0xFF);

void record(shell_thread *t, const std::vector<std::string> &words) {
    history_list *h = thread_history(t);
    word *w = test_support::word_list(words);
    history_append(h, w, 100);
    free_wordlist(w);
    // The lexer numbers the statements it reads; here the test does.
    h->newest->number = h->counter++;
}

uint32_t crash_with_history(void *, shell_thread *t) {
    record(t, {"echo", "one"});
    record(t, {"cd", "/tmp"});
    for (int i = 0; i < 30; ++i)
        record(t, {"echo", std::to_string(i)});
    fatal_error("Internal error:  %s", "with history");
}

class CrashListings : public ::testing::Test {
  protected:
    void SetUp() override {
        home = test_support::scratch_path("wex_listing_" + test_support::test_name());
        fs::remove_all(home);
        fs::create_directories(home);
        platform::env_get("HOME", &saved_home);
        ASSERT_TRUE(platform::env_set("HOME", home.c_str()));
        startup.program_short_name = "wex";
    }
    void TearDown() override {
        platform::env_set("HOME", saved_home.empty() ? nullptr : saved_home.c_str());
        fs::remove_all(home);
    }
    fs::path home;
    std::string saved_home;
};

TEST_F(CrashListings, ReportOfAShellThreadHasEverySection) {
    EXPECT_EXIT(
        {
            crash_init();
            claim_crash_listings();
            threads_init();
            variables_init();
            shell_thread *t = copy_thread_record(&root_thread);
            t->interactive = 0;
            if (start_thread(crash_with_history, "crash_thread", nullptr, t, &root_thread, 0))
                join_thread(t);
        },
        ::testing::ExitedWithCode(crash_status), "Internal error:  with history");
    std::string text = test_support::file_text(home / "crash.wex");
    // The last 25 events of 32, numbered, oldest first.
    const char *in_order[] = {
        "\033[1m% history 25\033[0m\n",
        "     8  echo 5\n",
        "    32  echo 29\n",
        "\033[1m% ps\033[0m\nJob     ID      Parent      State           Activity\n",
        "-       t1      -           running         interrupt_handler\n",
        "running         crash_thread\033[",
        "\033[1m% set\033[0m\n",
        "\033[1m% setenv\033[0m\n",
        "\033[1m% alias\033[0m\n",
        "\033[1m% heapstat\033[0m\n",
    };
    size_t at = 0;
    for (const char *part : in_order) {
        size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
        at = found + std::strlen(part);
    }
    EXPECT_EQ(text.find("     7  echo 4\n"), std::string::npos) << text;
}

} // namespace
