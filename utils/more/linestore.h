// The pager's store of input lines: lines read through a small buffer into nodes held
// within a memory budget, an index of seek checkpoints for disk files, and a fast scan
// that counts lines without keeping them (a jump to a far line or to the end).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr size_t Budget_disk = 102400;
inline constexpr size_t Budget_stream = 4194304;
inline constexpr size_t Checkpoint_slots = 2048;
inline constexpr int Checkpoint_first_shift = 5;
// A line longer than this is held as several pieces, so one line never outgrows the
// budget; each piece starts a new display row.
inline constexpr size_t Line_piece_limit = 16384;

struct line_node {
    int64_t offset = 0; // of its first byte in the input
    int64_t number = 1; // line number from 1; the pieces of a long line share it
    bool continued = false; // a piece after the first
    std::string bytes;      // without the line end
    int64_t end_offset = 0; // just past its line end
    // Display rows, worked out when the line is first shown.
    int rows = -1;
    uint32_t rows_generation = 0;
};

struct checkpoint {
    int64_t offset;
    int64_t number;
};

struct line_store {
    platform::handle h = platform::invalid_handle;
    bool seekable = false;
    int64_t size = -1; // bytes, when known
    size_t budget = Budget_stream;
    // Lines never released below this many, so the screen's own lines stay.
    size_t keep = 64;

    std::deque<line_node> lines; // a run of consecutive lines
    size_t held = 0;             // bytes held in the nodes

    // The reader: the buffer and where its next byte lies.
    std::vector<char> buffer = std::vector<char>(4096);
    size_t buffer_at = 0, buffer_end = 0;
    int64_t next_offset = 0; // offset of buffer[buffer_at]
    int64_t next_number = 1;
    bool next_continued = false;
    bool input_ended = false; // the reader has met the end of the input

    // What is known of the input as a whole.
    int64_t known_lines = 0;     // line starts seen so far (the highest line number)
    int64_t frontier_offset = 0; // where counting lines goes on
    bool frontier_continued = false; // the frontier lies inside a line already counted
    bool complete = false;       // the end of the input has been seen
    int64_t total_lines = 0;     // when complete
    int64_t end_offset = 0;      // when complete

    std::vector<checkpoint> checkpoints;
    int shift = Checkpoint_first_shift;
    bool failed = false; // a read failed (error kept in failure)
    uint32_t failure = 0;
};

// Starts a store over h; a disk file of known size is seekable.
void store_open(line_store *s, platform::handle h);
void store_close(line_store *s);

// The held node that begins at offset, or null.
line_node *store_find(line_store *s, int64_t offset);
// The node that begins at offset, read again from a checkpoint when it is no longer held
// (null when that is not possible).
line_node *store_at(line_store *s, int64_t offset);
// The first node of the input (reading it if needed); null when the input is empty.
line_node *store_first(line_store *s);
// The node after the one at offset, read when needed; null at the end of the input.
line_node *store_next(line_store *s, int64_t offset);
// The node before the one at offset; null at the top of the input, or, for an input
// that cannot seek, at the first line still held (*top_of_memory then true).
line_node *store_prev(line_store *s, int64_t offset, int back_hint, bool *top_of_memory);
// The first piece of line number n (the last line when n is past the end); null when
// the input is empty or line n is no longer in memory (top_of_memory true).
line_node *store_line(line_store *s, int64_t n, bool *top_of_memory);
// The last node of the input, scanning to the end at disk speed.
line_node *store_last(line_store *s);
// Whether getting to line n (or to the end, n < 0) needs a long read.
bool store_far(const line_store *s, int64_t n);
