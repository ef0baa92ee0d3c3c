// Procedures and their calls, the built-in functions and the goto window.
#include "shell/proc.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "console/console.h"
#include "shell/atoms.h"
#include "shell/builtin.h"
#include "shell/control.h"
#include "shell/crash.h"
#include "shell/edit.h"
#include "shell/eval1.h"
#include "shell/evalexpr.h"
#include "shell/chartables.h"
#include "shell/hooks.h"
#include "shell/nesting.h"
#include "shell/parse.h"
#include "shell/patterns.h"
#include "shell/printf.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

// Each shell thread is a system thread, so the call depth is per thread.
thread_local int32_t call_depth = 0;

// ---- Procedure records ----------------------------------------------------------------------

void *replace_body(void *old_body, void *context) {
    auto *n = static_cast<stmt *>(context);
    acquire_statement(n);
    // A call still running holds its own reference to the old definition.
    release_statement(static_cast<stmt *>(old_body));
    return n;
}

void use_body(void *body, void *context) {
    auto *n = static_cast<stmt *>(body);
    acquire_statement(n);
    *static_cast<stmt **>(context) = n;
}

void describe_body(void *body, void (*append)(void *out, const char *text, uint32_t n), void *out) {
    auto *p = node_cast<stmt_proc>(static_cast<stmt *>(body));
    append(out, "(", 1);
    for (word *w = p->params; w; w = w->next) {
        if (w != p->params) append(out, ", ", 2);
        append(out, word_text(w), w->length);
    }
    append(out, ")", 1);
}

void release_body(void *body) {
    release_statement(static_cast<stmt *>(body));
}

bool exists_hook(const char *name, uint32_t length) {
    return procedure_defined(name, length);
}

// ---- Calls ------------------------------------------------------------------------------------

frame_value *frame_values(const value_list *args, uint32_t *count) {
    uint32_t n = 0;
    for (const value_list *a = args; a; a = a->next)
        ++n;
    *count = n;
    if (!n) return nullptr;
    auto *values = static_cast<frame_value *>(heap_alloc_wait(sizeof(frame_value) * n));
    uint32_t i = 0;
    for (const value_list *a = args; a; a = a->next, ++i) {
        frame_value &f = values[i];
        switch (a->v.kind) {
        case V_int:
            f.kind = Fv_int;
            f.i = a->v.i;
            break;
        case V_float:
            f.kind = Fv_float;
            f.f = a->v.f;
            break;
        default:
            f.kind = Fv_string;
            f.s = a->v.kind == V_string ? copy_text(a->v.s, a->v.length) : copy_text("", 0);
            break;
        }
    }
    return values;
}

void free_frame_values(frame_value *values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (values[i].kind == Fv_string) free_text(values[i].s);
    heap_free(values);
}

// The last parameter takes every remaining argument.
bool bind_parameters(shell_thread *t, const word *params, const value_list *args) {
    for (const word *p = params; p; p = p->next) {
        if (!declare_local(t, word_text(p), p->length)) return false;
        if (!args) continue;
        if (p->next || !args->next) {
            if (!set_value(t, word_text(p), p->length, args->v)) return false;
            args = args->next;
            continue;
        }
        word *words = nullptr, **tail = &words;
        for (; args; args = args->next) {
            value text = to_text(t, args->v);
            *tail = new_word(text.s, text.length);
            tail = &(*tail)->next;
            value_release(&text);
        }
        if (!set_words(t, word_text(p), p->length, words, true, false)) return false;
    }
    return true;
}

value_kind call_user(shell_thread *t, stmt *node, const value_list *args, value *out) {
    auto *p = node_cast<stmt_proc>(node);
    *out = value_null();
    if (!enter_nesting(t)) {
        release_statement(node);
        return V_fail;
    }
    ++call_depth;
    call_frame *f = push_frame(ProcCall, t, t);
    if (f) {
        f->name = word_text(p->name);
        f->defined = {node->owner, node->line};
        f->values = frame_values(args, &f->value_count);
    }
    ++t->nesting_depth;
    enter_block_level(t);
    value_kind result = V_fail;
    if (bind_parameters(t, p->params, args)) {
        bool ran = eval_list(p->body, t);
        if (ran) {
            *out = value_text("", 0);
            result = V_string;
        } else if (t->flow == Flow_return) {
            *out = take_return_value();
            end_transfer(t);
            result = out->kind;
        } else if (t->flow == Flow_goto) {
            shell_error(t,
                        "Couldn't find the specified label '%s'.  (Is it outside the gotowindow?)",
                        t->flow_label ? t->flow_label : "");
            end_transfer(t);
        }
    }
    drop_interrupt_handler(t, t->nesting_depth);
    leave_block_level(t);
    --t->nesting_depth;
    if (f) {
        free_frame_values(f->values, f->value_count);
        f->values = nullptr;
        pop_frame(t, f);
    }
    --call_depth;
    leave_nesting(t);
    release_statement(node);
    return result;
}

