// Process start-up state, options, the special environment variables and the
// body of main_thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "shell/allocate.h"

struct shell_thread;

inline constexpr uint32_t Exit_help = 65280;
inline constexpr uint32_t Exit_usage = 65281;
inline constexpr uint32_t Exit_crash = 65282;
inline constexpr uint32_t Exit_init_failed = 65284;
inline constexpr uint32_t Status_interrupted = 995;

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

// The special environment variables and what depends on them, under one lock.
struct special_settings {
    platform::critical_section lock;
    std::string comspec, shell, home, path, cdpath, prompt1, prompt2, wextitle;
    std::string batch_processor; // command processor for .cmd and .bat files
    bool comspec_set = false, shell_set = false, home_set = false, path_set = false,
         cdpath_set = false, prompt1_set = false, prompt2_set = false, wextitle_set = false;
    word *prompt1_parsed = nullptr, *prompt2_parsed = nullptr, *wextitle_parsed = nullptr;
    word *cdpath_list = nullptr;
    size_t home_last_slash = 0;
};
extern special_settings specials;

// Setters of the special variables: `take` says the caller hands over `value`
// (a heap text); result true on success.
bool set_comspec(const char *value, bool take, shell_thread *t);
bool set_shell(const char *value, bool take, shell_thread *t);
bool set_home(const char *value, bool take, shell_thread *t);
bool set_path(const char *value, bool take, shell_thread *t);
bool set_cdpath(const char *value, bool take, shell_thread *t);
enum prompt_kind { Prompt1 = 1, Prompt2 = 2, Title = 3 };
bool set_prompt_or_title(prompt_kind which, const char *value, bool take, shell_thread *t);

// The program entry's work; never returns.
[[noreturn]] void shell_main(int argc, char **argv);
uint32_t main_thread_body(void *argument, shell_thread *t);

// Pieces of the start-up, in the order shell_main and main_thread run them.

// The drive mask and the start-up directory, which becomes c:'s initial directory and
// the root record's current-directory table.
void startup_drives();
// Routes the environment's special variables to their setters and the inherited "=X:"
// entries to the root record's directories; nothing is published meanwhile.
void import_environment();
// The defaults of the special variables still unset.
void apply_defaults();
// Gives a thread record its standard handles with one link (FD_links) for each use, so
// a handle serving twice is dropped twice at the thread's end.
void give_std_handles(shell_thread *t, platform::handle in, platform::handle out,
                      platform::handle err);
// main_thread's path hashing before it reads its input: none under -F and -K, and
// nothing at all when the nohashing variable was already assigned.
void hash_path_at_start(shell_thread *t);

// Finds a file (not a directory) named `name` in the path directories, trying "name.exe"
// too when the name has no ".", and gives its full path to `setter`. A name with a path
// part is taken as it stands. True when found.
using special_setter = bool (*)(const char *value, bool take, shell_thread *t);
bool search_along_path(shell_thread *t, const char *name, uint32_t length, special_setter setter);

// The process's character tables (upper/lower/type), built at start-up.
inline uint8_t to_upper(uint8_t c) {
    return startup.tables.upper[c];
}
inline uint8_t to_lower(uint8_t c) {
    return startup.tables.lower[c];
}

// Splits a command-line text into words by the shell's rules.
word *split_command_words(const char *text);

// One pass over option words. Stops at the first word that is not an option word
// and after a word holding "-" or "/" as a letter; the remaining words (and, under
// -X, the rest of a C word) are appended to *arguments. The words stay the caller's.
enum option_outcome { Options_ok, Options_help, Options_usage };
option_outcome parse_options(const word *words, option_flags *flags, word **arguments);

// Runs statements read from `input`, or from `command_text` when that is not null,
// until end of input; false when interrupted. Sets t->status.
bool run_statement_loop(shell_thread *t, platform::handle input, const char *command_text);
