// The expression grammar: assignment down to primaries, compound operators
// rebuilt from two tokens, file tests, pattern matches and the Unix dialect's
// differences.
#include <cstring>

#include "shell/eval2.h"
#include "shell/parse.h"
#include "shell/parse_internal.h"
#include "shell/source.h"
#include "shell/threads.h"

using namespace parse_detail;

namespace {

op_node *node1(uint32_t type, expr *a) {
    auto *n = new_small_record<op_node>(type);
    n->op1 = a;
    return n;
}

op_node *node2(uint32_t type, expr *a, expr *b) {
    auto *n = new_small_record<op_node>(type);
    n->op1 = a;
    n->op2 = b;
    return n;
}

op_node *node3(uint32_t type, expr *a, expr *b, expr *c) {
    auto *n = new_small_record<op_node>(type);
    n->op1 = a;
    n->op2 = b;
    n->op3 = c;
    return n;
}

// Frees what was built and returns null once the statement is garbled.
expr *unwind(src *s, expr *a, expr *b = nullptr) {
    if (!failed(s)) return a;
    free_object(a);
    free_object(b);
    return nullptr;
}

expr *conditional(src *s);
expr *unary(src *s);

// ---- Binary levels --------------------------------------------------------------------

int32_t take_unless_equals(src *s, int32_t code) {
    return accept_unless(s, code, A_equals) ? code : No_code;
}

expr *power(src *s) {
    expr *left = unary(s);
    if (!left || failed(s) || take_unless_equals(s, A_power) == No_code) return unwind(s, left);
    expr *right = power(s);
    if (!failed(s) && !right)
        syntax_error(s, "Couldn't find an appropriate expression after the exponentiation "
                        "operator '**'.");
    if (failed(s)) return unwind(s, left, right);
    return node2(A_power, left, right);
}

// The left-associative binary levels, loosest first. An operand and the operator after
// it are read once, whatever the level: each operator token belongs to one level.
enum binary_rank : int {
    R_none,
    R_logical_or,
    R_logical_and,
    R_bit_or,
    R_bit_xor,
    R_bit_and,
    R_equality,
    R_relation,
    R_shift,
    R_additive,
    R_multiplicative,
};

const char equality_missing[] =
    "Couldn't find an appropriate expression after the equality-testing operator '%s'.";

// The message for a missing right operand, formatted with the operator.
struct binary_level {
    const char *missing;
    bool as_character; // the operator goes to the message as %c
};

constexpr binary_level binary_levels[] = {
    {nullptr, false},
    {"Couldn't find an appropriate expression after the logical Or operator '||'.", false},
    {"Couldn't find an appropriate expression after the logical And operator '&&'.", false},
    {"Couldn't find an appropriate expression after the bit Or operator '|'.", false},
    {"Couldn't find an appropriate expression after the bit Xor operator '^'.", false},
    {"Couldn't find an appropriate expression after the bit And operator '&'.", false},
    {equality_missing, false},
    {"Couldn't find an appropriate expression after the relation-testing operator '%s'.", false},
    {"Couldn't find an appropriate expression after the shift operator '%s'.", false},
    {"Couldn't find an appropriate expression after the additive operator '%c'.", true},
    {"Couldn't find an appropriate expression after the multiplicative operator '%s'.", false},
};

binary_rank rank_of(int32_t code) {
    switch (code) {
    case A_oror:
        return R_logical_or;
    case A_andand:
        return R_logical_and;
    case A_bar:
        return R_bit_or;
    case A_caret:
        return R_bit_xor;
    case A_amp:
        return R_bit_and;
    case A_eq:
    case A_ne:
    case A_match:
    case A_nomatch:
        return R_equality;
    case A_lt:
    case A_gt:
    case A_le:
    case A_ge:
        return R_relation;
    case A_shl:
    case A_shr:
        return R_shift;
    case A_plus:
    case A_minus:
        return R_additive;
    case A_star:
    case A_slash:
    case A_percent:
    case A_intdiv:
        return R_multiplicative;
    default:
        return R_none;
    }
}

// Takes the lookahead operator `code` of `rank`, or returns No_code: an operator
// followed by '=' begins a compound assignment, and '<' or '>' then '=' is one operator.
int32_t take_operator(src *s, binary_rank rank, int32_t code) {
    switch (rank) {
    case R_logical_or:
    case R_logical_and:
    case R_equality:
        drop_token(s);
        return code;
    case R_relation:
        drop_token(s);
        if ((code == A_lt || code == A_gt) && accept(s, A_equals))
            return code == A_lt ? A_le : A_ge;
        return code;
    default:
        code = take_unless_equals(s, code);
        // "/" is the integer division of the Unix dialect.
        if (code == A_slash && s->unix_dialect) code = A_intdiv;
        return code;
    }
}

expr *pattern_match(src *s, int32_t op, expr *left);

// The operators of rank `lowest` and tighter, left to right.
expr *binary(src *s, binary_rank lowest) {
    expr *left = power(s);
    while (left && !failed(s)) {
        int32_t code = peek_code(s);
        binary_rank rank = rank_of(code);
        if (rank == R_none || rank < lowest) break;
        const binary_level &level = binary_levels[rank];
        int32_t op = take_operator(s, rank, code);
        // An operator that starts a compound assignment is not one.
        if (op == No_code) break;
        if (op == A_match || op == A_nomatch) {
            left = pattern_match(s, op, left);
            continue;
        }
        expr *right = binary(s, binary_rank(rank + 1));
        if (!failed(s) && !right) {
            if (level.as_character)
                syntax_error(s, level.missing, static_cast<int>(op));
            else
                syntax_error(s, level.missing, atom_text(op));
        }
        if (failed(s)) return unwind(s, left, right);
        left = node2(static_cast<uint32_t>(op), left, right);
    }
    return unwind(s, left);
}

// The right side of =~ and !~ in the Unix dialect: one raw word.
expr *raw_pattern_operand(src *s) {
    set_level(s, L_words);
    word *w = peek_word(s);
    if (w && !no_operand_word(w) && !(s->brace_mode && word_code(w) == A_rbrace)) {
        w = next_word(s);
        check_capture(s, w);
    } else {
        w = nullptr;
    }
    set_level(s, L_tokens);
    return as_expr(w);
}

expr *pattern_match(src *s, int32_t op, expr *left) {
    expr *right = s->unix_dialect ? raw_pattern_operand(s) : binary(s, R_relation);
    if (!failed(s) && !right) syntax_error(s, equality_missing, atom_text(op));
    if (failed(s)) return unwind(s, left, right);
    // The pattern compiler takes the constant text later; here it is kept.
    if (word *pattern = constant_pattern(right)) {
        free_object(right);
        return node2(op == A_match ? E_match : E_nomatch, left, as_expr(pattern));
    }
    return node2(static_cast<uint32_t>(op), left, right);
}

expr *conditional(src *s) {
    expr *test = binary(s, R_logical_or);
    if (!test || failed(s) || !accept(s, A_question)) return unwind(s, test);
    expr *then = assignment(s);
    expr *otherwise = nullptr;
    if (!failed(s)) {
        if (!then)
            syntax_error(s, "Missing middle expression in a '?:'-style conditional expression.");
        else if (!accept(s, A_colon))
            syntax_error(s, "Missing ':' in a '?:'-style conditional expression.");
        else {
            nesting_guard deeper(s);
            if (deeper.ok && !(otherwise = conditional(s)) && !failed(s))
                syntax_error(s, "Missing final expression in a '?:'-style conditional "
                                "expression.");
        }
    }
    if (failed(s)) {
        free_object(then);
        return unwind(s, test, otherwise);
    }
    return node3(A_question, test, then, otherwise);
}

// ---- Assignment -----------------------------------------------------------------------

// The compound operator an operator token makes with a following '=' token.
int32_t compound_of(int32_t code, bool unix_dialect) {
    switch (code) {
    case A_plus:
        return A_add_assign;
    case A_minus:
        return A_sub_assign;
    case A_star:
        return A_mul_assign;
    case A_slash:
        return unix_dialect ? A_intdiv_assign : A_div_assign;
    case A_percent:
        return A_mod_assign;
    case A_amp:
        return A_and_assign;
    case A_bar:
        return A_or_assign;
    case A_caret:
        return A_xor_assign;
    case A_power:
        return A_power_assign;
    case A_shl:
        return A_shl_assign;
    case A_shr:
        return A_shr_assign;
    case A_intdiv:
        return A_intdiv_assign;
    default:
        return No_code;
    }
}

bool assignment_code(uint32_t code) {
    switch (code) {
    case A_equals:
    case A_and_assign:
    case A_div_assign:
    case A_add_assign:
    case A_sub_assign:
    case A_or_assign:
    case A_mul_assign:
    case A_mod_assign:
    case A_xor_assign:
    case A_power_assign:
    case A_shl_assign:
    case A_shr_assign:
    case A_intdiv_assign:
        return true;
    default:
        return false;
    }
}

int32_t take_assignment(src *s) {
    int32_t code = peek_code(s);
    if (assignment_code(static_cast<uint32_t>(code))) {
        drop_token(s);
        if (code == A_div_assign && s->unix_dialect) code = A_intdiv_assign;
        return code;
    }
    int32_t compound = compound_of(code, s->unix_dialect);
    if (compound != No_code && accept_pair(s, code, A_equals)) return compound;
    return No_code;
}

// ---- Unary, postfix and primaries -----------------------------------------------------

expr *file_test(src *s, int32_t op) {
    set_level(s, L_words);
    word *w = peek_word(s);
    if (w && !no_operand_word(w) && !(s->brace_mode && word_code(w) == A_rbrace)) {
        w = next_word(s);
        check_capture(s, w);
    } else {
        w = nullptr;
    }
    set_level(s, L_tokens);
    if (!w) {
        if (!failed(s))
            syntax_error(s, "The '%s' file system test needs a filename as an operand.",
                         atom_text(op));
        return nullptr;
    }
    return node1(static_cast<uint32_t>(op), as_expr(w));
}

uint32_t prefix_type(int32_t code) {
    switch (code) {
    case A_minus:
        return A_negate;
    case A_plus:
        return A_plus_unary;
    case A_bang:
    case A_tilde:
    case A_plusplus:
    case A_minusminus:
        return static_cast<uint32_t>(code);
    default:
        return 0;
    }
}

expr *postfix(src *s);

expr *unary(src *s) {
    int32_t code = peek_code(s);
    if (code >= first_file_test && code <= last_file_test) {
        drop_token(s);
        return file_test(s, code);
    }
    uint32_t type = prefix_type(code);
    if (!type) return postfix(s);
    drop_token(s);
    expr *operand = nullptr;
    {
        nesting_guard deeper(s);
        if (deeper.ok) operand = unary(s);
    }
    if (!failed(s) && !operand)
        syntax_error(s, "Missing or illegal operand after a '%s' unary operator.", atom_text(code));
    if (failed(s)) return unwind(s, operand);
    return node1(type, operand);
}

// A parenthesised expression or argument list: brace mode is off inside.
struct brace_off {
    src *s;
    uint8_t saved;
    explicit brace_off(src *source) : s(source), saved(source->brace_mode) { s->brace_mode = 0; }
    ~brace_off() { s->brace_mode = saved; }
};

expr *parenthesized(src *s) {
    drop_token(s);
    brace_off off(s);
    expr *e = assignment(s);
    if (!failed(s)) {
        if (!e)
            syntax_error(s, "Couldn't find an expression after the '('.");
        else if (!accept(s, A_rparen))
            syntax_error(s, "Couldn't find the closing ')' to a parenthesized expression.");
    }
    return unwind(s, e);
}

// { list } as a value: 1 when the commands succeed.
expr *brace_group(src *s) {
    drop_token(s);
    uint8_t saved = s->brace_mode;
    s->brace_mode = 1;
    stmt *list = statement_list(s);
    if (!failed(s)) {
        set_level(s, L_tokens);
        if (!accept(s, A_rbrace))
            syntax_error(s, "Missing '}' at the end of a {<statement_list>} expression.");
    }
    s->brace_mode = saved;
    if (failed(s)) {
        free_statement_list(list);
        return nullptr;
    }
    auto *group = new_node<N_group>(s);
    group->list = list;
    return as_expr(&group->h);
}

bool argument_list(src *s, variable_ref *v) {
    brace_off off(s);
    v->kind = Ref_call;
    if (accept(s, A_rparen)) return true;
    expr *first = assignment(s);
    if (failed(s)) return false;
    if (!first) {
        syntax_error(s, "Missing ')' in a function call.");
        return false;
    }
    if (peek_code(s) != A_comma) {
        if (!accept(s, A_rparen)) {
            free_object(first);
            syntax_error(s, "Missing ')' in a function call.");
            return false;
        }
        v->kind = Ref_call1;
        v->object = first;
        return true;
    }
    argument **tail = &v->arguments;
    expr *e = first;
    for (;;) {
        auto *a = new_small_record<argument>(T_argument);
        a->expr = e;
        *tail = a;
        tail = &a->next;
        if (!accept(s, A_comma)) break;
        e = assignment(s);
        if (failed(s)) return false;
        if (!e) {
            syntax_error(s, "Missing expression after a ',' in a the argument list of a "
                            "function call.");
            return false;
        }
    }
    if (!accept(s, A_rparen)) {
        syntax_error(s, "Missing ')' in a function call.");
        return false;
    }
    return true;
}

variable_ref *new_reference(word *name) {
    auto *v = new_small_record<variable_ref>(T_variable_ref);
    v->kind = Ref_plain;
    v->length = name->length;
    v->name = word_take_text(name);
    heap_free(name);
    return v;
}

// A variable, an array element or a function call; the name is the lookahead.
expr *variable(src *s) {
    token *t = next_token(s);
    word *name;
    if (t->code == A_at) {
        free_token(t);
        name = stmtnumber_word();
    } else {
        name = token_to_word(t);
    }
    variable_ref *v = new_reference(name);
    if (accept(s, A_lbracket)) {
        v->kind = Ref_element;
        {
            brace_off off(s);
            v->object = assignment(s);
        }
        if (!failed(s)) {
            if (!v->object)
                syntax_error(s, "Missing array index expression.");
            else if (!accept(s, A_rbracket))
                syntax_error(s, "Missing ']' in an array reference.");
        }
    } else if (accept(s, A_lparen)) {
        argument_list(s, v);
    }
    return unwind(s, v);
}

// Operands that stand for their own text.
bool leaf_token(const src *s, const token *t) {
    int32_t code = t->code;
    if (code >= TK_word || code == A_dot || code == A_backslash) return true;
    if (code > last_device && code <= A_empty_high) return true;
    if (code >= first_device && code <= last_device) return true;
    // Reserved words are plain strings in the Unix dialect, except those that
    // end an expression in a statement.
    return s->unix_dialect && reserved_code(code) && code != A_to && code != A_by && code != A_do &&
           code != A_then;
}

expr *primary(src *s) {
    token *t = peek_token(s);
    if (!t) return nullptr;
    int32_t code = t->code;
    if (code == A_lparen) return parenthesized(s);
    if (code == A_lbrace) return brace_group(s);
    if (code == TK_quoted || code == TK_escaped) {
        word *w = token_to_word(next_token(s));
        check_capture(s, w);
        return as_expr(w);
    }
    if (name_token(t) || code == A_at) {
        if (!s->unix_dialect) return variable(s);
        // In the Unix dialect a plain name is a string unless it is called or indexed.
        int32_t after = second_code(s);
        if (code != A_at && (after == A_lparen || after == A_lbracket)) return variable(s);
    }
    if (leaf_token(s, t) || code == A_at) {
        word *w = token_to_word(next_token(s));
        check_capture(s, w);
        return as_expr(w);
    }
    return nullptr;
}

expr *postfix(src *s) {
    expr *e = primary(s);
    while (e && !failed(s)) {
        if (accept(s, A_plusplus))
            e = node1(A_postinc, e);
        else if (accept(s, A_minusminus))
            e = node1(A_postdec, e);
        else
            break;
    }
    return unwind(s, e);
}

} // namespace

