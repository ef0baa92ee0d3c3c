// Variable references and editing operators.
#include "shell/edit.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "shell/atoms.h"
#include "shell/crash.h"
#include "shell/evalexpr.h"
#include "shell/hooks.h"
#include "shell/parse.h"
#include "shell/patterns.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/value.h"
#include "shell/variable.h"

namespace {

// The last search and replacement texts live as long as their shell thread (each shell
// thread is a thread of its own).
thread_local std::string last_search, last_replace;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_name_char(char c) {
    return has_class(static_cast<unsigned char>(c), C_name) || static_cast<unsigned char>(c) >= 128;
}

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

} // namespace

void free_edit_ops(edit_op *chain) {
    while (chain) {
        edit_op *next = chain->next;
        delete chain;
        chain = next;
    }
}

// ---- Operator syntax --------------------------------------------------------------------

namespace {

// A specifier of a word selection at p: number, "$", "%" or "^"; false when none.
bool specifier(const char *&p, const char *end, int32_t *out) {
    if (p >= end) return false;
    if (*p == '$') {
        ++p;
        *out = Word_last;
        return true;
    }
    if (*p == '%') {
        ++p;
        *out = Word_matched;
        return true;
    }
    if (*p == '^') {
        ++p;
        *out = 1;
        return true;
    }
    if (!is_digit(*p)) return false;
    int64_t n = 0;
    while (p < end && is_digit(*p)) {
        n = std::min<int64_t>(n * 10 + (*p - '0'), 0x7FFFFFFF);
        ++p;
    }
    *out = int32_t(n);
    return true;
}

// A word selection at p (after ':'); null with *error when it is garbled.
const char *selection(const char *p, const char *end, edit_op *op, const char **error) {
    op->op = 0;
    if (p < end && *p == '*') {
        op->first = 1;
        op->last = Word_last;
        return p + 1;
    }
    if (p < end && *p == '-') {
        ++p;
        op->first = 0;
        if (!specifier(p, end, &op->last)) {
            *error = "A word selection specification that begins with a '-' needs an explicit "
                     "specifier of the last word to be used.";
            return nullptr;
        }
        return p;
    }
    if (!specifier(p, end, &op->first)) {
        *error = "Couldn't recognize the edit operator.";
        return nullptr;
    }
    op->last = op->first;
    if (p < end && *p == '*') {
        op->last = Word_last;
        return p + 1;
    }
    if (p < end && *p == '-') {
        ++p;
        if (!specifier(p, end, &op->last)) op->last = Word_before_last;
    }
    return p;
}

// The search or replacement text of s up to the delimiter.
const char *substitution_text(const char *p, const char *end, char delim, bool replacement,
                              std::string *out, bool *closed) {
    char esc = escape_char();
    *closed = false;
    while (p < end) {
        char c = *p;
        if (c == delim) {
            *closed = true;
            return p + 1;
        }
        if (c == '\n') return p;
        if (c == esc && p + 1 < end) {
            char n = p[1];
            p += 2;
            if (n == delim) {
                out->push_back(n);
            } else if (n == '\0' || n == '\t' || n == ' ' || n == '=' ||
                       (n != '\0' && std::strchr("abfnrtvx01234567", n))) {
                out->push_back(esc);
                out->push_back(n);
            } else if (n == '&') {
                if (replacement) out->push_back(esc);
                out->push_back('&');
            } else {
                out->push_back(n);
            }
            continue;
        }
        out->push_back(c);
        ++p;
    }
    return p;
}

} // namespace

