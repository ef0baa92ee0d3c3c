// The variable store: the global name table, the per-thread local tables, value
// cells, the listing lists, aliases, procedure entries and the function keys.
#include "shell/variable.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "shell/atoms.h"
#include "shell/hooks.h"
#include "shell/kbdedit.h"
#include "shell/pathhash.h"
#include "shell/child.h"
#include "shell/crash.h"
#include "shell/startup.h"
#include "shell/specials.h"
#include "shell/chartables.h"
#include "shell/parse.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace vars_detail {

// ---- Texts -----------------------------------------------------------------------------

bool same_nocase(const char *a, uint32_t an, const char *b, uint32_t bn) {
    if (an != bn) return false;
    for (uint32_t i = 0; i < an; ++i)
        if (to_upper(uint8_t(a[i])) != to_upper(uint8_t(b[i]))) return false;
    return true;
}

bool same_exact(const char *a, uint32_t an, const char *b, uint32_t bn) {
    return an == bn && std::memcmp(a, b, an) == 0;
}

int compare_exact(const char *a, uint32_t an, const char *b, uint32_t bn) {
    int c = std::memcmp(a, b, std::min(an, bn));
    if (c) return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

int compare_nocase(const char *a, uint32_t an, const char *b, uint32_t bn) {
    uint32_t n = std::min(an, bn);
    for (uint32_t i = 0; i < n; ++i) {
        int x = to_upper(uint8_t(a[i])), y = to_upper(uint8_t(b[i]));
        if (x != y) return x - y;
    }
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// ---- Value cells -----------------------------------------------------------------------

void free_cells(value_cell *c) {
    while (c) {
        value_cell *next = c->next;
        if (c->v.kind == V_string && c->v.owned) free_text(c->v.s);
        heap_free(c);
        c = next;
    }
}

value_cell *new_cell() {
    auto *c = static_cast<value_cell *>(heap_alloc_wait(sizeof(value_cell)));
    c->next = nullptr;
    return c;
}

value_cell *string_cell(const char *text, uint32_t length, bool take) {
    value_cell *c = new_cell();
    c->v.kind = V_string;
    c->v.length = length;
    if (take || in_static_text(text)) {
        c->v.s = text;
        c->v.owned = !in_static_text(text);
    } else {
        c->v.s = copy_text(text, length);
        c->v.owned = 1;
    }
    return c;
}

value_cell *copy_cells(const value_cell *c) {
    value_cell *head = nullptr, **tail = &head;
    for (; c; c = c->next) {
        value_cell *n = new_cell();
        n->v = c->v;
        if (c->v.kind == V_string && c->v.owned) n->v.s = copy_text(c->v.s, c->v.length);
        *tail = n;
        tail = &n->next;
    }
    return head;
}

uint32_t cell_count(const value_cell *c) {
    uint32_t n = 0;
    for (; c; c = c->next)
        ++n;
    return n;
}

word *cell_word(shell_thread *t, const value_cell *c) {
    switch (c->v.kind) {
    case V_int: {
        char text[16];
        auto r = std::to_chars(text, text + sizeof text, c->v.i);
        return new_word(text, uint32_t(r.ptr - text));
    }
    case V_float: {
        char text[float_text_size];
        size_t n = format_float(c->v.f, t ? t->precision : 6, text, sizeof text);
        return new_word(text, uint32_t(n));
    }
    case V_string:
        if (in_static_text(c->v.s)) return new_atom_word(c->v.s, c->v.length);
        return new_word(c->v.s, c->v.length);
    default:
        shell_error(t, "Internal error evaluating value type = %d.", int(c->v.kind));
        return nullptr;
    }
}

word *cells_to_words(shell_thread *t, const value_cell *c, bool *ok) {
    word *head = nullptr, **tail = &head;
    *ok = true;
    for (; c; c = c->next) {
        word *w = cell_word(t, c);
        if (!w) {
            free_wordlist(head);
            *ok = false;
            return nullptr;
        }
        *tail = w;
        tail = &w->next;
    }
    return head;
}

value_cell *words_to_cells(const word *w) {
    value_cell *head = nullptr, **tail = &head;
    for (; w; w = w->next) {
        value_cell *c = string_cell(word_text(w), w->length, false);
        *tail = c;
        tail = &c->next;
    }
    return head;
}

std::string join_texts(const word *w) {
    std::string s;
    for (; w; w = w->next) {
        s.append(word_text(w), w->length);
        if (w->next) s += ' ';
    }
    return s;
}

} // namespace vars_detail

using namespace vars_detail;

uint32_t variable_hash(const char *name, uint32_t length) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t c = uint32_t(int32_t(static_cast<signed char>(to_upper(uint8_t(name[i])))));
        h = h + (c ^ (h << 1));
    }
    return h;
}

namespace {

// ---- The global table ------------------------------------------------------------------
// Each of the 1024 buckets is a small table of its own that grows with its entries, so a
// lookup stays short however many variables there are. With its slim lock a bucket is 24
// bytes, so the start-up's imports touch six pages of the table instead of sixteen.
struct bucket {
    platform::slim_lock lock;
    uint32_t slot_count = 0;
    variable **slots = nullptr;
    uint32_t used = 0;
};
bucket buckets[global_buckets];

// The slot inside a bucket comes from a second hash of the folded name: the name hash
// alone spreads the names that share its low bits poorly.
uint32_t slot_hash(const char *name, uint32_t length) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < length; ++i)
        h = (h ^ to_upper(uint8_t(name[i]))) * 16777619u;
    return h;
}

uint32_t slot_of(uint32_t hash, uint32_t slot_count) {
    return (hash ^ (hash >> 15)) & (slot_count - 1);
}

bucket &bucket_of(uint32_t hash) {
    return buckets[hash & (global_buckets - 1)];
}

struct name_ref {
    const char *name;
    uint32_t length;
};

variable *&chain_of(bucket &b, name_ref n) {
    return b.slots[slot_of(slot_hash(n.name, n.length), b.slot_count)];
}

void grow(bucket &b) {
    uint32_t count = b.slot_count ? b.slot_count * 4 : 4;
    auto **slots = static_cast<variable **>(heap_alloc_wait(sizeof(variable *) * count));
    for (uint32_t i = 0; i < b.slot_count; ++i) {
        for (variable *v = b.slots[i]; v;) {
            variable *next = v->chain_next;
            variable *&head = slots[slot_of(slot_hash(v->name, v->name_length), count)];
            v->chain_next = head;
            head = v;
            v = next;
        }
    }
    heap_free(b.slots);
    b.slots = slots;
    b.slot_count = count;
}

// ---- Listing lists ---------------------------------------------------------------------
struct by_exact {
    bool operator()(const variable *a, const variable *b) const {
        return compare_exact(a->name, a->name_length, b->name, b->name_length) < 0;
    }
};
struct by_nocase {
    bool operator()(const variable *a, const variable *b) const {
        int c = compare_nocase(a->name, a->name_length, b->name, b->name_length);
        if (c) return c < 0;
        return compare_exact(a->name, a->name_length, b->name, b->name_length) < 0;
    }
};

struct listing_lists {
    platform::critical_section set_lock, env_lock, alias_lock, proc_lock;
    std::set<variable *, by_exact> set_list, alias_list, proc_list;
    std::set<variable *, by_nocase> env_list;
};
listing_lists *lists() {
    static listing_lists *l = new listing_lists;
    return l;
}

// The listing an entry belongs to, handed to `change` under that list's lock.
template <class Change>
void with_list(variable *v, Change change) {
    listing_lists *l = lists();
    if (v->kind == K_alias) {
        platform::lock_guard g(l->alias_lock);
        change(l->alias_list);
    } else if (v->kind == K_procedure) {
        platform::lock_guard g(l->proc_lock);
        change(l->proc_list);
    } else if (v->exported) {
        platform::lock_guard g(l->env_lock);
        change(l->env_list);
    } else {
        platform::lock_guard g(l->set_lock);
        change(l->set_list);
    }
}

// Aliases defined: while there are none, a statement's first word needs no lookup.
std::atomic<uint32_t> alias_count{0};

void list_insert(variable *v) {
    if (v->kind == K_alias) alias_count.fetch_add(1, std::memory_order_release);
    with_list(v, [v](auto &list) { list.insert(v); });
}

void list_remove(variable *v) {
    with_list(v, [v](auto &list) { list.erase(v); });
    if (v->kind == K_alias) alias_count.fetch_sub(1, std::memory_order_relaxed);
}

