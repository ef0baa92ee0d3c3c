// How deep statements, blocks, expressions and calls may nest. The parser, the
// evaluator and procedure calls (enter_nesting, threads.h) share one limit, so deep
// input or runaway recursion gets an error long before a stack runs out: every shell
// thread has at least 8 MB, which holds over 3,000 levels even in the sanitizer build.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t max_nesting = 1000;

// The message past max_nesting (one %d: the limit); a syntax error in the parser.
inline constexpr char nesting_message[] =
    "Nesting is more than %d levels deep.";
