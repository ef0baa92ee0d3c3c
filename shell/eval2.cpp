// Word substitution at run time. Quoted text is protected with escape characters and
// the escapes are then resolved, so quoting and escaping follow one set of rules.
#include "shell/eval2.h"

#include <algorithm>
#include <cstring>

#include "shell/crash.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

constexpr uint32_t word_work = W_subst | W_escaped;
constexpr uint32_t stack_text = 512;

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

// A text buffer on the stack for short words, on the heap for long ones.
class scratch {
  public:
    explicit scratch(size_t size)
        : p_(size <= stack_text ? local_ : static_cast<char *>(heap_alloc_wait_raw(size))) {}
    ~scratch() {
        if (p_ != local_) heap_free(p_);
    }
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    char *data() { return p_; }

  private:
    char local_[stack_text];
    char *p_;
};

// Quoted text keeps its characters literally: an escape goes before each character
// that escape removal or wildcarding would otherwise act on. An escape already in the
// text stays with the character after it.
char *protect(const char *p, const char *end, char *out) {
    char esc = escape_char();
    while (p < end) {
        char c = *p;
        if (c == esc) {
            *out++ = *p++;
            if (p < end) *out++ = *p++;
            continue;
        }
        if (c == '.' && end - p >= 3 && p[1] == '.' && p[2] == '.') {
            *out++ = esc;
            out = std::copy(p, p + 3, out);
            p += 3;
            continue;
        }
        if (has_class(static_cast<unsigned char>(c), C_wild | C_quote)) *out++ = esc;
        *out++ = *p++;
    }
    return out;
}

void not_available(shell_thread *t, char c) {
    if (c == DollarSign)
        shell_error(t, "Variable substitution is not available yet.");
    else
        shell_error(t, "Command substitution inside a word is not available yet.");
}

// The text of a word with its quoted parts protected and the quotes removed; what still
// needs variables or commands is reported. Returns the end of the text written.
char *unquote(shell_thread *t, const word *w, char *out) {
    char esc = escape_char();
    const char *p = w->string, *end = p + w->length;
    while (p < end) {
        char c = *p;
        if (c == esc) {
            *out++ = *p++;
            if (p < end) *out++ = *p++;
            continue;
        }
        if (c == DollarSign || c == BackQuote) {
            not_available(t, c);
            return nullptr;
        }
        if (c != SingleQuote && c != DoubleQuote) {
            *out++ = *p++;
            continue;
        }
        const char *q = p + 1;
        while (q < end && *q != c) {
            if (*q == esc && q + 1 < end) {
                q += 2;
                continue;
            }
            if (c == DoubleQuote && (*q == DollarSign || *q == BackQuote)) {
                not_available(t, *q);
                return nullptr;
            }
            ++q;
        }
        if (q == end) {
            shell_error(t, "Couldn't find the closing %c quote.", c);
            return nullptr;
        }
        out = protect(p + 1, q, out);
        p = q + 1;
    }
    return out;
}

word *copy_word(const word *w) {
    if (in_static_text(w->string)) {
        word *c = new_atom_word(w->string, w->length);
        c->type = w->type;
        return c;
    }
    return new_word(w->string, w->length, w->type);
}

// The word for an escaped text of `length` characters.
word *unescaped_word(const char *text, uint32_t length) {
    char *out = static_cast<char *>(heap_alloc_wait_raw(size_t(length) + 1));
    uint32_t flags = 0;
    uint32_t n = remove_escapes(text, length, out, &flags);
    out[n] = '\0';
    word *w = new_record<word>(T_word | (flags & W_nul));
    w->length = n;
    w->string = out;
    return w;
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

bool substitute_operand(shell_thread *t, const word *operand, bool wildcard, word **result) {
    *result = nullptr;
    if (!word_needs_substitution(operand, wildcard, t)) {
        *result = copy_word(operand);
        return true;
    }
    const char *text = operand->string;
    uint32_t length = operand->length;
    // Protection at most doubles the text.
    scratch buffer(operand->type & W_subst ? size_t(length) * 2 + 1 : 1);
    uint32_t flags = operand->type;
    if (operand->type & W_subst) {
        char *end = unquote(t, operand, buffer.data());
        if (!end) return false;
        text = buffer.data();
        length = uint32_t(end - text);
        flags = classify_word(text, length);
    }
    if ((flags & W_wild) && wildcarding(wildcard, t)) {
        shell_error(t, "Wildcard substitution is not available yet.");
        return false;
    }
    if (t->garbled) return false;
    *result = unescaped_word(text, length);
    return true;
}

word *substitute_words(shell_thread *t, const word *list, bool wildcard, bool *ok) {
    word *head = nullptr, **tail = &head;
    for (const word *w = list; w; w = w->next) {
        word *part;
        if (!substitute_operand(t, w, wildcard, &part)) {
            free_wordlist(head);
            *ok = false;
            return nullptr;
        }
        *tail = part;
        while (*tail)
            tail = &(*tail)->next;
    }
    *ok = true;
    return head;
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
        if (!w->string || in_static_text(w->string)) continue;
        std::replace(w->string, w->string + w->length, '\0', ' ');
    }
}
