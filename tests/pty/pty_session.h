// A program running in a real pseudo-terminal, with its screen kept by a terminal
// emulator, for tests of interactive behaviour. Waits are on what appears on the
// screen, never on fixed sleeps.
#pragma once

#include <map>
#include <string>
#include <vector>

// A program of the build (the shell, a test helper), from WEX_TEST_BIN.
std::string test_program(const char *name);

// The state letter of a process from /proc, 0 when it is gone (also when it vanishes
// while being read).
char process_state(int pid);
// Running: neither gone nor a zombie.
bool process_alive(int pid);
// Processes whose parent is `parent` and whose command name is `name`.
std::vector<int> children_named(int parent, const std::string &name);
// The same once `count` of them run (a child that printed may not have become its
// program yet), or what there is after `timeout_ms`.
std::vector<int> wait_children_named(int parent, const std::string &name, size_t count,
                                     int timeout_ms = 5000);

struct VTerm;
struct VTermScreen;

class pty_session {
  public:
    pty_session(int rows = 24, int columns = 80);
    ~pty_session();
    pty_session(const pty_session &) = delete;
    pty_session &operator=(const pty_session &) = delete;

    // Starts `argv[0]` (a path) with exactly `env` as its environment.
    bool start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env);
    // Writes raw bytes as if typed.
    void send(const std::string &keys);
    // Pumps output until `text` is on the screen; false after `timeout_ms`.
    bool wait_for(const std::string &text, int timeout_ms = 10000);
    // Pumps output until the program ends; its status as the parent sees it
    // (128 + N for a signal), or -1 on time-out.
    int wait_exit(int timeout_ms = 10000);
    // The screen's rows, trailing blanks removed.
    std::string row(int r);
    std::string screen();
    int pid() const { return pid_; }
    // Everything the program wrote, raw.
    const std::string &output() const { return raw_; }

  private:
    bool pump(int timeout_ms);
    int rows_, columns_;
    int master_ = -1;
    int pid_ = -1;
    int status_ = -1;
    std::string raw_;
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
};
