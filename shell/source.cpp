// Input sources: the readers of each kind, the saved-reader stack, the reading
// levels, tokens, buffer segments, discarding input and the prompt.
#include "shell/source.h"

#include "console/console.h"
#include "shell/hooks.h"
#include "shell/kbdedit.h"

#include <cstring>
#include <mutex>

#include "shell/crash.h"
#include "shell/eval2.h"
#include "shell/specials.h"

namespace {
constexpr std::nullptr_t Null = nullptr;
} // namespace

lexer_characters lexer_chars;

void set_escape_char(char c) {
    lexer_chars.escape.store(static_cast<unsigned char>(c), std::memory_order_relaxed);
}

void set_history_chars(char history, char quick) {
    lexer_chars.history.store(static_cast<unsigned char>(history), std::memory_order_relaxed);
    lexer_chars.quick.store(static_cast<unsigned char>(quick), std::memory_order_relaxed);
}

// ---- Buffer segments -----------------------------------------------------------------

bseg *new_segment() {
    auto *b = static_cast<bseg *>(heap_alloc_wait_raw(sizeof(bseg)));
    b->next = nullptr;
    b->first_char = 0;
    b->last_char = -1;
    return b;
}

void segment_append(bseg **tail, char c) {
    bseg *bseg = *tail;
    wex_assert("source", bseg && bseg->last_char <= BufSize - 2);
    if (bseg->last_char == BufSize - 2) {
        bseg->next = new_segment();
        bseg = *tail = bseg->next;
    }
    bseg->chars[++bseg->last_char] = c;
}

void segment_append_text(bseg **tail, const char *text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        segment_append(tail, text[i]);
}

uint32_t segments_length(const bseg *b) {
    uint32_t n = 0;
    for (; b; b = b->next)
        if (b->last_char >= b->first_char)
            n += static_cast<uint32_t>(b->last_char - b->first_char + 1);
    return n;
}

char *segments_flatten(const bseg *b, uint32_t *length) {
    uint32_t n = segments_length(b);
    auto *text = static_cast<char *>(heap_alloc_wait_raw(size_t(n) + 1));
    char *q = text;
    for (; b; b = b->next) {
        if (b->last_char < b->first_char) continue;
        size_t k = static_cast<size_t>(b->last_char - b->first_char + 1);
        std::memcpy(q, b->chars + b->first_char, k);
        q += k;
    }
    *q = '\0';
    if (length) *length = n;
    return text;
}

void free_segments(bseg *b) {
    while (b) {
        bseg *next = b->next;
        heap_free(b);
        b = next;
    }
}

// ---- Tokens ------------------------------------------------------------------------

namespace {
void release_token(void *object) {
    free_token(static_cast<token *>(object));
}

token *alloc_token() {
    auto *t = static_cast<token *>(take_record(Kept_tokens, sizeof(token)));
    t->type = T_token;
    t->next = nullptr;
    t->a = nullptr;
    t->w = nullptr;
    t->piece_serial = t->piece_start = t->piece_end = 0;
    return t;
}
} // namespace

token *new_word_token(word *w) {
    token *t = alloc_token();
    t->code = (w->type & W_subst) ? TK_quoted : (w->type & W_escaped) ? TK_escaped : TK_word;
    t->w = w;
    return t;
}

token *new_atom_token(const atom *a) {
    token *t = alloc_token();
    t->code = a->id;
    t->a = a;
    return t;
}

void free_token(token *t) {
    if (!t) return;
    if (t->type == T_kept_record) heap_report_double_free(t, sizeof(token));
    if (t->w) free_word(t->w);
    release_record(Kept_tokens, t, sizeof(token));
}

word *token_to_word(token *t) {
    token *tr = t;
    wex_assert("source", tr != Null);
    word *w = t->w;
    if (w) {
        t->w = nullptr;
        // As a word made afresh from the atom would be.
        if (t->code <= 450) w->type = T_word | (classify_word(word_text(w), w->length) & W_wild);
    } else {
        w = new_atom_word(t->a->text, t->a->length);
        // A lone "*" or "~" stays a wildcard.
        w->type = T_word | (classify_word(word_text(w), w->length) & W_wild);
    }
    w->next = nullptr;
    release_record(Kept_tokens, t, sizeof(token));
    return w;
}

