// The statement parser: statement trees with their redirection records, the
// expression trees of @, calc, if, while and the other tests, alias expansion
// at the start of each statement, here-document bodies and the syntax errors.
#pragma once

#include <cstdint>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/source.h"
#include "shell/threads.h"

// ---- Statement nodes ------------------------------------------------------------------
// The kind is the node's tagged-object type; the evaluators dispatch on it.
enum node_kind : uint32_t {
    N_label = 208,
    N_null = 215,
    N_or = 217,
    N_and = 218,
    N_pipe = 220,
    N_pipe_all = 221,
    N_disk = 222,
    N_builtin = 223,
    N_command = 224,
    N_unset = 225,
    N_shift = 226,
    N_group = 227,
    N_onintr = 228,
    N_time = 229,
    N_exit = 231,
    N_at = 232,
    N_calc = 233,
    N_return = 234,
    N_set = 235,
    N_if = 236,
    N_switch = 237,
    N_for = 238,
    N_foreach = 239,
    N_repeat_until = 241,
    N_repeat_count = 242,
    N_while = 243,
    N_break = 245,
    N_continue = 246,
    N_goto = 247,
    N_proc = 248,
};
inline constexpr uint32_t first_node_kind = N_null, last_node_kind = N_proc;

inline bool is_statement(const void *o) {
    uint32_t type = *static_cast<const uint32_t *>(o);
    return type == N_label || (type >= first_node_kind && type <= last_node_kind);
}

// Other records of the parser.
inline constexpr uint32_t T_redirection = 199;
inline constexpr uint32_t T_variable_ref = 249;
inline constexpr uint32_t T_argument = 252;
// Pattern matches whose right side was a constant: op2 is the pattern.
inline constexpr uint32_t E_match = 256, E_nomatch = 257;

struct redirection {
    shared_header shared; // T_redirection; 1 reference at creation
    redirection *next;
    int32_t op;       // "<" 60, "<<" 137, ">" 62, ">!" 168, ">&" 169, ">&!" 175, ">>" 138, ...
    uint32_t heredoc; // "<<": 1, 2, ... within one input statement; 0 otherwise
    // A word (a quoted one keeps W_subst for substitution at run time). For "<<"
    // the terminator until the body is read, then the body: line words, each
    // followed by a newline word. A body line with W_subst is substituted when
    // the document is fed; with a quoted terminator every line is plain.
    void *operand;
    uint8_t literal_body;
};

// Common head of every statement node.
struct stmt {
    shared_header shared; // type is the node kind
    uint32_t dialect;     // 1: parsed in the Unix dialect
    stmt *next, *prev;    // neighbours in a statement list
    redirection *redirections;
    source_name *owner; // the script being read (a reference), or null
    uint32_t statement_number;
    uint32_t line; // input line on which the statement started
    uint8_t background;
};

// Kind-specific records; each starts with the common head, so a stmt pointer
// converts to the record of its kind with node_cast.
struct stmt_label {
    stmt h;
    word *name;
};
struct stmt_binary { // N_or, N_and, N_pipe, N_pipe_all
    stmt h;
    stmt *left;
    stmt *right; // N_or, N_and: null after a trailing || or && with nothing behind it
};
struct stmt_disk {
    stmt h;
    uint16_t drive; // 1 = a:
};
struct stmt_command { // N_builtin, N_command
    stmt h;
    word *words; // the first is the command word
};
struct stmt_names { // N_unset, N_shift
    stmt h;
    int32_t keyword; // A_unset, A_local, ..., A_shift
    word *names;
};
struct stmt_group {
    stmt h;
    stmt *list;
};
struct stmt_single { // N_onintr, N_time
    stmt h;
    stmt *body; // may be null
};
struct stmt_expr { // N_exit, N_return, N_at, N_calc
    stmt h;
    // May be null for exit and return. An @ or calc of the Unix dialect holds an
    // assignment tree: an assignment, prefix or postfix operator node whose
    // (first) operand is the variable reference.
    void *expr;
};
struct stmt_set {
    stmt h;
    int32_t keyword; // A_set, A_setenv, A_setkey, A_alias, A_proc
    word *target;    // null: list them all; "@" is stored as stmtnumber
    void *index;     // expression of target[index], or null
    uint8_t no_value;
    word *values;
};
struct stmt_if {
    stmt h;
    void *test;
    stmt *then_part;
    stmt *else_part; // an elif chain is a nested N_if here
};

