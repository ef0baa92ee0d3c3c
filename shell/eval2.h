// Word substitution at run time: quotes and escapes are removed here; variable
// references, backquotes inside words and wildcards are reported as not yet available.
#pragma once

#include <cstdint>

#include "shell/allocate.h"

struct shell_thread;

// Flags of result words besides W_subst, W_wild and W_escaped.
inline constexpr uint32_t W_nul = 8;      // an escape sequence put a NUL into the text
inline constexpr uint32_t W_nomatch = 16; // a wildcard word that matched nothing

// True when a word cannot be used as it stands: it holds quotes, escapes, or (when
// wildcarding is asked for and not switched off) wildcards.
bool word_needs_substitution(const word *w, bool wildcard, const shell_thread *t);
// The same for any word of a list; a list that needs none can be used as it is.
bool needs_substitution(const word *list, bool wildcard, const shell_thread *t);

// The words of one operand after substitution (a new list, possibly empty). False
// after a reported failure; nothing is returned then.
bool substitute_operand(shell_thread *t, const word *operand, bool wildcard, word **result);
// A new list: the words that need no work copied, the others substituted. Null with
// *ok false after a reported failure.
word *substitute_words(shell_thread *t, const word *list, bool wildcard, bool *ok);

// Escape removal: the escape character and the character after it become that
// character, or the one an escape sequence names (^n, ^t, ^x41, ^101, ...). `out` has
// room for `length` characters (the text never grows). Returns the new length; *flags
// receives the flags of the new text (W_nul when a sequence produced a NUL).
uint32_t remove_escapes(const char *text, uint32_t length, char *out, uint32_t *flags);

// A command argument cannot carry a NUL: those of flagged words become blanks.
void blank_nul_characters(word *list);