namespace {
void free_token_chain(token *t) {
    while (t) {
        token *next = t->next;
        free_token(t);
        t = next;
    }
}
} // namespace

// ---- The console line reader ----------------------------------------------------------

namespace {
read_line_result default_console_reader(src *s, line_buffer *line) {
    return read_shared_line(s->t, s->pp.h, line);
}

std::atomic<int> output_column{0};
} // namespace

console_line_reader_hook get_console_line_reader() {
    console_line_reader_hook reader = get_console_line_reader_hook();
    return reader ? reader : default_console_reader;
}

void note_console_output(const char *text, size_t length) {
    int column = output_column.load(std::memory_order_relaxed);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' || text[i] == '\r')
            column = 0;
        else
            ++column;
    }
    output_column.store(column, std::memory_order_relaxed);
}

int console_column() {
    return output_column.load(std::memory_order_relaxed);
}

// ---- Source records and the saved-reader stack ------------------------------------------

void source_init() {
    static std::once_flag once;
    std::call_once(once, [] { set_free_rule_hook(T_token, T_token, release_token); });
}

namespace {
constexpr uint8_t Exhausted = 1; // the end of the whole source
constexpr uint8_t Discarded = 2; // put in by discard_input: end until resumed

void clear_reader(reader_state &pp, read_level level) {
    pp = reader_state{};
    pp.type = s_none;
    pp.level = level;
    pp.h = platform::invalid_handle;
}

// Releases everything a reader still holds; the record is left for the caller to clear.
void release_reader(reader_state &pp) {
    // A statement line's reader ends this way each line, mostly holding nothing.
    if (pp.last.w) free_word(pp.last.w);
    if (pp.last.t) free_token(pp.last.t);
    if (pp.pending_tokens) free_token_chain(pp.pending_tokens);
    if (pp.cut) free_word(pp.cut);
    if (pp.pending) free_wordlist(pp.pending);
    if (pp.current) free_word(pp.current);
    if (pp.segs) free_segments(pp.segs);
    if (pp.owns_text) heap_free(pp.text);
    if (pp.buf) heap_free(pp.buf);
}

void write_prompt(src *s);

void become_exhausted(src *s, uint8_t how) {
    read_level level = s->pp.level;
    release_reader(s->pp);
    clear_reader(s->pp, level);
    s->pp.exhausted = how;
}

void convert_level(src *s, read_level from, read_level to);

// The current reader is saved and a fresh one of `type` goes on at the same level.
void push_reader(src *s, s_type type) {
    push_source(s);
    s->pp.exhausted = 0;
    s->pp.type = type;
}

// An opener's start: the current reader is saved unless it is the empty bottom.
void start_reader(src *s, s_type type, read_level level) {
    reader_state &pp = s->pp;
    bool empty_bottom = !s->saved && pp.exhausted == Exhausted && !pp.last.c && !pp.last.w &&
                        !pp.last.t && !pp.pending_tokens;
    if (empty_bottom)
        release_reader(pp);
    else
        push_source(s);
    clear_reader(s->pp, level);
    s->pp.type = type;
    s->at_end = 0;
}

// The end of the current reader: back to the saved one, or the source is exhausted.
void end_of_reader(src *s) {
    if (!pop_source(s)) {
        become_exhausted(s, Exhausted);
        s->at_end = 1;
    }
}

// A restored reader's lookahead at the level in use: it comes before anything
// else the reader still has.
bool holds_lookahead(const reader_state &pp) {
    if (pp.level == L_tokens)
        return pp.last.t || pp.pending_tokens || (pp.cut && pp.cut_pos < pp.cut->length);
    return pp.last.w != nullptr;
}

void lookahead_to_words(src *s);

// The end of a reader met while characters are read: a lookahead of the
// restored reader goes back in front of its words, so its text is read next.
void end_of_char_reader(src *s) {
    end_of_reader(s);
    if (holds_lookahead(s->pp)) lookahead_to_words(s);
}
} // namespace

void src_init(src *s, shell_thread *t) {
    source_init();
    *s = src{};
    s->t = t;
    clear_reader(s->pp, L_chars);
    s->pp.exhausted = Exhausted;
    s->unix_dialect = t ? t->unix_dialect : 0;
}