variable *new_entry(entry_kind kind, const char *name, uint32_t length, bool exported) {
    auto *v = new variable{};
    v->kind = kind;
    v->name = in_static_text(name) ? const_cast<char *>(name) : copy_text(name, length);
    v->name_length = length;
    v->exported = exported;
    return v;
}

void release_entry(variable *v) {
    free_cells(v->cells);
    free_wordlist(v->alias);
    if (!in_static_text(v->name)) free_text(v->name);
    delete v;
}

} // namespace

// ---- Entry guard -------------------------------------------------------------------------

held_variable &held_variable::operator=(held_variable &&o) noexcept {
    if (this != &o) {
        release();
        v_ = o.v_;
        locked_ = o.locked_;
        o.v_ = nullptr;
    }
    return *this;
}

void held_variable::release() {
    if (v_ && locked_) v_->lock.leave();
    v_ = nullptr;
}

// ---- Locals --------------------------------------------------------------------------------

namespace vars_detail {

local_variable *find_local(shell_thread *t, const char *name, uint32_t length) {
    for (local_variable *v = t->locals[variable_hash(name, length) & (local_buckets - 1)]; v;
         v = static_cast<local_variable *>(v->chain_next))
        if (same_exact(v->name, v->name_length, name, length)) return v;
    return nullptr;
}

local_variable *push_local(shell_thread *t, const char *name, uint32_t length, int32_t level) {
    auto *v = new local_variable{};
    v->kind = K_variable;
    v->name = in_static_text(name) ? const_cast<char *>(name) : copy_text(name, length);
    v->name_length = length;
    v->level = level;
    local_variable *&head = t->locals[variable_hash(name, length) & (local_buckets - 1)];
    v->chain_next = head;
    head = v;
    if (level > t->local_high_level) t->local_high_level = level;
    return v;
}

} // namespace vars_detail

held_variable find_variable(shell_thread *t, const char *name, uint32_t length, entry_kind kind,
                            bool exported, bool create) {
    if (kind == K_variable && t && !t->skip_locals) {
        if (local_variable *v = find_local(t, name, length)) return held_variable(v, false);
    }
    uint32_t hash = variable_hash(name, length);
    bucket &b = bucket_of(hash);
    b.lock.enter();
    if (b.slot_count) {
        variable *chain = chain_of(b, {name, length});
        for (variable *v = chain; v; v = v->chain_next) {
            if (v->kind == kind && same_exact(v->name, v->name_length, name, length)) {
                v->lock.enter();
                b.lock.leave();
                return held_variable(v, true);
            }
        }
        if (!create || exported) {
            for (variable *v = chain; v; v = v->chain_next) {
                if (v->kind == kind && v->exported &&
                    same_nocase(v->name, v->name_length, name, length)) {
                    v->lock.enter();
                    b.lock.leave();
                    return held_variable(v, true);
                }
            }
        }
    }
    if (!create) {
        b.lock.leave();
        return {};
    }
    if (kind == K_variable && !exported && t && t->unix_dialect) {
        b.lock.leave();
        return held_variable(push_local(t, name, length, -1), false);
    }
    if (b.used >= b.slot_count) grow(b);
    variable *v = new_entry(kind, name, length, exported);
    variable *&head = chain_of(b, {name, length});
    v->chain_next = head;
    head = v;
    ++b.used;
    v->lock.enter();
    b.lock.leave();
    list_insert(v);
    return held_variable(v, true);
}

bool delete_entry(shell_thread *t, const char *name, uint32_t length, entry_kind kind,
                  bool exported) {
    uint32_t hash = variable_hash(name, length);
    bucket &b = bucket_of(hash);
    variable *found = nullptr;
    {
        platform::lock_guard g(b.lock);
        if (!b.slot_count) return false;
        variable **link = &chain_of(b, {name, length});
        for (int pass = 0; pass < 2 && !found; ++pass) {
            for (variable **p = link; *p; p = &(*p)->chain_next) {
                variable *v = *p;
                bool match = v->kind == kind &&
                             (pass == 0 ? same_exact(v->name, v->name_length, name, length)
                                        : v->exported &&
                                              same_nocase(v->name, v->name_length, name, length));
                if (!match) continue;
                v->lock.enter();
                *p = v->chain_next;
                --b.used;
                v->lock.leave();
                found = v;
                break;
            }
            if (!exported) break;
        }
    }
    if (!found) return false;
    list_remove(found);
    if (found->exported) {
        std::string n(found->name, found->name_length);
        platform::env_set(n.c_str(), nullptr);
    }
    if (found->kind == K_procedure && found->body) procedure_rules_now().release(found->body);
    release_entry(found);
    return true;
}

// ---- Thread parts ----------------------------------------------------------------------------

namespace {

void copy_locals(const shell_thread *parent, shell_thread *t) {
    for (int i = 0; i < local_buckets; ++i)
        t->locals[i] = nullptr;
    t->local_level = 0;
    t->local_high_level = -1;
    if (!parent) return;
    // Oldest first, so the innermost declaration stays in front.
    for (int i = 0; i < local_buckets; ++i) {
        std::vector<const local_variable *> chain;
        for (const variable *v = parent->locals[i]; v; v = v->chain_next)
            chain.push_back(static_cast<const local_variable *>(v));
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            local_variable *c = push_local(t, (*it)->name, (*it)->name_length, -1);
            c->cells = copy_cells((*it)->cells);
        }
    }
}

void release_thread_locals(shell_thread *t) {
    release_locals(t);
}

std::atomic<bool> initialised{false};

} // namespace

void release_locals(shell_thread *t) {
    for (int i = 0; i < local_buckets; ++i) {
        variable *v = t->locals[i];
        t->locals[i] = nullptr;
        while (v) {
            variable *next = v->chain_next;
            release_entry(v);
            v = next;
        }
    }
    t->local_high_level = -1;
}

void enter_block_level(shell_thread *t) {
    ++t->local_level;
}

void leave_block_level(shell_thread *t) {
    int32_t level = t->local_level;
    if (t->local_high_level >= level) {
        for (int i = 0; i < local_buckets; ++i) {
            variable **p = reinterpret_cast<variable **>(&t->locals[i]);
            while (*p) {
                variable *v = *p;
                if (v->level >= level) {
                    *p = v->chain_next;
                    release_entry(v);
                } else {
                    p = &v->chain_next;
                }
            }
        }
        t->local_high_level = level - 1;
    }
    if (t->local_level > 0) --t->local_level;
}

bool declare_local(shell_thread *t, const char *name, uint32_t length) {
    const atom *a = atom_lookup(name, length);
    if (a && a->id >= first_predefined && a->id <= last_predefined) {
        std::string n(name, length);
        shell_error(t,
                    "'%s' is a a reserved built-in variable name.  It can't be redefined as a "
                    "local variable.",
                    n.c_str());
        return false;
    }
    push_local(t, name, length, t->local_level);
    return true;
}

bool remove_local(shell_thread *t, const char *name, uint32_t length) {
    variable **p =
        reinterpret_cast<variable **>(&t->locals[variable_hash(name, length) & (local_buckets - 1)]);
    for (; *p; p = &(*p)->chain_next) {
        if (same_exact((*p)->name, (*p)->name_length, name, length)) {
            variable *v = *p;
            *p = v->chain_next;
            release_entry(v);
            return true;
        }
    }
    return true;
}

// ---- Start-up ------------------------------------------------------------------------------

namespace {

constexpr int32_t seeded_procedures[] = {
    A_childpath, A_driveno, A_fullpath, A_fullmixedpath, A_mixedpath, A_shortname, A_longname,
    A_samepath,  A_ansi,    A_char,     A_code,          A_concat,    A_isnumber,  A_printf,
    A_reverse,   A_strindex, A_strlen,  A_substr,        A_upper,     A_lower,     A_abs,
    A_acos,      A_asin,    A_atan,     A_cos,           A_sin,       A_tan,       A_cosh,
    A_sinh,      A_tanh,    A_ceil,     A_exp,           A_log,       A_log2,      A_log10,
    A_floor,     A_round,   A_sqrt};
static_assert(sizeof seeded_procedures / sizeof seeded_procedures[0] == 38);

constexpr int32_t seeded_environment[] = {A_COLORS,   A_COMSPEC,   A_DUPLICATES, A_HIGHLIGHT,
                                          A_HOME,     A_MATCHFAIL, A_PATH,       A_PROMPT1,
                                          A_PROMPT2,  A_WEXTITLE,  A_SHELL};
static_assert(sizeof seeded_environment / sizeof seeded_environment[0] == 11);

constexpr int32_t seeded_settings[] = {
    A_argv,        A_scriptname,   A_cdisk,        A_CDISK,       A_child,       A_cwd,
    A_shell,       A_status,       A_stmtnumber,   A_processid,   A_threadid,    A_home,
    A_path,        A_prompt1,      A_prompt2,      A_wextitle,    A_escapesym,   A_histchars,
    A_tailstatus,  A_savehist,     A_bsdhistory,   A_bsdargv,     A_cdhome,      A_chgdisk,
    A_echoinput,   A_echoallinput, A_gotowindow,   A_ignoreeof,   A_irqmask,     A_ignoreerrors,
    A_ignorestatus, A_interactive, A_noclobber,    A_nowild,      A_nohashing,   A_nonomatch,
    A_nonovar,     A_nullwords,    A_nonohidden,   A_OperatingSystem, A_WinBuild, A_WinVersion,
    A_precision,   A_history,      A_verbose};
static_assert(sizeof seeded_settings / sizeof seeded_settings[0] == 45);

variable *static_entry(int32_t id, entry_kind kind, bool exported) {
    const atom *a = atom_by_id(id);
    auto *v = new variable{};
    v->kind = kind;
    v->name = const_cast<char *>(a->text);
    v->name_length = a->length;
    v->exported = exported;
    v->is_static = 1;
    return v;
}

} // namespace

