// Input sources, reading levels and the lexer: characters, words, tokens and
// lines from the console, files, pipes, command output, strings and word lists.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"
#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/hooks.h"
#include "shell/threads.h"

struct history_list; // history.h

// ---- Character classes ---------------------------------------------------------
enum char_class_bit : uint8_t {
    C_break = 1,
    C_operator = 2,
    C_quote = 4,
    C_wild = 8,
    C_escape_letter = 16,
    C_name = 32,
    C_needs_quote = 64,
};

namespace source_detail {
constexpr std::array<uint8_t, 128> make_char_classes() {
    std::array<uint8_t, 128> t{};
    auto add = [&t](const char *members, uint8_t bit) {
        for (const char *p = members; *p; ++p)
            t[static_cast<unsigned char>(*p)] |= bit;
    };
    add("\t\n &();<>|", C_break);
    add("!%&()*+,-/:<=>[]^{|}~", C_operator);
    add("\"$'`", C_quote);
    add("*?[]{}~", C_wild);
    add("01234567Xabfnrtvx", C_escape_letter);
    add("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@_", C_name);
    add(" !$&'();[]^`{}~", C_needs_quote);
    return t;
}
} // namespace source_detail

inline constexpr std::array<uint8_t, 128> char_classes = source_detail::make_char_classes();

static_assert(char_classes['\n'] == C_break);
static_assert(char_classes['&'] == (C_break | C_operator | C_needs_quote));
static_assert(char_classes['$'] == (C_quote | C_needs_quote));
static_assert(char_classes['~'] == (C_operator | C_wild | C_needs_quote));
static_assert(char_classes['a'] == (C_escape_letter | C_name));
static_assert(char_classes['?'] == C_wild && char_classes['#'] == 0 && char_classes['.'] == 0);

// Characters 128..255 belong to no class.
inline bool has_class(int c, uint8_t bits) {
    return static_cast<unsigned>(c) < 128 && (char_classes[c] & bits) != 0;
}

// ---- Special characters ----------------------------------------------------------
inline constexpr char SingleQuote = '\'';
inline constexpr char DoubleQuote = '"';
inline constexpr char BackQuote = '`';
inline constexpr char DollarSign = '$';
// Ctrl-Z: the end of a file wherever it is met; the readers' end-of-input character.
inline constexpr int EndOfInput = 26;
inline constexpr char Esc = 27;

// Process-wide, changed at run time by escapesym and histchars.
struct lexer_characters {
    std::atomic<unsigned char> escape{'^'};
    std::atomic<unsigned char> history{'!'};
    std::atomic<unsigned char> quick{'%'};
};
extern lexer_characters lexer_chars;
inline char escape_char() {
    return static_cast<char>(lexer_chars.escape.load(std::memory_order_relaxed));
}
inline char history_char() {
    return static_cast<char>(lexer_chars.history.load(std::memory_order_relaxed));
}
inline char quick_char() {
    return static_cast<char>(lexer_chars.quick.load(std::memory_order_relaxed));
}
void set_escape_char(char c);
void set_history_chars(char history, char quick);

// ---- Buffer segments -----------------------------------------------------------------
inline constexpr int BufSize = 120;

struct bseg {
    bseg *next;
    uint8_t first_char; // next character to read
    int8_t last_char;   // last character held, -1 when empty; at most BufSize - 2
    char chars[BufSize];
};

bseg *new_segment();
// Appends c to the chain whose last segment is *tail, chaining a fresh segment
// when the last one is full; *tail is updated.
void segment_append(bseg **tail, char c);
void segment_append_text(bseg **tail, const char *text, uint32_t length);
// Number of characters still to read in the chain.
uint32_t segments_length(const bseg *b);
// The unread characters of the chain as one NUL-terminated heap text.
char *segments_flatten(const bseg *b, uint32_t *length);
void free_segments(bseg *b);

// ---- Tokens ------------------------------------------------------------------------
struct token {
    uint32_t type; // T_token
    token *next;
    int32_t code;  // an atom id, or TK_word / TK_escaped / TK_quoted
    const atom *a; // the atom, when code is an atom id
    word *w;       // the word, owned by the token, when code is a TK_ code
    // Where the token was cut from, so a pushed-back piece rejoins its word.
    uint32_t piece_serial, piece_start, piece_end;
};

