// Scaffolding that the pseudo-terminal tests of the console layer and the utilities
// share: a scratch directory per test, the plain environment, waits on the screen.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>

#include "tests/pty/pty_session.h"

// Lets the program run for ms without waiting for anything in particular.
inline void pause_for(pty_session &s, int ms) {
    s.wait_for("\x01never\x01", ms);
}

// Pumps until done() holds; false when it still does not after timeout_ms.
template <class Done>
bool wait_until(pty_session &s, Done done, int timeout_ms = 10000, int step_ms = 20) {
    for (int waited = 0; !done() && waited < timeout_ms; waited += step_ms)
        pause_for(s, step_ms);
    return done();
}

// Pumps until row r reads exactly text.
inline bool wait_row(pty_session &s, int r, const std::string &text, int timeout_ms = 10000) {
    return wait_until(s, [&] { return s.row(r) == text; }, timeout_ms);
}

// How many times `part` stands in `text`.
inline size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whether some row reads exactly `text`.
inline bool has_row(pty_session &s, const std::string &text) {
    for (int r = 0; r < 24; ++r)
        if (s.row(r) == text) return true;
    return false;
}

// Pumps until some row reads exactly `text`.
inline bool wait_row(pty_session &s, const std::string &text, int timeout_ms = 10000) {
    return wait_until(s, [&] { return has_row(s, text); }, timeout_ms);
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fresh directory /tmp/wex-NAME-XXXXXX for each test, removed at its end.
struct pty_dir_test : ::testing::Test {
    explicit pty_dir_test(std::string name) : name_(std::move(name)) {}
    std::string dir;
    void SetUp() override {
        std::string tmpl = "/tmp/wex-" + name_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Writes dir/name; its path.
    std::string file(const std::string &name, const std::string &body) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    // What the programs run with: a plain path, the directory as home, an xterm.
    std::map<std::string, std::string> plain_env() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", dir}, {"TERM", "xterm"}, {"LANG", "C"}};
    }

  private:
    std::string name_;
};
