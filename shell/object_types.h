// The type ids of the tagged objects, and the one table of statement kinds. A type id is
// the first field of its object; crash reports and error messages show the numbers, so
// they never change. Nothing here depends on another module: every layer may include it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Statement kinds ------------------------------------------------------------------
// One row per kind: X(kind, number, name, record, handler, parts). The number is the
// node's type; the name is what messages call the statement; the record is its node type
// (parse.h); the handler runs it (eval1, control, proc, variable); the parts are the
// fields that hold the node's sub-trees, for release and for walking a tree, each
// PART(list | expr | object | cases | ranges, field). A consumer uses the columns it needs,
// so a new kind is one row here and its handler.
#define WEX_STATEMENT_KINDS(X)                                                                 \
    X(N_label, 208, "label", stmt_label, run_true, PART(object, name))                        \
    X(N_null, 215, "", stmt, run_true, )                                                       \
    X(N_or, 217, "||", stmt_binary, run_or, PART(list, left) PART(list, right))                \
    X(N_and, 218, "&&", stmt_binary, run_and, PART(list, left) PART(list, right))              \
    X(N_pipe, 220, "|", stmt_binary, run_pipeline, PART(list, left) PART(list, right))         \
    X(N_pipe_all, 221, "|&", stmt_binary, run_pipeline, PART(list, left) PART(list, right))    \
    X(N_disk, 222, "disk", stmt_disk, run_disk, )                                              \
    X(N_builtin, 223, "command", stmt_command, run_command, PART(object, words))               \
    X(N_command, 224, "command", stmt_command, run_command, PART(object, words))               \
    X(N_unset, 225, "unset", stmt_names, run_unset_statement, PART(object, names))             \
    X(N_shift, 226, "shift", stmt_names, run_shift_statement, PART(object, names))             \
    X(N_group, 227, "( ... )", stmt_group, run_group, PART(list, list))                        \
    X(N_onintr, 228, "onintr", stmt_single, run_onintr, PART(list, body))                      \
    X(N_time, 229, "time", stmt_single, run_time, PART(list, body))                            \
    X(N_exit, 231, "exit", stmt_expr, run_exit_statement, PART(expr, expr))                    \
    X(N_at, 232, "@", stmt_expr, run_at, PART(expr, expr))                                     \
    X(N_calc, 233, "calc", stmt_expr, run_calc, PART(expr, expr))                              \
    X(N_return, 234, "return", stmt_expr, run_return, PART(expr, expr))                        \
    X(N_set, 235, "set", stmt_set, run_set_statement,                                          \
      PART(object, target) PART(expr, index) PART(object, values))                             \
    X(N_if, 236, "if", stmt_if, run_if,                                                        \
      PART(expr, test) PART(list, then_part) PART(list, else_part))                            \
    X(N_switch, 237, "switch", stmt_switch, run_switch, PART(expr, control) PART(cases, cases)) \
    X(N_for, 238, "for", stmt_for, run_for,                                                    \
      PART(object, variable) PART(ranges, ranges) PART(list, body))                            \
    X(N_foreach, 239, "foreach", stmt_foreach, run_foreach,                                    \
      PART(object, variable) PART(object, words) PART(list, body))                             \
    X(N_repeat_until, 241, "repeat", stmt_loop, run_repeat_until,                              \
      PART(expr, test) PART(list, body))                                                       \
    X(N_repeat_count, 242, "repeat", stmt_repeat, run_repeat_count, PART(list, body))          \
    X(N_while, 243, "while", stmt_loop, run_while, PART(expr, test) PART(list, body))          \
    X(N_break, 245, "break", stmt_jump, run_jump, PART(object, name))                          \
    X(N_continue, 246, "continue", stmt_jump, run_jump, PART(object, name))                    \
    X(N_goto, 247, "goto", stmt_jump, run_jump, PART(object, name))                            \
    X(N_proc, 248, "proc", stmt_proc, run_proc_definition,                                     \
      PART(object, name) PART(object, params) PART(list, body))