inline bool is_word_token(const token *t) {
    return t->code >= TK_word;
}
inline const char *token_text(const token *t) {
    return t->w ? word_text(t->w) : t->a->text;
}
inline uint32_t token_length(const token *t) {
    return t->w ? t->w->length : t->a->length;
}
// A token that holds `w` (taking it over), coded by the token rules.
token *new_word_token(word *w);
token *new_atom_token(const atom *a);
void free_token(token *t);
// The token as a word (the token is released; its word is reused when it has one).
word *token_to_word(token *t);

// ---- The input source -------------------------------------------------------------
enum s_type : uint8_t {
    s_none = 0, // exhausted
    s_console = 1,
    s_file = 2,
    s_pipe = 3,
    s_text = 4,
    s_string = 5,
    s_segments = 6,
    s_words = 7,
};

enum read_level : uint8_t {
    L_chars = 0,
    L_words = 1,
    L_tokens = 2,
    L_lines = 3,
};

struct lookahead {
    int c;    // L_chars: 0 or a character
    word *w;  // L_words, L_lines
    token *t; // L_tokens
};

struct reader_state {
    s_type type;
    read_level level;
    uint8_t exhausted; // end of input at every level; never pops by itself
    uint8_t owns_text; // s_string: `text` is a heap text freed at the end
    lookahead last;
    // Characters still to deliver in the current run (segment, string, word).
    const char *p, *end;
    char *text;      // s_string: the text, when owned
    bseg *segs;      // s_segments: the chain being read (owned)
    word *pending;   // s_words: words still to deliver (owned)
    word *current;   // s_words at L_chars: the word whose characters are delivered
    int8_t word_gap; // s_words at L_chars: a blank is due before the next word
    platform::handle h;
    char *buf; // buffered kinds: the line being delivered (heap)
    uint32_t cap;
    uint8_t eof_pending;   // the line before an end of file is being delivered
    uint8_t lexed;         // s_words: a statement line, whose atom words share atom texts
    uint8_t cut_lexed;     // the word being cut came from such a line
    token *pending_tokens; // pushed-back tokens that follow last.t
    word *cut;             // L_tokens: the word being cut into tokens (owned)
    uint32_t cut_pos, cut_serial;
};

struct saved_reader {
    saved_reader *next;
    reader_state pp;
    uint8_t nesting;
};

struct src {
    history_list *history;
    shell_thread *t;
    saved_reader *saved;
    reader_state pp;

    uint8_t at_end;
    uint8_t nesting;      // readers pushed by alias expansion, 0..20
    uint8_t continuation; // the next console prompt is prompt2
    uint8_t brace_mode;   // a bare "}" ends a statement list
    uint8_t prompt_needed;
    uint8_t history_echo;  // a history reference was expanded in the current line
    uint8_t newline_ended; // the statement ended at a newline
    uint8_t no_line_count;
    uint8_t keep_history_echo; // alias text: leave history_echo alone
    uint8_t unix_dialect;
    uint32_t heredocs; // "<<" operators whose bodies are still to be read

    uint8_t print_only;   // a history reference carried :p
    uint8_t prompt_shown; // the prompt of the next console line is on the screen
    uint8_t console;      // some reader of this source reads the console
    uint32_t serial;      // numbers the words cut into tokens
    uint8_t mid_line;     // inside a statement line: a console line needed gets prompt2
    saved_reader *spare;  // a released record kept for the next push
    int32_t depth;        // the parser's nesting (nesting.h)
};

// Per-process start-up: registers the token's release rule. Safe to call again.
void source_init();

// A source with no reader: end of input until a reader is pushed.
void src_init(src *s, shell_thread *t);
// Releases every reader, lookahead and pending item.
void src_close(src *s);

// Saves the current reader (and the nesting depth, which stays as it is) and
// leaves the source exhausted for an opener to fill.
void push_source(src *s);
// Restores the newest saved reader; it goes on at the level now in use.
// False when nothing was saved.
bool pop_source(src *s);