void variables_init() {
    if (initialised.exchange(true)) return;
    listing_lists *l = lists();
    for (int32_t id : seeded_procedures)
        l->proc_list.insert(static_entry(id, K_procedure, false));
    for (int32_t id : seeded_environment)
        l->env_list.insert(static_entry(id, K_variable, true));
    for (int32_t id : seeded_settings)
        l->set_list.insert(static_entry(id, K_variable, false));
    add_thread_part_rules({copy_locals, release_thread_locals});
    predefined_init();
    set_alias_lookup_hook([](const char *name) -> word * {
        word *w = alias_words(name, uint32_t(std::strlen(name)));
        // An alias defined as nothing expands to no words.
        if (w && !w->next && w->length == 0) {
            free_wordlist(w);
            return nullptr;
        }
        return w;
    });
}

void import_environment_variable(const char *name, uint32_t name_length, const char *value,
                                 uint32_t value_length) {
    variables_init();
    held_variable v = find_variable(nullptr, name, name_length, K_variable, true, true);
    if (!v) return;
    free_cells(v->cells);
    v->cells = string_cell(value, value_length, false);
}

// ---- Listings --------------------------------------------------------------------------------

namespace vars_detail {

std::vector<listed_entry> snapshot(entry_kind kind, bool exported) {
    listing_lists *l = lists();
    std::vector<listed_entry> out;
    auto take = [&out](auto &list) {
        for (variable *v : list)
            out.push_back({std::string(v->name, v->name_length), v->is_static != 0});
    };
    if (kind == K_alias) {
        platform::lock_guard g(l->alias_lock);
        take(l->alias_list);
    } else if (kind == K_procedure) {
        platform::lock_guard g(l->proc_lock);
        take(l->proc_list);
    } else if (exported) {
        platform::lock_guard g(l->env_lock);
        take(l->env_list);
    } else {
        platform::lock_guard g(l->set_lock);
        take(l->set_list);
    }
    return out;
}

} // namespace vars_detail

// ---- Aliases -------------------------------------------------------------------------------

bool define_alias(shell_thread *t, const char *name, uint32_t length, word *words) {
    // Reserved words in a definition must be recognised where the alias is used.
    for (word *w = words; w; w = w->next) {
        if ((w->type & ~T_wordmask) || in_static_text(word_text(w))) continue;
        if (const atom *a = atom_lookup(word_text(w), w->length))
            word_adopt_text(w, const_cast<char *>(a->text), a->length);
    }
    held_variable v = find_variable(t, name, length, K_alias, false, true);
    if (!v) {
        free_wordlist(words);
        return false;
    }
    free_wordlist(v->alias);
    v->alias = words;
    return true;
}

word *alias_words(const char *name, uint32_t length) {
    if (alias_count.load(std::memory_order_acquire) == 0) return nullptr;
    held_variable v = find_variable(nullptr, name, length, K_alias, false, false);
    if (!v) return nullptr;
    word *head = nullptr, **tail = &head;
    for (const word *w = v->alias; w; w = w->next) {
        word *c = in_static_text(word_text(w)) ? new_atom_word(word_text(w), w->length)
                                               : new_word(word_text(w), w->length);
        c->type = w->type;
        *tail = c;
        tail = &c->next;
    }
    // An alias defined as nothing still expands (to no words).
    if (!head) head = new_word("", 0);
    return head;
}

// ---- Procedures ------------------------------------------------------------------------------

namespace vars_detail {
procedure_rules procedure_rules_now() {
    const procedure_rules *installed = get_procedure_rules_hook();
    procedure_rules r = installed ? *installed : procedure_rules{};
    if (!r.release) r.release = [](void *) {};
    return r;
}
} // namespace vars_detail

bool define_procedure(shell_thread *t, const char *name, uint32_t length,
                      procedure_replace_fn replace, void *context) {
    held_variable v = find_variable(t, name, length, K_procedure, false, true);
    if (!v) return false;
    v->body = replace(v->body, context);
    return true;
}

bool use_procedure(const char *name, uint32_t length, procedure_use_fn use, void *context) {
    held_variable v = find_variable(nullptr, name, length, K_procedure, false, false);
    if (!v || !v->body) return false;
    use(v->body, context);
    return true;
}

// ---- Function keys -----------------------------------------------------------------------

namespace {
platform::critical_section key_lock;
word *keys[function_key_count + 1];
} // namespace