enum case_kind : uint32_t { Case_expression = 0, Case_default = 1, Case_pattern = 2 };
struct case_clause {
    case_clause *next;
    uint32_t kind;
    // Case_expression: an expression; Case_pattern: a word holding the pattern
    // text, for the pattern compiler; Case_default: null.
    void *label;
    stmt *list;
};
struct stmt_switch {
    stmt h;
    void *control; // an expression; the Unix dialect: a word list
    case_clause *cases;
};
struct for_range {
    for_range *next;
    void *start;
    void *to; // may be null
    void *by; // may be null
};
struct stmt_for {
    stmt h;
    word *variable;
    for_range *ranges;
    stmt *body;
};
struct stmt_foreach {
    stmt h;
    word *variable;
    word *words;
    stmt *body;
};
struct stmt_loop { // N_while, N_repeat_until
    stmt h;
    void *test;
    stmt *body;
};
struct stmt_repeat { // N_repeat_count
    stmt h;
    int32_t count;
    stmt *body;
};
struct stmt_jump { // N_break, N_continue, N_goto
    stmt h;
    word *name; // null for a plain break or continue
};
struct stmt_proc {
    stmt h;
    word *name;
    word *params;
    stmt *body;
};

template <class T> T *node_cast(stmt *s) {
    return reinterpret_cast<T *>(s);
}
template <class T> const T *node_cast(const stmt *s) {
    return reinterpret_cast<const T *>(s);
}

inline uint32_t node_kind_of(const stmt *s) {
    return s->shared.type;
}

// ---- Expression nodes -----------------------------------------------------------------
// Operators are op_node records (allocate.h) whose type is the operator's atom id:
// binary (op1, op2), "?" (op1 test, op2 then, op3 else), unary (op1) with A_negate,
// A_plus_unary, A_postinc, A_postdec, the prefix A_plusplus / A_minusminus, "!", "~"
// and the file tests (op1 the file name word). E_match / E_nomatch hold the left
// operand and a word with the constant pattern text; a pattern that is not constant
// stays a binary A_match / A_nomatch. Leaves are words (literals, strings, quoted
// operands with W_subst), variable references and N_group statements ({ list }).
enum ref_kind : uint32_t {
    Ref_plain = 0,   // name
    Ref_element = 1, // name[index]: object is the index expression
    Ref_call = 2,    // name() or name(a, b, ...): object is a list of arguments
    Ref_call1 = 3,   // name(a): object is the argument expression
};
struct variable_ref {
    uint32_t type; // T_variable_ref
    uint32_t kind;
    char *name; // "@" is stored as stmtnumber
    uint32_t length;
    void *object;
};
struct argument {
    uint32_t type; // T_argument
    argument *next;
    void *expr;
};

// ---- Interfaces -----------------------------------------------------------------------
// Registers the release rules of the parser's records; safe to call again.
void parse_init();

// Aliases are looked up at parse time through the alias-lookup hook (hooks.h).
inline constexpr int alias_depth_limit = 20;

// One input statement: statement lines until one ends at a newline, then the
// bodies of its here documents. Null at end of input, when the next token
// cannot start a statement (a stray "end" and the like, left as the lookahead),
// or after a syntax error (the thread's garbled flag is then set).
stmt *parse_input_statement(src *s);
// The assignment level of the expression grammar, at the token level; null when
// no expression is there (and after a syntax error).
void *parse_expression(src *s);

// Accept operations on the lookahead token: each consumes only on success.
bool accept_token(src *s, int32_t code);
// A followed by B: both are consumed, or A is pushed back.
bool accept_pair(src *s, int32_t a, int32_t b);
// A only when B does not follow it.
bool accept_unless(src *s, int32_t a, int32_t b);
// A pushed-back token that was cut from a word rejoins the rest of that word.
void push_back_token(src *s, token *t);

// Reference counts of shared nodes: acquire takes one more; release drops one and
// the holder of the last releases the node's parts (not its `next`).
void acquire_statement(stmt *s);
void release_statement(stmt *s);
// Releases every node of a list linked by `next`.
void free_statement_list(stmt *list);
void acquire_redirection(redirection *r);
void release_redirection(redirection *r);

// True when the token can begin a statement in the current mode of s.
bool can_start_statement(src *s, const token *t);

// The number of operands of an expression node type (0 for a type that is no operator).
int expression_arity(uint32_t type);
