// Handles shared between threads (their links, FD_links) and the line reader that
// keeps read-ahead per handle.
#include "shell/threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "shell/crash.h"
#include "shell/status_codes.h"
#include "shell/threads_state.h"

using namespace threads_detail;

namespace {

// ---- FD_links ------------------------------------------------------------------------
constexpr int fd_buckets = 16;
constexpr uint32_t readahead_capacity = 128;
static_assert(readahead_capacity >= read_chunk + 2);

struct fd_entry {
    fd_entry *next;
    platform::handle h;
    // Held only around one line's read, which never comes back here: a slim lock is
    // enough and cheaper than a recursive one.
    platform::slim_lock cs;
    uint32_t links;
    // One reference for the table while listed, one per reader holding the entry. Readers
    // take theirs under the table lock but drop it without, so a line costs one table lock.
    std::atomic<uint32_t> refs;
    char *text; // read-ahead: text[start..length)
    uint32_t start, length;
    uint32_t chunk, capacity; // bytes per read; size of text
    char last_end; // the line end just seen; its partner is still to be swallowed
};

// Held only for table work that takes no other lock and never comes back here.
platform::slim_lock fd_table_lock;
fd_entry *fd_table[fd_buckets];

fd_entry **fd_bucket(platform::handle h) {
    return &fd_table[static_cast<unsigned>(h) % fd_buckets];
}

fd_entry *fd_find(platform::handle h) {
    for (fd_entry *e = *fd_bucket(h); e; e = e->next)
        if (e->h == h) return e;
    return nullptr;
}

fd_entry *fd_create(platform::handle h) {
    auto *e = new (heap_alloc_wait_raw(sizeof(fd_entry))) fd_entry{};
    e->h = h;
    e->refs.store(1, std::memory_order_relaxed);
    e->text = static_cast<char *>(heap_alloc_wait_raw(readahead_capacity));
    e->chunk = read_chunk;
    e->capacity = readahead_capacity;
    fd_entry **b = fd_bucket(h);
    e->next = *b;
    *b = e;
    return e;
}

fd_entry *fd_find_or_create(platform::handle h) {
    fd_entry *e = fd_find(h);
    return e ? e : fd_create(h);
}

void fd_free(fd_entry *e) {
    heap_free(e->text);
    e->~fd_entry();
    heap_free(e);
}

// Inside the table lock.
void fd_remove(fd_entry *e) {
    for (fd_entry **p = fd_bucket(e->h); *p; p = &(*p)->next)
        if (*p == e) {
            *p = e->next;
            break;
        }
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) fd_free(e);
}

// Inside the table lock, for a listed entry: true while some reader holds it.
bool fd_in_use(const fd_entry *e) {
    return e->refs.load(std::memory_order_acquire) > 1;
}

// Inside the table lock; the count the consistency check looks at.
uint32_t FD_links(platform::handle fd) {
    fd_entry *e = fd_find(fd);
    return e ? e->links : 0;
}

fd_entry *fd_pin(platform::handle h) {
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find_or_create(h);
    e->refs.fetch_add(1, std::memory_order_relaxed);
    return e;
}

void fd_unpin(fd_entry *e) {
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) fd_free(e);
}

void line_reserve(line_buffer *line, uint32_t need) {
    if (need <= line->capacity) return;
    uint32_t capacity = std::max({need, line->capacity * 2, 64u});
    auto *p = static_cast<char *>(heap_realloc(line->text, capacity));
    if (!p) {
        p = static_cast<char *>(heap_alloc_wait_raw(capacity));
        if (line->length) std::memcpy(p, line->text, line->length);
        heap_free(line->text);
    }
    line->text = p;
    line->capacity = capacity;
}


} // namespace

// ---- Shared handles ---------------------------------------------------------------------

void fd_set_links(platform::handle h) {
    if (h == platform::invalid_handle) return;
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find(h);
    // A handle registered afresh is a new file: what was read ahead belongs to the old one.
    if (e && fd_in_use(e)) {
        fd_remove(e);
        e = nullptr;
    }
    if (!e) e = fd_create(h);
    e->links = 1;
    e->start = e->length = 0;
    e->last_end = 0;
    e->chunk = read_chunk;
}

void fd_set_block_reads(platform::handle h) {
    if (h == platform::invalid_handle) return;
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find_or_create(h);
    // Only a handle nobody is reading from: the read-ahead moves to a larger buffer.
    if (fd_in_use(e)) return;
    if (e->capacity < block_chunk + 2) {
        auto *text = static_cast<char *>(heap_alloc_wait_raw(block_chunk + 2));
        uint32_t held = e->length - e->start;
        if (held) std::memcpy(text, e->text + e->start, held);
        heap_free(e->text);
        e->text = text;
        e->start = 0;
        e->length = held;
        e->capacity = block_chunk + 2;
    }
    e->chunk = block_chunk;
}

uint32_t fd_links(platform::handle h) {
    platform::lock_guard g(fd_table_lock);
    return FD_links(h);
}

