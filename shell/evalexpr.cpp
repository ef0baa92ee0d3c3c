// Expression evaluation over the parser's trees.
#include "shell/evalexpr.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "shell/atoms.h"
#include "shell/control.h"
#include "shell/crash.h"
#include "shell/eval1.h"
#include "shell/eval2.h"
#include "shell/nesting.h"
#include "shell/parse.h"
#include "shell/patterns.h"
#include "shell/proc.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

constexpr int float_faults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

const char numeric_operands[] =
    "Couldn't evaluate expression operands as numeric as required by the expression operator.";
const char integer_operands[] =
    "Couldn't evaluate expression operands as integers as required by the expression operator.";
const char not_numeric_variable[] = "Can't evaluate variable '%s' as a numeric value.";
const char not_integer_variable[] = "Can't evaluate variable '%s' as an integer.";

thread_local int32_t depth = 0;

struct depth_guard {
    bool ok;
    depth_guard() : ok(++depth <= expression_depth_limit) {}
    ~depth_guard() { --depth; }
};

bool eval(expr *node, shell_thread *t, value *out);

// ---- Arithmetic -------------------------------------------------------------------------

// A floating result: the faults the operation raised fail it.
bool float_result(shell_thread *t, double d, value *out) {
    volatile double r = d;
    if (!float_check(t)) return false;
    *out = value_float(r);
    return true;
}

bool add_values(shell_thread *t, const value &a, const value &b, uint32_t op, value *out) {
    if (a.kind == V_int && b.kind == V_int) {
        int32_t r;
        bool overflow = op == A_plus    ? __builtin_add_overflow(a.i, b.i, &r)
                        : op == A_minus ? __builtin_sub_overflow(a.i, b.i, &r)
                                        : __builtin_mul_overflow(a.i, b.i, &r);
        if (!overflow) {
            *out = value_int(r);
            return true;
        }
    }
    double x = a.kind == V_int ? a.i : a.f, y = b.kind == V_int ? b.i : b.f;
    float_clear();
    double r = op == A_plus ? x + y : op == A_minus ? x - y : x * y;
    return float_result(t, r, out);
}

bool integer_divide_by_zero(shell_thread *t) {
    shell_error(t, "Integer divide by zero.");
    return false;
}

bool divide_values(shell_thread *t, const value &a, const value &b, uint32_t op, value *out) {
    if (a.kind == V_int && b.kind == V_int) {
        if (b.i == 0) return integer_divide_by_zero(t);
        int64_t x = a.i, y = b.i;
        int64_t q = x / y, r = x % y;
        switch (op) {
        case A_slash:
            if (r == 0 && q >= INT32_MIN && q <= INT32_MAX) {
                *out = value_int(int32_t(q));
                return true;
            }
            float_clear();
            return float_result(t, double(x) / double(y), out);
        case A_intdiv:
            if (q >= INT32_MIN && q <= INT32_MAX)
                *out = value_int(int32_t(q));
            else
                *out = value_float(double(q));
            return true;
        default: // %
            *out = value_int(int32_t(r));
            return true;
        }
    }
    double x = a.kind == V_int ? a.i : a.f, y = b.kind == V_int ? b.i : b.f;
    float_clear();
    switch (op) {
    case A_slash:
        return float_result(t, x / y, out);
    case A_intdiv: {
        volatile double q = x / y;
        if (!float_check(t)) return false;
        double tq = std::trunc(q);
        if (tq >= -2147483647.0 && tq <= 2147483647.0)
            *out = value_int(int32_t(tq));
        else
            *out = value_float(tq);
        return true;
    }
    default: {
        if (y == 0.0) {
            shell_error(t, "A floating point divide by zero exception occurred.");
            return false;
        }
        double r;
        {
            numeric_guard g;
            r = x - std::floor(x / y) * y;
        }
        return float_result(t, r, out);
    }
    }
}

