// Control statements over the statement tree.
#include "shell/control.h"

#include <cstdio>
#include <cstring>

#include "shell/atoms.h"
#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/eval1.h"
#include "shell/eval2.h"
#include "shell/evalexpr.h"
#include "shell/parse.h"
#include "shell/proc.h"
#include "shell/source.h"
#include "shell/variable.h"

namespace {

// Each shell thread is a system thread of its own, so the slot is per thread.
thread_local value return_slot{V_null, 0, 0, {0}};
// Statement lists being run by eval_list: 0 while a statement of the interpreter loop
// runs at its own level.
thread_local int32_t list_depth = 0;

bool label_is(const stmt *n, const char *name, uint32_t length) {
    if (node_kind_of(n) != N_label) return false;
    const word *w = node_cast<stmt_label>(n)->name;
    return w && w->length == length && std::memcmp(word_text(w), name, length) == 0;
}

// The label a pending goto looks for in this list: backward from `from`, then forward.
stmt *find_label(stmt *from, const char *name) {
    uint32_t length = uint32_t(std::strlen(name));
    for (stmt *n = from; n; n = n->prev)
        if (label_is(n, name, length)) return n;
    for (stmt *n = from->next; n; n = n->next)
        if (label_is(n, name, length)) return n;
    return nullptr;
}

// A body ended with false: true when the loop goes on with its next iteration.
bool loop_continues(const stmt *loop, shell_thread *t) {
    return t->flow == Flow_continue && block_catches(loop, t);
}

// After the loop: a break that this loop catches makes it true.
bool loop_result(const stmt *loop, bool result, shell_thread *t) {
    if (!result && t->flow == Flow_break && block_catches(loop, t)) return true;
    return result;
}

bool write_line(shell_thread *t, const char *text, uint32_t length) {
    // One write for the text and its line end keeps lines whole between threads.
    char local[256];
    size_t n = size_t(length) + platform::line_end_length;
    char *buffer = n <= sizeof local ? local : static_cast<char *>(heap_alloc_wait_raw(n));
    std::memcpy(buffer, text, length);
    std::memcpy(buffer + length, platform::line_end, platform::line_end_length);
    bool ok = builtin_write(t, t->std_out, buffer, n);
    if (buffer != local) heap_free(buffer);
    return ok;
}

bool set_control_variable(shell_thread *t, const word *variable, const value &v) {
    return set_value(t, word_text(variable), variable->length, v);
}

} // namespace

// ---- Lists and transfers ------------------------------------------------------------------

void set_transfer(shell_thread *t, break_state code, const char *name, uint32_t length) {
    free_text(t->flow_label);
    t->flow_label = name ? copy_text(name, length) : nullptr;
    t->flow = code;
}

void end_transfer(shell_thread *t) {
    t->flow = Flow_none;
    free_text(t->flow_label);
    t->flow_label = nullptr;
}

bool block_catches(const stmt *block, shell_thread *t) {
    if (!t->flow_label) {
        end_transfer(t);
        return true;
    }
    uint32_t length = uint32_t(std::strlen(t->flow_label));
    for (const stmt *n = block->prev; n && node_kind_of(n) == N_label; n = n->prev)
        if (label_is(n, t->flow_label, length)) {
            end_transfer(t);
            return true;
        }
    // A loop first in its input statement: its labels were input statements of their own.
    if (!block->prev && list_depth == 0 && window_labels_before(t, t->flow_label, length)) {
        end_transfer(t);
        return true;
    }
    return false;
}

bool eval_list(stmt *list, shell_thread *t) {
    ++t->nesting_depth;
    ++list_depth;
    enter_block_level(t);
    bool result = true;
    for (stmt *n = list; n;) {
        if (interrupted(t)) {
            result = false;
            break;
        }
        if (eval_stmt(n, t)) {
            n = n->next;
            continue;
        }
        if (t->flow == Flow_goto && t->flow_label) {
            if (stmt *label = find_label(n, t->flow_label)) {
                end_transfer(t);
                n = label->next;
                continue;
            }
        }
        result = false;
        break;
    }
    drop_interrupt_handler(t, t->nesting_depth);
    leave_block_level(t);
    --list_depth;
    --t->nesting_depth;
    return result;
}

