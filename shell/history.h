// The lexer's entry points into the history list: references, quick
// substitution, recording and echo of expanded lines.
#pragma once

#include "shell/allocate.h"

struct src;

// True while history references are recognised for this source.
bool history_enabled(src *s);
// Called when the lexer has taken the history character in a position where a
// reference may start; the rest of the reference is read from `s` (L_chars)
// and its expansion pushed as a string source. False after a syntax error.
bool history_reference(src *s);
// Called when a statement line starts with the quick-substitution character
// (already taken); pushes the edited line. False after a syntax error.
bool quick_substitution(src *s);
// A complete statement line that was not garbled; the list stays the caller's.
void record_statement(src *s, word *line);
// Writes the line that an expanded reference produced to the thread's output.
void echo_history_line(src *s, word *line);