const char *parse_edit_operators(const char *p, const char *end, edit_op **chain,
                                 const char **error) {
    *chain = nullptr;
    edit_op **tail = chain;
    *error = nullptr;
    while (p < end && *p == ':') {
        // After an operator, a ':' at the end or before a blank is text (a case label's
        // colon), as the scanner reads it.
        if (*chain && (p + 1 == end || p[1] == ' ' || p[1] == '\t')) break;
        ++p;
        auto *op = new edit_op{};
        op->first = op->last = 0;
        *tail = op;
        tail = &op->next;
        if (p < end && *p == 'g' && p + 1 < end && std::strchr("htrebfMmALqxs&S", p[1])) {
            op->global = 1;
            ++p;
        }
        if (p >= end) {
            *error = "Couldn't recognize the edit operator.";
            break;
        }
        char c = *p;
        if (std::strchr("htrebfMmALqxp#&", c)) {
            op->op = c;
            ++p;
            continue;
        }
        if (c == 's' || c == 'S') {
            op->op = c;
            ++p;
            if (p >= end || *p == '\n') {
                *error = "Couldn't recognize the edit operator.";
                break;
            }
            char delim = *p++;
            bool closed;
            p = substitution_text(p, end, delim, false, &op->search, &closed);
            if (!closed) {
                *error = "Couldn't recognize the edit operator.";
                break;
            }
            p = substitution_text(p, end, delim, true, &op->replace, &closed);
            continue;
        }
        p = selection(p, end, op, error);
        if (!p) break;
    }
    if (*error) {
        free_edit_ops(*chain);
        *chain = nullptr;
        return nullptr;
    }
    return p;
}

// ---- Word lists -------------------------------------------------------------------------

char *copy_text_shared(const char *text, uint32_t length) {
    if (in_static_text(text)) return const_cast<char *>(text);
    return copy_text(text, length);
}

word *copy_word(const word *w) {
    if (!(w && (w->type & T_wordmask) == T_word))
        fatal_error("Assertion failed: %s, file %s, line %d",
                    "old && (old->type & T_wordmask) == T_word", "edit", __LINE__);
    word *c = in_static_text(word_text(w)) ? new_atom_word(word_text(w), w->length)
                                           : new_word(word_text(w), w->length);
    c->type = w->type;
    return c;
}

word *copy_words(const word *list, const word *up_to) {
    word *head = nullptr, **tail = &head;
    for (const word *w = list; w; w = w->next) {
        *tail = copy_word(w);
        tail = &(*tail)->next;
        if (w == up_to) break;
    }
    return head;
}

std::string join_words(shell_thread *t, const word *list, const word *up_to) {
    size_t total = 0;
    for (const word *w = list; w; w = w->next) {
        total += w->length + 1;
        if (w == up_to) break;
    }
    std::string s;
    bool cut = false;
    s.reserve(std::min<size_t>(total, max_string_size));
    for (const word *w = list; w; w = w->next) {
        size_t need = w->length + (s.empty() && w == list ? 0 : 1);
        if (s.size() + need > max_string_size) {
            cut = true;
            break;
        }
        if (w != list) s.push_back(' ');
        size_t at = s.size();
        s.append(word_text(w), w->length);
        std::replace(s.begin() + std::ptrdiff_t(at), s.end(), '\0', ' ');
        if (w == up_to) break;
    }
    if (cut) shell_error(t, "Maximum allowable string size exceeded.  The string has been truncated.");
    return s;
}

word *split_into_words(const char *text, uint32_t length) {
    word *head = nullptr, **tail = &head;
    char esc = escape_char();
    uint32_t i = 0;
    auto breaks = [](char c) { return c == '&' || c == '(' || c == ')' || c == ';' || c == '<' ||
                                      c == '>' || c == '|'; };
    while (i < length) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        uint32_t start = i;
        if (breaks(c)) {
            ++i;
        } else {
            while (i < length) {
                char d = text[i];
                if (d == ' ' || d == '\t' || d == '\n' || d == '\r' || breaks(d)) break;
                if (d == esc && i + 1 < length) {
                    i += 2;
                    continue;
                }
                if (d == SingleQuote || d == DoubleQuote || d == BackQuote) {
                    uint32_t j = i + 1;
                    while (j < length && text[j] != d)
                        ++j;
                    i = j < length ? j + 1 : j;
                    continue;
                }
                ++i;
            }
        }
        word *w = new_word(text + start, i - start);
        w->type = classify_word(word_text(w), w->length);
        *tail = w;
        tail = &w->next;
    }
    return head;
}

namespace {
word *split_at_blanks(const std::string &text) {
    word *head = nullptr, **tail = &head;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n')
            ++j;
        *tail = new_word(text.data() + i, uint32_t(j - i));
        tail = &(*tail)->next;
        i = j;
    }
    return head;
}
} // namespace

