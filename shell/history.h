// The history list of each reading activity: recording statements, history
// references and quick substitution in the lexer, the history file, and what the
// line editor recalls and searches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/allocate.h"

struct src;
struct shell_thread;

struct history_event {
    history_event *next; // newer
    history_event *prev; // older
    word *words;         // without the closing newline word
    uint32_t number;
};

// Kept per thread with its list: the last search and replacement texts of references
// and quick substitution, and the word the last "?text?" search matched.
struct history_state {
    std::string last_search, last_replacement;
    bool has_search, has_matched;
    int matched_word;
    const history_event *matched_event; // where that word is (null once trimmed)
    // References expanded in the current line: an expansion that holds references
    // again is read again, so a line could otherwise grow without end.
    const src *expanding;
    uint32_t expanding_line, expansions;
    size_t expanded_bytes;
};

struct history_list {
    history_event *oldest, *newest;
    history_event *found; // the event found by the last reference
    int32_t count;
    uint32_t counter; // numbers the events; advances for every statement read
    // The line editor: the entry shown by the walk, the last line typed.
    history_event *walk;
    std::string last_typed;
    bool has_last_typed;
    history_state state;
};

// ---- The lexer's hooks ---------------------------------------------------------------
// True while history references are recognised for this source.
bool history_enabled(src *s);
// Called when the lexer has taken the history character in a position where a
// reference may start; the rest of the reference is read from `s` (L_chars)
// and its expansion pushed as a string source. False after a syntax error.
bool history_reference(src *s);
// Called when a statement line starts with the quick-substitution character
// (already taken); pushes the edited line. False after a syntax error.
bool quick_substitution(src *s);
// A complete statement line that was not garbled; the list stays the caller's.
void record_statement(src *s, word *line);
// Writes the line that an expanded reference produced to the thread's output.
void echo_history_line(src *s, word *line);

// ---- Aliases with history references ---------------------------------------------------
// Whether an alias's definition uses history references: it starts with the quick-
// substitution character, or holds the history character followed by anything but a
// blank, tab, newline, "(", "=", "~" or the end.
bool alias_uses_history(const word *definition);
// The definition's text with its references resolved against `event` (the alias name
// and the statement's remaining words, as one event of a list of its own). False after
// a reported syntax error.
bool expand_alias_history(shell_thread *t, const word *definition, const word *event,
                          std::string *out);

// ---- The list ---------------------------------------------------------------------------
// The list of a thread's reading (made on first use, released with the thread).
history_list *thread_history(shell_thread *t);
// The source's list (the thread's), remembered in the source.
history_list *source_history(src *s);
// Drops the oldest events until fewer than `limit` remain (at most one for a negative limit).
void trim_history(history_list *h, int32_t limit);
// Appends a copy of the words up to a closing newline word (trims first).
void history_append(history_list *h, const word *words, int32_t limit);
// Sets the size limit and the recording flags of a thread; trims its list at once.
void set_history_size(shell_thread *t, int32_t size);
// The words of an event joined by single blanks.
std::string event_text(const history_event *e);
// The newest event at or older than `from` whose text starts with (or contains) `text`.
history_event *history_search(history_event *from, const char *text, uint32_t length,
                              bool anywhere);
// The first occurrence of `what` in `text` not preceded by an unescaped escape character.
size_t find_unescaped(const std::string &text, std::string_view what);
// Registers the hooks (history size assignment, the thread's list release); once.
void history_init();

// ---- The history file -----------------------------------------------------------------
// The events oldest first, one line each (lines over 256 bytes in 256-byte pieces).
// Written to a temporary file beside the old one, owner-only, and renamed over it, so
// a failure never loses the previous history. False after a reported failure.
bool save_history(shell_thread *t, const char *path);
// Reads a file as statements that are only recorded (source -L). False when it
// could not be opened (reported).
bool load_history(shell_thread *t, const char *path);
// Reads the source's statements and only records them (source -L).
bool record_only(shell_thread *t, src *s);
// ~/history.wex, for a login shell's start and end.
std::string history_file_name();
