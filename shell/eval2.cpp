// Word substitution at run time: the pieces of a word (literal runs, quoted strings,
// variable references, backquoted commands) are evaluated and glued; quoted text is
// protected with escape characters, so quoting and escaping follow one set of rules;
// then wildcards are expanded and the escapes resolved.
#include "shell/eval2.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shell/crash.h"
#include "shell/edit.h"
#include "shell/eval1.h"
#include "shell/patterns.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

constexpr uint32_t word_work = W_subst | W_escaped;

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool wildcarding(bool wildcard, const shell_thread *t) {
    return wildcard && !t->noglob;
}

// Quoted text keeps its characters literally: an escape goes before each character
// that escape removal or wildcarding would otherwise act on. An escape already in the
// text stays with the character after it.
void protect(const char *p, const char *end, std::string *out) {
    char esc = escape_char();
    while (p < end) {
        char c = *p;
        if (c == esc) {
            *out += *p++;
            if (p < end) *out += *p++;
            continue;
        }
        if (c == '.' && end - p >= 3 && p[1] == '.' && p[2] == '.') {
            *out += esc;
            out->append(p, 3);
            p += 3;
            continue;
        }
        if (has_class(static_cast<unsigned char>(c), C_wild | C_quote)) *out += esc;
        *out += *p++;
    }
}

// Text that came out of a variable or a command: every escape character in it is
// literal, and so (with `all`) is every other special character.
void protect_value(const char *p, const char *end, bool all, std::string *out) {
    char esc = escape_char();
    for (; p < end; ++p) {
        char c = *p;
        if (c == esc) {
            *out += esc;
        } else if (all) {
            if (c == '.' && end - p >= 3 && p[1] == '.' && p[2] == '.') {
                *out += esc;
                out->append(p, 3);
                p += 2;
                continue;
            }
            if (has_class(static_cast<unsigned char>(c), C_wild | C_quote)) *out += esc;
        }
        *out += c;
    }
}

// One word gathered while a record is evaluated. A raw word's text is literal as it
// stands (the words of variables and commands); the others carry escapes.
struct gathered {
    std::string text;
    bool raw;
    uint32_t flags; // W_subst of a pass-through reference
};

struct gatherer {
    std::vector<gathered> words;
    bool open = false; // the next piece glues onto the last word

    void glue_text(std::string text, bool raw, uint32_t flags = 0) {
        if (!open || words.empty()) {
            words.push_back({std::move(text), raw, flags});
            open = true;
            return;
        }
        gathered &last = words.back();
        if (last.raw == raw) {
            last.text += text;
        } else if (raw) {
            protect_value(text.data(), text.data() + text.size(), false, &last.text);
        } else {
            std::string p;
            protect_value(last.text.data(), last.text.data() + last.text.size(), false, &p);
            last.text = p + text;
            last.raw = false;
        }
        last.flags |= flags;
    }

    // The words of a variable or command: the first glues on, the others follow.
    void glue_words(const word *list) {
        if (!list) return;
        bool first = true;
        for (const word *w = list; w; w = w->next) {
            if (!first) open = false;
            if ((w->type & W_subst) && w->length >= 2 && word_text(w)[0] == SingleQuote) {
                // A word quoted by :q keeps its characters literally.
                std::string text;
                protect(word_text(w) + 1, word_text(w) + w->length - 1, &text);
                glue_text(std::move(text), false);
            } else {
                glue_text(std::string(word_text(w), w->length), true);
            }
            first = false;
        }
    }
};

// ---- Piece scanning ---------------------------------------------------------------------

// The end of a quoted string at p (its closing quote included), or null when it is not
// closed.
const char *quote_end(const char *p, const char *end) {
    char quote = *p;
    char esc = escape_char();
    for (const char *q = p + 1; q < end; ++q) {
        if (*q == esc && q + 1 < end) {
            ++q;
            continue;
        }
        if (*q == quote) return q + 1;
    }
    return nullptr;
}

// A '$' that cannot begin a reference stays a plain character.
bool reference_here(const char *p, const char *end) {
    if (p + 1 >= end) return false;
    char n = p[1];
    return !(n == ' ' || n == '\t' || n == '(' || n == '=' || n == '~' || n == '\n');
}