bool power_values(shell_thread *t, const value &a, const value &b, value *out) {
    if (a.kind == V_int && b.kind == V_int) {
        int32_t base = a.i, e = b.i;
        if (e > 0) {
            int32_t result = 1, square = base;
            bool overflow = false;
            for (int32_t k = e;;) {
                if (k & 1) overflow |= __builtin_mul_overflow(result, square, &result);
                k >>= 1;
                if (!k || overflow) break;
                overflow |= __builtin_mul_overflow(square, square, &square);
                if (overflow) break;
            }
            if (!overflow) {
                *out = value_int(result);
                return true;
            }
        } else {
            if (base == 1 || e == 0) {
                if (base == 0) {
                    shell_error(t, "Zero raised to the power %d has no value.", e);
                    return false;
                }
                *out = value_int(1);
                return true;
            }
            if (base == -1 && e == -1) {
                *out = value_int(-1);
                return true;
            }
            if (base == 0) {
                shell_error(t, "Zero raised to the power %d has no value.", e);
                return false;
            }
        }
    }
    double x = a.kind == V_int ? a.i : a.f, y = b.kind == V_int ? b.i : b.f;
    float_clear();
    double r;
    {
        numeric_guard g;
        r = platform::maths_pow(x, y);
    }
    return float_result(t, r, out);
}

bool integer_op(uint32_t op, int32_t x, int32_t y, int32_t *r) {
    switch (op) {
    case A_amp:
    case A_and_assign:
        *r = x & y;
        return true;
    case A_bar:
    case A_or_assign:
        *r = x | y;
        return true;
    case A_caret:
    case A_xor_assign:
        *r = x ^ y;
        return true;
    case A_shl:
    case A_shl_assign:
    case A_shr:
    case A_shr_assign: {
        bool left = op == A_shl || op == A_shl_assign;
        // A negative count shifts the other way.
        if (y < 0) {
            left = !left;
            y = int32_t(0u - uint32_t(y));
        }
        uint32_t n = uint32_t(y) & 31;
        *r = left ? int32_t(uint32_t(x) << n) : x >> n;
        return true;
    }
    default:
        return false;
    }
}

// The numeric operator of a compound assignment or of its plain form.
uint32_t plain_operator(uint32_t op) {
    switch (op) {
    case A_add_assign:
        return A_plus;
    case A_sub_assign:
        return A_minus;
    case A_mul_assign:
        return A_star;
    case A_div_assign:
        return A_slash;
    case A_mod_assign:
        return A_percent;
    case A_power_assign:
        return A_power;
    case A_intdiv_assign:
        return A_intdiv;
    default:
        return op;
    }
}

bool numeric_op(shell_thread *t, uint32_t op, const value &a, const value &b, value *out) {
    switch (plain_operator(op)) {
    case A_plus:
    case A_minus:
    case A_star:
        return add_values(t, a, b, plain_operator(op), out);
    case A_slash:
    case A_intdiv:
    case A_percent:
        return divide_values(t, a, b, plain_operator(op), out);
    case A_power:
        return power_values(t, a, b, out);
    default:
        return false;
    }
}

bool is_integer_operator(uint32_t op) {
    switch (op) {
    case A_amp:
    case A_bar:
    case A_caret:
    case A_shl:
    case A_shr:
    case A_and_assign:
    case A_or_assign:
    case A_xor_assign:
    case A_shl_assign:
    case A_shr_assign:
        return true;
    default:
        return false;
    }
}

// Evaluates an operand and converts it to a number; the text is released.
bool number_operand(expr *node, shell_thread *t, value *out, bool *converted) {
    value v;
    if (!eval(node, t, &v)) return false;
    *converted = to_number(v, out);
    value_release(&v);
    return true;
}