int function_key_number(const char *name, uint32_t length) {
    if (length < 2 || length > 3 || (name[0] != 'f' && name[0] != 'F')) return 0;
    int n = 0;
    for (uint32_t i = 1; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= function_key_count ? n : 0;
}

void define_key(int key, word *words) {
    if (key < 1 || key > function_key_count) {
        free_wordlist(words);
        return;
    }
    platform::lock_guard g(key_lock);
    free_wordlist(keys[key]);
    keys[key] = words;
}

void remove_key(int key) {
    define_key(key, nullptr);
}

bool function_key_text(int key, char **text, uint32_t *length) {
    if (key < 1 || key > function_key_count) return false;
    platform::lock_guard g(key_lock);
    if (!keys[key]) return false;
    std::string s = join_texts(keys[key]);
    *text = copy_text(s.data(), uint32_t(s.size()));
    *length = uint32_t(s.size());
    return true;
}

// ---- Predefined variables ------------------------------------------------------------------

namespace {

enum pre_kind : uint8_t {
    P_none = 0,
    P_int,    // integer setting
    P_text,   // text setting with a handler; no word lists
    P_list,   // text setting that also takes a word list
    P_prompt, // takes anything, as text
    P_ro,     // read-only
    P_argv,
};

enum clamp_kind : uint8_t { Clamp_none, Clamp_bool, Clamp_two, Clamp_precision, Clamp_status };

constexpr pre_kind kind_of(int32_t id) {
    switch (id) {
    case A_COMSPEC:
    case A_ESCAPESYM:
    case A_escapesym:
    case A_HOME:
    case A_home:
    case A_SHELL:
    case A_shell:
    case A_MIXEDCASEDRIVES:
    case A_SWITCHCHARS:
    case A_histchars:
        return P_text;
    case A_PATH:
    case A_path:
    case A_CDPATH:
    case A_cdpath:
    case A_COLORS:
    case A_DUPLICATES:
    case A_MATCHFAIL:
    case A_HIGHLIGHT:
        return P_list;
    case A_PROMPT1:
    case A_prompt1:
    case A_PROMPT2:
    case A_prompt2:
    case A_WEXTITLE:
    case A_wextitle:
        return P_prompt;
    case A_argv:
        return P_argv;
    case A_OperatingSystem:
    case A_WinBuild:
    case A_NTVersion:
    case A_WinVersion:
    case A_scriptname:
    case A_cdisk:
    case A_CDISK:
    case A_child:
    case A_cwd:
    case A_getchar:
    case A_getline:
    case A_eofgetline:
    case A_processid:
    case A_stmtnumber:
    case A_threadid:
        return P_ro;
    case A_history:
    case A_bsdhistory:
    case A_savehist:
    case A_tailstatus:
    case A_bsdargv:
    case A_cdhome:
    case A_chgdisk:
    case A_echoinput:
    case A_echoallinput:
    case A_gotowindow:
    case A_ignoreeof:
    case A_ignoreerrors:
    case A_ignorestatus:
    case A_interactive:
    case A_irqmask:
    case A_noclobber:
    case A_noglob:
    case A_nowild:
    case A_nohashing:
    case A_nonomatch:
    case A_nonovar:
    case A_nonohidden:
    case A_nullwords:
    case A_precision:
    case A_status:
    case A_verbose:
        return P_int;
    default:
        return P_none;
    }
}

constexpr bool every_predefined_has_a_kind() {
    for (int32_t id = first_predefined; id <= last_predefined; ++id)
        if (id != A_WEXOPTIONS && kind_of(id) == P_none) return false;
    return kind_of(A_history) == P_int && kind_of(A_WEXOPTIONS) == P_none;
}
static_assert(every_predefined_has_a_kind());

constexpr clamp_kind clamp_of(int32_t id) {
    switch (id) {
    case A_history:
    case A_gotowindow:
        return Clamp_none;
    case A_ignoreerrors:
    case A_irqmask:
    case A_nohashing:
    case A_nonomatch:
    case A_nonovar:
        return Clamp_two;
    case A_precision:
        return Clamp_precision;
    case A_status:
        return Clamp_status;
    default:
        return Clamp_bool;
    }
}
static_assert(clamp_of(A_verbose) == Clamp_bool && clamp_of(A_nonovar) == Clamp_two);

int32_t clamp(int32_t id, int32_t v) {
    switch (clamp_of(id)) {
    case Clamp_bool:
        return v != 0;
    case Clamp_two:
        return v >= 2 ? 2 : v < 1 ? 0 : v;
    case Clamp_precision:
        return v > 17 ? 17 : v < 1 ? 0 : v;
    case Clamp_status:
        return v & 0xFFFF;
    case Clamp_none:
        break;
    }
    return v;
}

std::atomic<bool> bsdhistory_flag{false}, savehist_flag{false};
thread_local bool eofgetline_flag = false;

const char *colour_name(int32_t id) {
    switch (id) {
    case A_COLORS:
        return "COLORS";
    case A_DUPLICATES:
        return "DUPLICATES";
    case A_MATCHFAIL:
        return "MATCHFAIL";
    default:
        return "HIGHLIGHT";
    }
}

const char *colour_default(int32_t id) {
    switch (id) {
    case A_COLORS:
        return "White on Black";
    case A_DUPLICATES:
        return "Green";
    case A_MATCHFAIL:
        return "Bright Red";
    default:
        return "Bright";
    }
}

std::string name_text(const char *name, uint32_t length) {
    return std::string(name, length);
}

// ---- Mixed-case drives and the drive mask ---------------------------------------------------

struct mixed_case_table {
    platform::critical_section lock;
    bool drives[27] = {};
    bool every_network = false;
    std::vector<std::string> shares, servers;
};
mixed_case_table mixed;

int letter_index(char c) {
    char u = char(to_upper(uint8_t(c)));
    return u >= 'A' && u <= 'Z' ? u - 'A' + 1 : -1;
}

bool item_separator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t';
}

bool parse_mixed_case(const std::string &text) {
    bool drives[27] = {};
    std::vector<std::string> shares, servers;
    bool every = false;
    size_t i = 0, n = text.size();
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    while (i < n) {
        if (item_separator(text[i])) {
            ++i;
            continue;
        }
        if (i + 1 < n && slash(text[i]) && slash(text[i + 1])) {
            size_t j = i;
            while (j < n && !item_separator(text[j]))
                ++j;
            std::string item = text.substr(i, j - i);
            if (item.size() <= 3) {
                every = true;
            } else {
                std::string rest = item.substr(2);
                bool share = rest.find_first_of("/\\") != std::string::npos;
                (share ? shares : servers).push_back(item);
            }
            i = j;
            continue;
        }
        int first;
        if (text[i] == '-') {
            first = 0;
        } else {
            first = letter_index(text[i]);
            if (first < 0) return false;
            ++i;
        }
        int last = first;
        if (i < n && text[i] == '-') {
            ++i;
            if (i == n || item_separator(text[i])) {
                last = 26;
            } else {
                last = letter_index(text[i]);
                if (last < 0) return false;
                ++i;
            }
        } else if (first == 0) {
            return false;
        }
        if (i < n && !item_separator(text[i])) return false;
        for (int d = std::max(first, 1); d <= last; ++d)
            drives[d] = true;
    }
    platform::lock_guard g(mixed.lock);
    std::copy(std::begin(drives), std::end(drives), mixed.drives);
    mixed.every_network = every;
    mixed.shares = std::move(shares);
    mixed.servers = std::move(servers);
    return true;
}

void clear_mixed_case() {
    platform::lock_guard g(mixed.lock);
    std::fill(std::begin(mixed.drives), std::end(mixed.drives), false);
    mixed.every_network = false;
    mixed.shares.clear();
    mixed.servers.clear();
}

std::string env_text(const char *name) {
    std::string v;
    platform::env_get(name, &v);
    return v;
}

word *split_blanks(const std::string &s) {
    word *head = nullptr, **tail = &head;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            ++j;
        if (j > i) {
            *tail = new_word(s.data() + i, uint32_t(j - i));
            tail = &(*tail)->next;
        }
        i = j;
    }
    return head;
}

word *split_on(const std::string &s, char sep) {
    word *head = nullptr, **tail = &head;
    if (s.empty()) return nullptr;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        size_t stop = end == std::string::npos ? s.size() : end;
        *tail = new_word(s.data() + start, uint32_t(stop - start));
        tail = &(*tail)->next;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return head;
}

std::string joined(const word *w, char sep) {
    std::string s;
    for (; w; w = w->next) {
        s.append(word_text(w), w->length);
        if (w->next) s += sep;
    }
    return s;
}

word *one_word(const std::string &s) {
    return new_word(s.data(), uint32_t(s.size()));
}

word *number_word(int64_t v) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, v);
    return new_word(text, uint32_t(r.ptr - text));
}

std::string current_directory_text(shell_thread *t) {
    dir_record *r = thread_directory(t, 0);
    if (!r) return std::string();
    std::string s = dir_record_display(r);
    dir_record_release(r);
    if (platform::path_separator != '/')
        for (char &c : s)
            if (c == '/') c = platform::path_separator;
    return s;
}

char current_drive_letter(shell_thread *t) {
    int d = t->current_drive ? t->current_drive : drive_c;
    return char('a' + d - 1);
}

// getchar and getline read the thread's standard input at the moment of reading.
std::string read_input(shell_thread *t, bool line) {
    std::string out;
    if (!line) {
        char c;
        uint32_t got = 0;
        eofgetline_flag = false;
        if (!interruptible_read(t, t->std_in, &c, 1, &got) || got == 0) {
            eofgetline_flag = true;
            return out;
        }
        out += c;
        return out;
    }
    bool eof = false;
    if (read_getline_console(t, &out, &eof)) {
        eofgetline_flag = eof;
        return out;
    }
    line_buffer b{};
    read_line_result r = read_shared_line(t, t->std_in, &b);
    eofgetline_flag = r != Line_read;
    if (b.text) {
        out.assign(b.text, b.length);
        heap_free(b.text);
    }
    return out;
}

int32_t read_int_setting(shell_thread *t, int32_t id) {
    switch (id) {
    case A_history:
        return t->history;
    case A_bsdhistory:
        return bsdhistory_flag.load();
    case A_savehist:
        return savehist_flag.load();
    case A_tailstatus:
        return tailstatus();
    case A_bsdargv:
        return t->bsdargv;
    case A_cdhome:
        return t->cdhome;
    case A_chgdisk:
        return t->chgdisk;
    case A_echoinput:
        return t->echoinput;
    case A_echoallinput:
        return t->echoallinput;
    case A_gotowindow:
        return t->gotowindow;
    case A_ignoreeof:
        return t->ignoreeof;
    case A_ignoreerrors:
        return t->ignoreerrors;
    case A_ignorestatus:
        return t->ignorestatus;
    case A_interactive:
        return t->interactive;
    case A_irqmask:
        return t->irqmask;
    case A_noclobber:
        return t->noclobber;
    case A_noglob:
    case A_nowild:
        return t->noglob;
    case A_nohashing:
        return t->nohashing;
    case A_nonomatch:
        return t->nonomatch;
    case A_nonovar:
        return t->nonovar;
    case A_nonohidden:
        return t->nonohidden;
    case A_nullwords:
        return t->nullwords;
    case A_precision:
        return t->precision;
    case A_status:
        return int32_t(t->status);
    case A_verbose:
        return t->verbose;
    case A_child:
        return int32_t(last_child_id(t));
    case A_eofgetline:
        return eofgetline_flag;
    case A_processid:
        return int32_t(startup.process_id);
    case A_stmtnumber:
        return int32_t(t->statement_number);
    case A_threadid:
        return int32_t(t->thread_id);
    case A_WinBuild:
    case A_NTVersion:
        return int32_t(startup.build);
    default:
        return 0;
    }
}