void src_close(src *s) {
    release_reader(s->pp);
    while (s->saved) {
        saved_reader *r = s->saved;
        s->saved = r->next;
        release_reader(r->pp);
        heap_free(r);
    }
    clear_reader(s->pp, L_chars);
    s->pp.exhausted = Exhausted;
    if (s->spare) heap_free(s->spare);
    s->spare = nullptr;
    drop_kept_records();
}

void push_source(src *s) {
    saved_reader *r = s->spare;
    if (r)
        s->spare = nullptr;
    else
        r = static_cast<saved_reader *>(heap_alloc_wait_raw(sizeof(saved_reader)));
    r->next = s->saved;
    r->pp = s->pp;
    r->nesting = s->nesting;
    s->saved = r;
    read_level level = s->pp.level;
    clear_reader(s->pp, level);
    s->pp.exhausted = Exhausted;
    s->at_end = 0;
}

bool pop_source(src *s) {
    saved_reader *r = s->saved;
    if (!r) return false;
    read_level level = s->pp.level;
    release_reader(s->pp);
    s->saved = r->next;
    s->pp = r->pp;
    s->nesting = r->nesting;
    if (s->spare)
        heap_free(r);
    else
        s->spare = r;
    if (s->pp.level != level) convert_level(s, s->pp.level, level);
    return true;
}

// ---- Openers ----------------------------------------------------------------------------

s_type handle_kind(platform::handle h, bool unbuffered) {
    if (platform::is_console(h)) return s_console;
    if (platform::handle_type(h) == platform::File_type_disk || !unbuffered) return s_file;
    return s_pipe;
}

void open_handle_source(src *s, platform::handle h) {
    open_handle_source(s, h, handle_kind(h, s->t && s->t->unbuffered));
}

void open_handle_source(src *s, platform::handle h, s_type kind) {
    start_reader(s, kind, s->pp.level);
    s->pp.h = h;
    if (kind == s_console) s->console = 1;
}

void open_text_source(src *s, platform::handle h) {
    open_handle_source(s, h, s_text);
}

void take_string_source(src *s, char *heap_text, uint32_t length) {
    length = static_cast<uint32_t>(strnlen(heap_text, length)); // the string ends at a NUL
    start_reader(s, s_string, s->pp.level);
    s->pp.text = heap_text;
    s->pp.owns_text = 1;
    s->pp.p = heap_text;
    s->pp.end = heap_text + length;
}

void open_string_source(src *s, const char *text, uint32_t length) {
    take_string_source(s, copy_text(text, length), length);
}

void open_string_source(src *s, const char *text) {
    open_string_source(s, text, static_cast<uint32_t>(std::strlen(text)));
}

void open_segments_source(src *s, bseg *chain) {
    bseg *b = chain;
    wex_assert("source", b != Null);
    start_reader(s, s_segments, s->pp.level);
    s->pp.segs = chain;
    if (chain && chain->last_char >= chain->first_char) {
        s->pp.p = chain->chars + chain->first_char;
        s->pp.end = chain->chars + (chain->last_char + 1);
    }
}

void open_words_source(src *s, word *list, read_level level) {
    start_reader(s, s_words, s->pp.level);
    s->pp.pending = list;
    if (level != s->pp.level) s->pp.level = level;
}

// ---- Characters -------------------------------------------------------------------------

void unread_char(src *s, int c) {
    if (!s->pp.last.c) {
        s->pp.last.c = c;
        return;
    }
    // A second character of look-back: rare, only when a reader ended between the two.
    auto *text = static_cast<char *>(heap_alloc_wait_raw(2));
    text[0] = static_cast<char>(c);
    text[1] = '\0';
    push_reader(s, s_string);
    s->pp.text = text;
    s->pp.owns_text = 1;
    s->pp.p = text;
    s->pp.end = text + 1;
}

