// Where a later module plugs into an earlier one. Each hook has a function-pointer type,
// an atomic holder (hooks.cpp), a setter and a getter; the getter gives null until the
// hook is installed, and the caller then does what it did before the installer existed.
// Any module may include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "shell/object_types.h"

struct key_event;
struct line_buffer;
struct shell_thread;
struct src;
struct stmt;
struct word;
enum read_line_result : int;
enum crash_section : uint8_t;

// ---- Called by the core ---------------------------------------------------------------

// Releases a tagged object of a type range, for free_object (allocate). Installed by the
// modules owning such records (parse, source) at their init.
using free_rule = void (*)(void *object);
inline constexpr uint32_t highest_free_rule_type = highest_object_type;
void set_free_rule_hook(uint32_t first_type, uint32_t last_type, free_rule rule);
free_rule get_free_rule_hook(uint32_t type);

// Writes one section of the crash report (crash); the thread's standard output and error
// are the report file. Installed by the built-ins (claim_crash_listings) at start-up.
using crash_section_writer = void (*)(shell_thread *t, platform::handle h);
void set_crash_section_hook(crash_section section, crash_section_writer writer);
crash_section_writer get_crash_section_hook(crash_section section);

// The keyboard reader's console read (threads): blocks until a key arrives, false when
// none can be read. Installed by the line editor (kbdedit_init); null uses
// console_key_source.
using key_source_hook = bool (*)(key_event *key);
void set_key_source_hook(key_source_hook source);
key_source_hook get_key_source_hook();

// Moves the child processes owned by `from` over to `to` and returns how many moved;
// called at a thread's end inside the thread-list lock (threads). Installed by the child
// module (processes_init).
using process_hand_over_hook = uint32_t (*)(shell_thread *from, shell_thread *to);
void set_process_hand_over_hook(process_hand_over_hook hand_over);
process_hand_over_hook get_process_hand_over_hook();

// A new thread record's directory state from its parent, and its release (threads).
// Installed by pathhash at static initialisation.
using thread_directories_copy_hook = void (*)(shell_thread *t, const shell_thread *parent);
using thread_directories_drop_hook = void (*)(shell_thread *t);
void set_thread_directories_copy_hook(thread_directories_copy_hook copy);
thread_directories_copy_hook get_thread_directories_copy_hook();
void set_thread_directories_drop_hook(thread_directories_drop_hook drop);
thread_directories_drop_hook get_thread_directories_drop_hook();

// Ending the shell on a signal (threads): stops every child, calling stop_threads
// once it holds its locks, before it signals the children. Installed by the child
// module (processes_init).
using end_children_hook = void (*)(void (*stop_threads)());
void set_end_children_hook(end_children_hook end);
end_children_hook get_end_children_hook();

// ---- Called by the front end ------------------------------------------------------------

// Reads one console line for an input source (source). Installed by the line editor
// (kbdedit_init); null reads the console handle as a shared handle.
using console_line_reader_hook = read_line_result (*)(src *s, line_buffer *line);
void set_console_line_reader_hook(console_line_reader_hook reader);
console_line_reader_hook get_console_line_reader_hook();

// Alias lookup at parse time (parse): a copy of the alias's word list, which the parser
// takes over, or null. A copy, because another thread may redefine the alias meanwhile.
// Installed by the variable store (variables_init); null finds no alias.
using alias_lookup_hook = word *(*)(const char *name);
void set_alias_lookup_hook(alias_lookup_hook lookup);
alias_lookup_hook get_alias_lookup_hook();

// ---- Called by the line editor ------------------------------------------------------------

// Completion through wildcard expansion (kbdedit). Installed by the wildcard module
// (patterns) at static initialisation; null lists the word's directory by prefix.
struct completion_rules {
    // The names a pattern matches, sorted, as a word list the caller frees; null when
    // none matched or after a failure (an error, an interrupt).
    word *(*expand)(shell_thread *t, const char *pattern, uint32_t length);
    // Whether a name matches a pattern; false when the pattern has an error.
    bool (*matches)(shell_thread *t, const char *name, uint32_t length, const char *pattern,
                    uint32_t pattern_length);
};
void set_completion_rules_hook(const completion_rules *rules);
const completion_rules *get_completion_rules_hook();

// ---- Called by variables and words --------------------------------------------------------

// Called when `history` is assigned (variable), so the list is resized. Installed by
// the history module (history_init).
using history_size_hook = void (*)(shell_thread *t, int32_t size);
void set_history_size_hook(history_size_hook resize);
history_size_hook get_history_size_hook();

// The words of a `$name(args)` reference (edit), false after a reported failure.
// Installed by the procedure module (proc_init); null finds no procedure.
using procedure_reference_hook = bool (*)(shell_thread *t, const char *name, uint32_t length,
                                          const char *args, uint32_t args_length, word **out);
void set_procedure_reference_hook(procedure_reference_hook reference);
procedure_reference_hook get_procedure_reference_hook();

// How a procedure is shown in the `proc` listing and what unproc does with its body
// (variable). Installed by the procedure module (proc_init).
struct procedure_rules {
    // Appends the listing text of a body (after the name) to out; may be null.
    void (*describe)(void *body, void (*append)(void *out, const char *text, uint32_t n),
                     void *out);
    void (*release)(void *body);
};
void set_procedure_rules_hook(const procedure_rules *rules);
const procedure_rules *get_procedure_rules_hook();

// ---- Called by the evaluator ----------------------------------------------------------------

// The goto window of the interpreter loop (eval1). Installed by the procedure module
// (proc_init); without it the statements the loop has run are freed at once and no
// label is found there.
struct goto_window {
    // Takes over a list of statements the loop has run or skipped.
    void (*keep)(shell_thread *t, stmt *list);
    // When the statements kept hold the label t->flow_label: clears the transfer, runs
    // them again from the label and returns true. False when the label is not there.
    bool (*resume)(shell_thread *t);
};
void set_goto_window_hook(const goto_window *window); // null takes it away
const goto_window *get_goto_window_hook();

// ---- Called by the built-ins ------------------------------------------------------------------

// A procedure of the same name wins over a built-in (builtin). Installed by the procedure
// module (proc_init); null finds none.
using procedure_exists_hook = bool (*)(const char *name, uint32_t length);
void set_procedure_exists_hook(procedure_exists_hook exists);
procedure_exists_hook get_procedure_exists_hook();

// Every write of the built-ins (builtin_write). Installed by the start-up (main) with
// the console layer's writer; null writes to the handle plainly.
using output_writer_hook = bool (*)(platform::handle h, const char *data, uint32_t size,
                                    uint32_t *written);
void set_output_writer_hook(output_writer_hook writer);
output_writer_hook get_output_writer_hook();

// Writes one line (the text and a line end) in the HIGHLIGHT colour; 0 or the error code
// of the first failing write (builtin_dir). Installed by the start-up (main) with the
// console layer's writer; null writes the line plainly.
using highlight_writer_hook = uint32_t (*)(platform::handle h, const char *text, size_t length);
void set_highlight_writer_hook(highlight_writer_hook writer);
highlight_writer_hook get_highlight_writer_hook();