bool binary_numeric(op_node *n, shell_thread *t, value *out) {
    value a, b;
    bool ca, cb;
    if (!number_operand(n->op1, t, &a, &ca) || !number_operand(n->op2, t, &b, &cb)) return false;
    if (!ca || !cb) {
        shell_error(t, numeric_operands);
        return false;
    }
    return numeric_op(t, n->type, a, b, out);
}

bool integer_operand(expr *node, shell_thread *t, int32_t *out, bool *converted) {
    value v;
    if (!eval(node, t, &v)) return false;
    *converted = to_integer(v, out);
    value_release(&v);
    return true;
}

bool binary_integer(op_node *n, shell_thread *t, value *out) {
    int32_t a, b;
    bool ca, cb;
    if (!integer_operand(n->op1, t, &a, &ca) || !integer_operand(n->op2, t, &b, &cb)) return false;
    if (!ca || !cb) {
        shell_error(t, integer_operands);
        return false;
    }
    int32_t r;
    integer_op(n->type, a, b, &r);
    *out = value_int(r);
    return true;
}

// ---- Comparisons ------------------------------------------------------------------------

// -1, 0 or 1: memcmp may return any magnitude, and 2 means unordered below.
int compare_texts(const char *a, uint32_t na, const char *b, uint32_t nb) {
    int c = std::memcmp(a, b, na < nb ? na : nb);
    if (c) return c < 0 ? -1 : 1;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

bool comparison(op_node *n, shell_thread *t, value *out) {
    value a, b;
    if (!eval(n->op1, t, &a)) {
        shell_error(t, "The %s operand of a comparison operation could not be evaluated.", "left");
        return false;
    }
    if (!eval(n->op2, t, &b)) {
        value_release(&a);
        shell_error(t, "The %s operand of a comparison operation could not be evaluated.", "right");
        return false;
    }
    value x, y;
    int c;
    bool nx = to_number(a, &x), ny = to_number(b, &y);
    if (nx && ny) {
        if (x.kind == V_int && y.kind == V_int) {
            c = x.i < y.i ? -1 : x.i > y.i;
        } else {
            double dx = x.kind == V_int ? x.i : x.f, dy = y.kind == V_int ? y.i : y.f;
            c = dx < dy ? -1 : dx > dy ? 1 : 0;
            // NaN compares unequal to everything.
            if (dx != dx || dy != dy) c = 2;
        }
    } else {
        value ta = to_text(t, a), tb = to_text(t, b);
        c = compare_texts(ta.s, ta.length, tb.s, tb.length);
        value_release(&ta);
        value_release(&tb);
    }
    value_release(&a);
    value_release(&b);
    bool r;
    switch (n->type) {
    case A_eq:
        r = c == 0;
        break;
    case A_ne:
        r = c != 0;
        break;
    case A_lt:
        r = c < 0;
        break;
    case A_gt:
        r = c == 1;
        break;
    case A_le:
        r = c <= 0;
        break;
    default: // A_ge
        r = c == 0 || c == 1;
        break;
    }
    *out = value_int(r);
    return true;
}

// ---- Pattern matching -------------------------------------------------------------------

bool pattern_match(expr *left, expr *right, bool constant, bool negate, shell_thread *t,
                   value *out) {
    value a;
    if (!eval(left, t, &a)) {
        shell_error(t, "Pattern matching failed.  The left operand could not be evaluated.");
        return false;
    }
    value pa;
    if (constant) {
        const word *w = expr_word(right);
        pa = value_text(word_text(w), w->length);
    } else if (!eval(right, t, &pa)) {
        value_release(&a);
        shell_error(t, "Pattern matching failed.  The pattern expression could not be "
                       "represented as a string.");
        return false;
    }
    value ta = to_text(t, a), tp = to_text(t, pa);
    bool garbled = false;
    bool m = match_pattern(t, ta.s, ta.length, tp.s, tp.length, &garbled);
    value_release(&ta);
    value_release(&tp);
    value_release(&a);
    value_release(&pa);
    if (garbled) {
        shell_error(t, "Pattern matching failed.  The pattern specified was garbled and couldn't "
                       "be compiled.");
        return false;
    }
    *out = value_int(m != negate);
    return true;
}

// ---- Variables --------------------------------------------------------------------------

bool element_index(const variable_ref *r, shell_thread *t, int32_t *index) {
    value v;
    if (!eval(r->object, t, &v)) {
        shell_error(t, "Couldn't evaluate the index to the variable '%s'.", r->name);
        return false;
    }
    bool ok = to_integer(v, index);
    value_release(&v);
    if (!ok) shell_error(t, "Couldn't evaluate the index to the variable '%s'.", r->name);
    return ok;
}

// An ordinary variable holding one number: the entry itself, held. Predefined settings are
// never stored as entries, so they are not found here.
held_variable numeric_entry(shell_thread *t, const char *name, uint32_t length) {
    held_variable v = find_variable(t, name, length, K_variable, false, false);
    if (v && v->cells && !v->cells->next && v->cells->v.kind != V_string) return v;
    return {};
}

bool read_reference(variable_ref *r, shell_thread *t, value *out) {
    switch (r->kind) {
    case Ref_plain:
        if (held_variable v = numeric_entry(t, r->name, r->length)) {
            *out = v->cells->v;
            return true;
        }
        return get_value(t, r->name, r->length, out);
    case Ref_element: {
        int32_t index;
        return element_index(r, t, &index) && get_element_value(t, r->name, r->length, index, out);
    }
    default:
        return call_function(t, r, out) != V_fail;
    }
}

variable_ref *assignable(expr *target, shell_thread *t) {
    if (target && target->type == T_variable_ref) {
        auto *r = expr_cast<variable_ref>(target);
        if (r->kind == Ref_plain || r->kind == Ref_element) return r;
    }
    shell_error(t, "Can assign only to a variable.");
    return nullptr;
}

bool store(variable_ref *r, bool element, int32_t index, const value &v, shell_thread *t) {
    if (element) return set_element_value(t, r->name, r->length, index, v);
    return store_number(t, r->name, r->length, v) || set_value(t, r->name, r->length, v);
}

bool assign(op_node *n, shell_thread *t, value *out) {
    variable_ref *r = assignable(n->op1, t);
    if (!r) return false;
    int32_t index = 0;
    bool element = r->kind == Ref_element;
    if (element && !element_index(r, t, &index)) return false;
    value v;
    if (!eval(n->op2, t, &v)) {
        shell_error(t, "Couldn't evaluate an expression.");
        return false;
    }
    if (!store(r, element, index, v, t)) {
        value_release(&v);
        return false;
    }
    *out = v;
    return true;
}

bool compound_assign(op_node *n, shell_thread *t, value *out) {
    variable_ref *r = assignable(n->op1, t);
    if (!r) return false;
    value right;
    if (!eval(n->op2, t, &right)) {
        shell_error(t, "Couldn't evaluate an expression.");
        return false;
    }
    value rn;
    bool integer = is_integer_operator(n->type);
    bool converted = to_number(right, &rn);
    value_release(&right);
    if (!converted || (integer && !to_integer(rn, &rn.i))) {
        shell_error(t, integer ? integer_operands : numeric_operands);
        return false;
    }
    if (integer) rn = value_int(rn.i);
    int32_t index = 0;
    bool element = r->kind == Ref_element;
    if (element && !element_index(r, t, &index)) return false;
    value current;
    if (!(element ? get_element_value(t, r->name, r->length, index, &current)
                  : get_value(t, r->name, r->length, &current)))
        return false;
    value cn;
    converted = to_number(current, &cn);
    value_release(&current);
    if (integer) {
        int32_t ci;
        if (!converted || !to_integer(cn, &ci)) {
            shell_error(t, not_integer_variable, r->name);
            return false;
        }
        int32_t res;
        integer_op(n->type, ci, rn.i, &res);
        *out = value_int(res);
    } else {
        if (!converted) {
            shell_error(t, not_numeric_variable, r->name);
            return false;
        }
        if (!numeric_op(t, n->type, cn, rn, out)) return false;
    }
    return store(r, element, index, *out, t);
}

bool increment(op_node *n, shell_thread *t, value *out) {
    variable_ref *r = n->op1 && n->op1->type == T_variable_ref
                          ? expr_cast<variable_ref>(n->op1)
                          : nullptr;
    if (!r || (r->kind != Ref_plain && r->kind != Ref_element)) {
        shell_error(t, "Can assign only to a variable.");
        return false;
    }
    int32_t index = 0;
    bool element = r->kind == Ref_element;
    if (element && !element_index(r, t, &index)) return false;
    bool up = n->type == A_plusplus || n->type == A_postinc;
    bool prefix = n->type == A_plusplus || n->type == A_minusminus;
    if (!element) {
        // The common case changes the cell in place, under the variable's lock.
        if (held_variable v = numeric_entry(t, r->name, r->length); v && !v->exported) {
            value &cell = v->cells->v;
            value old = cell;
            int32_t x;
            if (cell.kind == V_float)
                cell.f += up ? 1 : -1;
            else if (__builtin_add_overflow(cell.i, up ? 1 : -1, &x))
                cell = value_float(double(cell.i) + (up ? 1 : -1));
            else
                cell.i = x;
            *out = prefix ? cell : old;
            return true;
        }
    }
    value current;
    if (!(element ? get_element_value(t, r->name, r->length, index, &current)
                  : get_value(t, r->name, r->length, &current)))
        return false;
    value old;
    bool converted = to_number(current, &old);
    value_release(&current);
    if (!converted) {
        shell_error(t, not_numeric_variable, r->name);
        return false;
    }
    value changed;
    if (old.kind == V_int) {
        int32_t x;
        // An integer that would overflow goes on as a double, as arithmetic does.
        if (__builtin_add_overflow(old.i, up ? 1 : -1, &x))
            changed = value_float(double(old.i) + (up ? 1 : -1));
        else
            changed = value_int(x);
    } else {
        changed = value_float(old.f + (up ? 1 : -1));
    }
    if (!store(r, element, index, changed, t)) return false;
    *out = prefix ? changed : old;
    return true;
}

// ---- Leaves -----------------------------------------------------------------------------

// A plain word that reads as a number is a numeric literal.
bool literal_number(const word *w, value *out) {
    if (!w->length) return false;
    char c = word_text(w)[0];
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return false;
    int32_t i;
    if (text_to_integer(word_text(w), w->length, &i)) {
        *out = value_int(i);
        return true;
    }
    double d;
    if (text_to_float(word_text(w), w->length, &d)) {
        *out = value_float(d);
        return true;
    }
    return false;
}

bool word_leaf(word *w, shell_thread *t, value *out) {
    if (w->type == T_word) {
        if (literal_number(w, out)) return true;
        *out = value_text(word_text(w) ? word_text(w) : "", w->length);
        return true;
    }
    word *words;
    if (!substitute_operand(t, w, false, &words)) return false;
    if (!words) {
        *out = value_text("", 0);
        return true;
    }
    if (!words->next) {
        // One word: its text moves into the value.
        uint32_t length = words->length;
        *out = value_owned_text(word_take_text(words), length);
        free_wordlist(words);
        return true;
    }
    size_t total = 0;
    for (word *x = words; x; x = x->next)
        total += x->length + 1;
    char *text = static_cast<char *>(heap_alloc_wait_raw(total));
    size_t k = 0;
    for (word *x = words; x; x = x->next) {
        if (k) text[k++] = ' ';
        std::memcpy(text + k, word_text(x), x->length);
        k += x->length;
    }
    text[k] = '\0';
    free_wordlist(words);
    *out = value_owned_text(text, uint32_t(k));
    return true;
}

bool command_value(stmt *group, shell_thread *t, value *out) {
    bool ok = eval_list(node_cast<stmt_group>(group)->list, t);
    if (!ok && t->flow != Flow_none) return false;
    if (!ok && interrupted(t)) return false;
    *out = value_int(ok && t->status == 0);
    return true;
}

bool unary_number(op_node *n, shell_thread *t, value *v, const char *message) {
    value x;
    if (!eval(n->op1, t, &x)) return false;
    bool ok = to_number(x, v);
    value_release(&x);
    if (!ok) shell_error(t, message);
    return ok;
}

bool eval_operator(op_node *n, shell_thread *t, value *out) {
    uint32_t op = n->type;
    switch (op) {
    case A_plus:
    case A_minus:
    case A_star:
    case A_slash:
    case A_intdiv:
    case A_percent:
    case A_power:
        return binary_numeric(n, t, out);
    case A_amp:
    case A_bar:
    case A_caret:
    case A_shl:
    case A_shr:
        return binary_integer(n, t, out);
    case A_eq:
    case A_ne:
    case A_lt:
    case A_gt:
    case A_le:
    case A_ge:
        return comparison(n, t, out);
    case A_andand:
    case A_oror: {
        bool a;
        if (!evaluate_truth(n->op1, t, &a)) return false;
        if (a == (op == A_oror)) {
            *out = value_int(a);
            return true;
        }
        bool b;
        if (!evaluate_truth(n->op2, t, &b)) return false;
        *out = value_int(b);
        return true;
    }
    case A_question: {
        bool c;
        if (!evaluate_truth(n->op1, t, &c)) return false;
        return eval(c ? n->op2 : n->op3, t, out);
    }
    case A_bang: {
        value v;
        if (!unary_number(n, t, &v,
                          "Couldn't evaluate the operand of a logical '!' or bitwise '~' not "
                          "operation as numeric."))
            return false;
        *out = value_int(v.kind == V_int ? v.i == 0 : v.f == 0.0);
        return true;
    }
    case A_tilde: {
        value v;
        if (!unary_number(n, t, &v,
                          "Couldn't evaluate the operand of a logical '!' or bitwise '~' not "
                          "operation as numeric."))
            return false;
        int32_t i;
        if (!to_integer(v, &i)) {
            shell_error(t, integer_operands);
            return false;
        }
        *out = value_int(~i);
        return true;
    }
    case A_negate:
    case A_plus_unary: {
        value v;
        if (!unary_number(n, t, &v, "Couldn't evaluate the operand of a unary '+' or '-' as numeric."))
            return false;
        if (op == A_plus_unary) {
            *out = v;
        } else if (v.kind == V_int) {
            if (v.i == INT32_MIN)
                *out = value_float(2147483648.0);
            else
                *out = value_int(-v.i);
        } else {
            *out = value_float(-v.f);
        }
        return true;
    }
    case A_match:
    case A_nomatch:
        return pattern_match(n->op1, n->op2, false, op == A_nomatch, t, out);
    case E_match:
    case E_nomatch:
        return pattern_match(n->op1, n->op2, true, op == E_nomatch, t, out);
    case A_equals:
        return assign(n, t, out);
    case A_add_assign:
    case A_sub_assign:
    case A_mul_assign:
    case A_div_assign:
    case A_mod_assign:
    case A_power_assign:
    case A_intdiv_assign:
    case A_and_assign:
    case A_or_assign:
    case A_xor_assign:
    case A_shl_assign:
    case A_shr_assign:
        return compound_assign(n, t, out);
    case A_plusplus:
    case A_minusminus:
    case A_postinc:
    case A_postdec:
        return increment(n, t, out);
    default:
        if (int32_t(op) >= first_file_test && int32_t(op) <= last_file_test) {
            uint8_t before = t->error_reported;
            int r = file_test(int32_t(op), expr_word(n->op1), t);
            if (!before && t->error_reported) return false;
            *out = value_int(r != 0);
            return true;
        }
        shell_error(t,
                    "Internal error:  %s %d at file %s, line %d.  Please report this error to "
                    "Brenlowe Laboratories.",
                    "Invalid expression operator", op, "evalexpr", __LINE__);
        return false;
    }
}

bool eval(expr *node, shell_thread *t, value *out) {
    if (!node) {
        *out = value_null();
        return true;
    }
    uint32_t type = node->type;
    if (is_word(node)) return word_leaf(expr_word(node), t, out);
    if (type == T_variable_ref) return read_reference(expr_cast<variable_ref>(node), t, out);
    depth_guard deeper;
    if (!deeper.ok) {
        shell_error(t, nesting_message, expression_depth_limit);
        return false;
    }
    if (type == N_group) return command_value(expr_group(node), t, out);
    return eval_operator(expr_cast<op_node>(node), t, out);
}

// `@ s = concat(s, ...)` appends to the variable's text in place, growing it
// geometrically, so a loop of appends stays linear. False when the statement is not of
// that form or the variable is not a plain text; nothing has been evaluated then.
bool append_in_place(expr *node, shell_thread *t, bool *ok) {
    if (node->type != A_equals) return false;
    auto *n = expr_cast<op_node>(node);
    if (!n->op1 || !n->op2 || n->op1->type != T_variable_ref || n->op2->type != T_variable_ref)
        return false;
    auto *target = expr_cast<variable_ref>(n->op1);
    auto *call = expr_cast<variable_ref>(n->op2);
    if (target->kind != Ref_plain || call->kind != Ref_call || call->length != 6 ||
        std::memcmp(call->name, "concat", 6) != 0)
        return false;
    argument *first = call->arguments;
    if (!first || !first->expr || first->expr->type != T_variable_ref) return false;
    auto *source = expr_cast<variable_ref>(first->expr);
    if (source->kind != Ref_plain || source->length != target->length ||
        std::memcmp(source->name, target->name, target->length) != 0)
        return false;
    if (predefined_id(t, target->name, target->length, true) != 0 ||
        procedure_defined(call->name, call->length))
        return false;
    {
        held_variable v = find_variable(t, target->name, target->length, K_variable, false, false);
        if (!v || v->exported || !v->cells || v->cells->next || v->cells->v.kind != V_string ||
            !v->cells->v.owned || in_static_text(v->cells->v.s))
            return false;
    }
    // The pieces are evaluated before the variable is held, since they may read it.
    std::string tail;
    for (argument *a = first->next; a; a = a->next) {
        value x;
        if (!eval(a->expr, t, &x)) {
            shell_error(t, "The arguments to the '%s' function call could not be evaluated.",
                        call->name);
            *ok = false;
            return true;
        }
        value text = to_text(t, x);
        tail.append(text.s, text.length);
        value_release(&text);
        value_release(&x);
    }
    held_variable v = find_variable(t, target->name, target->length, K_variable, false, false);
    if (!v || v->exported || !v->cells || v->cells->next || v->cells->v.kind != V_string ||
        !v->cells->v.owned || in_static_text(v->cells->v.s)) {
        v.release();
        // Changed meanwhile: assign the joined value the ordinary way.
        value current;
        if (!get_value(t, target->name, target->length, &current)) {
            *ok = false;
            return true;
        }
        value text = to_text(t, current);
        std::string all(text.s, text.length);
        value_release(&text);
        value_release(&current);
        all += tail;
        *ok = set_string(t, target->name, target->length, all.data(), uint32_t(all.size()), false,
                         false);
        return true;
    }
    value &cell = v->cells->v;
    size_t need = size_t(cell.length) + tail.size() + 1;
    if (need > UINT32_MAX / 2) {
        *ok = false;
        return true;
    }
    char *text = const_cast<char *>(cell.s);
    size_t capacity = heap_usable_size(text);
    if (need > capacity) {
        size_t grown = capacity * 2 > need ? capacity * 2 : need;
        auto *moved = static_cast<char *>(heap_realloc(text, grown));
        if (!moved) {
            // A refusal would fail the statement without a word: wait for memory.
            moved = static_cast<char *>(heap_alloc_wait_raw(grown));
            std::memcpy(moved, text, cell.length);
            heap_free(text);
        }
        text = moved;
        cell.s = text;
    }
    std::memcpy(text + cell.length, tail.data(), tail.size());
    cell.length += uint32_t(tail.size());
    text[cell.length] = '\0';
    *ok = true;
    return true;
}

} // namespace

