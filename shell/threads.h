// Shell threads: the records and their lifetime (threads.cpp), interrupts and the
// keyboard reader (interrupts.cpp), shared handles and the line reader
// (shared_handles.cpp), the process clean-up threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "shell/allocate.h"

struct call_frame;        // crash.h
struct dir_table;         // pathhash.h
struct dir_record;        // pathhash.h
struct path_hash_table;   // pathhash.h
struct local_variable;    // variable.h
struct variable_frame;    // proc.h
struct interrupt_handler; // control.h

// The name of the file a statement came from, shared by reference count.
struct source_name {
    shared_header shared;
    char *name;
    uint32_t length;
};
source_name *new_source_name(const char *name, uint32_t length);
void source_name_acquire(source_name *s);
void source_name_release(source_name *s);

enum break_state : uint8_t {
    Flow_none = 0,
    Flow_break,
    Flow_continue,
    Flow_goto,
    Flow_return,
    Flow_exit,
};

struct shell_thread;
using thread_start_fn = uint32_t (*)(void *argument, shell_thread *t);

inline constexpr int local_buckets = 16;

struct shell_thread {
    shell_thread *next, *prev;
    const char *name;
    thread_start_fn start;
    void *argument;
    platform::object *thread_handle;
    platform::object *interrupt_skip;
    platform::object *interrupt;
    platform::object *kill;
    uint32_t thread_id;
    platform::critical_section *frames_lock;
    platform::critical_section *child_lock;
    shell_thread *parent;
    platform::object *children_done;
    int32_t child_threads, child_processes;

    // Settings copied from the parent.
    uint8_t nonomatch, nonovar, nohashing, noclobber, noglob, cdhome, chgdisk, verbose, nullwords,
        nonohidden, bsdargv, echoallinput, precision;
    int32_t gotowindow;
    uint8_t unix_dialect;
    uint32_t job_number;

    // Directory state, shared with the parent by reference count.
    dir_table *curdir;
    int current_drive; // 1 = a:
    dir_record **dstack;
    uint32_t dstack_length;
    path_hash_table *path_hash;

    source_name *source;
    word *argv;
    platform::handle std_in, std_out, std_err;

    uint8_t detached, background, no_interrupts;
    uint8_t irqmask;
    uint8_t interrupt_pending;
    interrupt_handler *handlers;
    uint32_t status;
    uint32_t exit_result; // what the start function returned

    break_state flow;
    char *flow_label;

    uint8_t error_reported, silent, garbled;
    uint8_t reporting_syntax; // a syntax error is being reported: its line is always shown
    uint8_t ignoreerrors, ignoreeof, ignorestatus, interactive, echoinput;
    int32_t history;
    uint8_t history_recording, history_references;

    uint32_t statement_number;
    uint32_t line_counter;
    // Where the running statement came from: the caller position of the next frame.
    source_name *running_source;
    uint32_t running_line;

    local_variable *locals[local_buckets];
    int32_t local_level, local_high_level;
    variable_frame *frames;
    call_frame *calls;
    // The parent's frames when the record was made: the tail of `calls`, by reference
    // (the parent outlives a thread it waits for); a detached thread owns a copy.
    call_frame *inherited_calls;
    uint8_t owns_inherited_calls;
    int32_t nesting_depth;
    int32_t call_depth; // sourced files, evals, scripts and procedure calls under way (inherited)
    uint8_t skip_locals;
    uint8_t unbuffered; // reads from devices and pipes one byte at a time (-u)

    uint8_t owns_system_objects;
    uint8_t ended; // past its thread end: no longer a parent, not found as the current thread
};

// The static record of the start-up thread, "interrupt_handler".
extern shell_thread root_thread;

// ---- Thread list -------------------------------------------------------------
extern platform::critical_section thread_list_lock;
extern shell_thread *last_running;

void threads_init(); // creates the shared events and locks; before any thread starts

// The copy keeps the parent's standard handles but holds no links on them: the starter
// gives the record one link (FD_links) for each valid standard handle before start_thread
// (fd_set_links for a handle it created, fd_add_link for one it shares); the thread end
// drops them, and so does a failing start_thread. The copy shares the parent's directory
// table, directory stack records and path hash table by reference until it is released.
shell_thread *copy_thread_record(shell_thread *parent);
// False (reported on the parent) when no thread could be made; the record is then still
// the caller's to release.
bool start_thread(thread_start_fn start, const char *name, void *argument, shell_thread *t,
                  shell_thread *parent, size_t stack_size);
// The same, but runs `start` on the calling thread and returns when it is done: its
// record's thread object is set then. False, as start_thread, when the record's objects
// could not be made; `start` has not run then.
bool run_thread_here(thread_start_fn start, const char *name, void *argument, shell_thread *t,
                     shell_thread *parent);
// The record of the calling thread, the root record when the caller is not a shell thread.
shell_thread *current_thread();
// The same for callers that can only run on a shell thread (assertion "t != Null").
shell_thread *current_thread_required();
// Waits for a non-detached thread to end and releases its record.
uint32_t join_thread(shell_thread *t);
void release_thread_record(shell_thread *t);

// Child process counts (the thread's children-done event is clear while it has any child).
void add_child_process(shell_thread *t);
void child_process_done(shell_thread *t);

// Parts of the record owned by other modules (local variables, variable frames, interrupt
// handlers): `copy` fills them in a new record from its parent, `release` frees them and
// leaves the fields empty (it may run twice: at the thread end and with the record). Each
// module registers its rules once at start-up, before threads start.
struct thread_part_rules {
    void (*copy)(const shell_thread *parent, shell_thread *t);
    void (*release)(shell_thread *t);
};
void add_thread_part_rules(const thread_part_rules &rules);

