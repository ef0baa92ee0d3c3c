// The statement parser: statement lines, the operators between statements,
// redirections, the reserved-word statements of both dialects, alias expansion
// and here-document bodies. Expressions are in parse_expr.cpp.
#include "shell/parse.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "shell/crash.h"
#include "shell/edit.h"
#include "shell/eval2.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/parse_internal.h"
#include "shell/startup.h"
#include "shell/nesting.h"
#include "shell/source.h"
#include "shell/threads.h"

using namespace parse_detail;

namespace parse_detail {

uint16_t startup_type(unsigned char c) {
    return startup.tables.type[c];
}
char to_lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ---- Small helpers --------------------------------------------------------------------

// The integer syntax of a text: blanks, a sign, then hexadecimal, octal or
// overflow-checked decimal digits, then blanks.
bool integer_text(const char *text, uint32_t length, int32_t *value) {
    const char *p = text, *end = text + length;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char *digits = p;
    int64_t v = 0;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        digits = p;
        for (; p < end && std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
            if (v > 0x0FFFFFFF) return false;
            int d = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
            v = v * 16 + d;
        }
        v = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else if (p < end && *p == '0') {
        for (++p; p < end && *p >= '0' && *p <= '7'; ++p) {
            if (v >= 0x20000000) return false;
            v = v * 8 + (*p - '0');
        }
    } else {
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            v = v * 10 + (*p - '0');
            if (v > (negative ? 2147483648LL : 2147483647LL)) return false;
        }
    }
    if (p == digits) return false;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p != end) return false;
    *value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

uint32_t current_line(const src *s) {
    const shell_thread *t = s->t;
    if (!t) return 0;
    // While a line is being read its number is the counter; once read, one less.
    return s->mid_line ? t->line_counter : t->line_counter > 0 ? t->line_counter - 1 : 0;
}

int32_t word_code(const word *w) {
    if (!w || (w->type & (W_subst | W_escaped))) return No_code;
    const char *text = word_text(w);
    if (const atom *a = atom_of_text(text)) return a->id;
    // Atom words normally share the atom's text; a copy of an operator is looked up.
    if (w->length <= 2 && (has_class(text[0], C_break | C_operator) || text[0] == '#'))
        if (const atom *a = atom_lookup(text, w->length)) return a->id;
    return No_code;
}

bool is_letter(unsigned char c) {
    return (startup_type(c) & platform::Ct_alpha) != 0;
}

bool name_text(const char *text, uint32_t length) {
    if (length == 0) return false;
    char escape = escape_char();
    for (uint32_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == static_cast<unsigned char>(escape)) return false;
        bool ok = is_letter(c) || has_class(c, C_name);
        if (!ok || (i == 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool name_token(const token *t) {
    if (!t) return false;
    if (t->code > last_device && t->code <= A_empty_high) return true;
    return t->code == TK_word && name_text(word_text(t->w), t->w->length);
}

bool label_token(const token *t) {
    if (!t) return false;
    if (t->code >= first_builtin && t->code <= A_empty_high) return true;
    return t->code == TK_word && t->w->length > 1 && name_text(word_text(t->w), t->w->length);
}

bool reserved_code(int32_t code) {
    return code >= first_reserved_word && code <= last_device;
}

bool is_comment(const src *s, const token *t) {
    if (t->code == A_hash) return true;
    return s->unix_dialect && is_word_token(t) && t->w->length > 0 && word_text(t->w)[0] == '#';
}

bool no_operand_word(const word *w) {
    switch (word_code(w)) {
    case A_newline:
    case A_hash:
    case A_amp:
    case A_rparen:
    case A_semicolon:
    case A_lt:
    case A_gt:
    case A_bar:
    case A_andand:
    case A_oror:
    case A_shl:
    case A_shr:
        return true;
    default:
        return false;
    }
}

word *stmtnumber_word() {
    const atom *a = atom_by_id(A_stmtnumber);
    return new_atom_word(a->text, a->length);
}

// ---- Accepting tokens -----------------------------------------------------------------

// True when the current reader is a word list with nothing left: looking at
// the next token would end it and go on in the reader under it.
bool reader_used_up(const src *s) {
    const reader_state &pp = s->pp;
    if (pp.type != s_words || !s->saved || pp.last.t || pp.pending_tokens || pp.pending)
        return false;
    return !pp.cut || pp.cut_pos >= pp.cut->length;
}

// A name followed by ':' is a label. An alias's last word is never taken as
// one: the look would end the alias's reader, and with it the record of how
// deep the expansion is nested.
bool colon_follows(src *s) {
    return !reader_used_up(s) && peek_code(s) == A_colon;
}

int32_t peek_code(src *s) {
    token *t = peek_token(s);
    return t ? t->code : No_code;
}

bool accept(src *s, int32_t code) {
    token *t = peek_token(s);
    if (!t || t->code != code) return false;
    drop_token(s);
    return true;
}

int32_t second_code(src *s) {
    token *first = next_token(s);
    int32_t code = peek_code(s);
    unread_token(s, first);
    return code;
}

// ---- Nodes ----------------------------------------------------------------------------

stmt *new_stmt(src *s, uint32_t kind, size_t size) {
    auto *n = static_cast<stmt *>(heap_alloc_small_zeroed(size));
    shared_init(&n->shared, kind);
    n->dialect = s->unix_dialect ? 1 : 0;
    shell_thread *t = s->t;
    if (t) {
        n->owner = t->source;
        if (n->owner) source_name_acquire(n->owner);
        n->statement_number = t->statement_number ? t->statement_number - 1 : 0;
    }
    n->line = current_line(s);
    return n;
}

void link_after(stmt **head, stmt **tail, stmt *list) {
    if (!list) return;
    if (*tail) {
        (*tail)->next = list;
        list->prev = *tail;
    } else {
        *head = list;
    }
    stmt *last = list;
    while (last->next)
        last = last->next;
    *tail = last;
}

} // namespace parse_detail

// ---- Release rules --------------------------------------------------------------------

namespace parse_detail {

// Where the parts of each node kind lie, for release and for walking a tree.
enum part_type : uint8_t { P_end, P_list, P_expr, P_object, P_cases, P_ranges };
struct part {
    part_type type;
    uint16_t offset;
};
struct node_layout {
    part parts[3];
};

// From the kind table: each row's parts, as offsets in its record.
constexpr node_layout layout_of(uint32_t kind) {
#define PART(type, field) part{P_##type, static_cast<uint16_t>(offsetof(record_type, field))},
#define WEX_KIND_LAYOUT(kind, number, name, record, handler, parts)                            \
    case kind: {                                                                               \
        using record_type [[maybe_unused]] = record;                                           \
        return {{parts}};                                                                      \
    }
    switch (kind) {
        WEX_STATEMENT_KINDS(WEX_KIND_LAYOUT)
    default:
        return {};
    }
#undef WEX_KIND_LAYOUT
#undef PART
}

// Every part lies in its record, past the common head.
constexpr bool layouts_fit() {
    for (node_kind k : node_kinds)
        for (const part &p : layout_of(k).parts)
            if (p.type != P_end &&
                (p.offset < sizeof(stmt) || p.offset + sizeof(void *) > node_record_size(k)))
                return false;
    return true;
}
static_assert(layouts_fit());

template <class T> T &part_at(stmt *n, const part &p) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(n) + p.offset);
}

void free_cases(case_clause *c) {
    while (c) {
        case_clause *next = c->next;
        free_object(c->label);
        free_statement_list(c->list);
        heap_free(c);
        c = next;
    }
}

void free_ranges(for_range *r) {
    while (r) {
        for_range *next = r->next;
        free_object(r->start);
        free_object(r->to);
        free_object(r->by);
        heap_free(r);
        r = next;
    }
}

void release_parts(stmt *n) {
    node_layout layout = layout_of(node_kind_of(n));
    for (const part &p : layout.parts) {
        switch (p.type) {
        case P_end:
            break;
        case P_list:
            free_statement_list(part_at<stmt *>(n, p));
            break;
        case P_expr:
        case P_object:
            free_object(part_at<void *>(n, p));
            break;
        case P_cases:
            free_cases(part_at<case_clause *>(n, p));
            break;
        case P_ranges:
            free_ranges(part_at<for_range *>(n, p));
            break;
        }
    }
}

void statement_rule(void *o) {
    release_statement(static_cast<stmt *>(o));
}
void redirection_rule(void *o) {
    release_redirection(static_cast<redirection *>(o));
}

void variable_ref_rule(void *o) {
    auto *v = static_cast<variable_ref *>(o);
    free_text(v->name);
    if (v->kind == Ref_call) {
        argument *a = v->arguments;
        while (a) {
            argument *next = a->next;
            free_object(a->expr);
            heap_free(a);
            a = next;
        }
    } else {
        free_object(v->object);
    }
    heap_free(v);
}

} // namespace parse_detail

