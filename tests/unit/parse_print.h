// A compact text form of statement and expression trees, for the parser's tests.
//
// Statements print as (kind fields...), lists as {a; b}, a missing part as "-".
// Redirections follow their node as [op operand]; a here-document body shows
// its lines joined by "|" for each newline. A background node ends in "&".
// Expressions print as (op operands...), variables as <name>, <name>[i], f(a, b);
// words print as their text.
#pragma once

#include <string>

#include "shell/atoms.h"
#include "shell/parse.h"
#include "tests/unit/test_support.h"

namespace parse_print {

using test_support::text_of;

inline std::string words(const word *list) {
    std::string out;
    for (const word *w = list; w; w = w->next) {
        if (!out.empty()) out += ' ';
        out += text_of(w);
    }
    return out;
}

inline std::string list(const stmt *s);
inline std::string statement(const stmt *s);

inline std::string op_name(uint32_t type) {
    switch (type) {
    case A_negate:
        return "neg";
    case A_plus_unary:
        return "pos";
    case A_postinc:
        return "post++";
    case A_postdec:
        return "post--";
    case E_match:
        return "=~p";
    case E_nomatch:
        return "!~p";
    default:
        return atom_text(static_cast<int32_t>(type));
    }
}

inline std::string expression(const expr *e) {
    if (!e) return "-";
    uint32_t type = e->type;
    if (is_word(e)) return text_of(expr_word(e));
    if (is_statement_type(type)) return statement(expr_group(e));
    if (type == T_variable_ref) {
        auto *v = expr_cast<variable_ref>(e);
        std::string name(v->name, v->length);
        switch (v->kind) {
        case Ref_plain:
            return "<" + name + ">";
        case Ref_element:
            return "<" + name + ">[" + expression(v->object) + "]";
        case Ref_call1:
            return name + "(" + expression(v->object) + ")";
        default: {
            std::string out = name + "(";
            for (const argument *a = v->arguments; a; a = a->next) {
                out += expression(a->expr);
                if (a->next) out += ", ";
            }
            return out + ")";
        }
        }
    }
    int arity = expression_arity(type);
    auto *n = expr_cast<op_node>(e);
    std::string out = "(" + op_name(type);
    if (arity >= 1) out += " " + expression(n->op1);
    if (arity >= 2) out += " " + expression(n->op2);
    if (arity >= 3) out += " " + expression(n->op3);
    return out + ")";
}

inline std::string body(const word *list) {
    std::string out;
    for (const word *w = list; w; w = w->next) {
        if (w->length == 1 && word_text(w)[0] == '\n')
            out += '|';
        else
            out += text_of(w);
    }
    return out;
}

inline std::string redirections(const stmt *s) {
    std::string out;
    for (const redirection *r = s->redirections; r; r = r->next) {
        out += "[" + std::string(atom_text(r->op)) + " ";
        if (r->heredoc)
            out += std::to_string(r->heredoc) + (r->literal_body ? "'" : "") + " " +
                   body(r->operand);
        else
            out += expression(as_expr(r->operand));
        out += "]";
    }
    return out;
}

inline std::string kind_name(uint32_t kind) {
    switch (kind) {
    case N_label:
        return "label";
    case N_null:
        return "null";
    case N_or:
        return "or";
    case N_and:
        return "and";
    case N_pipe:
        return "pipe";
    case N_pipe_all:
        return "pipe&";
    case N_disk:
        return "disk";
    case N_builtin:
        return "builtin";
    case N_command:
        return "cmd";
    case N_unset:
        return "unset";
    case N_shift:
        return "shift";
    case N_group:
        return "group";
    case N_onintr:
        return "onintr";
    case N_time:
        return "time";
    case N_exit:
        return "exit";
    case N_at:
        return "@";
    case N_calc:
        return "calc";
    case N_return:
        return "return";
    case N_set:
        return "set";
    case N_if:
        return "if";
    case N_switch:
        return "switch";
    case N_for:
        return "for";
    case N_foreach:
        return "foreach";
    case N_repeat_until:
        return "repeat-until";
    case N_repeat_count:
        return "repeat";
    case N_while:
        return "while";
    case N_break:
        return "break";
    case N_continue:
        return "continue";
    case N_goto:
        return "goto";
    case N_proc:
        return "proc";
    default:
        return "?" + std::to_string(kind);
    }
}

inline std::string optional(const stmt *s) {
    return s ? list(s) : "-";
}

inline std::string fields(const stmt *s) {
    switch (node_kind_of(s)) {
    case N_label:
        return " " + text_of(node_cast<stmt_label>(s)->name);
    case N_or:
    case N_and:
    case N_pipe:
    case N_pipe_all: {
        auto *n = node_cast<stmt_binary>(s);
        return " " + (n->left ? statement(n->left) : "-") + " " +
               (n->right ? statement(n->right) : "-");
    }
    case N_disk:
        return " " + std::to_string(node_cast<stmt_disk>(s)->drive);
    case N_builtin:
    case N_command:
        return " " + words(node_cast<stmt_command>(s)->words);
    case N_unset:
    case N_shift: {
        auto *n = node_cast<stmt_names>(s);
        std::string out =
            node_kind_of(s) == N_unset ? std::string(" ") + atom_text(n->keyword) : std::string();
        if (n->names) out += " " + words(n->names);
        return out;
    }
    case N_group:
        return " " + optional(node_cast<stmt_group>(s)->list);
    case N_onintr:
    case N_time:
        return " " + optional(node_cast<stmt_single>(s)->body);
    case N_exit:
    case N_at:
    case N_calc:
    case N_return:
        return " " + expression(node_cast<stmt_expr>(s)->expr);
    case N_set: {
        auto *n = node_cast<stmt_set>(s);
        std::string out = std::string(" ") + atom_text(n->keyword);
        if (n->target) out += " " + text_of(n->target);
        if (n->index) out += "[" + expression(n->index) + "]";
        if (n->no_value) out += " novalue";
        if (n->values) out += " = " + words(n->values);
        return out;
    }
    case N_if: {
        auto *n = node_cast<stmt_if>(s);
        return " " + expression(n->test) + " " + optional(n->then_part) + " " +
               optional(n->else_part);
    }
    case N_switch: {
        auto *n = node_cast<stmt_switch>(s);
        std::string out =
            " " + (s->dialect ? "[" + words(expr_word(n->control)) + "]"
                              : expression(n->control));
        for (const case_clause *c = n->cases; c; c = c->next) {
            if (c->kind == Case_default)
                out += " (default ";
            else if (c->kind == Case_pattern)
                out += " (pattern '" + text_of(expr_word(c->label)) + "' ";
            else
                out += " (case " + expression(c->label) + " ";
            out += optional(c->list) + ")";
        }
        return out;
    }
    case N_for: {
        auto *n = node_cast<stmt_for>(s);
        std::string out = " " + text_of(n->variable);
        for (const for_range *r = n->ranges; r; r = r->next) {
            out += " (" + expression(r->start);
            if (r->to) out += " to " + expression(r->to);
            if (r->by) out += " by " + expression(r->by);
            out += ")";
        }
        return out + " " + optional(n->body);
    }
    case N_foreach: {
        auto *n = node_cast<stmt_foreach>(s);
        return " " + text_of(n->variable) + " [" + words(n->words) + "] " + optional(n->body);
    }
    case N_repeat_until:
    case N_while: {
        auto *n = node_cast<stmt_loop>(s);
        return " " + expression(n->test) + " " + optional(n->body);
    }
    case N_repeat_count: {
        auto *n = node_cast<stmt_repeat>(s);
        return " " + std::to_string(n->count) + " " + optional(n->body);
    }
    case N_break:
    case N_continue:
    case N_goto: {
        auto *n = node_cast<stmt_jump>(s);
        return n->name ? " " + text_of(n->name) : std::string();
    }
    case N_proc: {
        auto *n = node_cast<stmt_proc>(s);
        return " " + text_of(n->name) + " [" + words(n->params) + "] " + optional(n->body);
    }
    default:
        return "";
    }
}

inline std::string statement(const stmt *s) {
    std::string out = "(" + kind_name(node_kind_of(s)) + fields(s) + ")" + redirections(s);
    if (s->background) out += "&";
    return out;
}

// A list of one statement prints as that statement.
inline std::string list(const stmt *s) {
    if (s && !s->next) return statement(s);
    std::string out = "{";
    for (const stmt *n = s; n; n = n->next) {
        out += statement(n);
        if (n->next) out += "; ";
    }
    return out + "}";
}

} // namespace parse_print