value take_return_value() {
    value v = return_slot;
    return_slot = value_null();
    return v;
}

void clear_return_value() {
    value_release(&return_slot);
}

// ---- Statements -----------------------------------------------------------------------------

bool run_group(stmt *n, shell_thread *t) {
    // The directory is saved and restored around the list, so a group never moves its
    // surroundings.
    word *push = new_word("-cs", 3);
    pushd_command(push, t);
    free_wordlist(push);
    bool saved_error = t->error_reported;
    t->status = 0;
    bool result = eval_list(node_cast<stmt_group>(n)->list, t);
    uint32_t status = t->status;
    uint8_t error = t->error_reported;
    t->error_reported = 0;
    word *pop = new_word("-s", 2);
    popd_command(pop, t);
    free_wordlist(pop);
    t->status = status;
    t->error_reported = uint8_t(error | saved_error);
    return result;
}

uint32_t format_elapsed(int64_t ms, char *buffer, uint32_t size) {
    bool negative = ms < 0;
    if (negative) ms = -ms;
    int64_t hundredths = (ms % 1000) / 10;
    int64_t seconds = ms / 1000;
    int n = std::snprintf(buffer, size, "%s%d:%02d:%02d.%02d", negative ? "-" : "",
                          int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60),
                          int(hundredths));
    return n < 0 ? 0 : uint32_t(n) < size ? uint32_t(n) : size - 1;
}

bool run_time(stmt *n, shell_thread *t) {
    uint64_t start = platform::tick_ms();
    bool result = eval_stmt(node_cast<stmt_single>(n)->body, t);
    int64_t elapsed = int64_t(platform::tick_ms()) - int64_t(start);
    char text[48];
    uint32_t k = format_elapsed(elapsed, text, sizeof text);
    uint32_t status = t->status;
    bool written = write_line(t, text, k);
    if (written) t->status = status;
    return result && written;
}

bool run_exit_statement(stmt *n, shell_thread *t) {
    value v;
    if (evaluate(node_cast<stmt_expr>(n)->expr, t, &v)) {
        int32_t status;
        if (to_integer(v, &status)) t->status = uint32_t(status);
        value_release(&v);
    }
    set_transfer(t, Flow_exit, nullptr, 0);
    return false;
}

bool run_return(stmt *n, shell_thread *t) {
    value v;
    if (!evaluate(node_cast<stmt_expr>(n)->expr, t, &v)) return false;
    clear_return_value();
    // Outside a procedure nobody takes the value.
    if (procedure_depth() > 0) {
        value_own(&v);
        return_slot = v;
    } else {
        value_release(&v);
    }
    set_transfer(t, Flow_return, nullptr, 0);
    return false;
}

bool run_at(stmt *n, shell_thread *t) {
    if (!evaluate_effect(node_cast<stmt_expr>(n)->expr, t)) return false;
    t->status = 0;
    return true;
}

bool run_calc(stmt *n, shell_thread *t) {
    value v;
    if (!evaluate(node_cast<stmt_expr>(n)->expr, t, &v)) return false;
    value text = to_text(t, v);
    t->status = 0;
    bool ok = write_line(t, text.s, text.length);
    value_release(&text);
    value_release(&v);
    return ok;
}

bool run_if(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_if>(n);
    value v;
    bool truth;
    if (!evaluate(s->test, t, &v)) return false;
    bool ok = to_truth(v, &truth);
    value_release(&v);
    if (!ok) {
        shell_error(t, "Couldn't evaluate the control expression for an 'if' statement as a "
                       "logical true or false value.");
        return false;
    }
    return eval_list(truth ? s->then_part : s->else_part, t);
}