namespace {
void reserve_line(reader_state &pp, uint32_t need) {
    if (need <= pp.cap) return;
    auto *p = static_cast<char *>(heap_realloc(pp.buf, need));
    if (!p) {
        p = static_cast<char *>(heap_alloc_wait_raw(need));
        heap_free(pp.buf);
    }
    pp.buf = p;
    pp.cap = need;
}

// Command output: line ends and NULs become blanks; ANSI sequences are dropped.
uint32_t clean_text(char *text, uint32_t length) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == Esc) {
            if (i + 1 < length && text[i + 1] == '[') {
                i += 2;
                while (i < length &&
                       !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')))
                    ++i;
            }
            continue;
        }
        text[out++] = (c == '\n' || c == '\0') ? ' ' : c;
    }
    return out;
}

// The buffered readers: one line at a time into the reader's buffer.
bool fill_line(src *s) {
    reader_state &pp = s->pp;
    if (pp.eof_pending) return false;
    line_buffer line{pp.buf, 0, pp.cap};
    pp.buf = nullptr;
    pp.cap = 0;
    read_line_result r;
    if (pp.type == s_console) {
        write_prompt(s);
        r = get_console_line_reader()(s, &line);
        s->prompt_shown = 0;
        output_column.store(0, std::memory_order_relaxed);
    } else {
        r = read_shared_line(s->t, pp.h, &line);
    }
    pp.buf = line.text;
    pp.cap = line.capacity;
    if (r == Line_interrupted) {
        discard_input(s);
        return false;
    }
    if (r == Line_eof) {
        if (line.length == 0) return false;
        pp.eof_pending = 1;
    }
    reserve_line(pp, line.length + 2);
    char *text = pp.buf;
    uint32_t n = line.length;
    if (pp.type == s_text) {
        n = clean_text(text, n);
        text[n++] = ' ';
    } else {
        for (char *z = text; (z = static_cast<char *>(std::memchr(z, 0, text + n - z)));)
            *z++ = ' ';
        if (r == Line_read) text[n++] = '\n';
    }
    text[n] = '\0';
    pp.p = text;
    pp.end = text + n;
    return true;
}
} // namespace

int refill_char(src *s) {
    for (;;) {
        reader_state &pp = s->pp;
        if (pp.last.c) {
            int c = pp.last.c;
            pp.last.c = 0;
            return c;
        }
        if (pp.p < pp.end) return static_cast<unsigned char>(*pp.p++);
        switch (pp.type) {
        case s_none:
            if (pp.exhausted != Discarded) s->at_end = 1;
            return EndOfInput;
        case s_console:
        case s_file:
        case s_pipe:
        case s_text:
            // End of input on the console holds until the evaluator clears it.
            if (pp.type == s_console && s->at_end) return EndOfInput;
            if (fill_line(s)) continue;
            if (s->pp.exhausted == Discarded) // interrupted
                return EndOfInput;
            s->at_end = 1;
            // The console stays: with ignoreeof the next line is read from it again.
            if (!pop_source(s) && s->pp.type != s_console) become_exhausted(s, Exhausted);
            return EndOfInput;
        case s_string:
            end_of_char_reader(s);
            continue;
        case s_segments: {
            bseg *done = pp.segs;
            if (done && done->next) {
                pp.segs = done->next;
                heap_free(done);
                bseg *b = pp.segs;
                if (b->last_char >= b->first_char) {
                    pp.p = b->chars + b->first_char;
                    pp.end = b->chars + (b->last_char + 1);
                }
                continue;
            }
            end_of_char_reader(s);
            continue;
        }
        case s_words: {
            if (pp.current) {
                bool newline = pp.current->length == 1 && word_text(pp.current)[0] == '\n';
                free_word(pp.current);
                pp.current = nullptr;
                pp.word_gap = !newline;
            }
            word *w = pp.pending;
            if (!w) {
                end_of_char_reader(s);
                continue;
            }
            pp.pending = w->next;
            w->next = nullptr;
            pp.current = w;
            pp.p = word_text(w);
            pp.end = word_text(w) + w->length;
            bool newline = w->length == 1 && word_text(w)[0] == '\n';
            if (pp.word_gap && !newline) {
                pp.word_gap = 0;
                return ' ';
            }
            pp.word_gap = 0;
            continue;
        }
        }
        return EndOfInput;
    }
}

// ---- Levels --------------------------------------------------------------------------------