uint32_t fd_add_link(platform::handle h) {
    if (h == platform::invalid_handle) return 0;
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find_or_create(h);
    return e->links++;
}

uint32_t fd_drop_link(platform::handle fd) {
    if (fd == platform::invalid_handle) return 0;
    platform::lock_guard g(fd_table_lock);
    wex_assert("threads", FD_links(fd));
    fd_entry *e = fd_find(fd);
    uint32_t links = --e->links;
    if (links == 0 && !fd_in_use(e) && e->start == e->length) fd_remove(e);
    return links;
}

void fd_release(const platform::handle *handles, int count) {
    bool closed = false;
    {
        platform::lock_guard g(fd_table_lock);
        for (int i = 0; i < count; ++i) {
            platform::handle h = handles[i];
            if (h == platform::invalid_handle) continue;
            fd_entry *e = fd_find(h);
            if (e && e->links > 1) {
                --e->links;
                continue;
            }
            // Closed inside the table lock so a new handle with the same number can only be
            // registered after the old entry is gone.
            if (e) fd_remove(e);
            platform::handle_close(h);
            closed = true;
        }
    }
    if (closed) platform::event_set(handle_closed);
}

namespace {
bool read_interruptibly(shell_thread *t, platform::handle h, char *buffer, uint32_t n,
                        uint32_t *got);
} // namespace

bool interruptible_read(shell_thread *t, platform::handle h, char *buffer, uint32_t size,
                        uint32_t *got) {
    return read_interruptibly(t, h, buffer, std::min(size, t->unbuffered ? 1u : read_chunk),
                              got);
}

namespace {
bool read_interruptibly(shell_thread *t, platform::handle h, char *buffer, uint32_t n,
                        uint32_t *got) {
    *got = 0;
    if (platform::handle_read_interruptible(h, buffer, n, got, t->interrupt)) return true;
    if (platform::last_error() != platform::Err_operation_aborted) {
        *got = 0;
        return true;
    }
    // The read waits in poll together with the interrupt event, so giving up leaves no
    // read in flight and nothing that was read is lost.
    if (t->interactive) write_line(t->std_err, "Interrupted command being discarded.");
    platform::event_reset(t->interrupt);
    if (t->flow == Flow_goto) {
        t->flow = Flow_none;
        free_text(t->flow_label);
        t->flow_label = nullptr;
    }
    t->status = Status_interrupted;
    t->error_reported = 1;
    return false;
}
} // namespace

// The first line end (LF, CR or ^Z) in [p, p + n), or null.
const char *find_line_end(const char *p, uint32_t n) {
    const char *end = static_cast<const char *>(std::memchr(p, '\n', n));
    if (end) n = static_cast<uint32_t>(end - p);
    if (auto *cr = static_cast<const char *>(std::memchr(p, '\r', n))) {
        end = cr;
        n = static_cast<uint32_t>(cr - p);
    }
    if (auto *eof = static_cast<const char *>(std::memchr(p, 26, n))) end = eof;
    return end;
}

read_line_result read_shared_line(shell_thread *t, platform::handle h, line_buffer *line) {
    line->length = 0;
    line_reserve(line, 1);
    fd_entry *e = fd_pin(h);
    read_line_result result;
    bool ended_by_newline = false;
    {
        platform::lock_guard g(e->cs);
        for (;;) {
            if (e->start < e->length && e->last_end) {
                char partner = e->last_end == '\n' ? '\r' : '\n';
                if (e->text[e->start] == partner) ++e->start;
                e->last_end = 0;
            }
            const char *p = e->text + e->start;
            uint32_t available = e->length - e->start;
            const char *end = find_line_end(p, available);
            uint32_t run = end ? static_cast<uint32_t>(end - p) : available;
            if (run) {
                line_reserve(line, line->length + run + 1);
                std::memcpy(line->text + line->length, p, run);
                line->length += run;
                e->start += run;
            }
            if (end) {
                if (*end == 26) {
                    // Left in place: every later read sees end of file too.
                    result = line->length ? Line_read : Line_eof;
                } else {
                    ++e->start;
                    e->last_end = *end;
                    result = Line_read;
                    ended_by_newline = true;
                }
                break;
            }
            e->start = e->length = 0;
            uint32_t got = 0;
            bool read = e->chunk == read_chunk
                            ? interruptible_read(t, h, e->text, read_chunk, &got)
                            : read_interruptibly(t, h, e->text, e->chunk, &got);
            if (!read) {
                line->length = 0;
                result = Line_interrupted;
                break;
            }
            if (got == 0) {
                e->text[0] = 26;
                e->text[1] = '\n';
                got = 2;
            }
            e->length = got;
        }
        line->text[line->length] = 0;
        if (result == Line_read && (t->echoinput || t->echoallinput)) {
            write_text(t->std_out, line->text, line->length);
            if (ended_by_newline)
                write_text(t->std_out, platform::line_end, platform::line_end_length);
        }
    }
    fd_unpin(e);
    return result;
}

