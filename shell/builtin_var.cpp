// The statements of the variable store: set, setenv, setkey, alias and proc without a
// body, their listings, the unset family with local, and shift.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shell/atoms.h"
#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/edit.h"
#include "shell/eval2.h"
#include "shell/evalexpr.h"
#include "shell/hooks.h"
#include "shell/parse.h"
#include "shell/threads.h"
#include "shell/variable.h"

using namespace vars_detail;

namespace {

// name, blanks up to column 14 (one blank after a long name), the value, a line end.
std::string listing_line(const std::string &name, const std::string &value) {
    std::string line = name;
    line += ' ';
    if (name.size() <= 11) line.append(11 - name.size() + 1, ' ');
    line += value;
    line.append(platform::line_end, platform::line_end_length);
    return line;
}

bool write_line(shell_thread *t, const std::string &line) {
    return builtin_write(t, t->std_out, line.data(), line.size());
}

std::string word_string(const word *w) {
    return std::string(word_text(w), w->length);
}

// The value words of a statement after substitution.
word *value_words(shell_thread *t, const word *values, bool *ok) {
    *ok = true;
    if (!values) return nullptr;
    return expand_command_words(t, values, ok);
}

// The target name after substitution of a quoted or escaped name.
bool target_text(shell_thread *t, const word *target, std::string *name) {
    if (!(target->type & (W_subst | W_escaped))) {
        name->assign(word_text(target), target->length);
        return true;
    }
    word *w;
    if (!substitute_operand(t, target, false, &w)) return false;
    *name = w ? word_string(w) : std::string();
    free_wordlist(w);
    return true;
}

// The shell's own name for a target: an atom's text when it spells one.
const char *stored_name(const std::string &name) {
    const atom *a = atom_lookup(name.data(), name.size());
    return a ? a->text : name.c_str();
}

bool print_variable(shell_thread *t, const std::string &name) {
    const char *n = stored_name(name);
    uint32_t len = uint32_t(name.size());
    if (!variable_defined(t, n, len)) {
        shell_error(t, "The variable '%s' is not defined.", name.c_str());
        return false;
    }
    bool ok;
    word *w = get_words(t, n, len, &ok);
    if (!ok) return false;
    std::string text = join_words(t, w);
    free_wordlist(w);
    text.append(platform::line_end, platform::line_end_length);
    return write_line(t, text);
}

std::string value_text_of(shell_thread *t, const std::string &name) {
    bool ok;
    word *w = get_words(t, stored_name(name), uint32_t(name.size()), &ok);
    std::string s = join_words(t, w);
    free_wordlist(w);
    return s;
}

void append_text(void *out, const char *text, uint32_t n) {
    static_cast<std::string *>(out)->append(text, n);
}

struct describe_context {
    std::string text;
    bool found = false;
};

void describe_body(void *body, void *context) {
    auto *c = static_cast<describe_context *>(context);
    c->found = true;
    procedure_rules r = procedure_rules_now();
    if (r.describe) r.describe(body, append_text, &c->text);
}

bool list_procedures(shell_thread *t, const std::string *only) {
    bool shown = false;
    for (const listed_entry &e : snapshot(K_procedure, false)) {
        if (interrupted(t)) return true;
        if (only && e.name != *only) continue;
        describe_context c;
        bool user = use_procedure(e.name.data(), uint32_t(e.name.size()), describe_body, &c);
        std::string value = user ? c.text : "built-in procedure";
        if (e.is_static && user) continue;
        shown = true;
        if (!write_line(t, listing_line(e.name, value))) return interrupted(t);
    }
    if (only && !shown && t->nonovar != 2) {
        shell_error(t,
                    "The procedure '%s' is not defined.  To suppress this error, set nonovar = 2 "
                    "(discard).",
                    only->c_str());
        return false;
    }
    return true;
}

bool list_keys(shell_thread *t) {
    for (int k = 1; k <= function_key_count; ++k) {
        if (interrupted(t)) break;
        char *text;
        uint32_t length;
        if (!function_key_text(k, &text, &length)) continue;
        std::string name = "f" + std::to_string(k);
        while (name.size() < 3)
            name += ' ';
        std::string line = name + " " + std::string(9, ' ') + " " + std::string(text, length);
        free_text(text);
        line.append(platform::line_end, platform::line_end_length);
        if (!write_line(t, line)) return interrupted(t);
    }
    return true;
}

// ---- set and setenv -----------------------------------------------------------------------

bool subscript_value(shell_thread *t, const std::string &name, expr *index, int32_t *out) {
    if (!evaluate_integer(index, t, out)) {
        t->error_reported = 0;
        shell_error(t, "Can't evaluate subscript to variable '%s' as an integer.", name.c_str());
        return false;
    }
    return true;
}

bool run_set_variable(stmt_set *n, shell_thread *t, bool exported) {
    if (!n->target) return list_variables(t, exported);
    std::string name;
    if (!target_text(t, n->target, &name)) return false;
    if (name.find('(') != std::string::npos) {
        shell_error(t, "Set statement can't operate on a function reference.");
        return false;
    }
    const char *stored = stored_name(name);
    uint32_t length = uint32_t(name.size());
    if (n->index) {
        int32_t i;
        if (!subscript_value(t, name, n->index, &i)) return false;
        if (n->no_value && !n->values) {
            value v;
            if (!get_element_value(t, stored, length, i, &v)) return false;
            value s = to_text(t, v);
            std::string line(s.s, s.length);
            value_release(&s);
            value_release(&v);
            line.append(platform::line_end, platform::line_end_length);
            return write_line(t, line);
        }
        bool ok;
        word *w = value_words(t, n->values, &ok);
        if (!ok) return false;
        if (w && w->next) {
            free_wordlist(w);
            shell_error(t, "Can't set subscripted variable '%s[%d]' to a series of words.",
                        name.c_str(), int(i));
            return false;
        }
        ok = w ? set_element(t, stored, length, i, word_text(w), w->length)
               : set_element(t, stored, length, i, "", 0);
        free_wordlist(w);
        return ok;
    }
    if (n->no_value && !n->values) return print_variable(t, name);
    bool ok;
    word *w = value_words(t, n->values, &ok);
    if (!ok) return false;
    if (w && !w->next) {
        ok = set_string(t, stored, length, word_text(w), w->length, false, exported);
        free_wordlist(w);
        return ok;
    }
    return set_words(t, stored, length, w, true, exported);
}

bool run_alias(stmt_set *n, shell_thread *t) {
    if (!n->target) return list_aliases(t);
    if (n->index) {
        shell_error(t, "Subscripting not allowed in an alias definition.");
        return false;
    }
    std::string name = word_string(n->target);
    if (n->no_value && !n->values) {
        word *w = alias_words(name.data(), uint32_t(name.size()));
        if (!w) {
            if (t->nonovar == 2) return true;
            shell_error(t,
                        "The alias '%s' is not defined.  To suppress this error, set nonovar = 2 "
                        "(discard).",
                        name.c_str());
            return false;
        }
        std::string text = join_words(t, w);
        free_wordlist(w);
        text.append(platform::line_end, platform::line_end_length);
        return write_line(t, text);
    }
    return define_alias(t, name.data(), uint32_t(name.size()), copy_words(n->values));
}

bool run_setkey(stmt_set *n, shell_thread *t) {
    if (!n->target) return list_keys(t);
    if (n->index) {
        shell_error(t, "Indexing is not not allowed in a setkey statment.");
        return false;
    }
    std::string name = word_string(n->target);
    int key = function_key_number(name.data(), uint32_t(name.size()));
    if (!key) {
        shell_error(t, "'%s' is not a valid function key name.", name.c_str());
        return false;
    }
    if (n->no_value && !n->values) {
        char *text;
        uint32_t length;
        if (!function_key_text(key, &text, &length)) return true;
        std::string line(text, length);
        free_text(text);
        line.append(platform::line_end, platform::line_end_length);
        return write_line(t, line);
    }
    bool ok;
    word *w = substitute_words(t, n->values, false, &ok);
    if (!ok) return false;
    define_key(key, w);
    return true;
}

// ---- The unset family ---------------------------------------------------------------------

bool list_locals(shell_thread *t) {
    std::vector<std::pair<std::string, const variable *>> all;
    for (int i = 0; i < local_buckets; ++i)
        for (const variable *v = t->locals[i]; v; v = v->chain_next) {
            std::string name(v->name, v->name_length);
            // The innermost declaration comes first in its bucket.
            if (find_local(t, v->name, v->name_length) == v) all.emplace_back(name, v);
        }
    std::sort(all.begin(), all.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[name, v] : all) {
        if (interrupted(t)) break;
        bool ok;
        word *w = cells_to_words(t, v->cells, &ok);
        std::string value = join_words(t, w);
        free_wordlist(w);
        if (!write_line(t, listing_line(name, value))) return interrupted(t);
    }
    return true;
}

bool unset_one(shell_thread *t, int32_t keyword, const std::string &name) {
    const char *stored = stored_name(name);
    uint32_t length = uint32_t(name.size());
    switch (keyword) {
    case A_unset:
    case A_unsetenv: {
        uint8_t saved = t->skip_locals;
        t->skip_locals = 1;
        bool ok = unset_variable(t, stored, length, keyword == A_unsetenv);
        t->skip_locals = saved;
        return ok;
    }
    case A_unsetkey: {
        int key = function_key_number(name.data(), length);
        if (!key) {
            shell_error(t, "'%s' is not a valid function key name.", name.c_str());
            return false;
        }
        remove_key(key);
        return true;
    }
    case A_unalias:
        delete_entry(t, name.data(), length, K_alias, false);
        return true;
    case A_unproc:
        delete_entry(t, name.data(), length, K_procedure, false);
        return true;
    case A_unlocal:
        return remove_local(t, name.data(), length);
    case A_local:
        return declare_local(t, stored, length);
    default:
        return false;
    }
}

} // namespace