namespace {
// The rest of a word cut into tokens, as a word in front of `front`.
void flush_cut(reader_state &pp, word **front) {
    word *cut = pp.cut;
    if (!cut) return;
    pp.cut = nullptr;
    word *rest = nullptr;
    if (pp.cut_pos == 0) {
        rest = cut;
        cut = nullptr;
    } else if (pp.cut_pos < cut->length) {
        rest = make_word(word_text(cut) + pp.cut_pos, cut->length - pp.cut_pos);
    }
    free_word(cut);
    if (rest) {
        rest->next = *front;
        *front = rest;
    }
}

// Tokens looked ahead go back as words; pieces of one word rejoin it.
void tokens_to_words(src *s) {
    reader_state &pp = s->pp;
    token *chain = pp.last.t;
    if (chain) {
        chain->next = pp.pending_tokens;
    } else {
        chain = pp.pending_tokens;
    }
    pp.last.t = nullptr;
    pp.pending_tokens = nullptr;
    token *reversed = nullptr;
    while (chain) {
        token *next = chain->next;
        chain->next = reversed;
        reversed = chain;
        chain = next;
    }
    word *front = nullptr;
    while (reversed) {
        token *t = reversed;
        reversed = t->next;
        t->next = nullptr;
        if (pp.cut && t->piece_serial == pp.cut_serial && t->piece_end == pp.cut_pos) {
            pp.cut_pos = t->piece_start;
            free_token(t);
            continue;
        }
        flush_cut(pp, &front);
        word *w = token_to_word(t);
        w->next = front;
        front = w;
    }
    flush_cut(pp, &front);
    if (front) prepend_words(s, front);
}

// A word list being read as characters goes back to whole words.
void chars_to_words(src *s) {
    reader_state &pp = s->pp;
    if (pp.type != s_words) return;
    uint32_t rest = static_cast<uint32_t>(pp.end - pp.p);
    word *w = nullptr;
    if (pp.last.c == EndOfInput) pp.last.c = 0;
    if (pp.last.c) {
        auto *text = static_cast<char *>(heap_alloc_wait_raw(size_t(rest) + 2));
        text[0] = static_cast<char>(pp.last.c);
        if (rest) std::memcpy(text + 1, pp.p, rest);
        w = make_word(text, rest + 1);
        heap_free(text);
        pp.last.c = 0;
    } else if (rest) {
        if (pp.current && pp.p == word_text(pp.current)) {
            w = pp.current;
            pp.current = nullptr;
        } else {
            w = make_word(pp.p, rest);
        }
    }
    free_word(pp.current);
    pp.current = nullptr;
    pp.p = pp.end = nullptr;
    pp.word_gap = 0;
    if (w) {
        w->next = pp.pending;
        pp.pending = w;
    }
}

void lookahead_to_words(src *s) {
    if (s->pp.level == L_tokens) tokens_to_words(s);
    if (word *w = s->pp.last.w) {
        s->pp.last.w = nullptr;
        prepend_words(s, w);
    }
}

void convert_level(src *s, read_level from, read_level to) {
    src *src = s;
    if (from == to) return;
    if (from == L_chars) {
        chars_to_words(s);
    } else if (from == L_tokens) {
        tokens_to_words(s);
        wex_assert("source", src->pp.last.t == Null);
    } else if (s->pp.last.w) {
        word *w = s->pp.last.w;
        s->pp.last.w = nullptr;
        prepend_words(s, w);
        wex_assert("source", src->pp.last.w == Null);
    }
    if (to == L_chars && s->pp.type == s_words) {
        s->pp.word_gap = 0;
    }
    s->pp.level = to;
}
} // namespace

void prepend_words(src *s, word *list) {
    if (!list) return;
    reader_state &pp = s->pp;
    if (pp.type == s_words && !pp.exhausted && !pp.current && !pp.last.c) {
        word *tail = list;
        while (tail->next)
            tail = tail->next;
        tail->next = pp.pending;
        pp.pending = list;
        return;
    }
    push_reader(s, s_words);
    s->pp.pending = list;
}

read_level set_level(src *s, read_level level) {
    read_level old = s->pp.level;
    convert_level(s, old, level);
    return old;
}

// ---- Words ------------------------------------------------------------------------------

