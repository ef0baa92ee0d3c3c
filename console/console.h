// The console output layer: every program writes to the terminal through it. It keeps
// a copy of the screen's cells, interprets control characters and ANSI sequences in
// the text it shows, and passes output to files and pipes through unchanged. The
// second half is the colour model: colour texts, the four colour settings and the
// sequences that change one attribute into another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

// ---- Attributes and cells -------------------------------------------------------
// A console attribute: foreground in the low four bits, background in the next four.
using color_attribute = uint16_t;
enum color_bits : color_attribute {
    Fg_blue = 1,
    Fg_green = 2,
    Fg_red = 4,
    Fg_bright = 8,
    Bg_blue = 16,
    Bg_green = 32,
    Bg_red = 64,
    Bg_bright = 128, // "blink" in colour texts
};
inline constexpr color_attribute Attr_default = 7; // white on black
inline constexpr int Attr_unknown = 255;           // color_sequence: assume nothing

// A cell is 4 bytes: character and attribute.
using console_cell = platform::console_cell;

// ---- Screen state ---------------------------------------------------------------
struct screen_state {
    int columns = 80, rows = 25; // buffer size; on a terminal the window size
    int cursor_column = 0, cursor_row = 0;
    color_attribute attribute = Attr_default; // the attribute text is written with
    int window_left = 0, window_top = 0, window_right = 79, window_bottom = 24;
    int max_columns = 80, max_rows = 25;
};

// ---- Start-up and output --------------------------------------------------------
// Reads TABS, opens the console and reads its state. 0, or the error code when there
// is no console (callers treat that as no error: con_write still serves files and pipes).
uint32_t con_init();
// True when con_init found a console (or a simulated one is attached).
bool con_present();
// Attaches a simulated console of the given size whose rendering goes to output
// (a pipe, a file, or platform::invalid_handle for none). For tests and tools.
bool con_init_simulated(int columns, int rows, platform::handle output);
// Writes to a handle: a console gets con_emit, anything else the bytes unchanged.
// 0 or the error code of the failed write; *written is the count taken.
uint32_t con_write(platform::handle h, const char *text, size_t length, size_t *written);
uint32_t con_write(platform::handle h, std::string_view text);
// Whether h is the console (cached for the last handle asked about).
bool con_is_console(platform::handle h);
// Shows text on the console screen, interpreting control characters and escape
// sequences; a sequence split between calls still takes effect.
void con_emit(const char *text, size_t length);

// ---- Cursor tracking and the prompt rule ----------------------------------------
// Others may have written to the terminal (a child ran, output went around the
// layer): the next cursor read asks the terminal where the cursor is.
void con_output_unseen();
// True when the cursor is at column 0 (asking the terminal when others may have
// written); true without a console.
bool con_at_line_start();
// Called before a prompt is written to h: when h is the console and the cursor is not
// at the start of a line, starts a new line, so a prompt never follows output that
// did not end its line.
void con_prompt_new_line(platform::handle h);
// The window size changed: re-reads it (cells outside the new size are dropped).
void con_size_changed();
// For the crash notice, which reads the keyboard itself: takes the cursor lock for good
// (waiting up to timeout_ms for a cursor query in flight), so that the terminal is asked
// nothing more. False when the lock was not had in time.
bool con_hold_cursor(uint32_t timeout_ms);

// ---- Tab stops ------------------------------------------------------------------
// The next tab stop after column.
int next_tab_stop(int column);
// Null, or the position in text of the first bad character (the stops then fall back
// to every 8 columns). Numbers separated by single commas, each greater than the last.
const char *set_tab_stops(const char *text);

