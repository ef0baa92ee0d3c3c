// Procedures: definition, calls as commands and as functions, parameter binding,
// return values, the built-in functions, and the goto window of the interpreter loop.
#pragma once

#include <cstdint>

#include "shell/allocate.h"
#include "shell/value.h"

struct shell_thread;
struct stmt;
struct variable_ref;

// One argument of a call.
struct value_list {
    value_list *next;
    value v;
};
void free_value_list(value_list *list);

// Registers the procedure rules with the variable store and installs the goto window
// and the procedure lookup of the built-in frame. Safe to call again.
void proc_init();

// The N_proc statement: defines or replaces the procedure.
bool run_proc_definition(stmt *n, shell_thread *t);

// Calls the procedure or built-in function `name` with the arguments (which stay the
// caller's). V_fail after the failure was reported.
value_kind call_procedure(shell_thread *t, const char *name, uint32_t length, value_list *args,
                          value *out);
// A call inside an expression: name(args) from the parser's reference record.
value_kind call_function(shell_thread *t, const variable_ref *ref, value *out);

// A command whose first word names a procedure or a built-in function: runs it and
// returns true with *result set; false when the word names neither.
bool run_procedure_command(word *words, shell_thread *t, bool *result);
bool procedure_defined(const char *name, uint32_t length);
// True when the newest statements of the thread's goto window are labels and one of them
// is `name`: the labels written on the lines before a loop at the interpreter level.
bool window_labels_before(shell_thread *t, const char *name, uint32_t length);

// How many procedure calls the calling thread is inside.
int32_t procedure_depth();

// Procedure calls nested deeper than max_nesting (nesting.h) fail with its message.