word *pull_word(src *s, bool raw, bool *lexed) {
    for (;;) {
        reader_state &pp = s->pp;
        if (pp.exhausted) return nullptr;
        if (pp.type == s_words) {
            if (pp.current || pp.last.c) chars_to_words(s);
            word *w = pp.pending;
            if (w) {
                pp.pending = w->next;
                w->next = nullptr;
                if (lexed) *lexed = pp.lexed;
                return w;
            }
            // Null tells the caller to take the restored reader's lookahead.
            end_of_reader(s);
            if (holds_lookahead(s->pp)) return nullptr;
            continue;
        }
        // A pushed text that has ended gives way first, so a word list under it
        // delivers its words as they are.
        if ((pp.type == s_string || (pp.type == s_segments && !(pp.segs && pp.segs->next))) &&
            pp.p >= pp.end && !pp.last.c) {
            end_of_reader(s);
            if (holds_lookahead(s->pp)) return nullptr;
            continue;
        }
        word *line = raw ? read_raw_line(s) : read_statement_line(s);
        if (!line) return nullptr;
        push_reader(s, s_words);
        s->pp.pending = line;
        s->pp.lexed = !raw;
    }
}

word *peek_word(src *s) {
    if (!s->pp.last.w) {
        word *w = pull_word(s, s->pp.level == L_lines);
        if (!w) return s->pp.last.w; // null, or a restored reader's lookahead
        if (s->brace_mode && (w->type & W_wild) && s->pp.level == L_words) {
            split_at_brace(w);
            if (w->next) {
                word *rest = w->next;
                w->next = nullptr;
                prepend_words(s, rest);
            }
        }
        s->pp.last.w = w;
    }
    return s->pp.last.w;
}

word *next_word(src *s) {
    word *w = peek_word(s);
    s->pp.last.w = nullptr;
    return w;
}

void drop_word(src *s) {
    free_word(next_word(s));
}

void unread_word(src *s, word *w) {
    if (!w) return;
    if (s->pp.last.w) {
        word *old = s->pp.last.w;
        s->pp.last.w = nullptr;
        prepend_words(s, old);
    }
    s->pp.last.w = w;
}

// ---- Tokens at the source ------------------------------------------------------------------

token *peek_token(src *s) {
    for (;;) {
        reader_state &pp = s->pp;
        if (pp.last.t) return pp.last.t;
        if (pp.pending_tokens) {
            token *t = pp.pending_tokens;
            pp.pending_tokens = t->next;
            t->next = nullptr;
            pp.last.t = t;
            return t;
        }
        token *t = cut_token(s);
        if (t) {
            wex_assert("source", s->pp.last.t == Null);
            s->pp.last.t = t;
            return t;
        }
        // Null at the end of input, or for a restored reader's lookahead.
        if (!s->pp.last.t && !s->pp.pending_tokens) return nullptr;
    }
}

token *next_token(src *s) {
    token *t = peek_token(s);
    s->pp.last.t = nullptr;
    return t;
}

void drop_token(src *s) {
    free_token(next_token(s));
}

void unread_token(src *s, token *t) {
    if (!t) return;
    reader_state &pp = s->pp;
    if (pp.last.t) {
        pp.last.t->next = pp.pending_tokens;
        pp.pending_tokens = pp.last.t;
    }
    t->next = nullptr;
    pp.last.t = t;
}

// ---- Discarding input ------------------------------------------------------------------------

void discard_input(src *s) {
    push_source(s);
    s->pp.exhausted = Discarded;
    s->at_end = 0;
    if (s->t) s->t->garbled = 1;
    s->prompt_needed = 1;
    s->prompt_shown = 0;
    s->mid_line = 0;
}