// The backquoted text made ready to run: escape sequences outside quotes become their
// characters and an escaped backquote a plain one; a newline ends it.
std::string prepare_command(const char *p, const char *end) {
    char esc = escape_char();
    std::string out;
    char quote = 0;
    for (; p < end; ++p) {
        char c = *p;
        if (quote) {
            out += c;
            if (c == esc && p + 1 < end) {
                out += *++p;
                continue;
            }
            if (c == quote) quote = 0;
            continue;
        }
        if (c == SingleQuote || c == DoubleQuote) {
            quote = c;
            out += c;
            continue;
        }
        if (c == esc && p + 1 < end) {
            char n = p[1];
            if (n == BackQuote) {
                out += BackQuote;
                ++p;
                continue;
            }
            if (std::strchr("abfnrtvx01234567", n) && n) {
                char buf[8];
                uint32_t flags;
                // Up to four characters may form one sequence (escape, x, two digits).
                size_t take = std::min<size_t>(size_t(end - p), 5);
                size_t used = take;
                // Resolve the one sequence: find how much of it remove_escapes consumes.
                std::string piece(p, take);
                uint32_t n_out = 0;
                size_t k = 2;
                if (n == 'x' || n == 'X') {
                    while (k < take && k < 4 && hex_digit(piece[k]) >= 0)
                        ++k;
                } else if (is_octal(n)) {
                    while (k < take && k < 4 && is_octal(piece[k]))
                        ++k;
                }
                used = k;
                n_out = remove_escapes(piece.data(), uint32_t(used), buf, &flags);
                out.append(buf, n_out);
                p += used - 1;
                continue;
            }
            out += c;
            out += n;
            ++p;
            continue;
        }
        out += c;
    }
    out += '\n';
    return out;
}

bool run_command_piece(shell_thread *t, const char *p, const char *end, const edit_op *ops,
                       word **out) {
    std::string text = prepare_command(p, end);
    src s;
    src_init(&s, t);
    s.no_line_count = 1;
    open_string_source(&s, text.data(), uint32_t(text.size()));
    bool ok;
    std::string shown(p, end);
    word *words = command_substitution(&s, t, shown.c_str(), &ok);
    src_close(&s);
    if (!ok) {
        free_wordlist(words);
        return false;
    }
    if (ops) {
        std::string joined;
        if (apply_edit_operators(ops, &words, t, &joined) == Edit_failed) return false;
        if (!words && !joined.empty()) words = split_into_words(joined.data(), uint32_t(joined.size()));
    }
    *out = words;
    return true;
}

// A reference at p; *next receives the position after it. False after a failure.
bool reference_piece(shell_thread *t, const char *p, const char *end, const char **next,
                     word **out) {
    reference *r;
    const char *error;
    const char *q = parse_variable_reference(p, end, &r, &error);
    if (!q) {
        shell_error(t, "%s", error);
        return false;
    }
    *next = q;
    bool ok = evaluate_reference(r, t, out);
    free_reference(r);
    return ok;
}

// A backquoted piece at p with its operators; *next past them.
bool backquote_piece(shell_thread *t, const char *p, const char *end, const char **next,
                     word **out) {
    const char *q = quote_end(p, end);
    if (!q) {
        shell_error(t, "Couldn't find the closing %c quote.", BackQuote);
        return false;
    }
    edit_op *ops = nullptr;
    const char *after = q;
    if (after < end && *after == ':') {
        const char *error;
        after = parse_edit_operators(after, end, &ops, &error);
        if (!after) {
            shell_error(t, "%s", error);
            return false;
        }
    }
    *next = after;
    bool ok = run_command_piece(t, p + 1, q - 1, ops, out);
    free_edit_ops(ops);
    return ok;
}

// The inside of a double-quoted string with substitutions, as one protected text.
bool double_quoted(shell_thread *t, const char *p, const char *end, std::string *out) {
    char esc = escape_char();
    const char *run = p;
    auto flush = [&](const char *upto) {
        protect(run, upto, out);
    };
    while (p < end) {
        char c = *p;
        if (c == esc && p + 1 < end) {
            p += 2;
            continue;
        }
        if ((c == DollarSign && reference_here(p, end)) || c == BackQuote) {
            flush(p);
            word *words = nullptr;
            const char *next;
            bool ok = c == DollarSign ? reference_piece(t, p, end, &next, &words)
                                      : backquote_piece(t, p, end, &next, &words);
            if (!ok) return false;
            std::string joined = join_words(t, words);
            free_wordlist(words);
            protect_value(joined.data(), joined.data() + joined.size(), true, out);
            p = run = next;
            continue;
        }
        ++p;
    }
    flush(end);
    return true;
}

