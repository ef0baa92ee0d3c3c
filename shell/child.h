// Child processes and scripts: finding the file a command names, starting it with
// the thread's handles and directory, waiting for it and turning its exit code into
// the thread's status; the list of running children.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "shell/allocate.h"
#include "shell/threads.h"

struct src;

// One started child.
struct process_entry {
    process_entry *next, *prev;
    platform::object *process; // null until started
    uint32_t job_number;       // the owner's, for ps and kill
    platform::object *killed;  // manual-reset; set by kill
    platform::critical_section lock;
    char *command_name;  // the command word as written (owned)
    char *argument_text; // the built argument text (owned; null when there is none)
    shell_thread *owner;
    uint32_t name_length;
    uint32_t process_id;
    uint8_t running;
    uint8_t background; // nobody waits; the clean-up thread reaps it
    uint8_t no_interrupts;
    uint8_t title_changed;
    uint8_t foreground_counted; // counted among the foreground children from its start
};

// The list of running children, head to tail in start order.
extern platform::critical_section process_list_lock;
extern process_entry *process_list_head, *process_list_tail;
// Serialises the whole start of a child.
extern platform::critical_section process_start_lock;
// Foreground children being waited for (under foreground_lock); foreground_child is
// set while it is above 0.
extern int32_t foreground_children;

// Registers the module's thread rules (safe to call again; the entry points call it too).
void processes_init();

// Runs an external command: words are the expanded command word and its arguments (they
// stay the caller's). Sets t->status; false when nothing ran, the child failed (unless
// ignorestatus) or the thread was interrupted. A background child is left running.
bool run_external_command(word *words, bool background, shell_thread *t);

// Finds and runs the command of `words` for entry p; reports its own errors. True when
// the command was started (a script: ran and succeeded). p->running tells whether
// anything ran.
bool execute_wordlist(word *words, process_entry *p, shell_thread *t);

// A script named by `path` (relative to the thread's directory) run in a shell thread of
// its own with `args` (they stay the caller's) as its argv, the way `wex script args`
// starts one. A file that cannot be opened is reported with status = its error code.
// The script's status becomes t->status.
bool run_script_file(shell_thread *t, const char *path, word *args);

// The statement loop scripts run with: interpret, unless replaced (null puts it back).
using script_interpreter_fn = bool (*)(shell_thread *t, src *s);
void set_script_interpreter(script_interpreter_fn interpreter);

// ---- Argument text ------------------------------------------------------------------------
// Room kept in front of the arguments for the command word (and "/c " with a batch file);
// it counts against the limit.
inline constexpr uint32_t argument_reserve = 555;
inline constexpr uint32_t command_line_limit = 32282;

// A heap text (NUL-terminated, null when not built).
struct argument_text {
    char *text;
    uint32_t length;
    bool too_long;
};
// The words quoted so that the child's splitting gives them back unchanged. The size,
// counted with the reserve and a separating blank per word, must not exceed the limit:
// false with too_long otherwise.
bool build_argument_text(const word *args, argument_text *out);
void free_argument_text(argument_text *a);
// The length one word takes in the text (quotes and doubled backslashes included).
uint32_t quoted_length(const char *text, uint32_t length, bool wild);
// Writes the quoted word at out (quoted_length bytes); returns the position after it.
char *write_quoted(char *out, const char *text, uint32_t length, bool wild);

// ---- Scripts ----------------------------------------------------------------------------
// A first line that asks for Berkeley mode: "# ! /bin/wex" with any run of blanks and tabs
// (also none) where the pattern has a blank, followed by white space or the line end.
bool berkeley_header(const char *line, uint32_t length);

// ---- Titles and child ids ---------------------------------------------------------------------
inline constexpr uint32_t child_title_limit = 55;
// The title shown while p's child runs: the command, a blank and the arguments, cut to 55
// characters with "..." at the end when cut.
std::string child_title_text(const process_entry *p);

// The process id of the last child the thread started (0 when none).
uint32_t last_child_id(const shell_thread *t);