// ---- Interface ----------------------------------------------------------------------------

bool store_number(shell_thread *t, const char *name, uint32_t length, const value &v) {
    if (v.kind != V_int && v.kind != V_float) return false;
    held_variable e = numeric_entry(t, name, length);
    if (!e || e->exported) return false;
    e->cells->v = v;
    return true;
}

bool evaluate_effect(expr *node, shell_thread *t) {
    if (interrupted(t)) return false;
    bool ok;
    if (node && append_in_place(node, t, &ok)) return ok;
    value v;
    if (!evaluate(node, t, &v)) return false;
    value_release(&v);
    return true;
}

void float_clear() {
    platform::float_flags_clear();
}

bool float_check(shell_thread *t) {
    int raised = platform::float_flags_raised(float_faults);
    if (!raised) return true;
    uint32_t code = raised & FE_INVALID     ? platform::Exception_flt_invalid_operation
                    : raised & FE_DIVBYZERO ? platform::Exception_flt_divide_by_zero
                    : raised & FE_OVERFLOW  ? platform::Exception_flt_overflow
                                            : platform::Exception_flt_underflow;
    platform::float_flags_clear();
    float_exception_message(t, code);
    return false;
}

value_kind evaluate(expr *node, shell_thread *t, value *out) {
    *out = value_null();
    if (interrupted(t)) return V_fail;
    if (!eval(node, t, out)) {
        *out = value_null();
        return V_fail;
    }
    return out->kind;
}