// Evaluates the pieces of a word's text. In a document line quotes are plain text.
bool eval_pieces(shell_thread *t, const char *p, const char *end, bool document, gatherer *g) {
    char esc = escape_char();
    const char *run = p;
    auto flush = [&](const char *upto) {
        if (upto > run) g->glue_text(std::string(run, upto), false);
    };
    while (p < end) {
        char c = *p;
        if (c == esc && p + 1 < end) {
            p += 2;
            continue;
        }
        if (c == DollarSign && reference_here(p, end)) {
            flush(p);
            word *words = nullptr;
            const char *next;
            if (!reference_piece(t, p, end, &next, &words)) return false;
            g->glue_words(words);
            free_wordlist(words);
            p = run = next;
            continue;
        }
        if (c == BackQuote) {
            flush(p);
            word *words = nullptr;
            const char *next;
            if (!backquote_piece(t, p, end, &next, &words)) return false;
            g->glue_words(words);
            free_wordlist(words);
            p = run = next;
            continue;
        }
        if (!document && (c == SingleQuote || c == DoubleQuote)) {
            flush(p);
            const char *q = quote_end(p, end);
            if (!q) {
                shell_error(t, "Couldn't find the closing %c quote.", c);
                return false;
            }
            std::string text;
            if (c == SingleQuote || !std::memchr(p + 1, DollarSign, size_t(q - 1 - (p + 1)))) {
                if (c == DoubleQuote && std::memchr(p + 1, BackQuote, size_t(q - 1 - (p + 1)))) {
                    if (!double_quoted(t, p + 1, q - 1, &text)) return false;
                } else {
                    protect(p + 1, q - 1, &text);
                }
            } else if (!double_quoted(t, p + 1, q - 1, &text)) {
                return false;
            }
            g->glue_text(std::move(text), false);
            p = run = q;
            continue;
        }
        ++p;
    }
    flush(end);
    return true;
}

// The word for an escaped text.
word *unescaped_word(const std::string &text, uint32_t extra_flags) {
    char *out = static_cast<char *>(heap_alloc_wait_raw(text.size() + 1));
    uint32_t flags = 0;
    uint32_t n = remove_escapes(text.data(), uint32_t(text.size()), out, &flags);
    out[n] = '\0';
    word *w = new_record<word>(T_word | (flags & W_nul) | extra_flags);
    word_adopt_text(w, out, n);
    return w;
}

// The result words of one gathered word; *outcome gets 1 (no match) or 2 (matched).
bool finish_word(shell_thread *t, const gathered &g, bool wild, word ***tail, uint32_t *outcome) {
    if (g.raw) {
        **tail = new_word(g.text.data(), uint32_t(g.text.size()));
        *tail = &(**tail)->next;
        return true;
    }
    uint32_t flags = classify_word(g.text.data(), uint32_t(g.text.size()));
    if (wild && (flags & W_wild)) {
        bool ok;
        word *last;
        word *matches = expand_pattern(t, g.text.data(), uint32_t(g.text.size()), &ok, &last);
        if (!ok) return false;
        if (matches) {
            *outcome |= 2;
            **tail = matches;
            *tail = &last->next;
            return true;
        }
        *outcome |= 1;
        **tail = unescaped_word(g.text, W_nomatch);
        *tail = &(**tail)->next;
        return true;
    }
    **tail = unescaped_word(g.text, 0);
    *tail = &(**tail)->next;
    return true;
}

