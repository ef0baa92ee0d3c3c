// The lexer: words, quoting, escapes, variable references and editing
// operators, statement lines, raw lines, tokens, brace-mode splitting and the
// flag classifier.
#include <cstring>

#include "shell/crash.h"
#include "shell/history.h"
#include "shell/nesting.h"
#include "shell/source.h"

namespace {

// The C library's white-space test.
inline bool is_blank(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr uint8_t class_of(int c) {
    return static_cast<unsigned>(c) < 128 ? char_classes[c] : 0;
}

constexpr uint32_t W_dots = 16; // provisional: three dots in a row

// The atoms again, indexed for the lexer's exact lookups of whole texts: a
// cheaper hash than the table's case-folding one, and each text's entry is
// the atom the table itself gives for it, so the answers are the same.
class atom_index {
  public:
    atom_index() {
        for (int32_t id = atom_id_lowest; id <= atom_id_highest; ++id) {
            const atom *a = atom_by_id(id);
            if (!a || a->length == 0) continue;
            if (const atom *found = atom_lookup(a->text, a->length)) insert(found);
        }
    }
    const atom *find(const char *text, size_t length) const {
        if (length == 0 || length > longest_) return nullptr;
        // Most words of a script are no atom: a bit for their length and first and
        // last characters turns nearly all of them away before the hash.
        uint32_t k = key(text, length);
        if (!(filter_[k / 64] & (uint64_t(1) << (k % 64)))) return nullptr;
        for (size_t i = hash(text, length);; i = (i + 1) & (slot_count - 1)) {
            const atom *a = slots_[i];
            if (!a) return nullptr;
            if (a->length == length && std::memcmp(a->text, text, length) == 0) return a;
        }
    }

  private:
    static constexpr size_t slot_count = 2048;
    static constexpr uint32_t filter_bits = 4096;
    static uint32_t key(const char *text, size_t length) {
        auto first = static_cast<unsigned char>(text[0]);
        auto last = static_cast<unsigned char>(text[length - 1]);
        return (static_cast<uint32_t>(length) * 613 + first * 37 + last) & (filter_bits - 1);
    }
    static size_t hash(const char *text, size_t length) {
        uint32_t h = static_cast<uint32_t>(length);
        for (size_t i = 0; i < length; ++i)
            h = h * 31 + static_cast<unsigned char>(text[i]);
        return (h ^ (h >> 11)) & (slot_count - 1);
    }
    void insert(const atom *a) {
        size_t i = hash(a->text, a->length);
        for (; slots_[i]; i = (i + 1) & (slot_count - 1))
            if (slots_[i] == a) return;
        slots_[i] = a;
        if (a->length > longest_) longest_ = a->length;
        uint32_t k = key(a->text, a->length);
        filter_[k / 64] |= uint64_t(1) << (k % 64);
    }
    const atom *slots_[slot_count] = {};
    uint64_t filter_[filter_bits / 64] = {};
    size_t longest_ = 0;
};

// Built on first use, so a start that lexes nothing does not pay for it.
const atom *lookup_atom(const char *text, size_t length) {
    static const atom_index index;
    return index.find(text, length);
}

// A word under construction: a chain of buffer segments whose first lives here.
struct wordbuf {
    bseg head;
    bseg *tail;
    uint32_t flags;

    wordbuf() {
        head.next = nullptr;
        reset();
    }
    ~wordbuf() { free_segments(head.next); }
    wordbuf(const wordbuf &) = delete;
    wordbuf &operator=(const wordbuf &) = delete;

    void reset() {
        free_segments(head.next);
        head.next = nullptr;
        head.first_char = 0;
        head.last_char = -1;
        tail = &head;
        flags = 0;
    }
    void put(char c) {
        if (tail->last_char < BufSize - 2)
            tail->chars[++tail->last_char] = c;
        else
            segment_append(&tail, c);
    }
    void append(const char *text, uint32_t n) {
        while (n) {
            if (tail->last_char == BufSize - 2) {
                tail->next = new_segment();
                tail = tail->next;
            }
            uint32_t room = static_cast<uint32_t>(BufSize - 2 - tail->last_char);
            uint32_t k = n < room ? n : room;
            std::memcpy(tail->chars + (tail->last_char + 1), text, k);
            tail->last_char = static_cast<int8_t>(tail->last_char + k);
            text += k;
            n -= k;
        }
    }
    bool single() const { return tail == &head; }
    uint32_t length() const {
        return single() ? static_cast<uint32_t>(head.last_char + 1) : segments_length(&head);
    }
};

// The lexer reads either the live input (with history references, line
// counting and syntax errors) or a finished text (only to find where a
// construct ends); the scanners below serve both.
struct lex_input {
    static constexpr bool live = true;
    static constexpr int End = EndOfInput;
    src *s;
    wordbuf *b;
    char esc, hist;
    bool hist_on;
    const struct word_stops *stops;

    int get() { return next_char(s); }
    int peek() { return peek_char(s); }
    void unget(int c) {
        if (!s->pp.last.c)
            s->pp.last.c = c;
        else
            unread_char(s, c);
    }
    void put(int c) { b->put(static_cast<char>(c)); }
    void flag(uint32_t f) { b->flags |= f; }
    void count_line() {
        if (!s->no_line_count && s->t) ++s->t->line_counter;
    }
    void error(const char *message) { syntax_error(s, message); }
    void too_deep() { syntax_error(s, nesting_message, max_nesting); }
    int32_t depth = 0; // brackets open in scan_brackets
};

struct lex_text {
    static constexpr bool live = false;
    static constexpr int End = -1;
    const char *p, *end;
    char esc, hist;
    bool hist_on;

    int get() { return p < end && *p ? static_cast<unsigned char>(*p++) : End; }
    int peek() { return p < end && *p ? static_cast<unsigned char>(*p) : End; }
    void unget(int c) {
        if (c != End) --p;
    }
    void put(int) {}
    void flag(uint32_t) {}
    void count_line() {}
    void error(const char *) {}
    void too_deep() {}
    int32_t depth = 0;
};

// An escape character stays in the text with the character after it; the end of the
// input is left to be read again.
template <class C> void keep_escape_pair(C &in, int esc, int next) {
    in.put(esc);
    if (next == C::End)
        in.unget(next);
    else
        in.put(next);
}

// The history character has been taken. True when it was handled here (a
// reference, or '!=' '!~' taken whole); false when it is an ordinary character.
template <class C> bool history_here(C &in) {
    if constexpr (!C::live) {
        return false;
    } else {
        int n = in.peek();
        if (n == C::End || is_blank(n) || n == '(') return false;
        if (n == '=' || n == '~') {
            in.put(in.hist);
            in.put(in.get());
            return true;
        }
        history_reference(in.s);
        return true;
    }
}

template <class C> void scan_quoted(C &in, int quote);
template <class C> void scan_reference(C &in);
template <class C> void scan_brackets(C &in, int open);
template <class C> void scan_editing_ops(C &in);

// A quote, '$' or backquote met inside a word or group (already taken).
template <class C> void scan_quote_char(C &in, int c) {
    in.flag(W_subst);
    if (c == DollarSign) {
        scan_reference(in);
        return;
    }
    scan_quoted(in, c);
    if (c == BackQuote && in.peek() == ':') scan_editing_ops(in);
}

template <class C> void scan_quoted(C &in, int quote) {
    in.put(quote);
    for (;;) {
        int c = in.get();
        if (c == quote) {
            in.put(c);
            return;
        }
        if (c == '\n' || c == C::End) {
            in.unget(c);
            return;
        }
        if (c == in.esc) {
            int n = in.get();
            if (n == '\n') {
                // A line end inside quotes stays in the text as CR LF in escape notation.
                in.put(c);
                in.put('r');
                in.put(c);
                in.put('n');
                in.count_line();
                continue;
            }
            keep_escape_pair(in, c, n);
            continue;
        }
        if (c == in.hist && in.hist_on && history_here(in)) continue;
        in.put(c);
    }
}

template <class C> void scan_bracket_group(C &in, int open) {
    int close = open == '(' ? ')' : open == '[' ? ']' : '}';
    in.put(open);
    for (;;) {
        int c = in.get();
        if (c == close) {
            in.put(c);
            return;
        }
        if (c == '\n' || c == C::End) {
            in.unget(c);
            return;
        }
        if (c == in.esc) {
            int n = in.get();
            if (n == '\n') {
                in.put(' ');
                in.count_line();
                continue;
            }
            in.flag(W_escaped);
            keep_escape_pair(in, c, n);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            scan_brackets(in, c);
            continue;
        }
        if (class_of(c) & C_quote) {
            scan_quote_char(in, c);
            continue;
        }
        if (c == in.hist && in.hist_on && history_here(in)) continue;
        in.put(c);
    }
}

// Deep brackets get an error before the stack runs out; past the limit an opening
// bracket is an ordinary character, so the scan goes on to the line end without recursing.
template <class C> void scan_brackets(C &in, int open) {
    if (in.depth >= max_nesting) {
        in.too_deep();
        in.put(open);
        return;
    }
    ++in.depth;
    scan_bracket_group(in, open);
    --in.depth;
}

// After '$'.
template <class C> void scan_reference(C &in) {
    in.put(DollarSign);
    int c = in.get();
    if (is_digit(c)) {
        in.put(c);
        if (in.peek() == ':') scan_editing_ops(in);
        return;
    }
    bool started = false, complete = false, bracket = false, opened = false, closed = false;
    int depth = 0;
    for (;; c = in.get()) {
        if (c == '#' || c == '?') {
            if (started || complete) break;
            in.put(c);
            continue;
        }
        if (c == '$' || c == '<') {
            if (started || complete) break;
            in.put(c);
            complete = true;
            continue;
        }
        if (c == '(' || c == '[') {
            if (bracket) break;
            scan_brackets(in, c);
            bracket = complete = true;
            continue;
        }
        if (c == ':') {
            in.unget(c);
            scan_editing_ops(in);
            if (depth == 0) return;
            continue;
        }
        if (c == '{') {
            ++depth;
            opened = true;
            in.put(c);
            continue;
        }
        if (c == '}') {
            if (depth == 1) {
                in.put(c);
                closed = true;
                return;
            }
            if (depth == 0) break;
            --depth;
            in.put(c);
            continue;
        }
        if (!complete && c != in.esc && (is_letter(c) || (class_of(c) & C_name))) {
            in.put(c);
            started = true;
            continue;
        }
        break;
    }
    in.unget(c);
    if (opened && !closed) in.error("Missing '}' in a '${var}'-style variable substitution.");
}

template <class C> bool scan_selector(C &in, bool required) {
    int c = in.get();
    if (is_digit(c)) {
        while (is_digit(c)) {
            in.put(c);
            c = in.get();
        }
        in.unget(c);
        return true;
    }
    if (c == '^' || c == '$' || c == '%') {
        in.put(c);
        return true;
    }
    in.unget(c);
    return !required;
}

// A word selector with its optional "-second" or "*".
template <class C> void scan_selection(C &in) {
    scan_selector(in, true);
    int n = in.peek();
    if (n == '-') {
        in.put(in.get());
        scan_selector(in, false);
    } else if (n == '*') {
        in.put(in.get());
    }
}

// One text of an s operator, up to the delimiter (taken when found).
template <class C> bool scan_substitution_text(C &in, int delimiter) {
    for (;;) {
        int c = in.get();
        if (c == delimiter) {
            in.put(c);
            return true;
        }
        if (c == '\n' || c == C::End) {
            in.unget(c);
            return false;
        }
        if (c == in.esc) {
            int n = in.get();
            if (n == '\n') {
                in.put(' ');
                in.count_line();
                continue;
            }
            keep_escape_pair(in, c, n);
            continue;
        }
        in.put(c);
    }
}

constexpr const char *simple_edits = "#&*ALMbefhmqrtx";

// At ':'.
template <class C> void scan_editing_ops(C &in) {
    while (in.peek() == ':') {
        in.put(in.get());
        int c = in.get();
        // A ':' before a blank or the line end is no operator: a case label's colon.
        if (c == ' ' || c == '\t' || c == '\n' || c == C::End) {
            in.unget(c);
            return;
        }
        if (c == 'g') {
            in.put(c);
            c = in.get();
        }
        if (c > 0 && c < 128 && std::strchr(simple_edits, c)) {
            in.put(c);
            continue;
        }
        if (c == '-') {
            in.put(c);
            int n = in.peek();
            if (is_digit(n) || n == '^' || n == '$' || n == '%') scan_selector(in, true);
            continue;
        }
        if (c == 's' || c == 'S') {
            in.put(c);
            int d = in.get();
            if (d == C::End || d == '\n') {
                in.unget(d);
                in.error("Couldn't recognize the editing command.");
                return;
            }
            in.put(d);
            if (!scan_substitution_text(in, d)) {
                in.error("Couldn't recognize the editing command.");
                return;
            }
            scan_substitution_text(in, d);
            continue;
        }
        if (is_digit(c) || c == '^' || c == '$' || c == '%') {
            in.unget(c);
            scan_selection(in);
            continue;
        }
        in.unget(c);
        in.error("Couldn't recognize the editing command.");
        return;
    }
}

// ---- Words of a statement line ---------------------------------------------------------

// The characters that end a word's run of ordinary characters, for the escape and
// history characters in force.
struct word_stops {
    bool stop[256];
};

constexpr word_stops make_word_stops(unsigned char esc, unsigned char hist) {
    word_stops t{};
    for (int c = 0; c < 256; ++c)
        t.stop[c] = c <= ' ' || (class_of(c) & (C_break | C_quote | C_wild)) || c == '.' ||
                    c == esc || c == hist || c == EndOfInput;
    return t;
}

constexpr word_stops default_word_stops = make_word_stops('^', '!');
static_assert(default_word_stops.stop['^'] && default_word_stops.stop['!'] &&
              default_word_stops.stop['.'] && default_word_stops.stop[' '] &&
              !default_word_stops.stop['a'] && !default_word_stops.stop[200]);

inline bool plain_char(const lex_input &in, int c) {
    return !in.stops->stop[static_cast<unsigned char>(c)];
}

void scan_word(lex_input &in) {
    wordbuf &b = *in.b;
    reader_state &pp = in.s->pp;
    for (;;) {
        // Ordinary characters are taken straight from the reader's run.
        if (!pp.last.c) {
            const char *p = pp.p, *q = p;
            while (q < pp.end && plain_char(in, *q))
                ++q;
            if (q != p) {
                b.append(p, static_cast<uint32_t>(q - p));
                pp.p = q;
            }
        }
        int c = in.get();
        if (plain_char(in, c)) {
            b.put(static_cast<char>(c));
            continue;
        }
        if (c == EndOfInput) {
            in.unget(c);
            return;
        }
        if (c == in.esc) {
            int n = in.get();
            if (n == '\n') {
                // A continuation line: the pair is one blank, which ends the word.
                in.count_line();
                in.unget(' ');
                return;
            }
            b.flags |= W_escaped;
            keep_escape_pair(in, c, n);
            continue;
        }
        uint8_t cls = class_of(c);
        if ((cls & C_break) || is_blank(c)) {
            in.unget(c);
            return;
        }
        if (c == in.hist && in.hist_on) {
            if (history_here(in)) continue;
            b.put(static_cast<char>(c));
            continue;
        }
        if (cls & C_wild) b.flags |= W_wild;
        if (c == '.') {
            b.put('.');
            int dots = 1;
            while (dots < 3 && in.peek() == '.') {
                b.put(static_cast<char>(in.get()));
                ++dots;
            }
            if (dots == 3) b.flags |= W_dots;
            continue;
        }
        if (cls & C_quote) {
            scan_quote_char(in, c);
            continue;
        }
        b.put(static_cast<char>(c));
    }
}

// Comment mode: nothing is interpreted but the line joining.
void scan_raw_word(lex_input &in) {
    wordbuf &b = *in.b;
    for (;;) {
        int c = in.get();
        if (c == EndOfInput || (class_of(c) & C_break) || is_blank(c)) {
            in.unget(c);
            return;
        }
        if (c == in.esc) {
            int n = in.get();
            if (n == '\n') {
                in.count_line();
                in.unget(' ');
                return;
            }
            keep_escape_pair(in, c, n);
            continue;
        }
        b.put(static_cast<char>(c));
    }
}

// Words made in the lexer's own loop, where most tokens of a script are read: new_word and
// new_atom_word cost it about 2% more in calls and checks.
word *atom_word(const atom *a, uint32_t flags = 0) {
    auto *w = static_cast<word *>(take_record(Kept_words, sizeof(word)));
    w->type = T_word | flags;
    w->next = nullptr;
    word_set_pointer(w, const_cast<char *>(a->text), a->length);
    return w;
}

word *atom_word(int32_t id) {
    return atom_word(atom_by_id(id));
}

word *lexed_word(uint32_t flags) {
    auto *w = static_cast<word *>(take_record(Kept_words, sizeof(word)));
    w->type = T_word | flags;
    w->next = nullptr;
    return w;
}

// Takes over `text`, a heap block.
word *heap_word(char *text, uint32_t length, uint32_t flags) {
    word *w = lexed_word(flags);
    word_set_pointer(w, nullptr, 0);
    word_adopt_text(w, text, length);
    return w;
}

// A finished word of a statement line; null when it is empty. `hash` is set
// when the word is the atom "#".
word *finish_word(wordbuf &b, bool *hash) {
    uint32_t length = b.length();
    if (length == 0) return nullptr;
    uint32_t flags = b.flags;
    if (b.single()) {
        b.head.chars[length] = '\0';
        if (!(flags & (W_subst | W_escaped | W_dots))) {
            if (const atom *a = lookup_atom(b.head.chars, length)) {
                if (a->id == A_hash) *hash = true;
                return atom_word(a, flags);
            }
        }
        if (flags & W_dots) flags = classify_word(b.head.chars, length);
        flags &= W_subst | W_wild | W_escaped;
        word *w = lexed_word(flags);
        if (length <= word_held_max)
            word_set_held(w, b.head.chars, length);
        else
            word_set_pointer(w, copy_text_small(b.head.chars, length), length);
        return w;
    }
    char *text = segments_flatten(&b.head, &length);
    if (flags & W_dots) flags = classify_word(text, length);
    return heap_word(text, length, flags & (W_subst | W_wild | W_escaped));
}

bool no_reference_after(int n) {
    return n == EndOfInput || is_blank(n) || n == '(' || n == '=' || n == '~';
}

} // namespace

word *read_statement_line(src *s) {
    shell_thread *t = s->t;
    word_stops other_stops;
    for (;;) {
        bool was_garbled = t && t->garbled;
        wordbuf b;
        lex_input in{s, &b, escape_char(), history_char(), history_enabled(s), &default_word_stops};
        if (in.esc != '^' || in.hist != '!') {
            other_stops = make_word_stops(static_cast<unsigned char>(in.esc),
                                          static_cast<unsigned char>(in.hist));
            in.stops = &other_stops;
        }
        char quick = quick_char();
        if (!s->keep_history_echo) s->history_echo = 0;
        s->print_only = 0;
        word *head = nullptr, **tail = &head;
        bool first = true, comment = false, ended = false;
        for (;;) {
            int c = next_char(s);
            s->mid_line = 1;
            while (c != '\n' && is_blank(c))
                c = next_char(s);
            if (c == EndOfInput) break;
            if (in.hist_on && !comment) {
                if (first && c == quick) {
                    first = false;
                    quick_substitution(s);
                    continue;
                }
                if (c == in.hist && !no_reference_after(peek_char(s))) {
                    first = false;
                    history_reference(s);
                    continue;
                }
            }
            first = false;
            word *w = nullptr;
            bool hash = false;
            switch (c) {
            case '\n':
                w = atom_word(A_newline);
                ended = true;
                break;
            case '(':
            case ')':
            case ';':
                w = atom_word(c);
                break;
            case '&':
            case '<':
            case '>':
            case '|':
                if (peek_char(s) == c) {
                    next_char(s);
                    w = atom_word(c == '&'   ? A_andand
                                  : c == '<' ? A_shl
                                  : c == '>' ? A_shr
                                             : A_oror);
                } else {
                    w = atom_word(c);
                }
                break;
            default:
                if (c == '!' && !comment) {
                    int n = peek_char(s);
                    if (n == '=' || n == '~') next_char(s);
                    w = atom_word(n == '=' ? A_ne : n == '~' ? A_nomatch : A_bang);
                    break;
                }
                if (c == '#' && s->unix_dialect) comment = true;
                unread_char(s, c);
                b.reset();
                if (comment)
                    scan_raw_word(in);
                else
                    scan_word(in);
                w = finish_word(b, &hash);
                if (hash) comment = true;
                break;
            }
            if (w) {
                *tail = w;
                tail = &w->next;
            }
            if (ended) break;
        }
        s->mid_line = 0;
        s->newline_ended = ended;
        if (ended) {
            s->prompt_needed = 1;
            if (!s->no_line_count && t) ++t->line_counter;
            // $@ in the prompt shows the number of the next statement.
            if (t) ++t->statement_number;
        }
        if (t && t->garbled) {
            free_wordlist(head);
            if (!was_garbled)
                shell_error(t, "Garbled statement (possibly a failed history reference) has "
                               "been ignored.");
            return nullptr;
        }
        if (ended) record_statement(s, head);
        if (s->history_echo) {
            echo_history_line(s, head);
            if (!s->keep_history_echo) s->history_echo = 0;
        }
        if (s->print_only) {
            s->print_only = 0;
            free_wordlist(head);
            continue;
        }
        return head;
    }
}

word *read_raw_line(src *s) {
    shell_thread *t = s->t;
    bool was_garbled = t && t->garbled;
    bool hist_on = history_enabled(s);
    char hist = history_char();
    int c = next_char(s);
    if (c == EndOfInput) return nullptr;
    s->mid_line = 1;
    if (hist_on && c == quick_char()) {
        quick_substitution(s);
        c = next_char(s);
    }
    wordbuf b;
    while (c != '\n' && c != EndOfInput) {
        if (hist_on && c == hist && !no_reference_after(peek_char(s))) {
            history_reference(s);
        } else {
            b.put(static_cast<char>(c));
        }
        c = next_char(s);
    }
    s->mid_line = 0;
    if (c == '\n' && !s->no_line_count && t) ++t->line_counter;
    if (t && t->garbled && !was_garbled) {
        shell_error(t, "Garbled statement (possibly a failed history reference) has been "
                       "ignored.");
        return nullptr;
    }
    uint32_t length = b.length();
    char *text = b.single() ? copy_text(b.head.chars, length) : segments_flatten(&b.head, &length);
    word *line = heap_word(text, length, classify_word(text, length));
    if (c == '\n') line->next = atom_word(A_newline);
    return line;
}

// ---- Scanning finished text ---------------------------------------------------------------

namespace {
lex_text text_input(const char *p, const char *end) {
    return lex_text{p, end, escape_char(), 0, false};
}
} // namespace

const char *skip_quoted(const char *p, const char *end) {
    char quote = *p;
    wex_assert("source", quote == SingleQuote || quote == DoubleQuote || quote == BackQuote);
    lex_text in = text_input(p + 1, end);
    scan_quoted(in, quote);
    return in.p;
}

const char *skip_reference(const char *p, const char *end) {
    wex_assert("source", *p == DollarSign);
    lex_text in = text_input(p + 1, end);
    scan_reference(in);
    return in.p;
}

const char *skip_brackets(const char *p, const char *end) {
    lex_text in = text_input(p + 1, end);
    scan_brackets(in, *p);
    return in.p;
}

const char *skip_editing_ops(const char *p, const char *end) {
    lex_text in = text_input(p, end);
    scan_editing_ops(in);
    return in.p;
}

namespace {
// Past a quote, '$' or backquote construct in finished text.
const char *skip_quote_construct(const char *p, const char *end) {
    if (*p == DollarSign) return skip_reference(p, end);
    const char *q = skip_quoted(p, end);
    if (*p == BackQuote && q < end && *q == ':') q = skip_editing_ops(q, end);
    return q;
}
} // namespace

uint32_t classify_word(const char *text, uint32_t length) {
    const char *end = text + length;
    char esc = escape_char();
    uint32_t flags = 0;
    const char *p = text;
    while (p < end) {
        char c = *p;
        if (c == esc) {
            flags |= W_escaped;
            p += p + 1 < end ? 2 : 1;
            continue;
        }
        uint8_t cls = class_of(static_cast<unsigned char>(c));
        if (cls & C_wild) flags |= W_wild;
        if (cls & C_quote) {
            flags |= W_subst;
            p = skip_quote_construct(p, end);
            continue;
        }
        if (c == '.' && end - p >= 3 && p[1] == '.' && p[2] == '.') {
            bool before = p == text || p[-1] == '/' || p[-1] == '\\' || p[-1] == ':' ||
                          (p == text + 1 && text[0] == '~');
            const char *after = p + 3;
            bool follows = after == end || *after == '/' || *after == '\\';
            if (before && follows && length != 3) flags |= W_wild;
            p += 3;
            continue;
        }
        ++p;
    }
    return flags;
}

word *make_word(const char *text, uint32_t length) {
    uint32_t flags = classify_word(text, length);
    if (!(flags & (W_subst | W_escaped)))
        if (const atom *a = lookup_atom(text, length)) return atom_word(a, flags);
    return new_word(text, length, T_word | flags);
}

void split_at_brace(word *w) {
    const char *text = word_text(w);
    const char *end = text + w->length;
    char esc = escape_char();
    int depth = 0;
    const char *p = text;
    while (p < end) {
        char c = *p;
        if (c == esc) {
            p += p + 1 < end ? 2 : 1;
            continue;
        }
        if (class_of(static_cast<unsigned char>(c)) & C_quote) {
            p = skip_quote_construct(p, end);
            continue;
        }
        if (c == '.' && end - p >= 3 && p[1] == '.' && p[2] == '.') {
            p += 3;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0) break;
            --depth;
        }
        ++p;
    }
    if (p >= end) return;
    uint32_t cut = static_cast<uint32_t>(p - text);
    if (cut == 0) {
        if (w->length == 1) return;
        cut = 1; // a leading "}" stands alone
    }
    word *first = make_word(text, cut);
    word *rest = make_word(text + cut, w->length - cut);
    rest->next = w->next;
    w->type = first->type;
    word_move_text(w, first);
    w->next = rest;
    free_word(first);
}