void parse_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        source_init();
        set_free_rule_hook(N_label, N_label, statement_rule);
        set_free_rule_hook(first_statement_type, last_statement_type, statement_rule);
        set_free_rule_hook(T_redirection, T_redirection, redirection_rule);
        set_free_rule_hook(T_variable_ref, T_variable_ref, variable_ref_rule);
    });
}

void acquire_statement(stmt *s) {
    if (s) shared_acquire(&s->shared);
}

void release_statement(stmt *s) {
    if (!s || !shared_release(&s->shared)) return;
    release_parts(s);
    redirection *r = s->redirections;
    while (r) {
        redirection *next = r->next;
        release_redirection(r);
        r = next;
    }
    if (s->owner) source_name_release(s->owner);
    heap_free(s);
}

void free_statement_list(stmt *list) {
    while (list) {
        stmt *next = list->next;
        release_statement(list);
        list = next;
    }
}

void acquire_redirection(redirection *r) {
    if (r) shared_acquire(&r->shared);
}

void release_redirection(redirection *r) {
    if (!r || !shared_release(&r->shared)) return;
    free_object(r->operand);
    heap_free(r);
}

// ---- Syntax errors --------------------------------------------------------------------

void syntax_error(src *s, const char *format, ...) {
    shell_thread *t = s->t;
    if (t && !t->garbled) {
        set_running_position(t, t->source, current_line(s));
        va_list args;
        va_start(args, format);
        t->reporting_syntax = 1;
        shell_verror(t, format, args);
        t->reporting_syntax = 0;
        va_end(args);
    }
    if (t) t->garbled = 1;
    if (!s->at_end) discard_input(s);
    s->prompt_needed = 1;
}

namespace parse_detail {
nesting_guard::nesting_guard(src *source) : s(source), ok(true) {
    if (++s->depth <= max_nesting) return;
    ok = false;
    if (!failed(s)) syntax_error(s, nesting_message, max_nesting);
}
} // namespace parse_detail

// ---- Accept operations ----------------------------------------------------------------

bool accept_token(src *s, int32_t code) {
    return accept(s, code);
}

bool accept_pair(src *s, int32_t a, int32_t b) {
    token *first = peek_token(s);
    if (!first || first->code != a) return false;
    first = next_token(s);
    token *second = peek_token(s);
    if (second && second->code == b) {
        free_token(first);
        drop_token(s);
        return true;
    }
    unread_token(s, first);
    return false;
}

bool accept_unless(src *s, int32_t a, int32_t b) {
    token *first = peek_token(s);
    if (!first || first->code != a) return false;
    first = next_token(s);
    token *second = peek_token(s);
    if (second && second->code == b) {
        unread_token(s, first);
        return false;
    }
    free_token(first);
    return true;
}

void push_back_token(src *s, token *t) {
    unread_token(s, t);
}

bool can_start_statement(src *s, const token *t) {
    if (!t) return false;
    switch (t->code) {
    case A_case:
    case A_default:
    case A_elif:
    case A_else:
    case A_end:
    case A_until:
    case A_rparen:
        return false;
    case A_rbrace:
        return !s->brace_mode;
    case A_endif:
    case A_endsw:
        return !s->unix_dialect;
    default:
        return true;
    }
}

// ---- Statement lines ------------------------------------------------------------------

