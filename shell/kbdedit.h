// The command-line editor: reads key events for a console source, keeps the command on
// the screen while it is edited, recalls and searches the history list, completes file
// names and hands the finished line to the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/threads.h"

struct src;
struct shell_thread;

// Virtual-key codes the editor binds.
enum key_code : uint32_t {
    Key_back = 8,
    Key_tab = 9,
    Key_newline = 10,
    Key_enter = 13,
    Key_shift = 16,
    Key_ctrl = 17,
    Key_alt = 18,
    Key_pause = 19,
    Key_capslock = 20,
    Key_escape = 27,
    Key_pgup = 33,
    Key_pgdn = 34,
    Key_end = 35,
    Key_home = 36,
    Key_left = 37,
    Key_up = 38,
    Key_right = 39,
    Key_down = 40,
    Key_insert = 45,
    Key_delete = 46,
    Key_F1 = 112,
    Key_F12 = 123,
    Key_numlock = 144,
    Key_scrolllock = 145,
};

struct key_input {
    uint32_t vk, ch, state;
};
// The normalisation every key goes through before the binding table: Ctrl with a
// letter or one of @ [ \ ] ^ _ gives its control code; Ctrl-H, Ctrl-M and Ctrl-[ are
// Backspace, Enter and Esc; Ctrl-Shift with the editing keys counts as Alt. False for
// keys that are ignored (Shift, Ctrl, Alt and the lock keys alone).
bool normalise_key(key_input *k);

// Installs the key decoder as the keyboard reader's source and the editor as the
// console sources' line reader; sets the first editing mode. Once per process.
void kbdedit_init(shell_thread *t);
// One edited line for a console source (without its line end).
read_line_result read_console_line(src *s, line_buffer *line);
// getline from the console: one edited line whose prompt is what stands on the cursor's
// row before the cursor, with the history hidden. False when the thread's standard input
// is not the console (the caller reads it as any other input); *eof on Ctrl-Z.
bool read_getline_console(shell_thread *t, std::string *out, bool *eof);
// Called before a console prompt is written: the terminal stops echoing, so keys typed
// while the prompt appears reach the editor alone.
void prepare_console_line();
// The prompt just written for the next console line, for redraws.
void note_prompt(const char *text, size_t length);

// ---- Pieces of the editor that stand on their own --------------------------------------
// Columns a character takes: 2 for wide characters, 0 for combining marks, else 1.
int char_width(uint32_t c);
// Where the word before `at` starts: the word-left move (blanks skipped first).
size_t word_left(const std::string &text, size_t at);
// Past the word (or separator) at `at` and the blanks after it: the word-right move.
size_t word_right(const std::string &text, size_t at);
// The start of the word that ends at `at` (no blanks skipped).
size_t word_start(const std::string &text, size_t at);
// A completed name as it is inserted: quoted or escaped as the shell reads it back.
std::string quote_name(const std::string &name, char escape, char history, char quick);
// Screen positions of a text laid out after a prompt that ends at column `start`,
// `width` columns wide: one (row, column) per byte (continuation bytes share their
// character's), and one more for the end.
struct text_position {
    int row, column;
};
std::vector<text_position> layout_text(const std::string &text, int start, int width, bool utf8);
// The column after a prompt's text, colour sequences taking no room.
int prompt_width(const std::string &prompt, int width, int *rows);
// Names for completion of `word` (sorted), listing its directory by prefix.
std::vector<std::string> complete_names(const std::string &word);
// The same through the shell's wildcard expansion of the word with "*" appended, when it
// is installed; and whether a name still matches that pattern (Ctrl-F's check).
std::vector<std::string> complete_names(shell_thread *t, const std::string &word);
bool completion_matches(shell_thread *t, const std::string &name, const std::string &word,
                        size_t names_now);
