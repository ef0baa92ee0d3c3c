// Process start-up state and options: written during start-up, read-only afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

inline constexpr char release_text[] = "2.2.62";

struct option_flags {
    bool ignore_errors = true;  // -!
    bool berkeley = false;      // -B
    bool no_berkeley = false;   // -b
    bool command_mode = false;  // -c, -K, -X'd -C
    bool command_first = false; // -C (normal meaning)
    bool echo_all = false;      // -e
    bool no_startup = false;    // -f
    bool no_hashing = false;    // -F, -K
    bool heapstats = false;     // -H
    bool interactive = false;
    bool interactive_forced = false;                // -i given
    bool insert_mode = false, insert_every = false; // -I, +I
    bool overstrike_every = false;                  // +O
    bool login = false;                             // -L, -l, argv[0] starting with "-"
    bool no_login_files = false;                    // -K
    bool no_blank_after_completion = false;         // -N
    bool no_execution = false;                      // -n
    bool quiet = false;                             // -Q
    bool single_line = false;                       // -s
    bool plain_tab = false;                         // -T
    bool no_trace = false;                          // -t
    bool unbuffered = false;                        // -u
    bool cmd_compatible = false;                    // -X
    bool no_handle_count = false;                   // -Z
};

// Written during start-up, read-only afterwards (except the special settings).
struct startup_state {
    bool oem = false;
    std::string own_path;
    std::string own_file_name;
    std::string program_name;       // first word of the command line
    std::string program_short_name; // its last path component, for messages
    uint32_t process_id = 0, main_thread_id = 0;
    std::string platform_name = "Unknown";
    uint32_t build = 0;
    double build_number = 0;
    std::string build_text;
    std::string version_text;
    double version_number = 0;
    uint32_t child_error_mode = 0;
    std::string saved_title;
    platform::handle std_in = platform::invalid_handle, std_out = platform::invalid_handle,
                     std_err = platform::invalid_handle;
    platform::handle keyboard = platform::invalid_handle;
    bool stdin_is_console = false, stdout_is_console = false;
    uint32_t drive_mask = 0;
    int highest_drive = 3;
    int initial_disk = 3;
    option_flags options;
    std::string wexoptions;
    bool has_wexoptions = false;
    bool importing_environment = false;
    // The first argument word names a script file that main_thread runs.
    bool script_start = false;
    // Set once the console was titled; the title is then put back at exit. Any
    // thread may change WEXTITLE, hence atomic.
    std::atomic<bool> title_changed{false};
    std::atomic<bool> titles_enabled{false}; // the shell is interactive
    platform::char_tables tables{};
};
extern startup_state startup;