// ---- Nesting of calls -------------------------------------------------------------
// One more level of calls (a sourced file, an eval, a script, a procedure) on the thread:
// false, with the nesting message of nesting.h reported, past max_nesting. Only a true
// enter is undone by leave_nesting. A new thread goes on counting from its parent's depth.
bool enter_nesting(shell_thread *t);
void leave_nesting(shell_thread *t);

// ---- Interrupts ----------------------------------------------------------------
extern platform::object *interrupt_event;  // set by the Ctrl handler
extern platform::object *foreground_child; // set while a foreground child runs
// Held while the foreground children are counted and while a Ctrl event is taken.
extern platform::critical_section foreground_lock;
extern platform::object *keyboard_flush;
extern platform::object *keyboard_interrupted;
// Set while the keyboard reader holds a key for its requester; null before it starts.
platform::object *keyboard_key_ready();
extern platform::object *handle_closed;
extern platform::object *insert_mode_event;

void ctrl_handler(platform::ctrl_event e);
// Hands every captured signal event to ctrl_handler, each taken and decided under the
// foreground lock. A thread whose foreground child has just ended calls it before giving
// the console back, so the Ctrl-C that ended the child, which the shell got too, stays
// the child's.
void take_ctrl_events();
void relay_interrupt();
void set_irqmask(shell_thread *t, int value);
// True when the thread's interrupt event is set.
bool interrupted(shell_thread *t);
// Interrupts one thread as its irqmask says: 0 sets the interrupt event, 1 marks it pending,
// 2 drops it.
void deliver_interrupt(shell_thread *t);

// ---- Keyboard reader ---------------------------------------------------------------
struct key_event {
    uint32_t words[5]; // key down, repeat, virtual key, character, control state
};
uint32_t keyboard_reader(void *argument, shell_thread *t);
// Starts keyboard_reader once (at start-up when there is a console, else on the first
// request); true when it runs.
bool start_keyboard_reader();
// False (with an empty record) when interrupted.
bool request_key_event(shell_thread *t, key_event *key);
// The key reader's event kinds (words[0] of a key_event).
enum key_event_kind : uint32_t { Event_key = 1, Event_resize = 2, Event_paste = 3 };
// The console read that the keyboard reader performs while no key-source hook is
// installed (hooks.h): the terminal's bytes decoded by the platform into keys (arrows
// and function keys as virtual keys), a resize, or the end of a bracketed paste.
bool console_key_source(key_event *key);
// The text of the last paste event, once.
std::string take_pasted_text();

// ---- Shared handles ----------------------------------------------------------------
// A handle's entry also keeps what the line reader read ahead, so a handle read with
// read_shared_line is closed through fd_release (which drops the entry) and a newly opened
// one is registered with fd_set_links (which forgets an old entry of the same number).
// The invalid handle is never counted.
void fd_set_links(platform::handle h); // count := 1
uint32_t fd_links(platform::handle h);
uint32_t fd_add_link(platform::handle h);  // returns the old count
uint32_t fd_drop_link(platform::handle h); // returns the new count; never closes
// Drops one link of each handle and closes those whose count reaches 0 (or that had no
// links at all); sets handle_closed when it closed any.
void fd_release(const platform::handle *handles, int count);

// One line from a shared handle into `line` (without the line end, NUL-terminated; the
// caller frees line->text with heap_free). Line_eof at ^Z or end of file, which stays in
// the handle's read-ahead so later reads see it too. Interrupted: status 995, the partial
// line is discarded.
struct line_buffer {
    char *text;
    uint32_t length, capacity;
};
enum read_line_result : int { Line_read, Line_eof, Line_interrupted };
read_line_result read_shared_line(shell_thread *t, platform::handle h, line_buffer *line);

// The interruptible read: at most 119 bytes (1 when unbuffered). False only when the
// thread was interrupted (status 995); a read error ends the input like end of file.
inline constexpr uint32_t read_chunk = 119;
bool interruptible_read(shell_thread *t, platform::handle h, char *buffer, uint32_t size,
                        uint32_t *got);

// A file the shell opened itself (a script, a sourced file) shares its position with no
// child, so read_shared_line reads it in blocks of block_chunk instead of 119 bytes; the
// mark lasts until the handle is registered afresh (fd_set_links).
inline constexpr uint32_t block_chunk = 64 * 1024;
void fd_set_block_reads(platform::handle h);

// ---- Readers/writers lock --------------------------------------------------------------
struct rw_lock {
    platform::critical_section cs;
    platform::object *no_readers;
    int32_t readers;
};
void rw_init(rw_lock *s);
void rw_destroy(rw_lock *s); // no thread may hold or wait for it
void rw_lock_write(rw_lock *s);
void rw_unlock_write(rw_lock *s);
void rw_lock_read(rw_lock *s);
void rw_unlock_read(rw_lock *s);

// ---- Background process clean-up ---------------------------------------------------------
// `on_end` runs on the clean-up thread when the process ends, with `context`.
using process_end_fn = void (*)(platform::object *process, void *context);
// False when no clean-up thread could be started; the caller then keeps the handle.
// Otherwise the clean-up thread closes it after `on_end`.
bool register_cleanup(platform::object *process, process_end_fn on_end, void *context);
int cleanup_thread_count(); // for tests
