#include "utils/sort/sort_input.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "utilfw/utilfw.h"

namespace {

constexpr util_message_pair open_failed{":  Couldn't open the file, '", "'.\n"};
constexpr util_message_pair read_failed{":  Couldn't read the file, '", "'.\n"};
constexpr util_message_pair too_long{":  A line in the file, '",
                                     "', was too long.  Sort aborted.\n"};
constexpr uint32_t Exit_too_long = 65409;

block_header *block_new(size_t size) {
    void *p = std::malloc(sizeof(block_header) + size);
    if (!p) util_fatal(platform::Err_not_enough_memory, ":  Not enough memory.\n");
    block_header *b = static_cast<block_header *>(p);
    b->references = 1;
    b->size = uint32_t(size);
    return b;
}

// The length without the terminator: a line feed, and a CR before it.
uint16_t key_length_of(const input_file *in, const char *text, size_t length) {
    size_t n = length;
    if (n && text[n - 1] == '\n') {
        --n;
        if (n && text[n - 1] == '\r') --n;
    }
    if (n > max_line_length) util_file_message(Exit_too_long, too_long, in->name);
    return uint16_t(n);
}

// Fills a fresh block as far as the input gives, so a pipe's small reads do not leave
// blocks mostly empty.
bool read_block(input_file *in) {
    if (in->block) block_release(in->block);
    in->block = block_new(read_block_size);
    in->block_position = in->block_fill = 0;
    while (in->block_fill < read_block_size) {
        uint32_t got = 0;
        if (!platform::handle_read(in->h, in->block->data() + in->block_fill,
                                   uint32_t(read_block_size - in->block_fill), &got)) {
            uint32_t e = platform::last_error();
            // A closed pipe is the end of the input.
            if (e == platform::Err_broken_pipe || e == platform::Err_handle_eof) break;
            util_file_message(e ? e : platform::Err_invalid_function, read_failed, in->name);
        }
        if (got == 0) break;
        in->block_fill += got;
    }
    if (in->block_fill == 0) {
        in->eof = true;
        return false;
    }
    return true;
}

bool own_copy(input_file *in, input_line *line) {
    size_t n = in->carry.size();
    block_header *copy = block_new(n);
    std::memcpy(copy->data(), in->carry.data(), n);
    in->carry.clear();
    line->text = copy->data();
    line->length = uint16_t(n);
    line->owner = copy;
    return true;
}

} // namespace

void block_acquire(block_header *b) {
    if (b) ++b->references;
}

void block_release(block_header *b) {
    if (b && --b->references == 0) std::free(b);
}

void input_open(input_file *in, const char *name, bool map_allowed) {
    *in = input_file{};
    if (!name || std::strcmp(name, "-") == 0) {
        in->is_stdin = true;
        in->name = "Stdin";
        in->h = util_stdin();
        if (in->h == platform::invalid_handle)
            util_fatal(platform::Err_invalid_handle, ":  Couldn't get the stdin handle.\n");
        return;
    }
    in->name = name;
    in->h = platform::file_open(name, platform::Access_read, platform::Open_existing);
    if (in->h == platform::invalid_handle) {
        uint32_t e = platform::last_error();
        util_file_message(e ? e : platform::Err_file_not_found, open_failed, name);
    }
    if (map_allowed && platform::file_map(in->h, &in->map)) in->mapped = true;
}

bool input_next(input_file *in, input_line *line) {
    if (in->mapped) {
        if (in->position >= in->map.size) return false;
        const char *start = in->map.data + in->position;
        size_t rest = size_t(in->map.size - in->position);
        // The length fields hold 16 bits: look no further than a line may be long.
        size_t window = rest < max_line_length + 3 ? rest : max_line_length + 3;
        const void *lf = std::memchr(start, '\n', window);
        size_t length = rest;
        if (lf)
            length = size_t(static_cast<const char *>(lf) - start) + 1;
        else if (window < rest)
            util_file_message(Exit_too_long, too_long, in->name);
        line->key_length = key_length_of(in, start, length);
        line->text = start;
        line->length = uint16_t(length);
        line->owner = nullptr;
        in->position += length;
        return true;
    }
    for (;;) {
        if (in->block && in->block_position < in->block_fill) {
            char *data = in->block->data();
            char *start = data + in->block_position;
            size_t rest = in->block_fill - in->block_position;
            const void *lf = std::memchr(start, '\n', rest);
            if (lf) {
                size_t length = size_t(static_cast<const char *>(lf) - start) + 1;
                in->block_position += length;
                if (in->carry.empty()) {
                    line->text = start;
                    line->length = uint16_t(length);
                    line->key_length = key_length_of(in, start, length);
                    line->owner = in->block;
                    block_acquire(in->block);
                    return true;
                }
                in->carry.append(start, length);
                if (in->carry.size() > max_line_length + 2)
                    util_file_message(Exit_too_long, too_long, in->name);
                own_copy(in, line);
                line->key_length = key_length_of(in, line->text, line->length);
                return true;
            }
            in->carry.append(start, rest);
            in->block_position = in->block_fill;
            if (in->carry.size() > max_line_length + 2)
                util_file_message(Exit_too_long, too_long, in->name);
        }
        if (in->eof || !read_block(in)) {
            if (in->carry.empty()) return false;
            own_copy(in, line);
            line->key_length = key_length_of(in, line->text, line->length);
            return true;
        }
    }
}

void input_close(input_file *in, bool keep_mapping) {
    if (in->block) block_release(in->block);
    in->block = nullptr;
    if (in->mapped && !keep_mapping) platform::file_unmap(&in->map);
    if (!in->is_stdin && in->h != platform::invalid_handle) platform::handle_close(in->h);
    in->h = platform::invalid_handle;
}

line_record *record_arena::take() {
    if (size_t(end - next) < record_size) {
        constexpr size_t slab = size_t(4) << 20;
        char *p = static_cast<char *>(std::malloc(slab));
        if (!p) util_fatal(platform::Err_not_enough_memory, ":  Not enough memory.\n");
        slabs.push_back(p);
        next = p;
        end = p + slab;
    }
    line_record *r = reinterpret_cast<line_record *>(next);
    next += record_size;
    return r;
}

record_arena::~record_arena() {
    for (char *p : slabs) std::free(p);
}

void line_table::push(const line_entry &e) {
    if ((count & (chunk_size - 1)) == 0 && (count >> chunk_shift) == chunks.size()) {
        if (chunks.size() == chunks.capacity()) chunks.reserve(chunks.size() + 100);
        line_entry *chunk = static_cast<line_entry *>(std::malloc(chunk_size * sizeof(line_entry)));
        if (!chunk) util_fatal(platform::Err_not_enough_memory, ":  Not enough memory.\n");
        chunks.push_back(chunk);
    }
    at(count) = e;
    ++count;
}

void line_table::reserve_more(size_t n) {
    size_t need = (count + n + chunk_size - 1) >> chunk_shift;
    if (need > chunks.capacity()) chunks.reserve(((need + 99) / 100) * 100);
    while (chunks.size() < need) {
        line_entry *chunk = static_cast<line_entry *>(std::malloc(chunk_size * sizeof(line_entry)));
        if (!chunk) util_fatal(platform::Err_not_enough_memory, ":  Not enough memory.\n");
        chunks.push_back(chunk);
    }
}

line_table::~line_table() {
    for (line_entry *c : chunks) std::free(c);
}
