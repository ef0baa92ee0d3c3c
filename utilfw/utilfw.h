// The frame every companion utility is built on: start-up, option scanning, the help
// and usage screens, messages that name the program (and files), console-aware output
// and exit codes. Texts given to the frame use "\n" for a line end; the frame writes
// the platform's line end for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

// ---- Exit codes -------------------------------------------------------------------
inline constexpr uint32_t Exit_help = 65280;
inline constexpr uint32_t Exit_usage = 65281;
inline constexpr char util_release[] = ", Release 2.2.59";
// File names in messages are cut to this many characters, followed by "...".
inline constexpr size_t util_name_limit = 50;

// ---- What a utility tells the frame about itself ------------------------------------
struct util_program {
    // Title line of the help screen, without the release ("Sort and/or Merge Files").
    const char *title;
    // Usage lines after the program name; the first normally begins with a space.
    // The frame ends each with a line end and indents the later ones under the first.
    std::span<const char *const> usage;
    // Help paragraphs, written in order after the usage lines exactly as given.
    std::span<const char *const> help;
};

// ---- Start-up ---------------------------------------------------------------------
// Called first by each utility's main: character tables for the console's code page,
// program name (last component of argv[0], folded to lower case), standard handles,
// the console layer. Exits the process on failure.
void util_start(int argc, char **argv, const util_program &program);

// The folded program name, the prefix of every message.
const std::string &util_name();
// The utility's own description, as given to util_start.
const util_program &util_program_info();

// ---- Character tables (the console's code page) -------------------------------------
const platform::char_tables &util_tables();
inline uint8_t util_lower(uint8_t c) { return util_tables().lower[c]; }
inline uint8_t util_upper(uint8_t c) { return util_tables().upper[c]; }
// True when c has any of the platform::char_type bits given.
inline bool util_is(uint8_t c, uint16_t bits) { return (util_tables().type[c] & bits) != 0; }

// ---- Standard handles -----------------------------------------------------------------
platform::handle util_stdout();
platform::handle util_stderr();
// invalid_handle when the process has no standard input (the utility reports it).
platform::handle util_stdin();

// ---- Option scanning ------------------------------------------------------------------
// The option introducers: SWITCHCHARS, else the layer's default ("-" on POSIX, where
// "-/" brings back the slash; "-/" on Win32).
const std::string &util_switchchars();
bool util_is_introducer(char c);

// What an option-word hook did with the word it was shown.
enum util_word_action {
    Word_letters,    // not special: scan its letters as usual
    Word_taken,      // consumed the whole word
    Word_taken_next, // consumed the word and the argument after it
    Word_bad,        // usage error
};

struct util_options {
    // Letters the utility knows besides "h"; letters it does not know are usage errors.
    const char *letters;
    // Those letters that take a value: the rest of the word, else the next argument.
    const char *value_letters;
    // "+" also begins an option word (the old key positions of sort). Needs on_word.
    bool plus_words;
    // Called for each option letter in command-line order; value is null for a letter
    // without one. False: usage error.
    bool (*on_option)(void *context, char letter, const char *value);
    // Optional: sees each option word first (word includes its introducer; next is the
    // following argument or null), e.g. for "+pos" or a digit after the introducer.
    util_word_action (*on_word)(void *context, const char *word, const char *next);
    void *context;
};

// Scans argv from argv[1]; calls the help screen for "h" and the usage error for an
// unknown letter or a missing value. Returns the index of the first operand. A word
// that is empty, not an option word or an introducer alone ("-", standard input to
// most utilities) is the first operand; an introducer standing as a letter ("--")
// ends the options after its word.
int util_scan_options(int argc, char **argv, const util_options &options);

// ---- Help and usage ------------------------------------------------------------------
// Help screen to standard output; exits with Exit_help.
[[noreturn]] void util_help();
// Usage error to error output; exits with Exit_usage.
[[noreturn]] void util_usage_error();
// The two texts, for tests and for utilities that compose their own.
std::string util_help_text();
std::string util_usage_text();

// ---- Messages -------------------------------------------------------------------------
// A message that names a file: the text before the name and the text after it, e.g.
// {":  Couldn't open the file, '", "'.\n"}.
struct util_message_pair {
    const char *before;
    const char *after;
};

// Writes the program name and the message (which begins with ":  " and ends with its
// line end) to error output; then exits with code unless it is 0.
void util_fatal(uint32_t code, std::string_view message);
// The same with a file name between the halves, cut by util_cut_name.
void util_file_message(uint32_t code, const util_message_pair &message, std::string_view name);
// A name of at most util_name_limit characters; a longer one is cut to that many
// followed by "...".
std::string util_cut_name(std::string_view name);
// Writes to error output without the program name (continuation lines, prompts).
void util_error_text(std::string_view text);

// ---- Output -------------------------------------------------------------------------------
// Writes text to a handle: through the console layer when the handle is the console
// (tabs expanded to TABS, current attributes; the whole length counts as written),
// unchanged otherwise. 0 or the system error code.
uint32_t util_write(platform::handle h, const char *text, size_t length);
uint32_t util_write(platform::handle h, std::string_view text);
// As util_write, turning each "\n" of the text into the platform's line end.
uint32_t util_write_text(platform::handle h, std::string_view text);

// Ends the process with code after restoring the terminal (the parent sees its low
// 8 bits).
[[noreturn]] void util_exit(uint32_t code);
