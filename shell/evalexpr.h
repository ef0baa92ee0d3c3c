// Evaluation of expression trees: operators with their promotions, comparisons,
// pattern matches, assignments, increments, file tests and { command } values.
#pragma once

#include <cstdint>

#include "shell/value.h"

struct expr;
struct shell_thread;

// Each fills `out` and returns its kind, or V_fail after the failure was reported (an
// interrupted thread fails quietly). A V_string result may borrow text from the tree;
// the caller releases `out` with value_release.
value_kind evaluate(expr *node, shell_thread *t, value *out);
bool evaluate_integer(expr *node, shell_thread *t, int32_t *out);
// V_int or V_float.
bool evaluate_number(expr *node, shell_thread *t, value *out);
// V_string.
bool evaluate_text(expr *node, shell_thread *t, value *out);
bool evaluate_truth(expr *node, shell_thread *t, bool *out);
// For @: evaluates for the side effects alone (which lets an append work in place).
bool evaluate_effect(expr *node, shell_thread *t);

// An ordinary, unexported variable that holds one number takes a new number in place;
// false (nothing done) for anything else, which the variable store's setters handle.
bool store_number(shell_thread *t, const char *name, uint32_t length, const value &v);

// The floating-point faults raised since the last check: reports the first one's
// message, clears them and returns false; true when none was raised.
bool float_check(shell_thread *t);
void float_clear();

// Expressions nested deeper than this fail with a message instead of exhausting the
// stack.
inline constexpr int32_t expression_depth_limit = 4000;

// Wildcard matching of a text against a pattern text, for =~, !~ and switch.
// False with *garbled set when the pattern cannot be compiled.
bool match_pattern(shell_thread *t, const char *text, uint32_t text_length, const char *pattern,
                   uint32_t pattern_length, bool *garbled);
