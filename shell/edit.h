// Variable references and editing operators: their syntax, the operators (:h :t :r :e
// :s ...), word selection and the word-list copies and joins every module uses.
#pragma once

#include <cstdint>
#include <string>

#include "shell/allocate.h"

struct shell_thread;

// Special specifier values of a word selection.
inline constexpr int32_t Word_last = -2;        // "$"
inline constexpr int32_t Word_matched = -3;     // "%": the word the last history search matched
inline constexpr int32_t Word_before_last = -4; // "n-": up to the word before the last

// One operator of a chain, in the order written.
struct edit_op {
    edit_op *next;
    uint8_t global; // "g" between ":" and the letter
    char op;        // h t r e b f M m A L q x p # & s S, or 0 for a word selection
    int32_t first, last;
    std::string search, replace; // s and S
};
void free_edit_ops(edit_op *chain);

// Parses ":"-introduced operators starting at p (p at ':' or not); stops before the
// first character that does not continue the chain. Returns the position after the
// chain, or null with *error set to the syntax message ("Couldn't recognize the edit
// operator." and the others). *chain may be null when there were none.
const char *parse_edit_operators(const char *p, const char *end, edit_op **chain,
                                 const char **error);

enum edit_result {
    Edit_failed = 0,
    Edit_done = 1,
    Edit_print_only = 2, // :p was among the operators
};
// Rewrites the list in place (*words is the list's owner). When the chain ends after
// an s operator, *text receives the joined text and *words is null, unless text is
// null: then the text is split back into words. After S the text is one word.
edit_result apply_edit_operators(const edit_op *chain, word **words, shell_thread *t,
                                 std::string *text);

// Word selection on a list the caller owns: the words outside first..last are released.
// `matched` is the word of the last history search (-3), or null.
bool select_range(word **list, int32_t first, int32_t last, const word *matched,
                  shell_thread *t);

// ---- Word lists ---------------------------------------------------------------------------
// An atom's text is shared, never copied.
char *copy_text_shared(const char *text, uint32_t length);
word *copy_word(const word *w);
// Copies up to and including `up_to` (the whole list when null).
word *copy_words(const word *list, const word *up_to = nullptr);
// The words separated by single blanks (a NUL inside a word becomes a blank). The text
// is cut, with the message, when it would pass the size limit.
std::string join_words(shell_thread *t, const word *list, const word *up_to = nullptr);
// The text cut into words by the lexer's word rules, history off.
word *split_into_words(const char *text, uint32_t length);

// ---- References ----------------------------------------------------------------------------
// A "$" reference in finished text. p is at "$"; returns the position after the reference
// and its operators, or null with *error set to the syntax message.
struct reference;
const char *parse_variable_reference(const char *p, const char *end, reference **out,
                                     const char **error);
void free_reference(reference *r);
// The words of a reference after selection and operators; false after a reported failure.
bool evaluate_reference(const reference *r, shell_thread *t, word **out);
// The scanned length of a reference, for callers that only need its extent.
const char *skip_variable_reference(const char *p, const char *end);

// Maximum length of a joined text.
inline constexpr uint32_t max_string_size = 1u << 30;

