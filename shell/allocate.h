// The checked heap, tagged objects, words and word lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "shell/atoms.h"
#include "shell/object_types.h"

struct shell_thread;

// ---- Tagged objects --------------------------------------------------------
// Their type ids are in object_types.h.

// Word flags, in the low five bits of a word's type.
enum : uint32_t {
    W_subst = 1,
    W_wild = 2,
    W_escaped = 4,
};

// The length beside the type, so a word is three words long; a text of up to six
// characters is held in place of its pointer, so such a word is one block: a command's
// words are the bulk of what a long line costs. An atom's word points at the atom's
// text, whatever its length: the parser knows atoms by that. The last byte tells the two
// forms apart (it is the top byte of a pointer, always 0 for a user address), so read
// and set the text with word_text and the setters below, never through the union.
inline constexpr uint32_t word_held_max = 6;
inline constexpr char word_held_mark = char(0x80);
struct word {
    uint32_t type;
    uint32_t length;
    word *next;
    union {
        char *text;   // a heap text, an atom's, or null
        char held[8]; // the text itself, NUL-ended, then word_held_mark in held[7]
    } u;
};
static_assert(sizeof(char *) == 8 && sizeof(word) == 24);
inline bool word_holds_text(const word *w) {
    return w->u.held[7] == word_held_mark;
}
inline char *word_text(word *w) {
    return word_holds_text(w) ? w->u.held : w->u.text;
}
inline const char *word_text(const word *w) {
    return word_holds_text(w) ? w->u.held : w->u.text;
}
// These two set the text of a word whose own text is released or was never set: a copy
// held in the word (up to word_held_max characters), or a pointer to a heap text it
// takes over, an atom's text, or null.
inline void word_set_held(word *w, const char *text, uint32_t length) {
    std::memset(w->u.held, 0, sizeof w->u.held);
    if (length) std::memcpy(w->u.held, text, length);
    w->u.held[7] = word_held_mark;
    w->length = length;
}
inline void word_set_pointer(word *w, char *text, uint32_t length) {
    w->u.text = text;
    w->length = length;
}

// The head of every node of an expression tree: operators, words, variable references
// and statement groups all begin with their type (parse.h lists the leaves).
struct expr {
    uint32_t type;
};
inline expr *as_expr(word *w) {
    return reinterpret_cast<expr *>(w);
}
inline const expr *as_expr(const word *w) {
    return reinterpret_cast<const expr *>(w);
}
inline bool is_word(const expr *e) {
    return (e->type & T_wordmask) == T_word;
}
// The word of a leaf for which is_word holds.
inline word *expr_word(expr *e) {
    return reinterpret_cast<word *>(e);
}
inline const word *expr_word(const expr *e) {
    return reinterpret_cast<const word *>(e);
}

// Expression operator nodes: a unary node uses op1, a binary op1 and op2, a
// ternary all three. The type is the operator's atom id or an E_ code.
struct op_node : expr {
    expr *op1;
    expr *op2;
    expr *op3;
};

// The number of operands of an operator type: 1, 2 or 3; 0 for a type that is no
// operator.
constexpr int operator_arity(uint32_t type) {
    switch (type) {
    case A_bang:
    case A_tilde:
    case A_minusminus:
    case A_plusplus:
    case E_unary:
        return 1;
    case A_question:
    case E_ternary:
        return 3;
    case A_percent:
    case A_amp:
    case A_star:
    case A_plus:
    case A_minus:
    case A_slash:
    case A_lt:
    case A_equals:
    case A_gt:
    case A_caret:
    case A_bar:
    case E_binary:
    case E_match:
    case E_nomatch:
        return 2;
    default: {
        if (type > uint32_t(atom_id_highest)) return 0;
        auto t = static_cast<int32_t>(type);
        if ((t >= A_negate && t <= A_postdec) || (t >= first_file_test && t <= last_file_test))
            return 1;
        if ((t >= A_power && t <= A_oror) || (t >= A_shl && t <= A_nomatch) ||
            (t >= A_power_assign && t <= A_intdiv_assign))
            return 2;
        return 0;
    }
    }
}

// One link of a list of objects (T_list_link).
struct list_link {
    uint32_t type;
    list_link *next;
    void *object;
};