#define WEX_KIND_ENUM(kind, number, name, record, handler, parts) kind = number,
enum node_kind : uint32_t { WEX_STATEMENT_KINDS(WEX_KIND_ENUM) };
#undef WEX_KIND_ENUM

#define WEX_KIND_COUNT(kind, number, name, record, handler, parts) +1
inline constexpr size_t node_kind_count = 0 WEX_STATEMENT_KINDS(WEX_KIND_COUNT);
#undef WEX_KIND_COUNT

#define WEX_KIND_NUMBER(kind, number, name, record, handler, parts) kind,
// Every statement kind, in the table's order.
inline constexpr node_kind node_kinds[] = {WEX_STATEMENT_KINDS(WEX_KIND_NUMBER)};
#undef WEX_KIND_NUMBER

// The type ids kept for statement nodes: N_label's and the block from 215 to 248, which
// free_object hands to the statement rule whole.
inline constexpr uint32_t first_statement_type = 215, last_statement_type = 248;
constexpr bool is_statement_type(uint32_t type) {
    return type == N_label || (type >= first_statement_type && type <= last_statement_type);
}

constexpr uint32_t lowest_node_kind() {
    uint32_t low = UINT32_MAX;
    for (node_kind k : node_kinds)
        low = k < low ? k : low;
    return low;
}
constexpr uint32_t highest_node_kind() {
    uint32_t high = 0;
    for (node_kind k : node_kinds)
        high = k > high ? k : high;
    return high;
}

// ---- Other tagged objects -------------------------------------------------------------
// Types 0..31 are words (the word flags are the low five bits, allocate.h); an operator
// node's type is its operator's atom id (33 .. 178, atoms.h) or one of the E_ codes.
enum object_type : uint32_t {
    T_word = 0,
    T_wordmask = 0xFFFFFFE0u,
    T_list_link = 195,   // one link of a list of objects (allocate.h)
    T_token = 197,       // a lookahead token (source.h)
    T_redirection = 199, // parse.h
    // Chains of assignment entries, and a chain of held objects: no module makes them yet.
    T_assignment_chain = 200,
    T_assignment_chain_2 = 201,
    T_object_chain = 202,
    T_alias = 205,         // the variable store's records (variable.h)
    T_procedure = 209,
    T_variable = 210,
    T_variable_ref = 249,  // an expression's variable reference (parse.h)
    T_source_name = 250,   // the name record of a script being read (threads.h)
    T_plain = 251,         // a plain block
    T_argument = 252,      // one argument of a call in an expression (parse.h)
    E_unary = 253,         // operator codes without an atom
    E_binary = 254,
    E_ternary = 255,
    E_match = 256,         // pattern matches whose right side was a constant:
    E_nomatch = 257,       // op2 is the pattern
    highest_object_type = 257,
};

// Every type id names one kind of object.
constexpr bool type_ids_distinct() {
    constexpr uint32_t others[] = {T_list_link,    T_token,        T_redirection, T_assignment_chain,
                                   T_assignment_chain_2, T_object_chain, T_alias, T_procedure,
                                   T_variable,     T_variable_ref, T_source_name, T_plain,
                                   T_argument,     E_unary,        E_binary,      E_ternary,
                                   E_match,        E_nomatch};
    for (size_t i = 0; i < node_kind_count; ++i)
        for (size_t j = 0; j < i; ++j)
            if (node_kinds[i] == node_kinds[j]) return false;
    for (uint32_t o : others)
        if (is_statement_type(o)) return false;
    return true;
}
static_assert(type_ids_distinct());
constexpr bool kinds_are_statement_types() {
    for (node_kind k : node_kinds)
        if (!is_statement_type(k)) return false;
    return true;
}
static_assert(kinds_are_statement_types());