// ---- Word selection ----------------------------------------------------------------------

bool select_range(word **list, int32_t first, int32_t last, const word *matched,
                  shell_thread *t) {
    int32_t count = 0;
    for (word *w = *list; w; w = w->next)
        ++count;
    int32_t matched_index = -1;
    if (first == Word_matched || last == Word_matched) {
        int32_t i = 0;
        for (word *w = *list; w; w = w->next, ++i)
            if (w == matched) matched_index = i;
        if (matched_index < 0) {
            shell_error(t, "Word select pattern match failed.");
            free_wordlist(*list);
            *list = nullptr;
            return false;
        }
    }
    auto resolve = [&](int32_t s) -> int32_t {
        switch (s) {
        case Word_last:
            return count - 1;
        case Word_before_last:
            return count - 2;
        case Word_matched:
            return matched_index;
        default:
            if (s < 0)
                fatal_error("Internal error:  %s %d at file %s, line %d.  Please report this "
                            "error to Brenlowe Laboratories.",
                            "Invalid word selection", s, "edit", __LINE__);
            return s < count ? s : -1;
        }
    };
    int32_t a = resolve(first), b = resolve(last);
    bool nullwords = t && t->nullwords;
    if (b < 0 && nullwords && a >= 0) b = count - 1;
    if (a < 0 || b < 0 || a > b) {
        free_wordlist(*list);
        *list = nullptr;
        if (nullwords && (a < 0 || b < 0 || a > b)) return true;
        shell_error(t, "Can't select words outside the range of those that exist.  (To suppress "
                       "this error and interpret the result as a null word, set nullwords = 1.)");
        return false;
    }
    word *head = nullptr, **tail = &head;
    int32_t i = 0;
    for (word *w = *list; w; ++i) {
        word *next = w->next;
        if (i >= a && i <= b) {
            w->next = nullptr;
            *tail = w;
            tail = &w->next;
        } else {
            free_word(w);
        }
        w = next;
    }
    *list = head;
    return true;
}

// ---- Path operators -----------------------------------------------------------------------

