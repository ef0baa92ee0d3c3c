// The built-in commands: how they are recognised and dispatched, option scanning,
// help screens, usage and output errors, and the commands themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shell/allocate.h"
#include "shell/atoms.h"

struct shell_thread;

inline constexpr uint32_t builtin_count = uint32_t(last_builtin - first_builtin + 1);
static_assert(builtin_count == 21);

// ---- Help records -----------------------------------------------------------------------
// The closing line of every help screen, and of the shell's greeting.
inline constexpr char notice_line[] = "Copyright (c) Brenlowe Laboratories.";

enum help_trailer : uint8_t {
    Trailer_shell = 0,   // the shell's own -h screen
    Trailer_utility = 1, // every built-in
};

struct help_record {
    std::string_view title;
    const char *name;
    std::string_view usage; // empty: " [-h-]"
    std::span<const std::string_view> description;
    std::span<const std::string_view> options;
    help_trailer trailer;
};

// ---- The dispatch table -----------------------------------------------------------------
// A handler's result is true when evaluation should go on (false only from eval and
// source); the outcome itself is the thread's status.
using builtin_handler = bool (*)(word *args, shell_thread *t);

struct builtin_entry {
    int32_t id;
    const help_record *help;
    const char *letters; // the option letters the command accepts
    builtin_handler handler;
};

// The entry of a built-in id, null outside 236..256.
const builtin_entry *builtin_by_id(int32_t id);
// The built-in a command word names, or 0. A built-in still without its handler counts
// too: it reports that it is not available, and never reaches the command search.
int32_t builtin_id(const word *command);
bool is_builtin(const word *command);

// A procedure of the same name wins over a built-in (the procedure-exists hook, hooks.h).

// Runs built-in `id` with its argument words (without the command name). Every
// built-in except echo first has the NUL characters of its words turned into
// blanks. False when the command has no handler (reported, status 1), and from eval and
// source when their statements stopped evaluation.
bool run_builtin(int32_t id, word *args, shell_thread *t);

// ---- The frame --------------------------------------------------------------------------
enum scan_outcome : uint8_t {
    Scan_ok = 0,
    Scan_help = 1,
    Scan_bad = 2,
};
// Scans the option words at the front of `args`. flags[i] receives 0 or the
// introducer that came with letters[i]; *operands the first operand word.
scan_outcome scan_options(word *args, const char *letters, std::span<char> flags, word **operands);
// The flag of one letter after a scan.
char option_flag(const char *letters, std::span<const char> flags, char letter);
// The introducers: SWITCHCHARS, or "-" when it is unset or empty. (A slash cannot
// introduce options by default here: it begins every absolute path.)
std::string option_introducers();
// The start of every handler: status 0 and the options scanned, with help and usage
// errors handled. False when the command has nothing more to do.
bool builtin_start(shell_thread *t, int32_t id, word *args, std::span<char> flags, word **operands);

// Writes the help screen; status 65280.
void print_help(shell_thread *t, const help_record &record);
// The usage message; status 65281.
void usage_error(shell_thread *t, const help_record &record);

// Writes text as one piece after the interrupt test. False when interrupted (no
// message) or when the write failed (message, status = the error code).
bool builtin_write(shell_thread *t, platform::handle h, const char *text, size_t length);

// Every write of the built-ins goes through this function, and through the output-writer
// hook (hooks.h) when one is installed.

// ---- Directories ------------------------------------------------------------------------
// Changes the thread's directory to `path` (a drive letter and colon may lead it), looking
// through cdpath for a relative path. With change_disk the path's drive also becomes the
// current drive. False after reporting the failure (status set).
bool change_directory(shell_thread *t, const char *path, uint32_t length, bool change_disk);

// The stack's saved entries are t->dstack, newest first (element 1 is t->dstack[0]);
// element 0 is the current directory of the current drive.
// Lists the directory stack: the current directory highlighted, then the saved entries,
// newest first. Nothing without a standard output handle.
void list_directory_stack(shell_thread *t);
// The current directory is highlighted through the highlight-writer hook (hooks.h).

// ---- Handlers ---------------------------------------------------------------------------
bool cd_command(word *args, shell_thread *t); // cd and chdir
bool dirs_command(word *args, shell_thread *t);
bool pushd_command(word *args, shell_thread *t);
bool popd_command(word *args, shell_thread *t);
bool rotd_command(word *args, shell_thread *t);

// builtin_stats.cpp
bool hashstat_command(word *args, shell_thread *t);
bool heapstat_command(word *args, shell_thread *t);
bool rehash_command(word *args, shell_thread *t);
bool unhash_command(word *args, shell_thread *t);
bool verify_command(word *args, shell_thread *t);
bool chcp_command(word *args, shell_thread *t);
bool cls_command(word *args, shell_thread *t);
// builtin_wait.cpp
bool sleep_command(word *args, shell_thread *t);
bool wait_command(word *args, shell_thread *t);
bool history_command(word *args, shell_thread *t);
// builtin_ps.cpp
bool ps_command(word *args, shell_thread *t);
bool kill_command(word *args, shell_thread *t);

// ---- Listings the crash report shares --------------------------------------------------
// The history events as `history` writes them: with 0 operands all of them, with 1 the
// last n, with 2 events n through m (m >= n) or m events from number n. False after an
// interrupt or a failed write (reported).
bool write_history_events(shell_thread *t, platform::handle h, int64_t n, int64_t m, int operands,
                          bool numbers, bool reverse);
// The ps listing of the shell's threads and children, t's line highlighted. Bounded: a
// list lock that stays taken for a few seconds leaves its part out (the crash report).
bool list_shell_activities(shell_thread *t, platform::handle h, bool bounded);
// Installs the history, ps, set and alias listings as the crash report's sections where
// no other writer was installed; at start-up, after crash_init.
void claim_crash_listings();