namespace parse_detail {

void show_prompt_if_needed(src *s) {
    if (s->prompt_needed) show_prompt(s);
}

// Drops a comment up to and including its newline, reading raw words so that
// nothing in it is interpreted.
void skip_comment(src *s) {
    read_level level = set_level(s, L_words);
    for (;;) {
        word *w = peek_word(s);
        if (!w) {
            if (!failed(s))
                syntax_error(s, "A newline character is needed at the end of a comment.");
            break;
        }
        bool newline = word_code(w) == A_newline;
        drop_word(s);
        if (newline) break;
    }
    set_level(s, level);
}

// Newline tokens and comments before a statement, showing the prompt again after each.
void skip_blank_lines(src *s) {
    for (;;) {
        show_prompt_if_needed(s);
        token *t = peek_token(s);
        if (!t || failed(s)) return;
        if (t->code == A_newline) {
            drop_token(s);
            continue;
        }
        if (is_comment(s, t)) {
            skip_comment(s);
            continue;
        }
        return;
    }
}

stmt *statement_line_body(src *s, bool *ended);
stmt *or_list(src *s);
stmt *and_list(src *s);
stmt *statement(src *s);

// What follows a label or a ';': the end of the line, or the next statement line.
stmt *line_rest(src *s, bool *ended) {
    token *t = peek_token(s);
    if (!t) return nullptr;
    if (t->code == A_newline) {
        drop_token(s);
        *ended = true;
        return nullptr;
    }
    if (is_comment(s, t)) {
        skip_comment(s);
        *ended = !failed(s);
        return nullptr;
    }
    if (can_start_statement(s, t)) return statement_line_body(s, ended);
    return nullptr;
}

stmt *statement_line_body(src *s, bool *ended) {
    *ended = false;
    token *t = peek_token(s);
    if (label_token(t)) {
        token *name = next_token(s);
        if (colon_follows(s)) {
            drop_token(s);
            auto *label = new_node<N_label>(s);
            label->name = token_to_word(name);
            stmt *rest = line_rest(s, ended);
            if (failed(s)) {
                release_statement(&label->h);
                free_statement_list(rest);
                return nullptr;
            }
            stmt *head = &label->h, *tail = head;
            link_after(&head, &tail, rest);
            return head;
        }
        unread_token(s, name);
    }

    // Restored, not cleared: inside a block the lines after this one still continue it.
    uint8_t continuation = s->continuation;
    s->continuation = 1;
    stmt *node = or_list(s);
    s->continuation = continuation;
    if (failed(s)) {
        free_statement_list(node);
        return nullptr;
    }

    t = peek_token(s);
    if (t && t->code == A_semicolon) {
        drop_token(s);
        if (!node) node = new_node<N_null>(s);
        stmt *rest = line_rest(s, ended);
        if (failed(s)) {
            free_statement_list(node);
            free_statement_list(rest);
            return nullptr;
        }
        stmt *head = node, *tail = node;
        link_after(&head, &tail, rest);
        return head;
    }
    if (!t) {
        if (node)
            syntax_error(s, "A newline is needed at the end of a command line.  Hit "
                            "end-of-file instead.");
    } else if (t->code == A_newline) {
        drop_token(s);
        *ended = true;
    } else if (t->code == A_rparen || (s->brace_mode && t->code == A_rbrace)) {
        // The enclosing group ends the line.
    } else if (is_comment(s, t)) {
        skip_comment(s);
        *ended = true;
    } else {
        syntax_error(s,
                     "'%s' appears to be the start of a new statement (it can't be part of "
                     "the previous one) but there was no newline or ';' between the statements.",
                     token_text(t));
    }
    if (failed(s)) {
        free_statement_list(node);
        return nullptr;
    }
    return node;
}

// One statement line after the blank lines before it; null (nothing consumed)
// when the lookahead cannot start a statement.
stmt *statement_line(src *s, bool *ended) {
    *ended = false;
    set_level(s, L_tokens);
    skip_blank_lines(s);
    if (failed(s)) return nullptr;
    token *t = peek_token(s);
    if (!t || !can_start_statement(s, t)) return nullptr;
    return statement_line_body(s, ended);
}

stmt *statement_list(src *s) {
    stmt *head = nullptr, *tail = nullptr;
    for (;;) {
        bool ended;
        stmt *line = statement_line(s, &ended);
        if (failed(s)) {
            free_statement_list(line);
            free_statement_list(head);
            return nullptr;
        }
        if (!line) break;
        link_after(&head, &tail, line);
        if (!ended) {
            token *t = peek_token(s);
            if (!t || !can_start_statement(s, t)) break;
        }
    }
    return head;
}

// ---- Operators between statements -----------------------------------------------------

stmt *binary_node(src *s, uint32_t kind, stmt *left, stmt *right) {
    auto *n = new_node<stmt_binary>(s, kind);
    n->left = left;
    n->right = right;
    n->h.line = left ? left->line : n->h.line;
    return &n->h;
}

stmt *pipeline(src *s);
stmt *redirected(src *s);

stmt *or_list(src *s) {
    stmt *left = and_list(s);
    if (failed(s) || !left || !accept(s, A_oror)) return left;
    stmt *right = nullptr;
    {
        nesting_guard deeper(s);
        if (deeper.ok) right = or_list(s);
    }
    if (failed(s)) {
        release_statement(left);
        release_statement(right);
        return nullptr;
    }
    return binary_node(s, N_or, left, right);
}

stmt *and_list(src *s) {
    stmt *left = pipeline(s);
    if (failed(s) || !left) return left;
    if (accept(s, A_amp)) left->background = 1;
    if (!accept(s, A_andand)) return left;
    stmt *right = nullptr;
    {
        nesting_guard deeper(s);
        if (deeper.ok) right = and_list(s);
    }
    if (failed(s)) {
        release_statement(left);
        release_statement(right);
        return nullptr;
    }
    return binary_node(s, N_and, left, right);
}

stmt *pipeline(src *s) {
    stmt *left = redirected(s);
    if (failed(s) || !left) return left;
    bool all = false;
    if (accept(s, A_pipe_err)) {
        all = true;
    } else if (accept(s, A_bar)) {
        all = accept(s, A_amp);
    } else {
        return left;
    }
    stmt *right = nullptr;
    {
        nesting_guard deeper(s);
        if (deeper.ok) right = pipeline(s);
    }
    if (!failed(s) && !right) syntax_error(s, "Can't pipe stdout to a null statement.");
    if (failed(s)) {
        release_statement(left);
        release_statement(right);
        return nullptr;
    }
    return binary_node(s, all ? N_pipe_all : N_pipe, left, right);
}

// ---- Redirections ---------------------------------------------------------------------

bool redirection_code(int32_t code) {
    switch (code) {
    case A_lt:
    case A_gt:
    case A_shl:
    case A_shr:
    case A_redir_clobber:
    case A_redir_err:
    case A_redir_err_clobber:
    case A_append_err:
    case A_append_clobber:
    case A_append_err_clobber:
        return true;
    default:
        return false;
    }
}

int32_t with_amp(int32_t op) {
    switch (op) {
    case A_gt:
        return A_redir_err;
    case A_redir_clobber:
        return A_redir_err_clobber;
    case A_shr:
        return A_append_err;
    case A_append_clobber:
        return A_append_err_clobber;
    default:
        return op;
    }
}

int32_t with_bang(int32_t op) {
    switch (op) {
    case A_gt:
        return A_redir_clobber;
    case A_redir_err:
        return A_redir_err_clobber;
    case A_shr:
        return A_append_clobber;
    case A_append_err:
        return A_append_err_clobber;
    default:
        return op;
    }
}

bool quoted_terminator(const word *w) {
    char escape = escape_char();
    for (uint32_t i = 0; i < w->length; ++i) {
        char c = word_text(w)[i];
        if (c == SingleQuote || c == DoubleQuote || c == BackQuote || c == escape) return true;
    }
    return false;
}

// At L_words, with the operator word as the lookahead.
void redirection_words(src *s, redirection ***tail) {
    int32_t op = word_code(peek_word(s));
    drop_word(s);
    if (op == A_gt || op == A_shr || op == A_redir_err || op == A_append_err) {
        if (word_code(peek_word(s)) == A_amp) {
            drop_word(s);
            op = with_amp(op);
        }
        if (word_code(peek_word(s)) == A_bang) {
            drop_word(s);
            op = with_bang(op);
        }
    }
    word *w = peek_word(s);
    if (!w || no_operand_word(w)) {
        if (!failed(s))
            syntax_error(s, "Missing operand following a '%s' i/o redirection operator.",
                         atom_text(op));
        return;
    }
    w = next_word(s);
    check_capture(s, w);
    auto *r = static_cast<redirection *>(heap_alloc_small_zeroed(sizeof(redirection)));
    shared_init(&r->shared, T_redirection);
    r->op = op;
    r->operand = w;
    if (op == A_shl) {
        r->heredoc = ++s->heredocs;
        r->literal_body = quoted_terminator(w);
    }
    **tail = r;
    *tail = &r->next;
}

// Redirections at the token level, while the lookahead is a redirection operator.
void redirections(src *s, redirection ***tail) {
    while (!failed(s) && redirection_code(peek_code(s))) {
        set_level(s, L_words);
        redirection_words(s, tail);
        set_level(s, L_tokens);
    }
}

void free_redirections(redirection *r) {
    while (r) {
        redirection *next = r->next;
        release_redirection(r);
        r = next;
    }
}

stmt *redirected(src *s) {
    redirection *before = nullptr, **before_tail = &before;
    redirections(s, &before_tail);
    stmt *node = nullptr;
    if (!failed(s)) node = statement(s);
    redirection *after = nullptr, **after_tail = &after;
    if (!failed(s) && (node || before)) redirections(s, &after_tail);
    if (failed(s)) {
        free_redirections(before);
        free_redirections(after);
        release_statement(node);
        return nullptr;
    }
    if (!node) {
        if (!before) return nullptr;
        node = new_node<N_null>(s);
    }
    // Before, then those collected inside the statement, then after.
    redirection **tail = &node->redirections;
    if (before) {
        *before_tail = node->redirections;
        node->redirections = before;
        tail = before_tail;
    }
    while (*tail)
        tail = &(*tail)->next;
    *tail = after;
    return node;
}

// ---- Command words --------------------------------------------------------------------

// At L_words: words up to the end of the command; redirections outside
// parentheses go to `redirs`.
void command_words(src *s, word ***tail, redirection ***redirs) {
    int depth = 0;
    uint8_t brace = s->brace_mode;
    for (;;) {
        word *w = peek_word(s);
        if (!w || failed(s)) break;
        int32_t code = word_code(w);
        if (code == A_newline) break;
        if (depth == 0) {
            if (code == A_hash || code == A_amp || code == A_semicolon || code == A_bar ||
                code == A_andand || code == A_oror || code == A_rparen ||
                (s->brace_mode && code == A_rbrace))
                break;
            if (s->unix_dialect && word_text(w)[0] == '#' && !(w->type & W_escaped)) break;
            if (redirection_code(code)) {
                redirection_words(s, redirs);
                continue;
            }
        }
        if (code == A_lparen) {
            ++depth;
            s->brace_mode = 0;
        } else if (code == A_rparen && --depth == 0) {
            s->brace_mode = brace;
        }
        **tail = next_word(s);
        if (!check_capture(s, **tail)) break;
        *tail = &(**tail)->next;
    }
    s->brace_mode = brace;
}

// At L_words after an opening '(': the words up to its matching ')', which is
// consumed. False when the line ended first.
bool words_to_close(src *s, word **list) {
    word **tail = list;
    int depth = 0;
    for (;;) {
        word *w = peek_word(s);
        if (!w || failed(s)) return false;
        int32_t code = word_code(w);
        if (code == A_newline) return false;
        if (code == A_rparen && depth == 0) {
            drop_word(s);
            return true;
        }
        if (code == A_lparen)
            ++depth;
        else if (code == A_rparen)
            --depth;
        *tail = next_word(s);
        if (!check_capture(s, *tail)) return false;
        tail = &(*tail)->next;
    }
}

bool drive_word(const word *w) {
    return w && !w->next && w->type == T_word && w->length == 2 && word_text(w)[1] == ':' &&
           is_letter(static_cast<unsigned char>(word_text(w)[0]));
}

stmt *command(src *s, int32_t first_code) {
    bool builtin = first_code >= first_builtin && first_code <= last_builtin;
    auto *n =
        new_node<stmt_command>(s, builtin ? N_builtin : N_command);
    word **tail = &n->words;
    redirection **redirs = &n->h.redirections;
    set_level(s, L_words);
    command_words(s, &tail, &redirs);
    set_level(s, L_tokens);
    if (failed(s)) {
        release_statement(&n->h);
        return nullptr;
    }
    if (drive_word(n->words)) {
        auto *d = new_node<N_disk>(s);
        d->h.line = n->h.line;
        d->drive = static_cast<uint16_t>(to_lower_ascii(word_text(n->words)[0]) - 'a' + 1);
        d->h.redirections = n->h.redirections;
        n->h.redirections = nullptr;
        release_statement(&n->h);
        return &d->h;
    }
    return &n->h;
}

// ---- Alias expansion ------------------------------------------------------------------

bool alias_candidate(const token *t) {
    return t->code == TK_word || (t->code >= first_reserved_word && t->code <= A_empty_high);
}

// An alias whose text refers to history: the name and the statement's remaining words
// (up to its first separator or redirection) are the event its references select from.
void expand_history_alias(src *s, word *definition, token *name, int depth) {
    word *event = token_to_word(name), **tail = &event->next;
    for (token *a = peek_token(s); a; a = peek_token(s)) {
        if (!is_word_token(a) && has_class(static_cast<unsigned char>(token_text(a)[0]), C_break))
            break;
        *tail = token_to_word(next_token(s));
        tail = &(*tail)->next;
    }
    std::string text;
    bool ok = expand_alias_history(s->t, definition, event, &text);
    free_wordlist(definition);
    free_wordlist(event);
    if (!ok) {
        // Reported already; the statement goes no further.
        discard_input(s);
        return;
    }
    set_level(s, L_words);
    set_level(s, L_tokens);
    open_words_source(s, split_into_words(text.data(), static_cast<uint32_t>(text.size())),
                      L_tokens);
    s->nesting = static_cast<uint8_t>(depth + 1);
}

// Before a statement: while the first token names an alias, its words replace it.
void expand_aliases(src *s) {
    for (;;) {
        token *t = peek_token(s);
        if (!t || failed(s) || !alias_candidate(t)) return;
        // The depth of the reader the name came from: the expansion nests inside
        // it even when that reader ends (and is popped) before the expansion is read.
        int depth = s->nesting;
        // No alias can be defined before the variable store installs its lookup.
        alias_lookup_hook lookup = get_alias_lookup_hook();
        word *words = lookup ? lookup(token_text(t)) : nullptr;
        if (!words) return;
        if (depth >= alias_depth_limit) {
            free_wordlist(words);
            syntax_error(s, "A loop in the alias definitions was encountered and trapped.");
            return;
        }
        token *name = next_token(s);
        if (colon_follows(s)) {
            free_wordlist(words);
            unread_token(s, name);
            return;
        }
        if (alias_uses_history(words)) {
            expand_history_alias(s, words, name, depth);
            return;
        }
        // The token looked at goes back to its reader as a word, so that the
        // reader saved under the expansion holds no lookahead of its own.
        set_level(s, L_words);
        set_level(s, L_tokens);
        open_words_source(s, words, L_tokens);
        s->nesting = static_cast<uint8_t>(depth + 1);
        token *first = peek_token(s);
        bool same = first && token_length(first) == token_length(name) &&
                    std::memcmp(token_text(first), token_text(name), token_length(name)) == 0;
        free_token(name);
        if (same) return;
    }
}

// ---- Statements -----------------------------------------------------------------------

// A name for for, foreach, goto, break, continue, proc, shift and the unset
// family; null when the lookahead is none (nothing consumed).
word *take_name(src *s) {
    token *t = peek_token(s);
    if (!t) return nullptr;
    if (reserved_code(t->code)) {
        syntax_error(s, "'%s' is a reserved word and cannot be redefined.", token_text(t));
        return nullptr;
    }
    if (!name_token(t)) return nullptr;
    return token_to_word(next_token(s));
}

word *name_list(src *s) {
    word *head = nullptr, **tail = &head;
    for (;;) {
        word *w = take_name(s);
        if (!w) break;
        *tail = w;
        tail = &w->next;
        accept(s, A_comma);
    }
    if (failed(s)) {
        free_wordlist(head);
        return nullptr;
    }
    return head;
}

// A parenthesised test expression with brace mode off.
expr *paren_expression(src *s, const char *no_open, const char *no_expression,
                       const char *no_close) {
    if (!accept(s, A_lparen)) {
        syntax_error(s, no_open);
        return nullptr;
    }
    uint8_t brace = s->brace_mode;
    s->brace_mode = 0;
    expr *e = parse_expression(s);
    if (!failed(s)) {
        if (!e)
            syntax_error(s, no_expression);
        else if (!accept(s, A_rparen))
            syntax_error(s, no_close);
    }
    s->brace_mode = brace;
    if (failed(s)) {
        free_object(e);
        return nullptr;
    }
    return e;
}

// Accepts "end", or in the Unix dialect also `unix_end`.
bool accept_end(src *s, int32_t unix_end) {
    if (accept(s, A_end)) return true;
    return s->unix_dialect && unix_end != No_code && accept(s, unix_end);
}

// A list that must be closed by "end"; null after an error.
stmt *list_to_end(src *s, int32_t unix_end, const char *no_end, bool *ok) {
    stmt *list = statement_list(s);
    if (!failed(s) && !accept_end(s, unix_end)) syntax_error(s, no_end);
    if (failed(s)) {
        free_statement_list(list);
        *ok = false;
        return nullptr;
    }
    *ok = true;
    return list;
}

template <class T> stmt *fail(T *n) {
    release_statement(&n->h);
    return nullptr;
}

stmt *if_rest(src *s, bool *closed);

// After the else keyword (or elif) the else-part, up to its end.
bool else_part(src *s, stmt_if *n, bool elif) {
    if (elif || (s->unix_dialect && peek_code(s) == A_if)) {
        if (!elif) drop_token(s);
        bool closed = false;
        stmt *nested = if_rest(s, &closed);
        if (failed(s)) return false;
        n->else_part = nested;
        if (closed) return true;
        // A one-statement if: the rest of the else-part follows it.
        stmt *tail = nested;
        if (accept(s, A_semicolon) || peek_code(s) == A_newline) {
            stmt *rest = statement_list(s);
            if (failed(s)) return false;
            link_after(&n->else_part, &tail, rest);
        }
        if (!accept_end(s, A_endif))
            syntax_error(s, "Couldn't find an 'end' to close the else-part of an 'if' statement.");
        return !failed(s);
    }
    bool ok;
    n->else_part = list_to_end(
        s, A_endif, "Couldn't find an 'end' to close the else-part of an 'if' statement.", &ok);
    return ok;
}

// The test and body of an if (or elif); *closed tells that an end was consumed.
stmt *if_rest(src *s, bool *closed) {
    *closed = false;
    expr *test =
        paren_expression(s, "Couldn't find a '(' to introduce the test in an 'if' statement.",
                         "Missing expression in an 'if' statement.",
                         "Missing ')' after the test expression in a 'if' statement.");
    if (failed(s)) return nullptr;
    auto *n = new_node<N_if>(s);
    n->test = test;
    token *t = peek_token(s);
    if (t && t->code == A_then) {
        drop_token(s);
        n->then_part = statement_list(s);
        if (failed(s)) return fail(n);
        int32_t code = peek_code(s);
        if (code == A_elif || code == A_else) {
            drop_token(s);
            if (!else_part(s, n, code == A_elif)) return fail(n);
        } else if (!accept_end(s, A_endif)) {
            syntax_error(s, "Missing else-part or 'end' in an 'if' statement.");
            return fail(n);
        }
        *closed = true;
        return &n->h;
    }
    if (t && t->code == A_semicolon) return &n->h;
    if (t && t->code != A_newline && can_start_statement(s, t)) n->then_part = redirected(s);
    if (!failed(s) && !n->then_part)
        syntax_error(s, "Couldn't find either a 'then' keyword or a single statement to be "
                        "conditionally executed in an 'if' statement.");
    if (failed(s)) return fail(n);
    return &n->h;
}

stmt *parse_if(src *s) {
    bool closed;
    return if_rest(s, &closed);
}

// Unix dialect: a case label is one raw word, an optional ':' and quotes removed.
word *raw_case_label(src *s) {
    set_level(s, L_words);
    word *w = peek_word(s);
    if (!w || no_operand_word(w)) {
        set_level(s, L_tokens);
        return nullptr;
    }
    w = next_word(s);
    bool colon = w->length > 0 && word_text(w)[w->length - 1] == ':';
    uint32_t n = colon ? w->length - 1 : w->length;
    if (!colon && word_code(peek_word(s)) == A_colon) drop_word(s);
    set_level(s, L_tokens);
    const char *p = word_text(w);
    if (n >= 2 && (p[0] == SingleQuote || p[0] == DoubleQuote) && p[n - 1] == p[0]) {
        ++p;
        n -= 2;
    }
    word *label = new_word(p, n);
    free_word(w);
    return label;
}

// A substituted label such as $y: keeps the colon that ends it in its word.
bool take_label_colon(expr *label) {
    if (!is_word(label)) return false;
    word *w = expr_word(label);
    if (!(w->type & W_subst) || w->length < 2 || word_text(w)[w->length - 1] != ':') return false;
    word_text(w)[--w->length] = '\0';
    return true;
}

bool case_clauses(src *s, stmt_switch *n) {
    case_clause **tail = &n->cases;
    bool any = false;
    for (;;) {
        skip_blank_lines(s);
        if (failed(s)) return false;
        int32_t code = peek_code(s);
        if (code != A_case && code != A_default) break;
        drop_token(s);
        auto *c = static_cast<case_clause *>(heap_alloc_small_zeroed(sizeof(case_clause)));
        *tail = c;
        tail = &c->next;
        any = true;
        if (code == A_default) {
            c->kind = Case_default;
            if (!accept(s, A_colon) && !s->unix_dialect) {
                syntax_error(s, "Missing ':' in case clause.");
                return false;
            }
        } else if (s->unix_dialect) {
            c->kind = Case_pattern;
            c->label = as_expr(raw_case_label(s));
            if (!c->label) {
                syntax_error(s, "Missing expression after the 'case' keyword.");
                return false;
            }
        } else {
            c->label = parse_expression(s);
            if (failed(s)) return false;
            if (!c->label) {
                syntax_error(s, "Missing expression after the 'case' keyword.");
                return false;
            }
            if (!accept(s, A_colon) && !take_label_colon(c->label)) {
                syntax_error(s, "Missing ':' in case clause.");
                return false;
            }
            c->kind = Case_expression;
            if (word *pattern = constant_pattern(c->label)) {
                free_object(c->label);
                c->label = as_expr(pattern);
                c->kind = Case_pattern;
            }
            if (failed(s)) return false;
        }
        c->list = statement_list(s);
        if (failed(s)) return false;
    }
    if (!any) {
        syntax_error(s, "Couldn't find a list of cases in a 'switch' statement.");
        return false;
    }
    if (!accept_end(s, A_endsw)) {
        syntax_error(s, "Couldn't find an 'end' to close the case list in a 'switch' statement.");
        return false;
    }
    return true;
}

stmt *parse_switch(src *s) {
    expr *control = nullptr;
    if (s->unix_dialect) {
        if (!accept(s, A_lparen)) {
            syntax_error(
                s,
                "Couldn't find a '(' to introduce the branch expression in a 'switch' statement.");
            return nullptr;
        }
        set_level(s, L_words);
        word *words = nullptr;
        bool closed = words_to_close(s, &words);
        set_level(s, L_tokens);
        if (!failed(s) && !words)
            syntax_error(s,
                         "Couldn't find an suitable control expression in a 'switch' statement.");
        else if (!failed(s) && !closed)
            syntax_error(s, "Missing ')' after the control expression in a 'switch' statement.");
        if (failed(s)) {
            free_wordlist(words);
            return nullptr;
        }
        control = as_expr(words);
    } else {
        control = paren_expression(
            s, "Couldn't find a '(' to introduce the branch expression in a 'switch' statement.",
            "Couldn't find an suitable control expression in a 'switch' statement.",
            "Missing ')' after the control expression in a 'switch' statement.");
        if (failed(s)) return nullptr;
    }
    auto *n = new_node<N_switch>(s);
    n->control = control;
    if (!case_clauses(s, n)) return fail(n);
    return &n->h;
}

stmt *parse_foreach(src *s) {
    word *name = take_name(s);
    if (!failed(s) && !name)
        syntax_error(s, "Missing control variable in a 'foreach' statement.");
    else if (!failed(s) && !accept(s, A_lparen))
        syntax_error(s, "Couldn't find a '(' to introduce the control list in a 'foreach' "
                        "statement.");
    if (failed(s)) {
        free_word(name);
        return nullptr;
    }
    auto *n = new_node<N_foreach>(s);
    n->variable = name;
    uint8_t brace = s->brace_mode;
    s->brace_mode = 0;
    set_level(s, L_words);
    bool closed = words_to_close(s, &n->words);
    set_level(s, L_tokens);
    s->brace_mode = brace;
    if (!failed(s) && !n->words)
        syntax_error(s, "The wordlist to iterate over in a 'foreach' statement was empty.");
    else if (!failed(s) && !closed)
        syntax_error(s, "Missing ')' after the control list in a 'foreach' statement.");
    if (failed(s)) return fail(n);
    bool ok;
    n->body =
        list_to_end(s, No_code, "Couldn't find an 'end' to close a 'foreach' statement.", &ok);
    return ok ? &n->h : fail(n);
}

// An expression after "to" or "by".
bool range_part(src *s, expr **slot, const char *missing) {
    *slot = parse_expression(s);
    if (!failed(s) && !*slot) syntax_error(s, missing);
    return !failed(s);
}

stmt *parse_for(src *s) {
    word *name = take_name(s);
    if (!failed(s) && !name)
        syntax_error(s, "Missing control variable name in a 'for' statement.");
    else if (!failed(s) && !accept(s, A_equals))
        syntax_error(s, "Missing '=' in a 'for' statement.");
    if (failed(s)) {
        free_word(name);
        return nullptr;
    }
    auto *n = new_node<N_for>(s);
    n->variable = name;
    for_range **tail = &n->ranges;
    do {
        expr *start = parse_expression(s);
        if (failed(s)) return fail(n);
        if (!start) {
            syntax_error(s, "Missing control list in a 'for' statement.");
            return fail(n);
        }
        auto *r = static_cast<for_range *>(heap_alloc_small_zeroed(sizeof(for_range)));
        r->start = start;
        *tail = r;
        tail = &r->next;
        const char *no_to = "Missing expression after a 'to' keyword.";
        const char *no_by = "Missing expression after a 'by' keyword.";
        if (accept(s, A_to)) {
            if (!range_part(s, &r->to, no_to)) return fail(n);
            if (accept(s, A_by) && !range_part(s, &r->by, no_by)) return fail(n);
        } else if (accept(s, A_by)) {
            if (!range_part(s, &r->by, no_by)) return fail(n);
            if (accept(s, A_to) && !range_part(s, &r->to, no_to)) return fail(n);
        }
    } while (accept(s, A_comma));
    if (!accept(s, A_do)) {
        syntax_error(s, "Missing 'do' in a 'for' statement.");
        return fail(n);
    }
    bool ok;
    n->body = list_to_end(s, No_code, "Couldn't find an 'end' to close a 'for' statement.", &ok);
    return ok ? &n->h : fail(n);
}

stmt *parse_while(src *s) {
    expr *test = paren_expression(
        s, "Couldn't find a '(' to introduce the test in a 'while' statement.",
        "Couldn't find a suitable expression following the '(' in a 'while' statement.",
        "Missing ')' after the control expression in a 'while' statement.");
    if (failed(s)) return nullptr;
    auto *n = new_node<N_while>(s);
    n->test = test;
    bool ok;
    n->body = list_to_end(s, No_code, "Couldn't find an 'end' to close a 'while' statement.", &ok);
    return ok ? &n->h : fail(n);
}

stmt *parse_repeat(src *s) {
    token *t = peek_token(s);
    int32_t count;
    if (t && t->code == TK_word && integer_text(word_text(t->w), t->w->length, &count)) {
        drop_token(s);
        auto *n = new_node<N_repeat_count>(s);
        n->count = count;
        t = peek_token(s);
        if (t && t->code == A_semicolon) return &n->h;
        if (t && t->code != A_newline && can_start_statement(s, t)) n->body = redirected(s);
        if (!failed(s) && !n->body)
            syntax_error(s,
                         "Couldn't find a statement to iterate in an integer 'repeat' statement.");
        return failed(s) ? fail(n) : &n->h;
    }
    auto *n = new_node<N_repeat_until>(s);
    n->body = statement_list(s);
    if (failed(s)) return fail(n);
    if (!accept(s, A_until)) {
        syntax_error(s, "No 'until' keyword found to close the statement list in a 'repeat' "
                        "statement.");
        return fail(n);
    }
    n->test =
        paren_expression(s, "Missing '(' following the 'until' keyword in a 'repeat' statement.",
                         "Missing expression in a 'repeat' statement.",
                         "Missing ')' after the control expression in a 'repeat' statement.");
    return failed(s) ? fail(n) : &n->h;
}

stmt *set_node(src *s, int32_t keyword, word *target) {
    auto *n = new_node<N_set>(s);
    n->keyword = keyword;
    n->target = target;
    return &n->h;
}

stmt *parse_proc(src *s) {
    word *name = take_name(s);
    if (failed(s)) return nullptr;
    if (!name || !accept(s, A_lparen)) return set_node(s, A_proc, name);
    auto *n = new_node<N_proc>(s);
    n->name = name;
    word **tail = &n->params;
    for (;;) {
        word *p = take_name(s);
        if (failed(s)) return fail(n);
        if (!p) break;
        *tail = p;
        tail = &p->next;
        if (accept(s, A_comma) && !name_token(peek_token(s))) {
            if (!failed(s) && !reserved_code(peek_code(s)))
                syntax_error(s, "A name was expected after ',' in a procedure parameter "
                                "declaration.");
            else
                take_name(s);
            return fail(n);
        }
    }
    if (!accept(s, A_rparen)) {
        syntax_error(s, "Couldn't find the closing ')' to the argument list of a procedure.");
        return fail(n);
    }
    bool ok;
    n->body = list_to_end(s, No_code, "Couldn't find an 'end' to close a procedure.", &ok);
    return ok ? &n->h : fail(n);
}

stmt *jump(src *s, uint32_t kind, bool required) {
    word *name = take_name(s);
    if (failed(s)) return nullptr;
    if (required && !name) {
        syntax_error(s, "Missing or illegal name in goto.");
        return nullptr;
    }
    auto *n = new_node<stmt_jump>(s, kind);
    n->name = name;
    return &n->h;
}

stmt *expression_statement(src *s, uint32_t kind, expr *e) {
    auto *n = new_node<stmt_expr>(s, kind);
    n->expr = e;
    return &n->h;
}

stmt *optional_expression(src *s, uint32_t kind) {
    expr *e = parse_expression(s);
    if (failed(s)) return nullptr;
    return expression_statement(s, kind, e);
}

stmt *single(src *s, uint32_t kind) {
    stmt *body = or_list(s);
    if (failed(s)) {
        // The lists below may hand back what they had when the statement was garbled.
        free_statement_list(body);
        return nullptr;
    }
    auto *n = new_node<stmt_single>(s, kind);
    n->body = body;
    return &n->h;
}

stmt *names_statement(src *s, int32_t keyword) {
    word *names = name_list(s);
    if (failed(s)) return nullptr;
    auto *n = new_node<stmt_names>(s, keyword == A_shift ? N_shift : N_unset);
    n->keyword = keyword;
    n->names = names;
    return &n->h;
}

// The target of set, setenv, setkey and alias.
word *set_target(src *s, int32_t keyword) {
    token *t = peek_token(s);
    if (!t) return nullptr;
    if (t->code == A_at) {
        drop_token(s);
        return stmtnumber_word();
    }
    bool ok =
        name_token(t) || (keyword == A_alias && (alias_candidate(t) || t->code == TK_escaped));
    if (!ok) return nullptr;
    return token_to_word(next_token(s));
}

// A value list "( words )" loses its parentheses when they match each other.
void strip_parentheses(word **list) {
    word *first = *list;
    if (!first || word_code(first) != A_lparen) return;
    int depth = 0;
    word *before_last = nullptr;
    for (word *w = first; w; w = w->next) {
        int32_t code = word_code(w);
        if (code == A_lparen) {
            ++depth;
        } else if (code == A_rparen && --depth == 0) {
            if (w->next) return;
            break;
        }
        if (!w->next) return;
        before_last = w;
    }
    word *last = before_last->next;
    before_last->next = nullptr;
    free_word(last);
    *list = first->next;
    first->next = nullptr;
    free_word(first);
}

stmt *parse_set(src *s, int32_t keyword) {
    word *target = set_target(s, keyword);
    stmt *node = set_node(s, keyword, target);
    auto *n = node_cast<stmt_set>(node);
    if (!target) return node;
    if (accept(s, A_lbracket)) {
        n->index = parse_expression(s);
        if (failed(s)) return fail(n);
        if (!n->index) {
            syntax_error(s, "Missing array index expression.");
            return fail(n);
        }
        if (!accept(s, A_rbracket)) {
            syntax_error(s, "Missing ']' in an array reference.");
            return fail(n);
        }
    }
    bool equals = accept(s, A_equals);
    n->no_value = !equals && !(s->unix_dialect && (keyword == A_set || keyword == A_setenv));
    word **tail = &n->values;
    redirection **redirs = &n->h.redirections;
    set_level(s, L_words);
    command_words(s, &tail, &redirs);
    set_level(s, L_tokens);
    if (failed(s)) return fail(n);
    if (n->values) {
        n->no_value = 0;
        strip_parentheses(&n->values);
    }
    return node;
}

// @ and calc.
stmt *parse_at(src *s, int32_t keyword) {
    uint32_t kind = keyword == A_at ? N_at : N_calc;
    const char *missing = keyword == A_at
                              ? "An '@' statement requires an expression as an argument."
                              : "A 'calc' statement requires an expression as an argument.";
    if (s->unix_dialect) {
        token *t = peek_token(s);
        if (!t || t->code == A_newline || t->code == A_semicolon || t->code == A_rparen ||
            t->code == A_bar || t->code == A_amp || t->code == A_andand || t->code == A_oror ||
            is_comment(s, t))
            return set_node(s, A_set, nullptr);
        expr *e = parse_expression(s);
        if (!failed(s)) {
            if (!e)
                syntax_error(s, missing);
            else if (assignment_form(e))
                fix_assignment_target(expr_cast<op_node>(e));
            else if (keyword == A_at)
                syntax_error(s, missing);
        }
        if (failed(s)) {
            free_object(e);
            return nullptr;
        }
        return expression_statement(s, kind, e);
    }
    expr *e = parse_expression(s);
    if (!failed(s) && !e) syntax_error(s, missing);
    if (failed(s)) return nullptr;
    return expression_statement(s, kind, e);
}

stmt *group(src *s) {
    uint8_t brace = s->brace_mode;
    s->brace_mode = 0;
    stmt *list = statement_list(s);
    if (!failed(s) && !accept(s, A_rparen))
        syntax_error(s, "Couldn't find a ')' to close a '( ... )'-style statement group.");
    s->brace_mode = brace;
    if (failed(s)) {
        free_statement_list(list);
        return nullptr;
    }
    auto *n = new_node<N_group>(s);
    n->list = list;
    return &n->h;
}

// Statements that begin with a reserved word, by the word; the keyword has been
// consumed. The words that only continue or close a statement have none.
using statement_parser = stmt *(*)(src *s, int32_t keyword);

constexpr statement_parser reserved_parsers[] = {
    parse_set,                                                        // alias
    [](src *s, int32_t) { return jump(s, N_break, false); },          // break
    nullptr,                                                          // by
    nullptr,                                                          // case
    [](src *s, int32_t) { return jump(s, N_continue, false); },       // continue
    nullptr,                                                          // default
    nullptr,                                                          // do
    nullptr,                                                          // elif
    nullptr,                                                          // else
    nullptr,                                                          // end
    [](src *s, int32_t) { return optional_expression(s, N_exit); },   // exit
    [](src *s, int32_t) { return parse_for(s); },                     // for
    [](src *s, int32_t) { return parse_foreach(s); },                 // foreach
    [](src *s, int32_t) { return jump(s, N_goto, true); },            // goto
    [](src *s, int32_t) { return parse_if(s); },                      // if
    names_statement,                                                  // local
    parse_at,                                                         // calc
    [](src *s, int32_t) { return single(s, N_onintr); },              // onintr
    [](src *s, int32_t) { return parse_proc(s); },                    // proc
    [](src *s, int32_t) { return parse_repeat(s); },                  // repeat
    [](src *s, int32_t) { return optional_expression(s, N_return); }, // return
    parse_set,                                                        // set
    parse_set,                                                        // setenv
    parse_set,                                                        // setkey
    names_statement,                                                  // shift
    [](src *s, int32_t) { return parse_switch(s); },                  // switch
    nullptr,                                                          // then
    [](src *s, int32_t) { return single(s, N_time); },                // time
    nullptr,                                                          // to
    names_statement,                                                  // unalias
    names_statement,                                                  // unlocal
    names_statement,                                                  // unproc
    names_statement,                                                  // unset
    names_statement,                                                  // unsetenv
    names_statement,                                                  // unsetkey
    nullptr,                                                          // until
    [](src *s, int32_t) { return parse_while(s); },                   // while
};
static_assert(std::size(reserved_parsers) == last_reserved_word - first_reserved_word + 1);
static_assert(A_calc - first_reserved_word == 16 && A_time - first_reserved_word == 27);

statement_parser reserved_parser(int32_t code) {
    if (code < first_reserved_word || code > last_reserved_word) return nullptr;
    return reserved_parsers[code - first_reserved_word];
}

stmt *statement(src *s) {
    nesting_guard deeper(s);
    if (!deeper.ok) return nullptr;
    expand_aliases(s);
    token *t = peek_token(s);
    if (!t || failed(s)) return nullptr;
    int32_t code = t->code;
    switch (code) {
    case A_newline:
    case A_rparen:
    case A_semicolon:
    case A_hash:
    case A_case:
    case A_default:
    case A_elif:
    case A_else:
    case A_end:
    case A_until:
        return nullptr;
    case A_blank:
    case A_comma:
    case A_colon:
    case A_lt:
    case A_gt:
    case A_bar:
    case A_oror:
    case A_amp:
    case A_andand:
        syntax_error(s, "'%s' cannot be the beginning of a statement.", token_text(t));
        return nullptr;
    case A_lparen:
        drop_token(s);
        return group(s);
    case A_at:
        drop_token(s);
        return parse_at(s, A_at);
    case A_rbrace:
        if (s->brace_mode) return nullptr;
        break;
    case A_endif:
    case A_endsw:
        if (s->unix_dialect) return nullptr;
        break;
    case A_breaksw:
        if (s->unix_dialect) {
            drop_token(s);
            return jump(s, N_break, false);
        }
        break;
    default:
        break;
    }
    if (s->unix_dialect && is_comment(s, t)) return nullptr;
    if (statement_parser parser = reserved_parser(code)) {
        drop_token(s);
        return parser(s, code);
    }
    return command(s, code);
}

// ---- Here documents -------------------------------------------------------------------

void collect_heredocs(stmt *list, std::vector<redirection *> &found);

void collect_in_expression(expr *e, std::vector<redirection *> &found) {
    while (e) {
        uint32_t type = e->type;
        if (is_word(e)) return;
        if (is_statement_type(type)) {
            collect_heredocs(expr_group(e), found);
            return;
        }
        if (type == T_variable_ref) {
            auto *v = expr_cast<variable_ref>(e);
            if (v->kind == Ref_call) {
                for (argument *a = v->arguments; a; a = a->next)
                    collect_in_expression(a->expr, found);
                return;
            }
            e = v->object;
            continue;
        }
        int arity = operator_arity(type);
        auto *n = expr_cast<op_node>(e);
        if (arity >= 2) collect_in_expression(n->op2, found);
        if (arity >= 3) collect_in_expression(n->op3, found);
        e = arity >= 1 ? n->op1 : nullptr;
    }
}

void collect_heredocs(stmt *list, std::vector<redirection *> &found) {
    for (stmt *n = list; n; n = n->next) {
        for (redirection *r = n->redirections; r; r = r->next)
            if (r->heredoc) found.push_back(r);
        node_layout layout = layout_of(node_kind_of(n));
        for (const part &p : layout.parts) {
            switch (p.type) {
            case P_list:
                collect_heredocs(part_at<stmt *>(n, p), found);
                break;
            case P_expr:
                if (!(node_kind_of(n) == N_switch && n->dialect))
                    collect_in_expression(part_at<expr *>(n, p), found);
                break;
            case P_cases:
                for (case_clause *c = part_at<case_clause *>(n, p); c; c = c->next) {
                    if (c->kind == Case_expression) collect_in_expression(c->label, found);
                    collect_heredocs(c->list, found);
                }
                break;
            case P_ranges:
                for (for_range *r = part_at<for_range *>(n, p); r; r = r->next) {
                    collect_in_expression(r->start, found);
                    collect_in_expression(r->to, found);
                    collect_in_expression(r->by, found);
                }
                break;
            default:
                break;
            }
        }
    }
}

// The terminator's text with quote and escape characters removed.
std::vector<char> terminator_text(const word *w, bool literal) {
    std::vector<char> text;
    char escape = escape_char();
    for (uint32_t i = 0; i < w->length; ++i) {
        char c = word_text(w)[i];
        if (literal && (c == SingleQuote || c == DoubleQuote || c == BackQuote)) continue;
        if (literal && c == escape) {
            if (++i < w->length) text.push_back(word_text(w)[i]);
            continue;
        }
        text.push_back(c);
    }
    return text;
}

// A substituted body line that holds $ or a backquote is substituted when fed;
// its quote characters are escaped so that they stay literal.
word *substituted_line(word *line) {
    bool active = false;
    uint32_t quotes = 0;
    for (uint32_t i = 0; i < line->length; ++i) {
        char c = word_text(line)[i];
        if (c == DollarSign || c == BackQuote)
            active = true;
        else if (c == SingleQuote || c == DoubleQuote)
            ++quotes;
    }
    if (!active) {
        line->type = T_word;
        return line;
    }
    char escape = escape_char();
    auto *text = static_cast<char *>(heap_alloc_wait_raw(size_t(line->length) + quotes + 1));
    uint32_t n = 0;
    for (uint32_t i = 0; i < line->length; ++i) {
        char c = word_text(line)[i];
        if (c == SingleQuote || c == DoubleQuote) text[n++] = escape;
        text[n++] = c;
    }
    text[n] = '\0';
    word_adopt_text(line, text, n);
    line->type = classify_word(word_text(line), n) | W_subst;
    return line;
}

// A line of a body: as it stands under a quoted terminator, else substituted.
word *body_line(const redirection *r, word *line) {
    if (!r->literal_body) return substituted_line(line);
    line->type = T_word;
    return line;
}

void read_heredoc(src *s, redirection *r) {
    word *terminator = r->operand;
    std::vector<char> end = terminator_text(terminator, r->literal_body);
    word *body = nullptr, **tail = &body;
    word *line = nullptr; // the text of the line being read, until its newline
    for (;;) {
        show_prompt_if_needed(s);
        word *w = next_word(s);
        if (!w || failed(s)) {
            free_word(w);
            break;
        }
        if (word_code(w) != A_newline) {
            if (line) {
                *tail = body_line(r, line);
                tail = &line->next;
            }
            line = w;
            continue;
        }
        const char *text = line ? word_text(line) : "";
        uint32_t length = line ? line->length : 0;
        // An empty terminator has no text to compare (and memcmp no null pointer).
        if (length == end.size() && (length == 0 || std::memcmp(text, end.data(), length) == 0)) {
            free_word(line);
            free_word(w);
            line = nullptr;
            break;
        }
        if (line) {
            *tail = body_line(r, line);
            tail = &line->next;
            line = nullptr;
        }
        *tail = w;
        tail = &w->next;
    }
    if (line) *tail = body_line(r, line);
    free_word(terminator);
    r->operand = body;
    // Its references and commands must be readable (found by -n too).
    for (word *w = body; w && !failed(s); w = w->next)
        check_capture(s, w);
}

void read_heredocs(src *s, stmt *list) {
    std::vector<redirection *> found;
    collect_heredocs(list, found);
    std::sort(found.begin(), found.end(),
              [](const redirection *a, const redirection *b) { return a->heredoc < b->heredoc; });
    read_level level = set_level(s, L_lines);
    uint8_t continuation = s->continuation;
    s->continuation = 1;
    for (redirection *r : found) {
        read_heredoc(s, r);
        if (failed(s)) break;
    }
    s->continuation = continuation;
    set_level(s, level);
}

} // namespace parse_detail

// ---- Input statements -----------------------------------------------------------------

stmt *parse_input_statement(src *s) {
    s->heredocs = 0;
    stmt *head = nullptr, *tail = nullptr;
    for (;;) {
        bool ended;
        stmt *line = statement_line(s, &ended);
        if (failed(s)) {
            free_statement_list(line);
            break;
        }
        link_after(&head, &tail, line);
        // Only a line that did not end at its newline has a lookahead to look at.
        if (!ended && peek_code(s) == A_rparen) {
            syntax_error(s, "A right parenthesis ')' appears at the end of a statement but it "
                            "does not match any opening left parenthesis '('.");
            break;
        }
        if (ended || !line) break;
    }
    if (!failed(s) && s->heredocs) read_heredocs(s, head);
    s->heredocs = 0;
    if (failed(s)) {
        free_statement_list(head);
        return nullptr;
    }
    return head;
}