void write_int_setting(shell_thread *t, int32_t id, int32_t v) {
    v = clamp(id, v);
    switch (id) {
    case A_history:
        t->history = v;
        t->history_recording = v != 0;
        if (history_size_hook resize = get_history_size_hook()) resize(t, v);
        break;
    case A_bsdhistory:
        bsdhistory_flag = v != 0;
        break;
    case A_savehist:
        savehist_flag = v != 0;
        break;
    case A_tailstatus:
        set_tailstatus(v != 0);
        break;
    case A_bsdargv:
        t->bsdargv = uint8_t(v);
        break;
    case A_cdhome:
        t->cdhome = uint8_t(v);
        break;
    case A_chgdisk:
        t->chgdisk = uint8_t(v);
        break;
    case A_echoinput:
        t->echoinput = uint8_t(v);
        break;
    case A_echoallinput:
        t->echoallinput = uint8_t(v);
        break;
    case A_gotowindow:
        t->gotowindow = v;
        break;
    case A_ignoreeof:
        t->ignoreeof = uint8_t(v);
        break;
    case A_ignoreerrors:
        t->ignoreerrors = uint8_t(v);
        break;
    case A_ignorestatus:
        t->ignorestatus = uint8_t(v);
        break;
    case A_interactive:
        t->interactive = uint8_t(v);
        break;
    case A_irqmask:
        set_irqmask(t, v);
        break;
    case A_noclobber:
        t->noclobber = uint8_t(v);
        break;
    case A_noglob:
    case A_nowild:
        t->noglob = uint8_t(v);
        break;
    case A_nohashing:
        set_nohashing(t, v);
        break;
    case A_nonomatch:
        t->nonomatch = uint8_t(v);
        break;
    case A_nonovar:
        t->nonovar = uint8_t(v);
        break;
    case A_nonohidden:
        t->nonohidden = uint8_t(v);
        break;
    case A_nullwords:
        t->nullwords = uint8_t(v);
        break;
    case A_precision:
        t->precision = uint8_t(v);
        break;
    case A_status:
        t->status = uint32_t(v);
        break;
    case A_verbose:
        t->verbose = uint8_t(v);
        break;
    default:
        break;
    }
}

bool is_numeric_ro(int32_t id) {
    switch (id) {
    case A_child:
    case A_eofgetline:
    case A_processid:
    case A_stmtnumber:
    case A_threadid:
    case A_WinBuild:
    case A_NTVersion:
        return true;
    default:
        return false;
    }
}

// A double as an integer setting: above 65535 is 65535, negatives 0, others truncated.
int32_t reduce_double(double f) {
    if (!(f >= 0)) return 0;
    if (f > 65535) return 65535;
    return int32_t(f);
}

void set_escape_setting(shell_thread *t, const char *text, uint32_t length) {
    if (length == 0) return;
    char c = text[0];
    set_escape_char(c);
    if (c == '^') {
        delete_entry(t, "ESCAPESYM", 9, K_variable, true);
        platform::env_set("ESCAPESYM", nullptr);
    } else {
        char one[2] = {c, 0};
        platform::env_set("ESCAPESYM", one);
    }
}

bool colour_setter(shell_thread *t, int32_t id, const std::string &text);

// The handler of a text setting.
bool text_setting(shell_thread *t, int32_t id, const char *text, uint32_t length, const word *list) {
    std::string v(text, length);
    switch (id) {
    case A_COMSPEC:
        return set_comspec(v.c_str(), false, t);
    case A_HOME:
    case A_home:
        return set_home(v.c_str(), false, t);
    case A_SHELL:
    case A_shell:
        return set_shell(v.c_str(), false, t);
    case A_PATH:
        if (list) v = joined(list, platform::path_list_separator);
        return set_path(v.c_str(), false, t);
    case A_path: {
        word *words = list ? nullptr : one_word(v);
        bool ok = set_path_list(t, const_cast<word *>(list ? list : words), true);
        free_wordlist(words);
        return ok;
    }
    case A_CDPATH:
        if (list) v = joined(list, platform::path_list_separator);
        return set_cdpath(v.c_str(), false, t);
    case A_cdpath:
        if (list) v = joined(list, platform::path_list_separator);
        return set_cdpath(v.c_str(), false, t);
    case A_ESCAPESYM:
    case A_escapesym:
        set_escape_setting(t, text, length);
        return true;
    case A_histchars:
        if (length >= 2) set_history_chars(text[0], text[1]);
        return true;
    case A_SWITCHCHARS:
        platform::env_set("SWITCHCHARS", v.c_str());
        return true;
    case A_MIXEDCASEDRIVES:
        platform::env_set("MIXEDCASEDRIVES", v.c_str());
        if (!parse_mixed_case(v)) {
            clear_mixed_case();
            shell_error(t, "The MIXEDCASEDRIVES variable is garbled.  All drives will be "
                           "considered lower case.");
            return false;
        }
        return true;
    case A_COLORS:
    case A_DUPLICATES:
    case A_MATCHFAIL:
    case A_HIGHLIGHT:
        if (list) v = joined(list, ' ');
        return colour_setter(t, id, v);
    default:
        return false;
    }
}

bool refuse(shell_thread *t, const char *format, int32_t id) {
    shell_error(t, format, atom_text(id));
    return false;
}

// Assignment to a predefined variable of one value or a word list.
bool set_predefined(shell_thread *t, int32_t id, const value *v, const word *list) {
    pre_kind kind = kind_of(id);
    if (list && !list->next) {
        // A single word is a string.
        value one = value_text(word_text(list), list->length);
        return set_predefined(t, id, &one, nullptr);
    }
    switch (kind) {
    case P_ro:
        return refuse(t, "The predefined variable '%s' is readonly.", id);
    case P_int: {
        if (list) return refuse(t, "The predefined variable '%s' cannot be set to a wordlist.", id);
        int32_t n = 0;
        if (v->kind == V_int) {
            n = v->i;
        } else if (v->kind == V_float) {
            n = reduce_double(v->f);
        } else if (v->kind == V_string) {
            // A text that reads as a floating number is reduced like one.
            double f;
            if (text_to_integer(v->s, v->length, &n)) {
            } else if (text_to_float(v->s, v->length, &f)) {
                n = reduce_double(f);
            } else {
                return refuse(t, "The predefined variable '%s' cannot be a string.", id);
            }
        }
        write_int_setting(t, id, n);
        return true;
    }
    case P_text:
    case P_list:
        if (list) {
            if (kind == P_text)
                return refuse(t, "The predefined variable '%s' cannot be set to a wordlist.", id);
            return text_setting(t, id, "", 0, list);
        }
        if (v->kind == V_int) return refuse(t, "The predefined variable '%s' cannot be an integer.", id);
        if (v->kind == V_float)
            return refuse(t, "The predefined variable '%s' cannot be a floating point.", id);
        if (v->kind == V_null && kind == P_list) return text_setting(t, id, "", 0, nullptr);
        return text_setting(t, id, v->kind == V_string ? v->s : "", v->kind == V_string ? v->length : 0,
                            nullptr);
    case P_prompt: {
        std::string text;
        if (list) {
            text = joined(list, ' ');
        } else if (v->kind != V_null) {
            value s = to_text(t, *v);
            text.assign(s.s, s.length);
            value_release(&s);
        }
        prompt_kind which = id == A_PROMPT1 || id == A_prompt1   ? Prompt1
                            : id == A_PROMPT2 || id == A_prompt2 ? Prompt2
                                                                 : Title;
        return set_prompt_or_title(which, text.c_str(), false, t);
    }
    case P_argv: {
        word *words = nullptr;
        if (list) {
            word **tail = &words;
            for (const word *w = list; w; w = w->next) {
                *tail = new_word(word_text(w), w->length);
                tail = &(*tail)->next;
            }
        } else if (v->kind != V_null) {
            value s = to_text(t, *v);
            words = new_word(s.s, s.length);
            value_release(&s);
        }
        free_wordlist(t->argv);
        t->argv = words;
        return true;
    }
    case P_none:
        break;
    }
    return false;
}

} // namespace