bool substitute_text(shell_thread *t, const char *text, uint32_t length, uint32_t type,
                     bool wildcard, bool document, word **result, uint32_t *outcome,
                     word ***end = nullptr) {
    *result = nullptr;
    gatherer g;
    bool record = (type & W_subst) != 0;
    if (record) {
        if (!eval_pieces(t, text, text + length, document, &g)) {
            shell_error(t, "Requested run-time substitution failed.");
            return false;
        }
    } else {
        g.words.push_back({std::string(text, length), false, 0});
    }
    bool wild = wildcarding(wildcard, t);
    word *head = nullptr, **tail = &head;
    for (const gathered &w : g.words) {
        if (!finish_word(t, w, wild, &tail, outcome)) {
            free_wordlist(head);
            return false;
        }
    }
    if (!wildcard && record && head && head->next) {
        std::string joined = join_words(t, head);
        free_wordlist(head);
        head = new_word(joined.data(), uint32_t(joined.size()));
        tail = &head->next;
    }
    if (t->garbled) {
        free_wordlist(head);
        return false;
    }
    *result = head;
    if (end) *end = head ? tail : result;
    return true;
}

} // namespace

bool word_needs_substitution(const word *w, bool wildcard, const shell_thread *t) {
    if (w->type & word_work) return true;
    return (w->type & W_wild) && wildcarding(wildcard, t);
}

bool needs_substitution(const word *list, bool wildcard, const shell_thread *t) {
    for (const word *w = list; w; w = w->next)
        if (word_needs_substitution(w, wildcard, t)) return true;
    return false;
}

bool substitute_operand(shell_thread *t, const word *operand, bool wildcard, word **result,
                        uint32_t *outcome) {
    *result = nullptr;
    uint32_t local = 0;
    if (!outcome) outcome = &local;
    if (!word_needs_substitution(operand, wildcard, t)) {
        *result = copy_word(operand);
        (*result)->next = nullptr;
        return true;
    }
    return substitute_text(t, word_text(operand), operand->length, operand->type, wildcard, false,
                           result, outcome);
}

bool substitute_operand(shell_thread *t, const word *operand, bool wildcard, word **result) {
    return substitute_operand(t, operand, wildcard, result, nullptr);
}

bool substitute_document_line(shell_thread *t, const word *line, word **result) {
    // The parser has escaped the line's quotes, so they stay plain text.
    return substitute_operand(t, line, false, result, nullptr);
}

word *substitute_words(shell_thread *t, const word *list, bool wildcard, bool *ok,
                       uint32_t *outcome) {
    word *head = nullptr, **tail = &head;
    uint32_t local = 0;
    if (!outcome) outcome = &local;
    for (const word *w = list; w; w = w->next) {
        if (!word_needs_substitution(w, wildcard, t)) {
            *tail = copy_word(w);
            (*tail)->next = nullptr;
            tail = &(*tail)->next;
            continue;
        }
        word *part;
        word **end;
        if (!substitute_text(t, word_text(w), w->length, w->type, wildcard, false, &part, outcome,
                             &end)) {
            free_wordlist(head);
            *ok = false;
            return nullptr;
        }
        *tail = part;
        if (part) tail = end;
    }
    *ok = true;
    return head;
}

word *substitute_words(shell_thread *t, const word *list, bool wildcard, bool *ok) {
    return substitute_words(t, list, wildcard, ok, nullptr);
}

word *expand_command_words(shell_thread *t, const word *list, bool *ok) {
    uint32_t outcome = 0;
    word *words = substitute_words(t, list, true, ok, &outcome);
    if (!*ok || t->garbled) {
        free_wordlist(words);
        *ok = false;
        return nullptr;
    }
    if (!(outcome & 1)) return words;
    if (t->nonomatch == 0 && !(outcome & 2)) {
        free_wordlist(words);
        shell_error(t, "Wildcarding failed to produce any matches.  To suppress this error, set "
                       "nonomatch = 1 (pass through) or 2 (discard).");
        *ok = false;
        return nullptr;
    }
    bool drop = (outcome & 2) || t->nonomatch == 2;
    for (word **p = &words; *p;) {
        if (!((*p)->type & W_nomatch)) {
            p = &(*p)->next;
            continue;
        }
        if (drop) {
            word *gone = *p;
            *p = gone->next;
            free_word(gone);
        } else {
            (*p)->type &= ~W_nomatch;
            p = &(*p)->next;
        }
    }
    return words;
}

std::string substitute_prompt(shell_thread *t, const char *text, uint32_t length) {
    uint32_t flags = classify_word(text, length);
    if (!(flags & word_work)) return std::string(text, length);
    word *words = nullptr;
    uint32_t outcome = 0;
    uint8_t saved_error = t->error_reported;
    if (!substitute_text(t, text, length, flags, false, false, &words, &outcome)) {
        t->error_reported = saved_error;
        t->garbled = 0;
        return std::string(text, length);
    }
    std::string s = join_words(t, words);
    free_wordlist(words);
    return s;
}