bool list_variables(shell_thread *t, bool exported) {
    std::vector<listed_entry> names = snapshot(K_variable, exported);
    if (!exported && t->unix_dialect) {
        // The script's own variables join the sorted list; they hide globals of their name.
        for (int i = 0; i < local_buckets; ++i)
            for (const variable *v = t->locals[i]; v; v = v->chain_next)
                if (v->level == -1) names.push_back({std::string(v->name, v->name_length), false});
        std::stable_sort(names.begin(), names.end(), [](const listed_entry &a, const listed_entry &b) {
            return a.name < b.name;
        });
        names.erase(std::unique(names.begin(), names.end(),
                                [](const listed_entry &a, const listed_entry &b) { return a.name == b.name; }),
                    names.end());
    }
    bool ok = true;
    for (const listed_entry &e : names) {
        if (interrupted(t)) break;
        bool local = !exported && t->unix_dialect && find_local(t, e.name.data(), uint32_t(e.name.size()));
        uint8_t saved = t->skip_locals;
        t->skip_locals = local ? 0 : 1;
        if (e.is_static && !variable_defined(t, stored_name(e.name), uint32_t(e.name.size()))) {
            t->skip_locals = saved;
            continue;
        }
        std::string value = value_text_of(t, e.name);
        t->skip_locals = saved;
        if (!write_line(t, listing_line(e.name, value))) {
            ok = !interrupted(t) && false;
            break;
        }
    }
    return ok || interrupted(t);
}

