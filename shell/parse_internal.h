// What the parser's own files (parse.cpp, parse_expr.cpp) share; no other file
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/parse.h"

namespace parse_detail {
inline constexpr int32_t No_code = -1;

// The statement is garbled: parsing unwinds.
inline bool failed(const src *s) {
    return s->t->garbled != 0;
}
int32_t peek_code(src *s);
bool accept(src *s, int32_t code);
// The code of the token after the lookahead, which stays in place.
int32_t second_code(src *s);
// The atom id of an unquoted, unescaped word; No_code otherwise.
int32_t word_code(const word *w);
// Words that cannot be an operand: newline, "#", "&", ")", ";", "<", ">", ...
bool no_operand_word(const word *w);
bool name_token(const token *t);
bool reserved_code(int32_t code);
word *stmtnumber_word();
stmt *statement_list(src *s);
// A node of the kind with its common fields filled in from the source.
stmt *new_stmt(src *s, uint32_t kind, size_t size);

// One level of the parser's recursion; past max_nesting the statement is garbled with
// the nesting message, and `ok` is false.
struct nesting_guard {
    src *s;
    bool ok;
    explicit nesting_guard(src *source);
    ~nesting_guard() { --s->depth; }
    nesting_guard(const nesting_guard &) = delete;
    nesting_guard &operator=(const nesting_guard &) = delete;
};

// Expressions.
void *assignment(src *s);
// A constant operand as the word of a pattern text; null when it is not constant.
word *constant_pattern(const void *e);
// The Unix dialect's @ and calc forms: assignments, increments and decrements.
bool assignment_form(const void *e);
// Turns a plain name word that is the target of such a form into a variable reference.
void fix_assignment_target(void *e);
} // namespace parse_detail