namespace vars_detail {

void predefined_init() {
    std::string v;
    if (platform::env_get("MIXEDCASEDRIVES", &v)) parse_mixed_case(v);
}

word *predefined_words(shell_thread *t, int32_t id, bool *ok) {
    *ok = true;
    if (kind_of(id) == P_int || is_numeric_ro(id)) return number_word(read_int_setting(t, id));
    switch (id) {
    case A_COMSPEC: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.comspec);
    }
    case A_HOME:
    case A_home: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.home);
    }
    case A_SHELL:
    case A_shell: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.shell);
    }
    case A_PATH: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.path);
    }
    case A_path: {
        platform::lock_guard g(specials.lock);
        return split_on(specials.path, platform::path_list_separator);
    }
    case A_CDPATH: {
        platform::lock_guard g(specials.lock);
        return specials.cdpath_set ? one_word(specials.cdpath) : nullptr;
    }
    case A_cdpath: {
        platform::lock_guard g(specials.lock);
        return specials.cdpath_set ? split_on(specials.cdpath, platform::path_list_separator) : nullptr;
    }
    case A_PROMPT1:
    case A_prompt1: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.prompt1);
    }
    case A_PROMPT2:
    case A_prompt2: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.prompt2);
    }
    case A_WEXTITLE:
    case A_wextitle: {
        platform::lock_guard g(specials.lock);
        return one_word(specials.wextitle);
    }
    case A_COLORS:
    case A_DUPLICATES:
    case A_MATCHFAIL:
    case A_HIGHLIGHT: {
        std::string s;
        if (!platform::env_get(colour_name(id), &s)) s = colour_default(id);
        return split_blanks(s);
    }
    case A_MIXEDCASEDRIVES:
        return split_blanks(env_text("MIXEDCASEDRIVES"));
    case A_SWITCHCHARS: {
        std::string s;
        return platform::env_get("SWITCHCHARS", &s) ? one_word(s) : nullptr;
    }
    case A_ESCAPESYM:
    case A_escapesym: {
        char c = escape_char();
        return new_word(&c, 1);
    }
    case A_histchars: {
        char c[2] = {history_char(), quick_char()};
        return new_word(c, 2);
    }
    case A_argv: {
        word *head = nullptr, **tail = &head;
        for (const word *w = t->argv; w; w = w->next) {
            *tail = new_word(word_text(w), w->length);
            tail = &(*tail)->next;
        }
        return head;
    }
    case A_OperatingSystem:
        return one_word(startup.platform_name);
    case A_WinVersion:
        return one_word(startup.version_text);
    case A_scriptname:
        return t->source ? new_word(t->source->name, t->source->length) : nullptr;
    case A_cdisk:
    case A_CDISK: {
        char c = current_drive_letter(t);
        if (id == A_CDISK) c = char(to_upper(uint8_t(c)));
        return new_word(&c, 1);
    }
    case A_cwd:
        return one_word(current_directory_text(t));
    case A_getchar:
        return one_word(read_input(t, false));
    case A_getline:
        return one_word(read_input(t, true));
    default:
        *ok = false;
        shell_error(t, "Internal error evaluating value type = %d.", int(id));
        return nullptr;
    }
}

} // namespace vars_detail

bool bsdhistory_setting() {
    return bsdhistory_flag.load();
}
bool savehist_setting() {
    return savehist_flag.load();
}
namespace {
std::atomic<bool> tail_status{false};
} // namespace

void set_tailstatus(bool on) {
    tail_status.store(on, std::memory_order_relaxed);
}

bool tailstatus() {
    return tail_status.load(std::memory_order_relaxed);
}

bool eofgetline_setting() {
    return eofgetline_flag;
}

bool mixed_case_drive(int drive) {
    platform::lock_guard g(mixed.lock);
    return drive >= 1 && drive <= 26 && mixed.drives[drive];
}

bool mixed_case_network(const char *name, uint32_t length) {
    platform::lock_guard g(mixed.lock);
    if (mixed.every_network) return true;
    std::string n(name, length);
    auto prefix = [&n](const std::string &p) {
        return n.size() >= p.size() && same_nocase(n.data(), uint32_t(p.size()), p.data(), uint32_t(p.size()));
    };
    for (const std::string &p : mixed.shares)
        if (prefix(p)) return true;
    for (const std::string &p : mixed.servers)
        if (prefix(p)) return true;
    return false;
}

bool switchchars_setting(char *out, uint32_t size) {
    std::string s;
    if (!platform::env_get("SWITCHCHARS", &s) || size == 0) return false;
    size_t n = std::min<size_t>(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
    return true;
}

bool drive_mask_setting(uint32_t *mask) {
    std::string s;
    if (!platform::env_get("DRIVEMASK", &s)) {
        held_variable v = find_variable(nullptr, "DRIVEMASK", 9, K_variable, false, false);
        if (!v) return false;
        bool ok;
        word *w = cells_to_words(nullptr, v->cells, &ok);
        s = joined(w, ' ');
        free_wordlist(w);
    }
    uint32_t m = 0;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        int first = letter_index(c);
        if (first < 0) return false;
        ++i;
        int last = first;
        if (i < s.size() && s[i] == '-') {
            ++i;
            if (i == s.size() || s[i] == ' ') {
                last = 26;
            } else {
                last = letter_index(s[i]);
                if (last < 0) return false;
                ++i;
                if (i < s.size() && s[i] == '-') return false;
            }
        }
        for (int d = first; d <= last; ++d)
            m |= 1u << (d - 1);
    }
    *mask = m;
    return true;
}

int32_t predefined_id(shell_thread *t, const char *name, uint32_t length, bool nocase) {
    const atom *a = in_static_text(name) ? atom_of_text(name) : nullptr;
    if (!a) a = atom_lookup(name, length);
    if (a) {
        int32_t id = a->id;
        if ((id >= first_predefined && id <= last_predefined && id != A_WEXOPTIONS) || id == A_history)
            return id;
    }
    if (!nocase) return 0;
    a = atom_lookup_nocase(name, length);
    if (!a || a->id < first_env_name || a->id > A_SWITCHCHARS) return 0;
    if (t && !t->skip_locals && find_local(t, name, length)) return 0;
    uint32_t hash = variable_hash(name, length);
    bucket &b = bucket_of(hash);
    platform::lock_guard g(b.lock);
    if (b.slot_count)
        for (variable *v = chain_of(b, {name, length}); v; v = v->chain_next)
            if (v->kind == K_variable && same_exact(v->name, v->name_length, name, length)) return 0;
    return a->id;
}

// ---- Assignment ------------------------------------------------------------------------------

namespace {

// After any change of an exported entry its value goes to the process environment.
void export_entry(shell_thread *t, variable *v) {
    if (!v->exported) return;
    bool ok;
    word *w = cells_to_words(t, v->cells, &ok);
    std::string value = joined(w, ' ');
    free_wordlist(w);
    std::string name(v->name, v->name_length);
    platform::env_set(name.c_str(), value.c_str());
}

bool set_one(shell_thread *t, const char *name, uint32_t length, value_cell *cell, bool exported) {
    if (int32_t id = predefined_id(t, name, length, exported)) {
        bool ok = set_predefined(t, id, &cell->v, nullptr);
        free_cells(cell);
        return ok;
    }
    held_variable v = find_variable(t, name, length, K_variable, exported, true);
    if (!v) {
        free_cells(cell);
        return false;
    }
    free_cells(v->cells);
    v->cells = cell;
    export_entry(t, v.get());
    return true;
}

} // namespace

bool set_integer(shell_thread *t, const char *name, uint32_t length, int32_t i) {
    value_cell *c = new_cell();
    c->v = value_int(i);
    return set_one(t, name, length, c, false);
}

bool set_float(shell_thread *t, const char *name, uint32_t length, double f) {
    value_cell *c = new_cell();
    c->v = value_float(f);
    return set_one(t, name, length, c, false);
}

bool set_string(shell_thread *t, const char *name, uint32_t length, const char *text,
                uint32_t text_length, bool take_ownership, bool exported) {
    return set_one(t, name, length, string_cell(text, text_length, take_ownership), exported);
}

bool set_words(shell_thread *t, const char *name, uint32_t length, word *words,
               bool take_ownership, bool exported) {
    auto done = [&](bool ok) {
        if (take_ownership) free_wordlist(words);
        return ok;
    };
    if (int32_t id = predefined_id(t, name, length, exported)) {
        if (!words) {
            value n = value_null();
            if (kind_of(id) == P_int)
                return done(refuse(t, "The predefined variable '%s' cannot be set to a wordlist.", id));
            return done(set_predefined(t, id, &n, nullptr));
        }
        return done(set_predefined(t, id, nullptr, words));
    }
    held_variable v = find_variable(t, name, length, K_variable, exported, true);
    if (!v) return done(false);
    free_cells(v->cells);
    v->cells = words_to_cells(words);
    export_entry(t, v.get());
    return done(true);
}