namespace {

// The control text of a switch (an owned or borrowed text in `out`).
bool switch_control(stmt_switch *s, shell_thread *t, value *out) {
    if (!s->h.dialect) {
        value v;
        if (!evaluate(s->control, t, &v)) return false;
        *out = to_text(t, v);
        if (out->s == v.s) {
            *out = v;
        } else {
            value_release(&v);
        }
        return true;
    }
    bool ok;
    word *words = substitute_words(t, expr_word(s->control), true, &ok);
    if (!ok) return false;
    size_t total = 1;
    for (word *w = words; w; w = w->next)
        total += w->length + 1;
    char *text = static_cast<char *>(heap_alloc_wait_raw(total));
    size_t k = 0;
    for (word *w = words; w; w = w->next) {
        if (k) text[k++] = ' ';
        std::memcpy(text + k, word_text(w), w->length);
        k += w->length;
    }
    text[k] = '\0';
    free_wordlist(words);
    *out = value_owned_text(text, uint32_t(k));
    return true;
}

// -1 after a reported failure.
int clause_matches(case_clause *c, const value &control, shell_thread *t) {
    value pattern;
    if (c->kind == Case_pattern) {
        const word *w = expr_word(c->label);
        pattern = value_text(word_text(w), w->length);
    } else {
        value v;
        if (!evaluate(c->label, t, &v)) return -1;
        pattern = to_text(t, v);
        if (pattern.s == v.s)
            pattern = v;
        else
            value_release(&v);
    }
    bool garbled;
    bool m = match_pattern(t, control.s, control.length, pattern.s, pattern.length, &garbled);
    value_release(&pattern);
    if (garbled) {
        shell_error(t, "Pattern matching failed.  The pattern specified was garbled and couldn't "
                       "be compiled.");
        return -1;
    }
    return m;
}

} // namespace

bool run_switch(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_switch>(n);
    value control;
    if (!switch_control(s, t, &control)) {
        shell_error(t, "Couldn't evaluate 'switch' statement control expression.");
        return false;
    }
    case_clause *taken = nullptr, *fallback = nullptr;
    bool failed = false;
    for (case_clause *c = s->cases; c && !taken; c = c->next) {
        if (c->kind == Case_default) {
            fallback = c;
            continue;
        }
        int m = clause_matches(c, control, t);
        if (m < 0) {
            failed = true;
            break;
        }
        if (m) taken = c;
    }
    value_release(&control);
    if (failed) return false;
    if (!taken) taken = fallback;
    bool result = true;
    for (case_clause *c = taken; c && result; c = c->next)
        result = eval_list(c->list, t);
    return loop_result(n, result, t);
}

bool run_foreach(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_foreach>(n);
    bool result = true;
    for (word *item = s->words; item && result; item = item->next) {
        if (item->type == T_word) {
            if (interrupted(t)) return false;
            if (!set_string(t, word_text(s->variable), s->variable->length, word_text(item),
                            item->length, false, false))
                return false;
            if (!eval_list(s->body, t) && !loop_continues(n, t)) result = false;
            continue;
        }
        word *words;
        if (!substitute_operand(t, item, true, &words)) return false;
        word *w = words;
        for (; w && result; w = w->next) {
            if (w->type & W_nomatch) continue;
            if (interrupted(t)) {
                result = false;
                break;
            }
            if (!set_string(t, word_text(s->variable), s->variable->length, word_text(w), w->length,
                            false, false)) {
                result = false;
                break;
            }
            if (!eval_list(s->body, t) && !loop_continues(n, t)) result = false;
        }
        free_wordlist(words);
    }
    return loop_result(n, result, t);
}