// Openers: each pushes the current reader first, so it resumes at the end.
// The kind of a handle: console, file or pipe.
s_type handle_kind(platform::handle h, bool unbuffered);
void open_handle_source(src *s, platform::handle h);
void open_handle_source(src *s, platform::handle h, s_type kind);
void open_text_source(src *s, platform::handle h);                  // command output
void open_string_source(src *s, const char *text, uint32_t length); // copies
void open_string_source(src *s, const char *text);
void take_string_source(src *s, char *heap_text, uint32_t length); // heap text, freed at the end
void open_segments_source(src *s, bseg *chain);                    // takes the chain
// Takes the list; level L_words, L_tokens or L_lines.
void open_words_source(src *s, word *list, read_level level);

// Switches the reading level; what was looked ahead is read again at the new one.
read_level set_level(src *s, read_level level);

// L_chars: the next character (EndOfInput at the end). These also serve the
// lexer in the middle of a line whatever the level.
int refill_char(src *s);
inline int next_char(src *s) {
    if (s->pp.last.c) {
        int c = s->pp.last.c;
        s->pp.last.c = 0;
        return c;
    }
    if (s->pp.p < s->pp.end) return static_cast<unsigned char>(*s->pp.p++);
    return refill_char(s);
}
void unread_char(src *s, int c);
inline int peek_char(src *s) {
    if (s->pp.last.c) return s->pp.last.c;
    int c = next_char(s);
    // A reader that ended inside next_char may have left its own look-ahead.
    if (!s->pp.last.c)
        s->pp.last.c = c;
    else
        unread_char(s, c);
    return c;
}
// L_words, L_lines: null at the end; the caller owns what next_word returns.
word *peek_word(src *s);
word *next_word(src *s);
void drop_word(src *s);
void unread_word(src *s, word *w);
// L_tokens: null at the end; the caller owns what next_token returns.
token *peek_token(src *s);
token *next_token(src *s);
void drop_token(src *s);
// Pushes a token back in front of the lookahead; a piece of a word rejoins it.
void unread_token(src *s, token *t);

// One logical line as a word list ending in a newline word (or at end of
// input), history references expanded; null at end of input or when garbled.
word *read_statement_line(src *s);
// One line as a single word followed by a newline word; null at end of input.
word *read_raw_line(src *s);

// After an interrupt or syntax error: the parser sees end of input.
void discard_input(src *s);
// For the evaluator afterwards: back to the discarded reader, and past what is
// left of the line already read, up to and including its newline. No new line
// is read (after an interrupt the next line is the user's next command).
void resume_after_discard(src *s);

// Writes the console prompt when a console line is about to be read.
void show_prompt(src *s);
// What the shell wrote to the console, so the prompt knows the cursor column.
void note_console_output(const char *text, size_t length);
int console_column();

// The console line reader: one edited line without its line end. The line editor
// installs its hook (hooks.h); without it a cooked line is read from the handle.
console_line_reader_hook get_console_line_reader();

// Implemented by the parser: reports, marks the statement garbled and
// discards the rest of the input.
void syntax_error(src *s, const char *format, ...);

// ---- Scanning finished text --------------------------------------------------------
// Each takes p at the construct's first character and returns the position after it.
const char *skip_quoted(const char *p, const char *end);      // at ' " or `
const char *skip_reference(const char *p, const char *end);   // at $
const char *skip_brackets(const char *p, const char *end);    // at ( [ or {
const char *skip_editing_ops(const char *p, const char *end); // at ':'
// W_subst, W_wild and W_escaped of a finished text.
uint32_t classify_word(const char *text, uint32_t length);
// A word for text: shares an atom's text when it is one and needs no copy.
word *make_word(const char *text, uint32_t length);

// ---- Between the readers and the lexer -----------------------------------------------
// The next word of the current reader (a statement line, or a raw line when
// `raw`, is read and pushed when the reader is not a word list). `lexed` tells
// whether it came from a statement line.
word *pull_word(src *s, bool raw, bool *lexed = nullptr);
// The next token, cut from the words.
token *cut_token(src *s);
// Puts words in front of what the current reader still has to deliver.
void prepend_words(src *s, word *list);
// Cuts a word at its first unbalanced '}' (brace mode); the rest is linked behind it.
void split_at_brace(word *w);

// Splits a command-line text into words by the shell's rules.
word *split_command_words(const char *text);