bool set_value(shell_thread *t, const char *name, uint32_t length, const value &v) {
    switch (v.kind) {
    case V_int:
        return set_integer(t, name, length, v.i);
    case V_float:
        return set_float(t, name, length, v.f);
    case V_string:
        return set_string(t, name, length, v.s, v.length, false, false);
    default:
        return set_words(t, name, length, nullptr, false, false);
    }
}

namespace {

// The index as the user wrote it, for messages.
int32_t shown_index(const shell_thread *t, int32_t index) {
    return index;
}

int32_t stored_index(const shell_thread *t, int32_t index) {
    return t->unix_dialect && index > 0 ? index - 1 : index;
}

bool set_element_cell(shell_thread *t, const char *name, uint32_t length, int32_t index,
                      value_cell *cell) {
    // 1-based in the Unix dialect: [0] names no element there.
    int32_t at = t->unix_dialect ? index - 1 : index;
    if (int32_t id = predefined_id(t, name, length, false)) {
        pre_kind kind = kind_of(id);
        if (id == A_argv || id == A_cdpath || id == A_path) {
            bool ok;
            word *words = predefined_words(t, id, &ok);
            uint32_t count = 0;
            word **p = &words;
            while (*p && int32_t(count) < at) {
                p = &(*p)->next;
                ++count;
            }
            if (at < 0 || (!*p && int32_t(count) != at)) {
                free_wordlist(words);
                free_cells(cell);
                shell_error(t,
                            "Illegal subscript in built-in variable reference '%s[%d]'.  (To "
                            "suppress this error, set nullwords = 1.)",
                            atom_text(id), shown_index(t, index));
                return false;
            }
            word *nw = cell_word(t, cell);
            free_cells(cell);
            if (*p) {
                nw->next = (*p)->next;
                free_word(*p);
            }
            *p = nw;
            ok = set_predefined(t, id, nullptr, words);
            if (words && !words->next) {
                value one = value_text(word_text(words), words->length);
                ok = set_predefined(t, id, &one, nullptr);
            }
            free_wordlist(words);
            return ok;
        }
        if (at != 0 && kind != P_ro) {
            free_cells(cell);
            shell_error(t,
                        "Illegal subscript in built-in variable reference '%s[%d]'.  (To "
                        "suppress this error, set nullwords = 1.)",
                        atom_text(id), shown_index(t, index));
            return false;
        }
        bool ok = set_predefined(t, id, &cell->v, nullptr);
        free_cells(cell);
        return ok;
    }
    held_variable v = find_variable(t, name, length, K_variable, false, false);
    value_cell **p = v ? &v->cells : nullptr;
    int32_t count = 0;
    if (p)
        while (*p && count < at) {
            p = &(*p)->next;
            ++count;
        }
    if (!v || at < 0 || (!*p && count != at)) {
        free_cells(cell);
        std::string n = name_text(name, length);
        shell_error(t,
                    "Illegal subscript in variable reference '%s[%d]'.  (To suppress this error, "
                    "set nullwords = 1.)",
                    n.c_str(), shown_index(t, index));
        return false;
    }
    if (*p) {
        cell->next = (*p)->next;
        (*p)->next = nullptr;
        free_cells(*p);
    }
    *p = cell;
    export_entry(t, v.get());
    return true;
}

} // namespace

bool set_element_integer(shell_thread *t, const char *name, uint32_t length, int32_t index,
                         int32_t i) {
    value_cell *c = new_cell();
    c->v = value_int(i);
    return set_element_cell(t, name, length, index, c);
}

bool set_element_float(shell_thread *t, const char *name, uint32_t length, int32_t index,
                       double f) {
    value_cell *c = new_cell();
    c->v = value_float(f);
    return set_element_cell(t, name, length, index, c);
}

bool set_element(shell_thread *t, const char *name, uint32_t length, int32_t index,
                 const char *text, uint32_t text_length) {
    return set_element_cell(t, name, length, index, string_cell(text, text_length, false));
}

bool set_element_value(shell_thread *t, const char *name, uint32_t length, int32_t index,
                       const value &v) {
    switch (v.kind) {
    case V_int:
        return set_element_integer(t, name, length, index, v.i);
    case V_float:
        return set_element_float(t, name, length, index, v.f);
    case V_string:
        return set_element(t, name, length, index, v.s, v.length);
    default:
        return set_element(t, name, length, index, "", 0);
    }
}

// ---- Reading -------------------------------------------------------------------------------

word *get_words(shell_thread *t, const char *name, uint32_t length, bool *ok) {
    *ok = true;
    if (int32_t id = predefined_id(t, name, length, true)) {
        if (id == A_scriptname && !t->source) {
            // Defined only while a script runs.
        } else {
            return predefined_words(t, id, ok);
        }
    }
    {
        held_variable v = find_variable(t, name, length, K_variable, false, false);
        if (v) return cells_to_words(t, v->cells, ok);
    }
    switch (t->nonovar) {
    case 0: {
        std::string n = name_text(name, length);
        shell_error(t,
                    "The variable '%s' is not defined.  To suppress this error, set nonovar = 1 "
                    "(pass through) or 2 (discard).",
                    n.c_str());
        *ok = false;
        return nullptr;
    }
    case 1: {
        std::string text = "$" + name_text(name, length);
        return new_word(text.data(), uint32_t(text.size()), W_subst);
    }
    default:
        return nullptr;
    }
}

namespace vars_detail {

// Word selection of Part-style indices on a list already resolved to 0-based numbers.
word *select_list(shell_thread *t, word *list, int32_t first, int32_t last, bool *ok) {
    uint32_t count = 0;
    for (word *w = list; w; w = w->next)
        ++count;
    auto resolve = [count](int32_t i) -> int32_t {
        if (i >= 0) return i < int32_t(count) ? i : -1;
        if (i == Sel_last) return int32_t(count) - 1;
        if (i == Sel_before_last) return int32_t(count) - 2;
        return -1;
    };
    int32_t a = resolve(first), b = resolve(last);
    *ok = true;
    if (a < 0 || b < 0 || a > b) {
        free_wordlist(list);
        if (!t->nullwords) {
            shell_error(t, "Can't select words outside the range of those that exist.  (To "
                           "suppress this error and interpret the result as a null word, set "
                           "nullwords = 1.)");
            *ok = false;
        }
        return nullptr;
    }
    word *head = nullptr, **tail = &head;
    int32_t i = 0;
    for (word *w = list; w;) {
        word *next = w->next;
        if (i >= a && i <= b) {
            w->next = nullptr;
            *tail = w;
            tail = &w->next;
        } else {
            free_word(w);
        }
        w = next;
        ++i;
    }
    return head;
}

} // namespace vars_detail

word *select_words(shell_thread *t, const char *name, uint32_t length, int32_t first,
                   int32_t last, bool *ok) {
    if (t->unix_dialect) {
        if (first == 0 && last == 0) {
            *ok = true;
            if (predefined_id(t, name, length, true) == A_argv)
                return t->source ? new_word(t->source->name, t->source->length) : new_word("", 0);
            return nullptr;
        }
        if (first > 0) --first;
        if (last > 0) --last;
    }
    int32_t id = predefined_id(t, name, length, true);
    word *list = get_words(t, name, length, ok);
    if (!*ok) return nullptr;
    if (id == A_path && first >= 0 && last >= 0 && first > last) {
        free_wordlist(list);
        return nullptr;
    }
    return select_list(t, list, first, last, ok);
}

namespace {

bool element_cell_value(shell_thread *t, const char *name, uint32_t length, int32_t index,
                        value *out, bool *defined) {
    *defined = false;
    int32_t at = stored_index(t, index);
    if (predefined_id(t, name, length, true) == 0) {
        held_variable v = find_variable(t, name, length, K_variable, false, false);
        if (v) {
            *defined = true;
            value_cell *c = v->cells;
            for (int32_t i = 0; c && i < at; ++i)
                c = c->next;
            if (!c || at < 0) return false;
            *out = value_duplicate(c->v);
            return true;
        }
    }
    bool ok;
    word *list = get_words(t, name, length, &ok);
    if (!ok) return false;
    *defined = true;
    word *w = list;
    for (int32_t i = 0; w && i < at; ++i)
        w = w->next;
    if (!w || at < 0) {
        free_wordlist(list);
        return false;
    }
    *out = value_copy_text(word_text(w), w->length);
    free_wordlist(list);
    return true;
}

} // namespace

