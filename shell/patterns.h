// Wildcards and file names: pattern compilation (with alternation and "~"), matching,
// the directory walk that expands a pattern, drive patterns, full paths, the name
// variants and the path tests of the path functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/allocate.h"

struct shell_thread;

// A compiled pattern: ordinary bytes stand for themselves; a wildcard is a NUL and an
// operator byte ("*", "?", "[" or "^" followed by a 32-byte set, "." followed by the
// separator after "..."); NUL NUL ends it.
struct compiled_pattern {
    std::string code; // ends in the two NULs
    bool wild = false;
};

// One compiled pattern per alternative of the braces, in order. False after reporting
// ("Missing closing ']' in a wildcard range." and the other messages).
bool compile_pattern(shell_thread *t, const char *text, uint32_t length,
                     std::vector<compiled_pattern> *out);
// The whole name against a compiled pattern (from its start), ignoring case.
bool match_compiled(const char *code, const char *name, uint32_t length, bool nocase = true);
// A text against a pattern text (compiled on the way): for =~, switch and completion.
// False with *garbled set when the pattern has an error (reported on t).
bool match_pattern_text(shell_thread *t, const char *text, uint32_t text_length,
                        const char *pattern, uint32_t pattern_length, bool *garbled);

// The names a word matches, sorted; alternatives without wildcards as they are. Null
// with *ok true when nothing matched. *ok false after a reported error.
// *last (when given) receives the last word of the list.
word *expand_pattern(shell_thread *t, const char *text, uint32_t length, bool *ok,
                     word **last = nullptr);

// The name order of the results: ":" first, then the separators, then the other
// characters by their signed value; a prefix sorts first.
int compare_names(const char *a, uint32_t an, const char *b, uint32_t bn);

// ---- File names ---------------------------------------------------------------------------
// The full path of a name for the thread (c:'s paths natively, other drives with their
// letter, "/" separators). False after reporting ("Can't resolve filename '%s'.", "An
// invalid disk, '%c:', was specified.").
bool full_path(shell_thread *t, const char *name, uint32_t length, std::string *out);
// The variants of the path functions. Names keep their case on this system, so the
// mixed forms are the plain ones and short and long names are the names themselves.
bool full_mixed_path(shell_thread *t, const char *name, uint32_t length, std::string *out);
bool mixed_path(shell_thread *t, const char *name, uint32_t length, std::string *out);
bool short_name(shell_thread *t, const char *name, uint32_t length, std::string *out);
bool long_name(shell_thread *t, const char *name, uint32_t length, std::string *out);
// childpath(a, b), samepath(a, b): -1 after a reported failure.
int child_path(shell_thread *t, const char *a, uint32_t an, const char *b, uint32_t bn);
int same_path(shell_thread *t, const char *a, uint32_t an, const char *b, uint32_t bn);
// driveno(p): 0 after a reported failure.
int drive_number_of(shell_thread *t, const char *name, uint32_t length);
// `source`'s second candidate: the name with ".wex" when it has no extension.
bool source_candidate(const char *name, uint32_t length, std::string *out);

// Directory paths longer than this are refused ("Filename was too long.").
inline constexpr uint32_t max_path_length = 4096;
