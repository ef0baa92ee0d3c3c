// Control statements: statement lists with goto search, groups, if, switch, the loops,
// break, continue, goto, exit, return, @, calc and time.
#pragma once

#include <cstdint>

#include "shell/threads.h"
#include "shell/value.h"

struct stmt;

// Runs a statement list one depth deeper; a goto whose label is in the list resumes
// there. Onintr settings and locals of the depth end with it.
bool eval_list(stmt *list, shell_thread *t);

// Control transfers on the thread (the name is copied).
void set_transfer(shell_thread *t, break_state code, const char *name, uint32_t length);
void end_transfer(shell_thread *t);

// The block-name match of a loop or switch for a pending break or continue: true (and the
// transfer cleared) when this statement catches it.
bool block_catches(const stmt *block, shell_thread *t);

// The thread's return value slot: filled by return, emptied by the procedure call.
value take_return_value();
void clear_return_value();

// Handlers of the node kinds, for eval_stmt's dispatch.
bool run_group(stmt *n, shell_thread *t);
bool run_time(stmt *n, shell_thread *t);
bool run_exit_statement(stmt *n, shell_thread *t);
bool run_at(stmt *n, shell_thread *t);
bool run_calc(stmt *n, shell_thread *t);
bool run_return(stmt *n, shell_thread *t);
bool run_if(stmt *n, shell_thread *t);
bool run_switch(stmt *n, shell_thread *t);
bool run_for(stmt *n, shell_thread *t);
bool run_foreach(stmt *n, shell_thread *t);
bool run_repeat_until(stmt *n, shell_thread *t);
bool run_repeat_count(stmt *n, shell_thread *t);
bool run_while(stmt *n, shell_thread *t);
bool run_jump(stmt *n, shell_thread *t); // break, continue, goto

// time's text for an elapsed time in milliseconds ("%d:%02d:%02d.%02d", '-' first when
// negative); returns the length.
uint32_t format_elapsed(int64_t ms, char *buffer, uint32_t size);