namespace {

bool trailing_dots(const std::string &s) {
    size_t end = s.size();
    size_t start = end;
    while (start > 0 && !is_sep(s[start - 1]) && s[start - 1] != ':')
        --start;
    std::string last = s.substr(start, end - start);
    return last == "." || last == "..";
}

bool head_of(shell_thread *t, std::string s, std::string *out) {
    if (s.empty()) {
        *out = "..";
        return true;
    }
    if (s.size() == 1 && is_sep(s[0])) {
        *out = "/";
        return true;
    }
    if (s.back() == ':') {
        *out = s + "..";
        return true;
    }
    if (trailing_dots(s) || s.find_first_not_of('.') == std::string::npos) {
        std::string full;
        if (!full_path(t, s.data(), uint32_t(s.size()), &full)) return false;
        s = full;
        if (s.size() == 1 && is_sep(s[0])) {
            *out = s;
            return true;
        }
    }
    while (s.size() > 1 && is_sep(s.back()))
        s.pop_back();
    size_t at = s.find_last_of("/\\:");
    if (at == std::string::npos) {
        *out = ".";
        return true;
    }
    if (s[at] == ':') {
        *out = s.substr(0, at + 1) + ".";
        return true;
    }
    // The slash stays when it is the root's, after a drive or another slash.
    if (at == 0 || s[at - 1] == ':' || is_sep(s[at - 1]))
        *out = s.substr(0, at + 1);
    else
        *out = s.substr(0, at);
    return true;
}

bool root_of(shell_thread *t, std::string s, std::string *out) {
    if (!s.empty() && (s.back() == ':' || trailing_dots(s))) {
        std::string full;
        if (!full_path(t, s.data(), uint32_t(s.size()), &full)) return false;
        s = full;
    }
    size_t start = s.find_last_of("/\\:");
    start = start == std::string::npos ? 0 : start + 1;
    size_t dot = s.rfind('.');
    if (dot == std::string::npos || dot < start) {
        *out = s;
        return true;
    }
    *out = s.substr(0, dot);
    return true;
}

bool path_part(shell_thread *t, char op, const std::string &s, std::string *out) {
    switch (op) {
    case 'h':
        return head_of(t, s, out);
    case 'r':
        return root_of(t, s, out);
    case 'f':
        return full_path(t, s.data(), uint32_t(s.size()), out);
    case 'M':
        return full_mixed_path(t, s.data(), uint32_t(s.size()), out);
    case 'm':
        return mixed_path(t, s.data(), uint32_t(s.size()), out);
    case 'A':
        return short_name(t, s.data(), uint32_t(s.size()), out);
    case 'L':
        return long_name(t, s.data(), uint32_t(s.size()), out);
    default:
        break;
    }
    std::string full;
    if (!full_path(t, s.data(), uint32_t(s.size()), &full)) return false;
    size_t slash = full.find_last_of("/\\");
    std::string tail = slash == std::string::npos ? full : full.substr(slash + 1);
    size_t dot = tail.rfind('.');
    switch (op) {
    case 't':
        *out = tail;
        return true;
    case 'b':
        *out = dot == std::string::npos ? tail : tail.substr(0, dot);
        return true;
    default: // 'e'
        *out = dot == std::string::npos ? std::string() : tail.substr(dot + 1);
        return true;
    }
}

word *quoted_word(const word *w) {
    char esc = escape_char();
    std::string s = "'";
    for (uint32_t i = 0; i < w->length; ++i) {
        char c = word_text(w)[i];
        if (c == esc && i + 1 < w->length) {
            s += c;
            s += word_text(w)[++i];
        } else if (c == SingleQuote) {
            s += esc;
            s += c;
        } else {
            s += c;
        }
    }
    s += "'";
    return new_word(s.data(), uint32_t(s.size()), W_subst);
}

bool has_break(const word *w) {
    for (uint32_t i = 0; i < w->length; ++i) {
        char c = word_text(w)[i];
        if (c == ' ' || c == '\t' || c == '\n' || has_class(static_cast<unsigned char>(c), C_break))
            return true;
    }
    return false;
}

constexpr size_t max_edit_text = size_t(1) << 20;

// One s, S or & on the text; false after a reported failure.
bool search_replace(shell_thread *t, const edit_op *op, std::string *text, bool *unmatched) {
    char esc = escape_char();
    std::string search = op->op == '&' ? last_search : op->search;
    std::string replace = op->op == '&' ? last_replace : op->replace;
    if (op->op != '&') {
        if (search.empty())
            search = last_search;
        else
            last_search = search;
    }
    if (search.empty() && op->global) {
        shell_error(t, "Can't search for a null string.");
        return false;
    }
    // "&" stands for the search text; escape + "&" is a plain "&".
    std::string r;
    for (size_t i = 0; i < replace.size(); ++i) {
        if (replace[i] == esc && i + 1 < replace.size() && replace[i + 1] == '&') {
            r += '&';
            ++i;
        } else if (replace[i] == esc && i + 1 < replace.size()) {
            r += replace[i];
            r += replace[++i];
        } else if (replace[i] == '&') {
            r += search;
        } else {
            r += replace[i];
        }
    }
    if (op->op != '&') last_replace = replace;
    *unmatched = true;
    if (search.empty()) return true;
    std::string out;
    size_t i = 0;
    bool any = false;
    while (i < text->size()) {
        size_t at = text->find(search, i);
        if (at == std::string::npos) break;
        // An occurrence right after an unescaped escape character is not one.
        size_t escapes = 0;
        for (size_t k = at; k > 0 && (*text)[k - 1] == esc; --k)
            ++escapes;
        if (escapes % 2 == 1) {
            out.append(*text, i, at + 1 - i);
            i = at + 1;
            continue;
        }
        out.append(*text, i, at - i);
        out += r;
        i = at + search.size();
        any = true;
        // Repeated global substitutions grow the text geometrically: stop before memory
        // and time run out.
        if (out.size() > max_edit_text) {
            shell_error(t, "The result of a substitution is too long.");
            return false;
        }
        if (!op->global) break;
    }
    out.append(*text, i, std::string::npos);
    if (any) *text = out;
    *unmatched = !any;
    return true;
}

} // namespace