// ---- Built-in functions -----------------------------------------------------------------------

value text_of(shell_thread *t, const value_list *a) {
    return a ? to_text(t, a->v) : value_text("", 0);
}

value_kind text_result(value *out, const char *s, uint32_t n) {
    *out = value_copy_text(s, n);
    return V_string;
}

value_kind int_result(value *out, int32_t i) {
    *out = value_int(i);
    return V_int;
}

// A whole result within the integer range is an integer.
value_kind math_result(shell_thread *t, double d, value *out) {
    volatile double r = d;
    if (!float_check(t)) return V_fail;
    if (r >= -2147483647.0 && r <= 2147483647.0 && std::floor(r) == r) return int_result(out, int32_t(r));
    *out = value_float(r);
    return V_float;
}

value_kind path_function(shell_thread *t, int32_t id, const value_list *args, value *out) {
    value a = text_of(t, args);
    std::string first(a.s, a.length);
    value_release(&a);
    if (id == A_driveno) return int_result(out, drive_number_of(t, first.data(), uint32_t(first.size())));
    if (id == A_childpath || id == A_samepath) {
        value b = text_of(t, args ? args->next : nullptr);
        std::string second(b.s, b.length);
        value_release(&b);
        int r = id == A_childpath
                    ? child_path(t, first.data(), uint32_t(first.size()), second.data(), uint32_t(second.size()))
                    : same_path(t, first.data(), uint32_t(first.size()), second.data(), uint32_t(second.size()));
        if (r < 0) return V_fail;
        return int_result(out, r);
    }
    using name_fn = bool (*)(shell_thread *, const char *, uint32_t, std::string *);
    name_fn fn = id == A_fullpath        ? full_path
                 : id == A_fullmixedpath ? full_mixed_path
                 : id == A_mixedpath     ? mixed_path
                 : id == A_shortname     ? short_name
                                         : long_name;
    std::string name;
    // A name that cannot be resolved gives the empty text.
    if (!fn(t, first.data(), uint32_t(first.size()), &name)) name.clear();
    return text_result(out, name.data(), uint32_t(name.size()));
}

value_kind substr_function(shell_thread *t, const value_list *args, value *out) {
    if (!args) {
        shell_error(t, "The substr() function needs (string, begin, length) parameters.");
        return V_fail;
    }
    int32_t begin, length = 0;
    if (!args->next || !to_integer(args->next->v, &begin)) {
        shell_error(t, "The substr() function requires a start position.");
        return V_fail;
    }
    if (args->next->next && (!to_integer(args->next->next->v, &length) || length < 0)) {
        shell_error(t, "The substr() length parameter wasn't an integer >= 0.");
        return V_fail;
    }
    value s = to_text(t, args->v);
    if (begin < 1) begin = 1;
    uint32_t from = uint32_t(begin - 1);
    value_kind k;
    if (from >= s.length) {
        k = text_result(out, "", 0);
    } else {
        uint32_t rest = s.length - from;
        uint32_t n = length == 0 || uint32_t(length) > rest ? rest : uint32_t(length);
        k = text_result(out, s.s + from, n);
    }
    value_release(&s);
    return k;
}

value_kind case_function(shell_thread *t, int32_t id, const value_list *args, value *out) {
    if (!args) {
        shell_error(t, id == A_upper   ? "The upper() function requires a single argument."
                       : id == A_lower ? "The lower() function requires a single argument."
                                       : "The reverse() function requires a single argument.");
        return V_fail;
    }
    value s = to_text(t, args->v);
    char *text = copy_text(s.s, s.length);
    for (uint32_t i = 0; i < s.length; ++i) {
        if (id == A_upper) text[i] = char(to_upper(uint8_t(text[i])));
        if (id == A_lower) text[i] = char(to_lower(uint8_t(text[i])));
    }
    if (id == A_reverse)
        for (uint32_t i = 0, j = s.length; i + 1 < j; ++i, --j)
            std::swap(text[i], text[j - 1]);
    *out = value_owned_text(text, s.length);
    value_release(&s);
    return V_string;
}

using math_fn = double (*)(double);