// ---- Tokens -----------------------------------------------------------------------------------

namespace {
// The longest operator at p among those the token level knows.
uint32_t operator_length(const char *p, uint32_t n) {
    char c = p[0];
    char c1 = n > 1 ? p[1] : '\0';
    char c2 = n > 2 ? p[2] : '\0';
    switch (c) {
    case '!':
        return c1 == '=' || c1 == '~' ? 2 : 1;
    case '%':
    case '^':
        return c1 == '=' ? 2 : 1;
    case '*':
        if (c1 == '*') return c2 == '=' ? 3 : 2;
        return c1 == '=' ? 2 : 1;
    case '+':
    case '-':
        return c1 == c || c1 == '=' ? 2 : 1;
    case '|':
        return c1 == '|' || c1 == '=' ? 2 : 1;
    case '/':
        if (c1 == '/') return c2 == '=' ? 3 : 2;
        return c1 == '=' ? 2 : 1;
    case '=':
        return c1 == '=' || c1 == '~' ? 2 : 1;
    default:
        return 1;
    }
}

// A number shape before an exponent: digits with at most one '.'.
bool number_prefix(const char *p, const char *end) {
    bool digit = false, dot = false;
    for (; p < end; ++p) {
        if (is_digit(*p))
            digit = true;
        else if (*p == '.' && !dot)
            dot = true;
        else
            return false;
    }
    return digit;
}

// The end of the operand that starts at `start`.
const char *operand_end(const char *start, const char *end, bool *quoted, bool *escaped) {
    char esc = escape_char();
    bool esc_is_operator = class_of(static_cast<unsigned char>(esc)) & C_operator;
    const char *p = start;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        uint8_t cls = class_of(c);
        if (c == static_cast<unsigned char>(esc) && !esc_is_operator) {
            *escaped = true;
            p += p + 1 < end ? 2 : 1;
            continue;
        }
        if (cls & C_operator) break;
        if (cls & C_quote) {
            *quoted = true;
            p = skip_quote_construct(p, end);
            continue;
        }
        if ((c == 'e' || c == 'E') && number_prefix(start, p)) {
            const char *q = p + 1;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            if (q < end && is_digit(*q)) {
                while (q < end && is_digit(*q))
                    ++q;
                p = q;
                continue;
            }
        }
        ++p;
    }
    return p;
}