edit_result apply_edit_operators(const edit_op *chain, word **words, shell_thread *t,
                                 std::string *text_out) {
    bool print_only = false;
    bool as_text = false, one_word = false;
    std::string text;
    auto fail = [&]() {
        free_wordlist(*words);
        *words = nullptr;
        return Edit_failed;
    };
    auto to_words = [&]() {
        if (!as_text) return;
        *words = one_word ? new_word(text.data(), uint32_t(text.size()))
                          : split_into_words(text.data(), uint32_t(text.size()));
        as_text = false;
    };
    for (const edit_op *op = chain; op; op = op->next) {
        char c = op->op;
        if (c == 's' || c == 'S' || c == '&') {
            if (!as_text) {
                text = join_words(t, *words);
                free_wordlist(*words);
                *words = nullptr;
                as_text = true;
            }
            bool unmatched;
            if (!search_replace(t, op, &text, &unmatched)) return fail();
            if (unmatched && c != 'S') {
                if (!(t && t->ignoreerrors == 2)) {
                    shell_error(t, "Search/replace operation failed to match anything.");
                    return fail();
                }
            }
            one_word = c == 'S';
            continue;
        }
        to_words();
        switch (c) {
        case 'p':
            print_only = true;
            break;
        case '#': {
            int32_t n = 0;
            for (word *w = *words; w; w = w->next)
                ++n;
            free_wordlist(*words);
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, n);
            *words = new_word(buf, uint32_t(r.ptr - buf));
            break;
        }
        case 'q':
            for (word **p = words; *p; p = &(*p)->next) {
                word *q = quoted_word(*p);
                q->next = (*p)->next;
                free_word(*p);
                *p = q;
            }
            break;
        case 'x':
            for (word **p = words; *p;) {
                if (!has_break(*p)) {
                    p = &(*p)->next;
                    continue;
                }
                word *old = *p;
                word *parts = split_into_words(word_text(old), old->length);
                word *rest = old->next;
                free_word(old);
                *p = parts;
                while (*p)
                    p = &(*p)->next;
                *p = rest;
            }
            break;
        case 0:
            if (!select_range(words, op->first, op->last, nullptr, t)) return fail();
            break;
        default: {
            if (!*words) return fail();
            for (word **p = words; *p;) {
                std::string s(word_text(*p), (*p)->length), r;
                if (!path_part(t, c, s, &r)) {
                    word *old = *p;
                    *p = old->next;
                    free_word(old);
                    t->error_reported = 0;
                } else {
                    word *n = new_word(r.data(), uint32_t(r.size()));
                    n->next = (*p)->next;
                    free_word(*p);
                    *p = n;
                    p = &n->next;
                }
                if (!op->global) break;
            }
            break;
        }
        }
    }
    if (as_text) {
        if (text_out && !one_word) {
            *text_out = text;
            *words = nullptr;
        } else {
            to_words();
        }
    }
    return print_only ? Edit_print_only : Edit_done;
}

// ---- References --------------------------------------------------------------------------

struct reference {
    enum kind_t : uint8_t { R_plain, R_count, R_defined, R_index, R_range, R_select, R_call };
    kind_t kind = R_plain;
    std::string name;
    std::string first, second; // index texts
    int32_t sel_first = 0, sel_last = 0;
    std::string args;
    edit_op *ops = nullptr;
};

void free_reference(reference *r) {
    if (!r) return;
    free_edit_ops(r->ops);
    delete r;
}

namespace {

// The text up to the bracket that closes the one at p.
const char *matching(const char *p, const char *end, char open, char close) {
    int depth = 0;
    char esc = escape_char();
    for (; p < end; ++p) {
        if (*p == esc && p + 1 < end) {
            ++p;
            continue;
        }
        if (*p == SingleQuote || *p == DoubleQuote) {
            const char *q = skip_quoted(p, end);
            p = q - 1;
            continue;
        }
        if (*p == open) ++depth;
        if (*p == close && --depth == 0) return p;
    }
    return nullptr;
}

bool simple_index(const std::string &s) {
    if (s.empty()) return true;
    if (s == "$") return true;
    if (s[0] == '$') {
        for (size_t i = 1; i < s.size(); ++i)
            if (!is_name_char(s[i])) return false;
        return s.size() > 1;
    }
    for (char c : s)
        if (!is_digit(c) && c != ' ') return false;
    return true;
}

} // namespace