math_fn math_of(int32_t id) {
    switch (id) {
    case A_acos: return platform::maths(platform::Maths_acos);
    case A_asin: return platform::maths(platform::Maths_asin);
    case A_atan: return platform::maths(platform::Maths_atan);
    case A_ceil: return [](double x) { return std::ceil(x); };
    case A_cos: return platform::maths(platform::Maths_cos);
    case A_cosh: return platform::maths(platform::Maths_cosh);
    case A_exp: return platform::maths(platform::Maths_exp);
    case A_floor: return [](double x) { return std::floor(x); };
    case A_log: return platform::maths(platform::Maths_log);
    case A_log2: return platform::maths(platform::Maths_log2);
    case A_log10: return platform::maths(platform::Maths_log10);
    case A_round: return platform::maths(platform::Maths_round);
    case A_sin: return platform::maths(platform::Maths_sin);
    case A_sinh: return platform::maths(platform::Maths_sinh);
    case A_sqrt: return platform::maths(platform::Maths_sqrt);
    case A_tan: return platform::maths(platform::Maths_tan);
    case A_tanh: return platform::maths(platform::Maths_tanh);
    default: return nullptr;
    }
}

value_kind builtin_function(shell_thread *t, int32_t id, const value_list *args, value *out) {
    *out = value_null();
    if (interrupted(t)) return V_fail;
    switch (id) {
    case A_childpath:
    case A_driveno:
    case A_fullpath:
    case A_fullmixedpath:
    case A_mixedpath:
    case A_samepath:
    case A_shortname:
    case A_longname:
        return path_function(t, id, args, out);
    case A_ansi: {
        std::string words;
        for (const value_list *a = args; a; a = a->next) {
            value s = to_text(t, a->v);
            if (!words.empty()) words += ' ';
            words.append(s.s, s.length);
            value_release(&s);
        }
        std::string sequence, error;
        if (!ansi_text(words, &sequence, &error)) {
            shell_error(t, "%s", error.c_str());
            return V_fail;
        }
        return text_result(out, sequence.data(), uint32_t(sequence.size()));
    }
    case A_char: {
        if (!args) return text_result(out, "", 0);
        int32_t c;
        if (!to_integer(args->v, &c) || c < 0 || c > 255) {
            shell_error(t, "The char() function requires an integer operand >= 0 and <= 255.");
            return V_fail;
        }
        char ch = char(c);
        return text_result(out, &ch, 1);
    }
    case A_code: {
        if (!args) return int_result(out, 0);
        value s = to_text(t, args->v);
        int32_t c = s.length ? uint8_t(s.s[0]) : 0;
        value_release(&s);
        return int_result(out, c);
    }
    case A_concat: {
        std::string all;
        for (const value_list *a = args; a; a = a->next) {
            value s = to_text(t, a->v);
            all.append(s.s, s.length);
            value_release(&s);
        }
        return text_result(out, all.data(), uint32_t(all.size()));
    }
    case A_isinteger: {
        int32_t i;
        return int_result(out, args && to_integer(args->v, &i));
    }
    case A_isnumber: {
        value n;
        return int_result(out, args && to_number(args->v, &n));
    }
    case A_printf: {
        const char *failure = format_printf(args, t->precision, out);
        if (failure) {
            shell_error(t, failure);
            return V_fail;
        }
        return V_string;
    }
    case A_strindex: {
        if (!args || !args->next) return int_result(out, 0);
        value s = to_text(t, args->v), x = to_text(t, args->next->v);
        int32_t at = 0;
        if (x.length == 0) {
            at = 1;
        } else {
            for (uint32_t i = 0; i + x.length <= s.length; ++i)
                if (std::memcmp(s.s + i, x.s, x.length) == 0) {
                    at = int32_t(i + 1);
                    break;
                }
        }
        value_release(&s);
        value_release(&x);
        return int_result(out, at);
    }
    case A_strlen: {
        if (!args) return int_result(out, 0);
        value s = to_text(t, args->v);
        int32_t n = int32_t(s.length);
        value_release(&s);
        return int_result(out, n);
    }
    case A_substr:
        return substr_function(t, args, out);
    case A_upper:
    case A_lower:
    case A_reverse:
        return case_function(t, id, args, out);
    case A_abs: {
        value n;
        if (!args || !to_number(args->v, &n)) {
            shell_error(t, "Missing numeric operand.");
            return V_fail;
        }
        if (n.kind == V_int) {
            if (n.i == INT32_MIN) {
                *out = value_float(2147483648.0);
                return V_float;
            }
            return int_result(out, n.i < 0 ? -n.i : n.i);
        }
        *out = value_float(std::fabs(n.f));
        return V_float;
    }
    default: {
        math_fn fn = math_of(id);
        double x;
        if (!fn) return V_fail;
        if (!args || !to_float(args->v, &x)) {
            shell_error(t, "Missing floating point operand.");
            return V_fail;
        }
        float_clear();
        double r;
        {
            numeric_guard g;
            r = fn(x);
        }
        return math_result(t, r, out);
    }
    }
}

