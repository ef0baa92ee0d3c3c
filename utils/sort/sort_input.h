// Reading lines: memory-mapped files, or read blocks whose lines point into them, and
// the line table the sort works on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/sort/sort.h"

inline constexpr size_t read_block_size = 16384;

// A read block, or a line's own copy when it crossed a block boundary: a header with
// the count of lines (and the reader) that still use the bytes behind it.
struct block_header {
    uint32_t references;
    uint32_t size;
    char *data() { return reinterpret_cast<char *>(this + 1); }
};
void block_acquire(block_header *b);
void block_release(block_header *b);

struct input_file {
    platform::handle h = platform::invalid_handle;
    std::string name; // for messages: "Stdin" for standard input
    bool is_stdin = false;
    bool mapped = false;
    platform::file_mapping map;
    uint64_t position = 0; // in the mapping
    block_header *block = nullptr;
    size_t block_position = 0, block_fill = 0;
    bool eof = false;
    std::string carry; // the start of a line that runs into the next block
};

// One line: its bytes and lengths, and the storage that holds them (null for a mapping).
struct input_line {
    const char *text;
    uint16_t length, key_length;
    block_header *owner;
};

// Opens a named file (or standard input for "-" and null); exits with the message on
// failure. Mapping is tried when allowed.
void input_open(input_file *in, const char *name, bool map_allowed);
// The next line; false at the end. The line holds a reference on its owner. Exits with
// the message for a read failure or a line that is too long.
bool input_next(input_file *in, input_line *line);
// Closes the handle; a mapping stays while lines point into it (keep_mapping).
void input_close(input_file *in, bool keep_mapping);

// Line records, allocated in large slabs and kept to the end.
struct record_arena {
    size_t record_size = sizeof(line_record);
    std::vector<char *> slabs;
    char *next = nullptr, *end = nullptr;
    line_record *take();
    record_arena() = default;
    record_arena(const record_arena &) = delete;
    record_arena &operator=(const record_arena &) = delete;
    ~record_arena();
};

// Entries in chunks of 8192, an index of chunks that grows by 100.
struct line_table {
    static constexpr size_t chunk_shift = 13;
    static constexpr size_t chunk_size = size_t(1) << chunk_shift;
    std::vector<line_entry *> chunks;
    size_t count = 0;
    void push(const line_entry &e);
    // Makes room for n more entries, to be written with at() before count is raised.
    void reserve_more(size_t n);
    line_entry &at(size_t i) { return chunks[i >> chunk_shift][i & (chunk_size - 1)]; }
    line_table() = default;
    line_table(const line_table &) = delete;
    line_table &operator=(const line_table &) = delete;
    ~line_table();
};