uint32_t remove_escapes(const char *text, uint32_t length, char *out, uint32_t *flags) {
    char esc = escape_char();
    uint32_t n = 0, f = 0;
    auto note = [&f](char c) {
        auto u = static_cast<unsigned char>(c);
        if (has_class(u, C_wild)) f |= W_wild;
        if (c == SingleQuote || c == DoubleQuote || c == BackQuote || c == DollarSign) f |= W_subst;
    };
    uint32_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c == '[') {
            // The character after it is the wildcard range's business.
            out[n++] = text[i++];
            f |= W_wild;
            if (i < length) out[n++] = text[i++];
            continue;
        }
        if (c != esc) {
            note(c);
            out[n++] = text[i++];
            continue;
        }
        if (i + 1 == length) {
            out[n++] = esc;
            f |= W_escaped;
            break;
        }
        char d = text[i + 1];
        i += 2;
        int value;
        switch (d) {
        case 'a':
            value = 7;
            break;
        case 'b':
            value = 8;
            break;
        case 'f':
            value = 12;
            break;
        case 'n':
            value = 10;
            break;
        case 'r':
            value = 13;
            break;
        case 't':
            value = 9;
            break;
        case 'v':
            value = 11;
            break;
        default:
            value = static_cast<unsigned char>(d);
            break;
        }
        bool hex = d == 'x' || d == 'X';
        // A leading 0 before the x is allowed.
        if (d == '0' && i + 1 < length && (text[i] == 'x' || text[i] == 'X') &&
            hex_digit(text[i + 1]) >= 0) {
            hex = true;
            ++i;
        }
        if (hex) {
            int digits = 0, v = 0;
            while (digits < 2 && i < length && hex_digit(text[i]) >= 0) {
                v = v * 16 + hex_digit(text[i++]);
                ++digits;
            }
            if (digits) value = v;
        } else if (is_octal(d)) {
            int v = d - '0';
            for (int digits = 1; digits < 3 && i < length && is_octal(text[i]); ++digits)
                v = v * 8 + (text[i++] - '0');
            value = v & 0xFF;
        }
        if (value == 0) f |= W_nul;
        out[n++] = static_cast<char>(value);
    }
    *flags = f;
    return n;
}

void blank_nul_characters(word *list) {
    for (word *w = list; w; w = w->next) {
        if (!(w->type & W_nul)) continue;
        w->type &= ~W_nul;
        if (!word_text(w) || in_static_text(word_text(w))) continue;
        std::replace(word_text(w), word_text(w) + w->length, '\0', ' ');
    }
}

namespace {

// The capture errors of a text: unclosed quotes and references that cannot be read.
const char *capture_error(const char *p, const char *end, bool inside_double, char *quote) {
    char esc = escape_char();
    while (p < end) {
        char c = *p;
        if (c == esc && p + 1 < end) {
            p += 2;
            continue;
        }
        if (c == DollarSign && reference_here(p, end)) {
            reference *r;
            const char *error;
            const char *q = parse_variable_reference(p, end, &r, &error);
            if (!q) return error;
            free_reference(r);
            p = q;
            continue;
        }
        if (c == BackQuote || (!inside_double && (c == SingleQuote || c == DoubleQuote))) {
            const char *q = quote_end(p, end);
            if (!q) {
                *quote = c;
                return "Couldn't find the closing %c quote.";
            }
            if (c == DoubleQuote)
                if (const char *e = capture_error(p + 1, q - 1, true, quote)) return e;
            // The command inside is a line of its own: its quotes must close too.
            if (c == BackQuote)
                if (const char *e = capture_error(p + 1, q - 1, false, quote)) return e;
            p = q;
            continue;
        }
        ++p;
    }
    return nullptr;
}

} // namespace

bool check_capture(src *s, const word *w) {
    if (!(w->type & W_subst)) return true;
    char quote = 0;
    const char *error = capture_error(word_text(w), word_text(w) + w->length, false, &quote);
    if (!error) return true;
    if (quote)
        syntax_error(s, error, quote);
    else
        syntax_error(s, "%s", error);
    return false;
}