// ---- The goto window --------------------------------------------------------------------------

struct window_state {
    window_state *next;
    shell_thread *owner;
    stmt *head, *tail;
    int32_t count;
};

platform::critical_section windows_lock;
window_state *windows = nullptr;

window_state *window_of(shell_thread *t, bool create) {
    platform::lock_guard g(windows_lock);
    for (window_state *w = windows; w; w = w->next)
        if (w->owner == t) return w;
    if (!create) return nullptr;
    auto *w = static_cast<window_state *>(heap_alloc_wait(sizeof(window_state)));
    w->owner = t;
    w->next = windows;
    windows = w;
    return w;
}

void drop_front(window_state *w) {
    stmt *n = w->head;
    w->head = n->next;
    if (w->head)
        w->head->prev = nullptr;
    else
        w->tail = nullptr;
    n->next = nullptr;
    --w->count;
    release_statement(n);
}

void window_keep(shell_thread *t, stmt *list) {
    window_state *w = window_of(t, true);
    int32_t limit = t->gotowindow + 2;
    while (stmt *n = list) {
        list = n->next;
        n->next = n->prev = nullptr;
        if (!w->head && node_kind_of(n) != N_label) {
            release_statement(n);
            continue;
        }
        n->prev = w->tail;
        if (w->tail)
            w->tail->next = n;
        else
            w->head = n;
        w->tail = n;
        ++w->count;
        if (w->count > limit) {
            drop_front(w);
            while (w->head && (node_kind_of(w->head) != N_label || w->count > limit))
                drop_front(w);
        }
    }
}

stmt *window_label(window_state *w, const char *name) {
    uint32_t length = uint32_t(std::strlen(name));
    for (stmt *n = w->tail; n; n = n->prev) {
        if (node_kind_of(n) != N_label) continue;
        const word *l = node_cast<stmt_label>(n)->name;
        if (l && l->length == length && std::memcmp(word_text(l), name, length) == 0) return n;
    }
    return nullptr;
}

bool window_resume(shell_thread *t) {
    window_state *w = window_of(t, false);
    if (!w || !t->flow_label) return false;
    stmt *label = window_label(w, t->flow_label);
    if (!label) return false;
    end_transfer(t);
    // Runs from the label; a goto that finds its label in the window again starts over.
    for (stmt *n = label->next; n;) {
        t->error_reported = 0;
        if (eval_stmt(n, t)) {
            n = n->next;
            continue;
        }
        if (t->flow == Flow_goto && t->flow_label) {
            if (stmt *again = window_label(w, t->flow_label)) {
                end_transfer(t);
                n = again->next;
                continue;
            }
        }
        break;
    }
    return true;
}

void window_release(shell_thread *t) {
    window_state *found = nullptr;
    {
        platform::lock_guard g(windows_lock);
        for (window_state **p = &windows; *p; p = &(*p)->next)
            if ((*p)->owner == t) {
                found = *p;
                *p = found->next;
                break;
            }
    }
    if (!found) return;
    while (found->head)
        drop_front(found);
    heap_free(found);
}

constexpr goto_window the_window{window_keep, window_resume};

} // namespace

void free_value_list(value_list *list) {
    while (list) {
        value_list *next = list->next;
        value_release(&list->v);
        heap_free(list);
        list = next;
    }
}

namespace {

// $name(args): the call is read as the expression name(args), so the arguments follow the
// same rules as a call inside an expression; the result becomes words.
bool reference_hook(shell_thread *t, const char *name, uint32_t length, const char *args,
                    uint32_t args_length, word **out) {
    *out = nullptr;
    std::string text(name, length);
    text += '(';
    text.append(args, args_length);
    text += ')';
    src s;
    src_init(&s, t);
    open_string_source(&s, text.data(), uint32_t(text.size()));
    set_level(&s, L_tokens);
    expr *e = parse_expression(&s);
    value v = value_null();
    bool ok = e && !t->garbled && evaluate(e, t, &v) != V_fail;
    if (ok) {
        value shown = to_text(t, v);
        *out = split_into_words(shown.s, shown.length);
        value_release(&shown);
    }
    value_release(&v);
    free_object(e);
    src_close(&s);
    return ok;
}

} // namespace