token *cut_piece(src *s) {
    reader_state &pp = s->pp;
    word *w = pp.cut;
    const char *text = word_text(w);
    const char *end = text + w->length;
    uint32_t pos = pp.cut_pos;
    const char *p = text + pos;
    const char *q;
    token *t;
    if (class_of(static_cast<unsigned char>(*p)) & C_operator) {
        uint32_t n = operator_length(p, static_cast<uint32_t>(end - p));
        const atom *a = lookup_atom(p, n);
        if (!a) {
            n = 1;
            a = lookup_atom(p, 1);
        }
        q = p + n;
        // The escape character as the xor operator: an escaped blank after it is no operand.
        if (n == 1 && *p == escape_char() && q < end && is_blank(*q)) ++q;
        t = new_atom_token(a);
    } else {
        bool quoted = false, escaped = false;
        q = operand_end(p, end, &quoted, &escaped);
        // A whole word from a statement line that is an atom shares its text and never gets here.
        bool known = pos == 0 && q == end && pp.cut_lexed;
        const atom *a =
            quoted || escaped || known ? nullptr : lookup_atom(p, static_cast<uint32_t>(q - p));
        if (a) {
            t = new_atom_token(a);
        } else if (pos == 0 && q == end) {
            pp.cut = nullptr;
            return new_word_token(w);
        } else {
            uint32_t n = static_cast<uint32_t>(q - p);
            t = new_word_token(heap_word(copy_text_small(p, n), n, classify_word(p, n)));
        }
        if (pos == 0 && q == end) {
            free_word(w);
            pp.cut = nullptr;
            return t;
        }
    }
    t->piece_serial = pp.cut_serial;
    t->piece_start = pos;
    t->piece_end = static_cast<uint32_t>(q - text);
    pp.cut_pos = t->piece_end;
    return t;
}
} // namespace