bool list_aliases(shell_thread *t) {
    for (const listed_entry &e : snapshot(K_alias, false)) {
        if (interrupted(t)) break;
        word *w = alias_words(e.name.data(), uint32_t(e.name.size()));
        if (!w) continue;
        std::string value = join_words(t, w);
        free_wordlist(w);
        if (!write_line(t, listing_line(e.name, value))) return interrupted(t);
    }
    return true;
}

bool run_set_statement(stmt *node, shell_thread *t) {
    auto *n = node_cast<stmt_set>(node);
    t->status = 0;
    bool ok;
    switch (n->keyword) {
    case A_set:
        ok = run_set_variable(n, t, false);
        break;
    case A_setenv:
        ok = run_set_variable(n, t, true);
        break;
    case A_alias:
        ok = run_alias(n, t);
        break;
    case A_setkey:
        ok = run_setkey(n, t);
        break;
    case A_proc: {
        std::string name;
        if (n->target) name = word_string(n->target);
        ok = list_procedures(t, n->target ? &name : nullptr);
        break;
    }
    default:
        ok = false;
        break;
    }
    if (!ok && t->status == 0) t->status = 1;
    return ok;
}

bool run_unset_statement(stmt *node, shell_thread *t) {
    auto *n = node_cast<stmt_names>(node);
    t->status = 0;
    if (!n->names) {
        if (n->keyword == A_local) return list_locals(t);
        shell_error(t, "Can't %s a null list of variables.", atom_text(n->keyword));
        t->status = 1;
        return false;
    }
    for (const word *w = n->names; w; w = w->next) {
        std::string name;
        if (!target_text(t, w, &name) || !unset_one(t, n->keyword, name)) {
            t->status = 1;
            return false;
        }
    }
    return true;
}

bool run_shift_statement(stmt *node, shell_thread *t) {
    auto *n = node_cast<stmt_names>(node);
    t->status = 0;
    std::string name = n->names ? word_string(n->names) : std::string("argv");
    const char *stored = stored_name(name);
    uint32_t length = uint32_t(name.size());
    int32_t id = predefined_id(t, stored, length, true);
    if (id == A_argv) {
        if (word *w = t->argv) {
            t->argv = w->next;
            free_word(w);
        }
        return true;
    }
    if (id) {
        shell_error(t, "The predefined variable '%s' cannot be shifted.", atom_text(id));
        t->status = 1;
        return false;
    }
    bool exported;
    {
        held_variable v = find_variable(t, stored, length, K_variable, false, false);
        if (!v) {
            shell_error(t, "The variable '%s' is not defined.", name.c_str());
            t->status = 1;
            return false;
        }
        if (value_cell *c = v->cells) {
            v->cells = c->next;
            c->next = nullptr;
            free_cells(c);
        }
        exported = v->exported;
    }
    if (exported) export_variable(t, stored, length);
    return true;
}