namespace parse_detail {

expr *assignment(src *s) {
    nesting_guard deeper(s);
    if (!deeper.ok) return nullptr;
    expr *left = conditional(s);
    if (!left || failed(s)) return unwind(s, left);
    int32_t op = take_assignment(s);
    if (op == No_code) return left;
    expr *right = assignment(s);
    if (!failed(s) && !right)
        syntax_error(s,
                     "Couldn't find an appropriate expression after the assignment operator '%s'.",
                     atom_text(op));
    if (failed(s)) return unwind(s, left, right);
    return node2(static_cast<uint32_t>(op), left, right);
}

word *constant_pattern(const expr *e) {
    if (!e || !is_word(e)) return nullptr;
    const word *w = expr_word(e);
    if (!(w->type & W_subst)) return new_word(word_text(w), w->length);
    // Quoted text is constant unless it substitutes something; the quotes go.
    auto *text = static_cast<char *>(heap_alloc_wait_raw(size_t(w->length) + 1));
    uint32_t n = 0;
    char quote = 0;
    char escape = escape_char();
    for (uint32_t i = 0; i < w->length; ++i) {
        char c = word_text(w)[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
                continue;
            }
            if (quote == DoubleQuote && (c == DollarSign || c == BackQuote)) {
                heap_free(text);
                return nullptr;
            }
        } else if (c == SingleQuote || c == DoubleQuote) {
            quote = c;
            continue;
        } else if (c == DollarSign || c == BackQuote) {
            heap_free(text);
            return nullptr;
        } else if (c == escape && i + 1 < w->length) {
            text[n++] = c;
            c = word_text(w)[++i];
        }
        text[n++] = c;
    }
    text[n] = '\0';
    word *pattern = new_record<word>(T_word);
    word_adopt_text(pattern, text, n);
    return pattern;
}

bool assignment_form(const expr *e) {
    uint32_t type = e->type;
    return assignment_code(type) || type == A_plusplus || type == A_minusminus ||
           type == A_postinc || type == A_postdec;
}

void fix_assignment_target(op_node *n) {
    if (!n->op1 || !is_word(n->op1)) return;
    word *w = expr_word(n->op1);
    bool at = w->length == 1 && word_text(w)[0] == '@';
    if (w->type != T_word ||
        !(at || (w->length > 0 && std::strchr("0123456789", word_text(w)[0]) == nullptr)))
        return;
    if (at) {
        free_word(w);
        w = stmtnumber_word();
    }
    n->op1 = new_reference(w);
}

} // namespace parse_detail

expr *parse_expression(src *s) {
    set_level(s, L_tokens);
    // A lookahead past the expression may read a garbled line: nothing is kept then.
    return unwind(s, assignment(s));
}

int expression_arity(uint32_t type) {
    return operator_arity(type);
}