token *cut_token(src *s) {
    for (;;) {
        reader_state &pp = s->pp;
        // A restored reader's lookahead tokens go first (peek_token takes them).
        if (pp.last.t || pp.pending_tokens) return nullptr;
        if (pp.cut) {
            if (pp.cut_pos < pp.cut->length) return cut_piece(s);
            free_word(pp.cut);
            pp.cut = nullptr;
        }
        bool lexed = false;
        word *w = pull_word(s, false, &lexed);
        if (!w) {
            if (s->pp.cut) continue; // a restored reader's word being cut
            return nullptr;
        }
        if (const atom *a = atom_of_text(word_text(w))) {
            if (a->length == w->length) {
                // The token keeps the word, so turning it back needs no new one.
                token *t = new_atom_token(a);
                t->w = w;
                w->next = nullptr;
                return t;
            }
        }
        if (w->length == 0) return new_word_token(w);
        if (!lexed && !(w->type & (W_subst | W_escaped)) &&
            (class_of(static_cast<unsigned char>(word_text(w)[0])) & C_operator)) {
            if (const atom *a = lookup_atom(word_text(w), w->length)) {
                free_word(w);
                return new_atom_token(a);
            }
        }
        s->pp.cut = w;
        s->pp.cut_pos = 0;
        s->pp.cut_serial = ++s->serial;
        s->pp.cut_lexed = lexed;
    }
}