// ---- Cell operations (rows and columns from 0; a row of -1 is the last row) -----
// A copy of the screen state, refreshed first.
screen_state con_screen();
// The blank cell: ' ' with the current blank attribute; used by every fill and scroll.
console_cell con_blank_cell();
void con_set_blank_attribute(color_attribute a);
// The attribute that text is written with.
color_attribute con_attribute();
void con_set_attribute(color_attribute a);
// Moves rows first+n..last up (down) by n, the blank cell filling; a region not
// taller than n is cleared instead.
void con_scroll_up(int first_row, int last_row, int n);
void con_scroll_down(int first_row, int last_row, int n);
void con_clear_rows(int first_row, int last_row);
void con_clear_to_end_of_row(int row, int column);
// Writes the characters with the attribute (wrapping at the last column).
void con_put_text(const char *text, size_t length, int row, int column, color_attribute a);
void con_fill_cells(console_cell cell, int count, int row, int column);
void con_fill_chars(char c, int count, int row, int column);
void con_fill_attributes(color_attribute a, int count, int row, int column);
void con_set_cursor(int row, int column);
// The cursor, asking the terminal first when con_output_unseen said others may have
// written; the layer's own idea of it when the terminal does not answer.
void con_get_cursor(int *row, int *column);
// Rows of cells, given a byte length (4 bytes a cell); cells never drawn read as blanks.
void con_write_cells(const console_cell *cells, size_t bytes, int row, int column);
void con_read_cells(console_cell *cells, size_t bytes, int row, int column);
// Rings the bell.
void con_beep();

// ---- Colours --------------------------------------------------------------------
struct color_record {
    bool fg_missing = true, bg_missing = true;
    bool reverse = false;
    bool brightness = false; // "bright" or "dim" was given
    color_attribute attribute = 0;
    color_attribute effective = 0; // against the normal colours (partial colours)
};
enum color_setting { Color_colors, Color_highlight, Color_duplicates, Color_matchfail };

// Parses a colour text ("Bright Red on Blue") or its words. False with the message
// ("'%s' isn't a recognizable color." or "Conflicting color specification.").
bool parse_color(std::string_view text, color_record *out, std::string *error);
bool parse_color_words(std::span<const std::string_view> words, color_record *out,
                       std::string *error);
// The effective attribute of a partial colour against the normal attribute.
color_attribute effective_attribute(const color_record &partial, color_attribute normal);

// The setters the variable store calls when COLORS, HIGHLIGHT, DUPLICATES or
// MATCHFAIL is set. True, or false with the message in *error and nothing changed.
// Each exports the variable. COLORS also changes the screen's colours (see
// con_set_color_repaint) and recomputes the effective attributes of the others.
bool set_colors(std::string_view text, std::string *error);
bool set_highlight(std::string_view text, std::string *error);
bool set_duplicates(std::string_view text, std::string *error);
bool set_matchfail(std::string_view text, std::string *error);
bool set_color_setting(color_setting which, std::string_view text, std::string *error);
// From a word list: the words joined with blanks.
bool set_color_setting_words(color_setting which, std::span<const std::string_view> words,
                             std::string *error);
// Setting COLORS for a thread: the change of colour goes to that thread's output
// (when it is not the console) instead of the one given to con_set_color_repaint.
bool set_colors_for(std::string_view text, platform::handle output, std::string *error);
// The variable name of a setting ("COLORS"...) and its present text.
const char *color_setting_name(color_setting which);
std::string color_setting_text(color_setting which);
// Whether setting COLORS changes the screen (false for the shell's -c, -C and -s:
// it runs one command and must not leave sequences in its output).
void con_set_color_repaint(bool repaint, platform::handle output);
// Reads the four settings from the environment (start-up); messages go to *errors,
// one line each, and a bad value keeps the default.
void import_color_settings(std::string *errors);

// A copy of a setting's record, under the readers side of the colour settings lock.
color_record color_setting_record(color_setting which);
// The normal attribute and the effective attributes of the three partial colours.
color_attribute normal_attribute();
color_attribute highlight_attribute();
color_attribute duplicates_attribute();
color_attribute matchfail_attribute();
// Holds the readers side of the colour settings lock for a scope (the line editor
// holds it for a whole line). The setters take the writers side.
class color_read_guard {
  public:
    color_read_guard();
    ~color_read_guard();
    color_read_guard(const color_read_guard &) = delete;
    color_read_guard &operator=(const color_read_guard &) = delete;
};
// Unlocked reads, for use inside a color_read_guard.
color_attribute normal_attribute_locked();
color_attribute setting_attribute_locked(color_setting which);

// The ANSI sequence that changes the console from one attribute to another (from of
// Attr_unknown assumes nothing); empty when they are equal.
std::string color_sequence(int from, color_attribute to);
// The text of ansi(words): the sequence from the normal colour to the colour named.
// False with the colour grammar's message.
bool ansi_text(std::string_view colour_words, std::string *sequence, std::string *error);
// Writes text in the HIGHLIGHT colour followed by a line end: 0 or the first failing
// write's error code.
uint32_t write_highlighted(platform::handle h, std::string_view text);