void proc_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        static constexpr procedure_rules rules{describe_body, release_body};
        set_procedure_reference_hook(reference_hook);
        set_procedure_rules_hook(&rules);
        set_procedure_exists_hook(exists_hook);
        set_goto_window_hook(&the_window);
        add_thread_part_rules({nullptr, window_release});
    });
}

bool window_labels_before(shell_thread *t, const char *name, uint32_t length) {
    window_state *w = window_of(t, false);
    if (!w) return false;
    for (const stmt *n = w->tail; n && node_kind_of(n) == N_label; n = n->prev) {
        const word *l = node_cast<stmt_label>(n)->name;
        if (l && l->length == length && std::memcmp(word_text(l), name, length) == 0) return true;
    }
    return false;
}

int32_t procedure_depth() {
    return call_depth;
}

bool run_proc_definition(stmt *n, shell_thread *t) {
    const word *name = node_cast<stmt_proc>(n)->name;
    if (!define_procedure(t, word_text(name), name->length, replace_body, n)) return false;
    t->status = 0;
    return true;
}

bool procedure_defined(const char *name, uint32_t length) {
    stmt *node = nullptr;
    if (!use_procedure(name, length, use_body, &node)) return false;
    release_statement(node);
    return true;
}

value_kind call_procedure(shell_thread *t, const char *name, uint32_t length, value_list *args,
                          value *out) {
    *out = value_null();
    stmt *node = nullptr;
    if (use_procedure(name, length, use_body, &node)) return call_user(t, node, args, out);
    const atom *a = atom_lookup(name, length);
    if (a && a->id >= first_function && a->id <= last_function)
        return builtin_function(t, a->id, args, out);
    shell_error(t, "The procedure '%s' is not defined.", name);
    return V_fail;
}

value_kind call_function(shell_thread *t, const variable_ref *ref, value *out) {
    value_list *args = nullptr, **tail = &args;
    bool ok = true;
    auto add = [&](expr *e) {
        auto *cell = static_cast<value_list *>(heap_alloc_wait(sizeof(value_list)));
        if (!evaluate(e, t, &cell->v)) {
            heap_free(cell);
            return false;
        }
        *tail = cell;
        tail = &cell->next;
        return true;
    };
    if (ref->kind == Ref_call1) {
        ok = add(ref->object);
    } else {
        for (const argument *a = ref->arguments; a && ok; a = a->next)
            ok = add(a->expr);
    }
    if (!ok) {
        free_value_list(args);
        shell_error(t, "The arguments to the '%s' function call could not be evaluated.", ref->name);
        *out = value_null();
        return V_fail;
    }
    value_kind k = call_procedure(t, ref->name, ref->length, args, out);
    free_value_list(args);
    return k;
}

bool run_procedure_command(word *words, shell_thread *t, bool *result) {
    stmt *node = nullptr;
    int32_t function = 0;
    if (!use_procedure(word_text(words), words->length, use_body, &node)) {
        const atom *a = atom_of_text(word_text(words));
        if (!a) a = atom_lookup(word_text(words), words->length);
        if (!a || a->id < first_function || a->id > last_function) return false;
        function = a->id;
    }
    // Each remaining word is one text argument; the words outlive the call.
    value_list *args = nullptr, **tail = &args;
    for (word *w = words->next; w; w = w->next) {
        auto *cell = static_cast<value_list *>(heap_alloc_wait(sizeof(value_list)));
        cell->next = nullptr;
        cell->v = value_text(word_text(w) ? word_text(w) : "", w->length);
        *tail = cell;
        tail = &cell->next;
    }
    value out;
    t->status = 0;
    value_kind k = node ? call_user(t, node, args, &out) : builtin_function(t, function, args, &out);
    free_value_list(args);
    if (k == V_fail) {
        if (t->status == 0) t->status = 1;
        *result = false;
        return true;
    }
    bool ok = !t->garbled;
    if (out.kind != V_null) {
        value text = to_text(t, out);
        if (text.length) {
            char local[256];
            size_t n = size_t(text.length) + platform::line_end_length;
            char *buffer = n <= sizeof local ? local : static_cast<char *>(heap_alloc_wait_raw(n));
            std::memcpy(buffer, text.s, text.length);
            std::memcpy(buffer + text.length, platform::line_end, platform::line_end_length);
            if (!builtin_write(t, t->std_out, buffer, n)) ok = false;
            if (buffer != local) heap_free(buffer);
        }
        value_release(&text);
    }
    value_release(&out);
    *result = ok;
    return true;
}
