// Word substitution at run time: quotes, escapes, variable references, backquoted
// commands and wildcards.
#pragma once

#include <cstdint>
#include <string>

#include "shell/allocate.h"

struct shell_thread;
struct src;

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
// The same, adding to *outcome 1 when a wildcard word matched nothing (it stays in the
// result marked W_nomatch) and 2 when one matched.
bool substitute_operand(shell_thread *t, const word *operand, bool wildcard, word **result,
                        uint32_t *outcome);
// A new list: the words that need no work copied, the others substituted. Null with
// *ok false after a reported failure.
word *substitute_words(shell_thread *t, const word *list, bool wildcard, bool *ok);
word *substitute_words(shell_thread *t, const word *list, bool wildcard, bool *ok,
                       uint32_t *outcome);
// Command words, foreach lists and set values: substitution with wildcards and then the
// nonomatch rules (an error when every pattern failed, pass through, or discard).
word *expand_command_words(shell_thread *t, const word *list, bool *ok);
// A here-document line (its quotes escaped by the parser): "$" references and backquotes
// are substituted; the result is one word.
bool substitute_document_line(shell_thread *t, const word *line, word **result);
// The prompt's text after substitution; the text itself when substitution fails.
std::string substitute_prompt(shell_thread *t, const char *text, uint32_t length);

// Escape removal: the escape character and the character after it become that
// character, or the one an escape sequence names (^n, ^t, ^x41, ^101, ...). `out` has
// room for `length` characters (the text never grows). Returns the new length; *flags
// receives the flags of the new text (W_nul when a sequence produced a NUL).
uint32_t remove_escapes(const char *text, uint32_t length, char *out, uint32_t *flags);

// A command argument cannot carry a NUL: those of flagged words become blanks.
void blank_nul_characters(word *list);

// At parse time: a word's unclosed quotes and unreadable references are syntax errors
// (reported on the source, which marks the statement garbled), so -n finds them too.
bool check_capture(src *s, const word *w);