bool get_value(shell_thread *t, const char *name, uint32_t length, value *out) {
    if (predefined_id(t, name, length, true) == 0) {
        held_variable v = find_variable(t, name, length, K_variable, false, false);
        if (v && v->cells && !v->cells->next && v->cells->v.kind != V_string) {
            *out = v->cells->v;
            return true;
        }
    } else if (int32_t id = predefined_id(t, name, length, true);
               kind_of(id) == P_int || is_numeric_ro(id)) {
        *out = value_int(read_int_setting(t, id));
        return true;
    }
    bool ok;
    uint8_t saved = t->nonovar;
    t->nonovar = 0;
    word *list = get_words(t, name, length, &ok);
    t->nonovar = saved;
    if (!ok) return false;
    std::string s = joined(list, ' ');
    free_wordlist(list);
    *out = value_copy_text(s.data(), uint32_t(s.size()));
    return true;
}

bool get_element_value(shell_thread *t, const char *name, uint32_t length, int32_t index,
                       value *out) {
    bool defined;
    if (element_cell_value(t, name, length, index, out, &defined)) return true;
    if (!defined) return false;
    std::string n = name_text(name, length);
    if (t->nullwords) {
        *out = value_copy_text("", 0);
        return true;
    }
    if (int32_t id = predefined_id(t, name, length, true); id && id != A_argv)
        shell_error(t,
                    "Illegal subscript in built-in variable reference '%s[%d]'.  (To suppress "
                    "this error, set nullwords = 1.)",
                    n.c_str(), shown_index(t, index));
    else
        shell_error(t,
                    "Illegal subscript in variable reference '%s[%d]'.  (To suppress this error, "
                    "set nullwords = 1.)",
                    n.c_str(), shown_index(t, index));
    return false;
}

bool get_integer(shell_thread *t, const char *name, uint32_t length, int32_t *out) {
    int32_t id = predefined_id(t, name, length, true);
    if (id && (kind_of(id) == P_int || is_numeric_ro(id))) {
        *out = read_int_setting(t, id);
        return true;
    }
    std::string n = name_text(name, length);
    if (!id) {
        held_variable v = find_variable(t, name, length, K_variable, false, false);
        if (v) {
            if (!v->cells) {
                *out = 0;
                return true;
            }
            if (!v->cells->next) {
                const value &c = v->cells->v;
                if (c.kind == V_int) {
                    *out = c.i;
                    return true;
                }
                if (c.kind == V_string && text_to_integer(c.s, c.length, out)) return true;
            }
            shell_error(t, "Can't evaluate variable '%s' as an integer.", n.c_str());
            return false;
        }
    }
    value v;
    if (!get_value(t, name, length, &v)) return false;
    bool ok = (id == A_getchar || id == A_getline || id == 0) && v.kind == V_string &&
              text_to_integer(v.s, v.length, out);
    value_release(&v);
    if (!ok) shell_error(t, "Can't evaluate variable '%s' as an integer.", n.c_str());
    return ok;
}

bool get_number(shell_thread *t, const char *name, uint32_t length, value *out) {
    value v;
    if (!get_value(t, name, length, &v)) return false;
    if (v.kind == V_int || v.kind == V_float) {
        *out = v;
        return true;
    }
    int32_t id = predefined_id(t, name, length, true);
    bool ok = (id == 0 || id == A_getchar || id == A_getline) && to_number(v, out);
    if (v.kind == V_string && v.length == 0 && id == 0) {
        *out = value_int(0);
        ok = true;
    }
    value_release(&v);
    if (!ok) {
        std::string n = name_text(name, length);
        shell_error(t, "Can't evaluate variable '%s' as a numeric value.", n.c_str());
    }
    return ok;
}

bool get_element_integer(shell_thread *t, const char *name, uint32_t length, int32_t index,
                         int32_t *out) {
    value v;
    if (!get_element_value(t, name, length, index, &v)) return false;
    bool ok = to_integer(v, out) && v.kind != V_float;
    value_release(&v);
    if (!ok) {
        std::string n = name_text(name, length);
        shell_error(t, "Can't evaluate variable '%s[%d]' as an integer.", n.c_str(),
                    shown_index(t, index));
    }
    return ok;
}

bool get_element_number(shell_thread *t, const char *name, uint32_t length, int32_t index,
                        value *out) {
    value v;
    if (!get_element_value(t, name, length, index, &v)) return false;
    bool ok = to_number(v, out);
    value_release(&v);
    if (!ok) {
        std::string n = name_text(name, length);
        shell_error(t, "Can't evaluate variable '%s[%d]' as a numeric value.", n.c_str(),
                    shown_index(t, index));
    }
    return ok;
}

int32_t variable_word_count(shell_thread *t, const char *name, uint32_t length) {
    if (int32_t id = predefined_id(t, name, length, true)) {
        switch (id) {
        case A_argv:
        case A_path:
        case A_cdpath:
        case A_COLORS:
        case A_DUPLICATES:
        case A_MATCHFAIL:
        case A_HIGHLIGHT: {
            bool ok;
            word *w = predefined_words(t, id, &ok);
            int32_t n = 0;
            for (word *p = w; p; p = p->next)
                ++n;
            free_wordlist(w);
            return n;
        }
        case A_scriptname:
            return t->source ? 1 : 0;
        default:
            return 1;
        }
    }
    held_variable v = find_variable(t, name, length, K_variable, false, false);
    return v ? int32_t(cell_count(v->cells)) : 0;
}

bool variable_defined(shell_thread *t, const char *name, uint32_t length) {
    if (int32_t id = predefined_id(t, name, length, true))
        return id != A_scriptname || t->source != nullptr;
    held_variable v = find_variable(t, name, length, K_variable, false, false);
    return bool(v);
}

// ---- Removal and export ----------------------------------------------------------------------

bool unset_variable(shell_thread *t, const char *name, uint32_t length, bool environment) {
    if (int32_t id = predefined_id(t, name, length, environment)) {
        pre_kind kind = kind_of(id);
        switch (id) {
        case A_COMSPEC:
        case A_HOME:
        case A_home:
        case A_PATH:
        case A_path:
        case A_SHELL:
        case A_shell:
            return refuse(t, "Can't unset built-in variable '%s'.", id);
        case A_ESCAPESYM:
        case A_escapesym:
            set_escape_setting(t, "^", 1);
            return true;
        case A_CDPATH:
        case A_cdpath:
            set_cdpath("", false, t);
            delete_entry(t, "CDPATH", 6, K_variable, true);
            delete_entry(t, "cdpath", 6, K_variable, false);
            return true;
        case A_PROMPT1:
        case A_prompt1:
            return set_prompt_or_title(Prompt1, "$@ $CDISK% ", false, t);
        case A_PROMPT2:
        case A_prompt2:
            return set_prompt_or_title(Prompt2, "$@ $CDISK? ", false, t);
        case A_WEXTITLE:
        case A_wextitle:
            return set_prompt_or_title(Title, "Brenlowe C shell", false, t);
        case A_COLORS:
        case A_DUPLICATES:
        case A_MATCHFAIL:
        case A_HIGHLIGHT:
            return colour_setter(t, id, colour_default(id));
        case A_MIXEDCASEDRIVES:
            clear_mixed_case();
            platform::env_set("MIXEDCASEDRIVES", nullptr);
            return true;
        case A_SWITCHCHARS:
            platform::env_set("SWITCHCHARS", nullptr);
            return true;
        case A_argv:
            free_wordlist(t->argv);
            t->argv = nullptr;
            return true;
        case A_histchars:
            set_history_chars('!', '%');
            return true;
        default:
            break;
        }
        if (kind == P_ro) return refuse(t, "Can't unset built-in variable '%s'.", id);
        write_int_setting(t, id, 0);
        return true;
    }
    delete_entry(t, name, length, K_variable, true);
    return true;
}

bool export_variable(shell_thread *t, const char *name, uint32_t length) {
    held_variable v = find_variable(t, name, length, K_variable, true, false);
    if (!v) return false;
    export_entry(t, v.get());
    return true;
}

// ---- Colours ----------------------------------------------------------------------------------

namespace {

bool colour_setter(shell_thread *t, int32_t id, const std::string &text) {
    color_setting which = id == A_COLORS       ? Color_colors
                          : id == A_HIGHLIGHT  ? Color_highlight
                          : id == A_DUPLICATES ? Color_duplicates
                                               : Color_matchfail;
    std::string error;
    if (!set_color_setting(which, text, &error)) {
        shell_error(t, "%s", error.c_str());
        return false;
    }
    return true;
}

} // namespace