namespace {
// Up to and including the newline of the line already read. No new line is
// read: after an interrupt the line was dropped, and the next one is the user's.
void skip_rest_of_line(src *s) {
    for (;;) {
        reader_state &pp = s->pp;
        int c;
        if (pp.last.c) {
            c = pp.last.c;
            pp.last.c = 0;
        } else if (pp.p < pp.end) {
            c = static_cast<unsigned char>(*pp.p++);
        } else if (pp.type == s_words && (pp.current || pp.pending)) {
            free_word(pp.current);
            pp.current = nullptr;
            if (word *w = pp.pending) {
                pp.pending = w->next;
                w->next = nullptr;
                pp.current = w;
                pp.p = word_text(w);
                pp.end = word_text(w) + w->length;
            }
            continue;
        } else if (pp.type == s_segments && pp.segs && pp.segs->next) {
            bseg *done = pp.segs;
            pp.segs = done->next;
            heap_free(done);
            pp.p = pp.segs->chars + pp.segs->first_char;
            pp.end = pp.segs->chars + (pp.segs->last_char + 1);
            continue;
        } else if (pp.type == s_words || pp.type == s_segments || pp.type == s_string) {
            if (!pop_source(s)) {
                become_exhausted(s, Exhausted);
                return;
            }
            continue;
        } else {
            return;
        }
        if (c == '\n') return;
        // A Ctrl-Z in text the shell pushed (an alias, a history expansion) ends only
        // that text: what follows it still belongs to the discarded line, and leaving
        // it would expand the alias again and again.
        if (c == EndOfInput && pp.type != s_words && pp.type != s_segments &&
            pp.type != s_string)
            return;
    }
}
} // namespace

void resume_after_discard(src *s) {
    while (s->pp.exhausted == Discarded && s->saved)
        pop_source(s);
    if (s->pp.exhausted == Discarded) become_exhausted(s, Exhausted);
    read_level level = set_level(s, L_chars);
    skip_rest_of_line(s);
    set_level(s, level);
    s->prompt_needed = 1;
}

// ---- The prompt -----------------------------------------------------------------------------

namespace {
// True when the next character has to come from a fresh console line.
bool console_line_next(const src *s) {
    const reader_state *pp = &s->pp;
    const saved_reader *r = s->saved;
    for (;;) {
        if (pp->last.c || pp->last.w || pp->last.t || pp->pending_tokens || pp->p < pp->end)
            return false;
        if (pp->cut && pp->cut_pos < pp->cut->length) return false;
        switch (pp->type) {
        case s_console:
            return !pp->eof_pending;
        case s_words:
            if (pp->pending) return false;
            break;
        case s_segments:
            if (pp->segs && pp->segs->next) return false;
            break;
        case s_string:
            break;
        default:
            return false;
        }
        if (!r) return false;
        pp = &r->pp;
        r = r->next;
    }
}
} // namespace

void show_prompt(src *s) {
    if (s->console && console_line_next(s)) write_prompt(s);
}

namespace {
void write_prompt(src *s) {
    shell_thread *t = s->t;
    if (!t || !t->interactive || s->prompt_shown) return;
    bool second = s->continuation || s->mid_line;
    std::string text;
    {
        platform::lock_guard g(specials.lock);
        if (second ? specials.prompt2_set : specials.prompt1_set)
            text = second ? specials.prompt2 : specials.prompt1;
        else
            text = "% ";
    }
    text = substitute_prompt(t, text.data(), uint32_t(text.size()));
    // A prompt after output that did not end its line starts on a new line; on the
    // console the layer asks the terminal where the cursor is.
    prepare_console_line(); // keys typed from now on are the editor's, not echoed
    if (con_is_console(t->std_out)) {
        con_prompt_new_line(t->std_out);
    } else if (console_column() != 0) {
        platform::handle_write_all(t->std_out, platform::line_end, platform::line_end_length);
        note_console_output(platform::line_end, platform::line_end_length);
    }
    con_write(t->std_out, text.data(), text.size(), nullptr);
    note_console_output(text.data(), text.size());
    note_prompt(text.data(), text.size()); // the line editor redraws it
    s->prompt_shown = 1;
    s->prompt_needed = 0;
}
} // namespace

word *split_command_words(const char *text) {
    word *list = nullptr;
    word **tail = &list;
    const char *p = text;
    std::string w;
    for (;;) {
        while (*p == ' ')
            ++p;
        if (!*p) break;
        w.clear();
        bool quoted = false;
        for (; *p && (quoted || *p != ' '); ++p) {
            if (*p == '\\' && p[1] == '"') {
                w += '"';
                ++p;
            } else if (*p == '"') {
                quoted = !quoted;
            } else {
                w += *p;
            }
        }
        *tail = new_word(w.data(), static_cast<uint32_t>(w.size()));
        tail = &(*tail)->next;
    }
    return list;
}