const char *parse_variable_reference(const char *p, const char *end, reference **out,
                                     const char **error) {
    *out = nullptr;
    *error = nullptr;
    if (p >= end || *p != DollarSign)
        fatal_error("Assertion failed: %s, file %s, line %d", "*p == DollarSign", "edit", __LINE__);
    ++p;
    int braces = 0;
    while (p < end && *p == '{') {
        ++braces;
        ++p;
    }
    auto *r = new reference;
    auto bad = [&](const char *message) -> const char * {
        *error = message;
        free_reference(r);
        return nullptr;
    };
    char esc = escape_char();
    if (p < end && (*p == '#' || *p == '?')) {
        r->kind = *p == '#' ? reference::R_count : reference::R_defined;
        ++p;
        const char *q = p;
        while (q < end && is_name_char(*q) && *q != esc)
            ++q;
        if (q == p) {
            // $# counts argv, $? is the status.
            if (r->kind == reference::R_count) {
                r->name = "argv";
            } else {
                r->kind = reference::R_plain;
                r->name = "status";
            }
        } else {
            r->name.assign(p, q);
        }
        p = q;
    } else if (p < end && is_digit(*p)) {
        r->kind = reference::R_index;
        r->name = "argv";
        r->first.assign(p, 1);
        ++p;
    } else if (p < end && (*p == '$' || *p == '*' || *p == '<' ||
                           (*p == '@' && (p + 1 == end || !is_name_char(p[1]))))) {
        r->name = *p == '$' ? "processid" : *p == '*' ? "argv" : *p == '<' ? "getline" : "stmtnumber";
        ++p;
    } else {
        const char *q = p;
        while (q < end && is_name_char(*q) && *q != esc)
            ++q;
        if (q == p)
            return bad("A '$' introducing a variable substitution was found, but there was no "
                       "variable name following it.");
        r->name.assign(p, q);
        p = q;
    }
    if (p < end && *p == '[' && r->kind == reference::R_plain) {
        const char *close = matching(p, end, '[', ']');
        if (!close) return bad("A '$var[...]'-style indexed variable substitution failed.");
        std::string inside(p + 1, close);
        p = close + 1;
        size_t dash = inside.find('-', 1);
        if (inside == "*") {
            r->kind = reference::R_range;
            r->first = "1";
            r->second = "$";
        } else if (inside.empty()) {
            return bad("A '$var[...]'-style indexed variable substitution failed.");
        } else if (inside[0] == '-' && simple_index(inside.substr(1))) {
            r->kind = reference::R_range;
            r->first = "0";
            r->second = inside.substr(1);
        } else if (dash != std::string::npos && simple_index(inside.substr(0, dash)) &&
                   simple_index(inside.substr(dash + 1))) {
            r->kind = reference::R_range;
            r->first = inside.substr(0, dash);
            r->second = inside.substr(dash + 1);
            if (r->second.empty()) r->second = "$";
        } else if (inside.back() == '*' && simple_index(inside.substr(0, inside.size() - 1))) {
            r->kind = reference::R_range;
            r->first = inside.substr(0, inside.size() - 1);
            r->second = "$";
        } else {
            r->kind = reference::R_index;
            r->first = inside;
        }
    } else if (p < end && *p == '(' && r->kind == reference::R_plain) {
        const char *close = matching(p, end, '(', ')');
        if (!close) return bad("A '$var(...)'-style procedure substitution failed.");
        r->kind = reference::R_call;
        r->args.assign(p + 1, close);
        p = close + 1;
    }
    if (p < end && *p == ':' && p + 1 < end && p[1] != ' ' && p[1] != '\t') {
        const char *e;
        p = parse_edit_operators(p, end, &r->ops, &e);
        if (!p) return bad(e);
    }
    for (; braces > 0; --braces) {
        if (p >= end || *p != '}') return bad("Missing '}' in a '${var}'-style variable substitution.");
        ++p;
    }
    *out = r;
    return p;
}

