// Running statement trees: the interpreter loop, eval_stmt and the dispatch on node
// kinds, ||, &&, pipelines, background statements, redirection, here documents,
// command substitution, the drive change, onintr and the file-system tests.
#pragma once

#include <cstdint>

#include "shell/allocate.h"

struct shell_thread;
struct src;
struct stmt;

// One onintr setting: the handler of a statement-list depth (a reference is held).
struct interrupt_handler {
    interrupt_handler *prev;
    stmt *handler; // null: cleared by an onintr without a statement
    int32_t depth;
};

// Registers the module's release rules; safe to call again.
void eval_init();
// True once eval_init has finished. A crash in the middle of it cannot run statements:
// they would wait for it.
bool eval_ready();

// Reads and runs input statements until the input ends. With -n statements are
// only parsed. False when the loop stopped because of an error (and errors are not
// ignored), an interrupt, or an exit or return statement.
bool interpret(shell_thread *t, src *s);
// The loop of -n (and source -n): statements are parsed and freed until an exit
// statement or the end of the input; syntax errors are reported and the check goes on.
bool parse_only(shell_thread *t, src *s);

// Runs one statement. True when it was carried out (its exit status is in t->status);
// false when it failed, was interrupted, or a break, continue, goto, exit or return is
// under way. A null statement is true.
bool eval_stmt(stmt *s, shell_thread *t);

// Drops the onintr setting that belongs to `depth`, if the newest one does.
void drop_interrupt_handler(shell_thread *t, int32_t depth);

// Runs a backquoted command read from `s` (a source over the command text, which
// stays the caller's) on a thread of its own and returns the words of its output;
// `text` is shown in the call-stack trace. Null with *ok false when the command failed.
// The command's status becomes t->status.
word *command_substitution(src *s, shell_thread *t, const char *text, bool *ok);

// A file-system test (atom ids -d .. -S) on an operand word: 0 or 1. A missing file
// name is reported (but gives 0 quietly for -e and -o).
int file_test(int32_t test, const word *operand, shell_thread *t);

// The goto window of the interpreter loop is a hook (hooks.h).

// Runs statements read from `input`, or from `command_text` when that is not null,
// until end of input; false when interrupted. Sets t->status.
bool run_statement_loop(shell_thread *t, platform::handle input, const char *command_text);