namespace {

bool range_number(expr *e, shell_thread *t, value *out) {
    if (!e) {
        *out = value_int(1);
        return true;
    }
    value v;
    if (!evaluate(e, t, &v)) return false;
    bool ok = to_number(v, out);
    value_release(&v);
    return ok;
}

// One range; false ends the statement (*stop when later ranges are not run either).
bool run_range(stmt_for *s, for_range *r, shell_thread *t, bool *stop) {
    value start, to, by;
    if (!range_number(r->start, t, &start)) {
        shell_error(t, "Couldn't evaluate the control range as numeric.");
        *stop = true;
        return false;
    }
    const word *var = s->variable;
    if (!r->to && !r->by) {
        if (!set_control_variable(t, var, start)) {
            *stop = true;
            return false;
        }
        if (eval_list(s->body, t) || loop_continues(&s->h, t)) return true;
        *stop = true;
        return false;
    }
    if (!range_number(r->to, t, &to) || !range_number(r->by, t, &by)) {
        shell_error(t, "Couldn't evaluate the control range as numeric.");
        *stop = true;
        return false;
    }
    if (start.kind == V_int && to.kind == V_int && by.kind == V_int) {
        int64_t v = start.i, end = to.i, step = by.i;
        if ((v < end && step < 1) || (v > end && step >= 0)) {
            *stop = true;
            return true;
        }
        bool down = v > end || (v == end && step < 0);
        while (down ? v >= end : v <= end) {
            value iv = value_int(int32_t(v));
            if (interrupted(t) || !(store_number(t, word_text(var), var->length, iv) ||
                                    set_integer(t, word_text(var), var->length, iv.i))) {
                *stop = true;
                return false;
            }
            if (!eval_list(s->body, t) && !loop_continues(&s->h, t)) {
                *stop = true;
                return false;
            }
            // A zero step would never end.
            if (step == 0) break;
            v += step;
        }
        return true;
    }
    double v = start.kind == V_int ? start.i : start.f;
    double end = to.kind == V_int ? to.i : to.f;
    double step = by.kind == V_int ? by.i : by.f;
    if ((v < end && step <= 0) || (v > end && step >= 0) || step != step) {
        *stop = true;
        return true;
    }
    bool down = v > end || (v == end && step < 0);
    while (down ? v >= end : v <= end) {
        if (interrupted(t) || !(store_number(t, word_text(var), var->length, value_float(v)) ||
                                set_float(t, word_text(var), var->length, v))) {
            *stop = true;
            return false;
        }
        if (!eval_list(s->body, t) && !loop_continues(&s->h, t)) {
            *stop = true;
            return false;
        }
        // A step too small to change the value (or zero) would never end.
        double next = v + step;
        if (next == v) break;
        v = next;
    }
    return true;
}

} // namespace

bool run_for(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_for>(n);
    bool result = true;
    for (for_range *r = s->ranges; r; r = r->next) {
        bool stop = false;
        result = run_range(s, r, t, &stop);
        if (stop || !result) break;
    }
    return loop_result(n, result, t);
}

bool run_while(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_loop>(n);
    bool result = true;
    for (;;) {
        if (interrupted(t)) {
            result = false;
            break;
        }
        bool truth;
        if (!evaluate_truth(s->test, t, &truth)) {
            result = false;
            break;
        }
        if (!truth) break;
        if (!eval_list(s->body, t) && !loop_continues(n, t)) {
            result = false;
            break;
        }
    }
    return loop_result(n, result, t);
}

bool run_repeat_until(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_loop>(n);
    bool result = true;
    for (;;) {
        if (interrupted(t)) {
            result = false;
            break;
        }
        if (!eval_list(s->body, t) && !loop_continues(n, t)) {
            result = false;
            break;
        }
        bool truth;
        if (!evaluate_truth(s->test, t, &truth)) {
            result = false;
            break;
        }
        if (truth) break;
    }
    return loop_result(n, result, t);
}

bool run_repeat_count(stmt *n, shell_thread *t) {
    auto *s = node_cast<stmt_repeat>(n);
    if (s->count < 1) {
        shell_error(t, "An integer repeat statement requires a positive integer literal be "
                       "specified as a count.");
        t->error_reported = 0;
        return true;
    }
    bool result = true;
    for (int32_t i = 0; i < s->count; ++i) {
        if (interrupted(t)) {
            result = false;
            break;
        }
        if (!eval_list(s->body, t) && !loop_continues(n, t)) {
            result = false;
            break;
        }
    }
    return loop_result(n, result, t);
}

bool run_jump(stmt *n, shell_thread *t) {
    const word *name = node_cast<stmt_jump>(n)->name;
    break_state code = node_kind_of(n) == N_break      ? Flow_break
                       : node_kind_of(n) == N_continue ? Flow_continue
                                                       : Flow_goto;
    set_transfer(t, code, name ? word_text(name) : nullptr, name ? name->length : 0);
    return false;
}