const char *skip_variable_reference(const char *p, const char *end) {
    reference *r;
    const char *e;
    const char *q = parse_variable_reference(p, end, &r, &e);
    free_reference(r);
    return q;
}

namespace {

// An index text as an integer: a number, "$" (the last), or an expression.
bool index_value(shell_thread *t, const std::string &text, int32_t *out) {
    if (text == "$") {
        *out = Word_last;
        return true;
    }
    if (!text.empty() && text_to_integer(text.data(), text.size(), out)) return true;
    if (text.size() > 1 && text[0] == '$') {
        bool simple = true;
        for (size_t i = 1; i < text.size(); ++i)
            simple = simple && is_name_char(text[i]);
        if (simple) {
            uint8_t saved = t->error_reported;
            if (get_integer(t, text.data() + 1, uint32_t(text.size() - 1), out)) return true;
            t->error_reported = saved;
            return false;
        }
    }
    src s;
    src_init(&s, t);
    open_string_source(&s, text.data(), uint32_t(text.size()));
    set_level(&s, L_tokens);
    expr *e = parse_expression(&s);
    bool ok = e && !t->garbled && evaluate_integer(e, t, out);
    free_object(e);
    src_close(&s);
    return ok;
}

} // namespace

bool evaluate_reference(const reference *r, shell_thread *t, word **out) {
    *out = nullptr;
    const char *name = r->name.data();
    uint32_t length = uint32_t(r->name.size());
    // A name that spells an atom is the atom's text, so the store recognises it at once.
    if (const atom *a = atom_lookup(name, length)) name = a->text;
    word *words = nullptr;
    bool ok = true;
    switch (r->kind) {
    case reference::R_plain:
        words = get_words(t, name, length, &ok);
        break;
    case reference::R_count: {
        char buf[16];
        auto e = std::to_chars(buf, buf + sizeof buf, variable_word_count(t, name, length));
        words = new_word(buf, uint32_t(e.ptr - buf));
        break;
    }
    case reference::R_defined:
        words = new_word(variable_defined(t, name, length) ? "1" : "0", 1);
        break;
    case reference::R_index: {
        int32_t i;
        if (!index_value(t, r->first, &i)) {
            shell_error(t, "Couldn't evaluate the index to the variable '%s'.", r->name.c_str());
            return false;
        }
        if (t->unix_dialect || i == Word_last) {
            words = select_words(t, name, length, i, i, &ok);
            break;
        }
        value v;
        if (!get_element_value(t, name, length, i, &v)) {
            shell_error(t, "Couldn't evaluate the indexed variable reference '%s[%d]'.",
                        r->name.c_str(), int(i));
            return false;
        }
        value s = to_text(t, v);
        words = new_word(s.s, s.length);
        value_release(&s);
        value_release(&v);
        break;
    }
    case reference::R_range: {
        int32_t a, b;
        if (!index_value(t, r->first, &a) || !index_value(t, r->second, &b)) {
            shell_error(t, "Couldn't evaluate the index to the variable '%s'.", r->name.c_str());
            return false;
        }
        words = select_words(t, name, length, a, b, &ok);
        break;
    }
    case reference::R_select:
        words = get_words(t, name, length, &ok);
        if (ok) ok = select_range(&words, r->sel_first, r->sel_last, nullptr, t);
        break;
    case reference::R_call:
        procedure_reference_hook reference = get_procedure_reference_hook();
        if (!reference) {
            shell_error(t, "The procedure '%s' is not defined.  To suppress this error, set "
                           "nonovar = 2 (discard).",
                        r->name.c_str());
            return false;
        }
        ok = reference(t, name, length, r->args.data(), uint32_t(r->args.size()), &words);
        break;
    }
    if (!ok) {
        free_wordlist(words);
        return false;
    }
    if (r->ops) {
        std::string text;
        edit_result e = apply_edit_operators(r->ops, &words, t, &text);
        if (e == Edit_failed) return false;
        // The edited text of a variable is cut into words at its blanks.
        if (!words && !text.empty()) words = split_at_blanks(text);
    }
    *out = words;
    return true;
}