// ---- Heap --------------------------------------------------------------------
void *heap_alloc(size_t n);
void *heap_alloc_zeroed(size_t count, size_t size);
void *heap_realloc(void *p, size_t n);
void heap_free(void *p);
// Never fail: wait for another thread to release memory instead.
void *heap_alloc_wait(size_t n);     // cleared
void *heap_alloc_wait_raw(size_t n); // not cleared
void *new_object(size_t size, uint32_t type);
// A small block (up to 96 bytes; larger ones are ordinary blocks), not cleared, for
// the many words, texts, tokens and nodes of the lexer and the parser: cut from a
// chunk of blocks of its size, without a header and guard of its own, and released
// with heap_free like any block. Never fails.
void *heap_alloc_small(size_t n);
void *heap_alloc_small_zeroed(size_t n);
template <class T> T *new_small_record(uint32_t type) {
    static_assert(sizeof(T) >= sizeof(uint32_t));
    auto *r = static_cast<T *>(heap_alloc_small_zeroed(sizeof(T)));
    std::memcpy(r, &type, sizeof type);
    return r;
}
char *copy_text_small(const char *text, uint32_t length);
// For a module that keeps released records of its own for reuse: a second release of
// one it holds ends the shell as the heap's own check would.
[[noreturn]] void heap_report_double_free(const void *p, size_t n);
// Records made and released many times per statement (words, tokens): each thread
// keeps the ones it released lately and hands them out first. A kept record carries the
// type T_kept_record, so a second release is still the double-free error. None are kept
// while the heap is counted (-H) or under the sanitizer, which must see every release.
enum kept_kind : uint8_t { Kept_words, Kept_tokens, Kept_kinds };
inline constexpr uint32_t T_kept_record = 0xFFFF0000u;
bool heap_keeps_records();
struct kept_list {
    unsigned char *first;
    uint32_t count;
};
inline constexpr uint32_t kept_limit = 32;
// The link sits after the type, where words and tokens keep their own.
inline constexpr size_t kept_link_offset = 8;
extern constinit thread_local kept_list kept_records[Kept_kinds];
void release_record_checked(kept_kind kind, void *record, size_t size);
// Puts a released record at the front of the list, marked as kept.
inline void keep_record(kept_list &k, unsigned char *p) {
    std::memcpy(p, &T_kept_record, sizeof T_kept_record);
    std::memcpy(p + kept_link_offset, &k.first, sizeof k.first);
    k.first = p;
    ++k.count;
}
// A kept record of the kind, or a new small block of `size`; not cleared.
inline void *take_record(kept_kind kind, size_t size) {
    kept_list &k = kept_records[kind];
    if (unsigned char *p = k.first) {
        std::memcpy(&k.first, p + kept_link_offset, sizeof k.first);
        --k.count;
        return p;
    }
    return heap_alloc_small(size);
}
// Releases a record of the kind (its type first, 16 bytes or more): kept, or freed.
inline void release_record(kept_kind kind, void *record, size_t size) {
    auto *p = static_cast<unsigned char *>(record);
    uint32_t type;
    std::memcpy(&type, p, sizeof type);
    kept_list &k = kept_records[kind];
    // A list that holds a record was allowed to; the first and the checks go the long way.
    if (type == T_kept_record || k.count == 0 || k.count == kept_limit) {
        release_record_checked(kind, record, size);
        return;
    }
    keep_record(k, p);
}
// Frees every record the thread keeps (a source that closes, a thread that ends).
void drop_kept_records();

template <class T> T *new_record(uint32_t type) {
    return static_cast<T *>(new_object(sizeof(T), type));
}

// The size word in front of an object (for tests and the corruption messages).
uint32_t heap_size_word(const void *p);
// The bytes an object may use: the size it was allocated or last reallocated with.
size_t heap_usable_size(const void *p);

// Statistics, kept only while heapstats is on (option -H).
extern bool heapstats;
void heap_statistics(uint32_t *count, uint32_t *bytes);
// Writes the heapstat report line to h; false when statistics are off.
bool heap_report(platform::handle h);
// For the heapstat command: with statistics off, reports so on t and sets its
// status to 65281.
bool heap_report(shell_thread *t, platform::handle h);

// Set by the releases while a waiter in heap_alloc_wait sleeps on it.
extern platform::object *memory_freed;
// Called once at start-up before any allocation that may have to wait.
void heap_init();

// Test hook: the next `count` system allocations are refused.
void heap_refuse_next(int count);
// Test hook: threads asleep in heap_alloc_wait.
uint32_t heap_waiters();

// ---- Texts and words -------------------------------------------------------------
void free_text(const char *p);
void free_word(word *w);
void free_wordlist(word *w);
void free_object(void *o);

// A new word holding a copy of text[0..length).
word *new_word(const char *text, uint32_t length, uint32_t type = T_word);
// Sets a word's text and length, releasing the text it had. The word takes over `text`
// (a heap text or an atom's); a short heap text is copied in and freed.
void word_adopt_text(word *w, char *text, uint32_t length);
// Sets a word's text to a copy of text[0..length), releasing the text it had.
void word_copy_text(word *w, const char *text, uint32_t length);
// Shortens a word's text to `length` characters.
void word_truncate(word *w, uint32_t length);
// Moves `from`'s text and length to `to`, releasing the text `to` had; `from` is left empty.
void word_move_text(word *to, word *from);
// Hands the word's text to the caller and leaves the word empty: a block of its own, an
// atom's text (which free_text leaves alone) or null.
char *word_take_text(word *w);
// A new word sharing a static text (an atom's) without copying it.
word *new_atom_word(const char *atom_text, uint32_t length);
char *copy_text(const char *text, uint32_t length);

// Whether free_object takes a type's release from the free-rule hook (hooks.h); the
// fixed rules of words, operator nodes, links and plain blocks cannot be replaced.
bool free_rule_allowed(uint32_t type);

// Shared records: a reference count changed with atomic operations, so that a record
// several threads hold needs no lock of its own.
struct shared_header {
    uint32_t type;
    uint32_t references;
};
void shared_init(shared_header *h, uint32_t type);
void shared_acquire(shared_header *h);
// True when the caller brought the count to zero and must release the parts.
bool shared_release(shared_header *h);