bool evaluate_number(expr *node, shell_thread *t, value *out) {
    value v;
    if (!evaluate(node, t, &v)) return false;
    bool ok = to_number(v, out);
    value_release(&v);
    if (!ok) shell_error(t, numeric_operands);
    return ok;
}

bool evaluate_integer(expr *node, shell_thread *t, int32_t *out) {
    value v;
    if (!evaluate(node, t, &v)) return false;
    bool ok = to_integer(v, out);
    value_release(&v);
    if (!ok) shell_error(t, integer_operands);
    return ok;
}

bool evaluate_text(expr *node, shell_thread *t, value *out) {
    value v;
    if (!evaluate(node, t, &v)) return false;
    if (v.kind == V_string) {
        *out = v;
        return true;
    }
    *out = to_text(t, v);
    return true;
}

bool evaluate_truth(expr *node, shell_thread *t, bool *out) {
    value v;
    if (!evaluate(node, t, &v)) return false;
    bool ok = to_truth(v, out);
    value_release(&v);
    if (!ok)
        shell_error(t, "Couldn't evaluate an expression as a logical true or false value as "
                       "required by its context.");
    return ok;
}

bool match_pattern(shell_thread *t, const char *text, uint32_t text_length, const char *pattern,
                   uint32_t pattern_length, bool *garbled) {
    // The caller reports a garbled pattern in its own words.
    uint8_t silent = t ? t->silent : 0;
    if (t) t->silent = 1;
    bool m = match_pattern_text(t, text ? text : "", text_length, pattern ? pattern : "",
                                pattern_length, garbled);
    if (t) t->silent = silent;
    return m && !*garbled;
}
