#include "utils/more/linestore.h"

#include <algorithm>
#include <cstring>

namespace {

// A line start has been seen: count it and keep a checkpoint every 2^shift lines.
void note_line_start(line_store *s, int64_t offset, int64_t number) {
    if (number <= s->known_lines) return;
    s->known_lines = number;
    if (!s->seekable || ((number - 1) & ((int64_t(1) << s->shift) - 1)) != 0) return;
    if (s->checkpoints.size() == Checkpoint_slots) {
        // Full: keep every second one, so the spacing doubles.
        size_t kept = 0;
        for (size_t i = 0; i < s->checkpoints.size(); i += 2)
            s->checkpoints[kept++] = s->checkpoints[i];
        s->checkpoints.resize(kept);
        ++s->shift;
        if (((number - 1) & ((int64_t(1) << s->shift) - 1)) != 0) return;
    }
    s->checkpoints.push_back({offset, number});
}

bool refill(line_store *s) {
    if (s->buffer_at < s->buffer_end) return true;
    if (s->input_ended) return false;
    uint32_t got = 0;
    s->buffer_at = s->buffer_end = 0;
    if (!platform::handle_read(s->h, s->buffer.data(), uint32_t(s->buffer.size()), &got)) {
        uint32_t e = platform::last_error();
        if (e != platform::Err_broken_pipe && e != platform::Err_handle_eof) {
            s->failed = true;
            s->failure = e;
        }
        got = 0;
    }
    if (got == 0) {
        s->input_ended = true;
        return false;
    }
    s->buffer_end = got;
    return true;
}

void input_complete(line_store *s) {
    s->complete = true;
    s->total_lines = s->known_lines;
    s->end_offset = s->next_offset;
}

// Reads the next node at the reader's position; false at the end of the input.
bool read_node(line_store *s, line_node *node) {
    node->offset = s->next_offset;
    node->number = s->next_number;
    node->continued = s->next_continued;
    node->bytes.clear();
    node->rows = -1;
    bool ended_line = false;
    while (refill(s)) {
        const char *start = s->buffer.data() + s->buffer_at;
        size_t available = s->buffer_end - s->buffer_at;
        size_t room = Line_piece_limit - node->bytes.size();
        size_t look = std::min(available, room);
        const void *nl = std::memchr(start, '\n', look);
        size_t take = nl ? size_t(static_cast<const char *>(nl) - start) : look;
        node->bytes.append(start, take);
        s->buffer_at += take;
        s->next_offset += int64_t(take);
        if (nl) {
            ++s->buffer_at;
            ++s->next_offset;
            ended_line = true;
            break;
        }
        if (node->bytes.size() >= Line_piece_limit) break;
    }
    if (!ended_line && node->bytes.empty() && s->input_ended) {
        input_complete(s);
        return false;
    }
    if (!node->continued) note_line_start(s, node->offset, node->number);
    node->end_offset = s->next_offset;
    if (ended_line || s->input_ended) {
        s->next_number = node->number + 1;
        s->next_continued = false;
    } else {
        s->next_number = node->number;
        s->next_continued = true;
    }
    if (s->next_offset > s->frontier_offset) {
        s->frontier_offset = s->next_offset;
        s->frontier_continued = s->next_continued;
    }
    // A line end as the last byte: nothing follows, but the input is not known to end
    // until the next read says so.
    return true;
}

void release_front(line_store *s) {
    while (s->held > s->budget && s->lines.size() > s->keep) {
        s->held -= s->lines.front().bytes.size();
        s->lines.pop_front();
    }
}

line_node *append_next(line_store *s) {
    line_node node;
    if (!read_node(s, &node)) return nullptr;
    s->held += node.bytes.size();
    s->lines.push_back(std::move(node));
    release_front(s);
    return &s->lines.back();
}

// Repositions the reader at a checkpoint, dropping what is held; false when the seek
// fails, which makes the input one that cannot seek for the rest of the run.
bool reposition(line_store *s, const checkpoint &c) {
    int64_t at;
    if (!platform::file_seek(s->h, c.offset, platform::Seek_begin, &at) || at != c.offset) {
        s->seekable = false;
        s->budget = Budget_stream;
        return false;
    }
    s->lines.clear();
    s->held = 0;
    s->buffer_at = s->buffer_end = 0;
    s->next_offset = c.offset;
    s->next_number = c.number;
    s->next_continued = false;
    s->input_ended = false;
    return true;
}

checkpoint checkpoint_for(const line_store *s, int64_t number) {
    checkpoint best{0, 1};
    auto it = std::upper_bound(s->checkpoints.begin(), s->checkpoints.end(), number,
                               [](int64_t n, const checkpoint &c) { return n < c.number; });
    if (it != s->checkpoints.begin()) best = *(it - 1);
    return best;
}

// Counts lines from the frontier to line n (or the end) without keeping them, in big
// reads; checkpoints are taken on the way.
void fast_scan(line_store *s, int64_t n) {
    if (!s->seekable || s->complete || (n > 0 && s->known_lines >= n)) return;
    int64_t offset = s->frontier_offset;
    if (!reposition(s, {offset, s->known_lines + 1})) return;
    bool at_start = !s->frontier_continued;
    int64_t number = at_start ? s->known_lines + 1 : s->known_lines;
    std::vector<char> big(1 << 20);
    for (bool done = false; !done;) {
        uint32_t got = 0;
        if (!platform::handle_read(s->h, big.data(), uint32_t(big.size()), &got) || got == 0) {
            s->complete = true;
            s->total_lines = s->known_lines;
            s->end_offset = offset;
            s->frontier_offset = offset;
            s->frontier_continued = false;
            return;
        }
        const char *p = big.data(), *end = p + got;
        while (p < end) {
            if (at_start) {
                int64_t here = offset + (p - big.data());
                note_line_start(s, here, number);
                at_start = false;
                if (n > 0 && number >= n) {
                    // Line n is counted; a later scan goes on from its start.
                    s->frontier_offset = here;
                    s->frontier_continued = true;
                    done = true;
                    break;
                }
            }
            const void *nl = std::memchr(p, '\n', size_t(end - p));
            if (!nl) break;
            p = static_cast<const char *>(nl) + 1;
            ++number;
            at_start = true;
        }
        offset += got;
    }
}

} // namespace

void store_open(line_store *s, platform::handle h) {
    s->h = h;
    int64_t size = -1, here = 0;
    if (platform::handle_type(h) == platform::File_type_disk &&
        platform::file_seek(h, 0, platform::Seek_current, &here) &&
        platform::file_seek(h, 0, platform::Seek_end, &size) &&
        platform::file_seek(h, here, platform::Seek_begin, &here)) {
        s->seekable = true;
        s->size = size;
        s->budget = Budget_disk;
        s->next_offset = here;
        s->frontier_offset = here;
        s->checkpoints.reserve(Checkpoint_slots);
    }
}

void store_close(line_store *s) {
    if (s->h != platform::invalid_handle && s->h > 2) platform::handle_close(s->h);
    s->h = platform::invalid_handle;
    s->lines.clear();
    s->held = 0;
}

line_node *store_find(line_store *s, int64_t offset) {
    auto it = std::lower_bound(s->lines.begin(), s->lines.end(), offset,
                               [](const line_node &n, int64_t o) { return n.offset < o; });
    return it != s->lines.end() && it->offset == offset ? &*it : nullptr;
}

line_node *store_at(line_store *s, int64_t offset) {
    if (line_node *n = store_find(s, offset)) return n;
    if (!s->seekable) return nullptr;
    checkpoint c{0, 1};
    for (const checkpoint &k : s->checkpoints)
        if (k.offset <= offset) c = k;
    if (!reposition(s, c)) return nullptr;
    while (line_node *n = append_next(s)) {
        if (n->offset == offset) return n;
        if (n->offset > offset) break;
    }
    return nullptr;
}

line_node *store_first(line_store *s) {
    if (!s->lines.empty() && s->lines.front().offset == 0) return &s->lines.front();
    if (!s->lines.empty() || s->next_offset != 0) {
        if (!s->seekable) return s->lines.empty() ? nullptr : &s->lines.front();
        if (!reposition(s, {0, 1})) return s->lines.empty() ? nullptr : &s->lines.front();
    }
    return append_next(s);
}

line_node *store_next(line_store *s, int64_t offset) {
    auto it = std::lower_bound(s->lines.begin(), s->lines.end(), offset,
                               [](const line_node &n, int64_t o) { return n.offset < o; });
    if (it != s->lines.end() && it->offset == offset) {
        if (it + 1 != s->lines.end()) return &*(it + 1);
        int64_t end = it->end_offset;
        if (s->next_offset != end) {
            // The reader moved elsewhere: come back to this node's end.
            if (!s->seekable) return nullptr;
            line_node copy = *it;
            if (!reposition(s, checkpoint_for(s, copy.number))) return nullptr;
            while (line_node *n = append_next(s))
                if (n->offset >= copy.offset) break;
        }
        return append_next(s);
    }
    // Not held: bring it back first.
    return store_at(s, offset) ? append_next(s) : nullptr;
}

line_node *store_prev(line_store *s, int64_t offset, int back_hint, bool *top_of_memory) {
    *top_of_memory = false;
    auto it = std::lower_bound(s->lines.begin(), s->lines.end(), offset,
                               [](const line_node &n, int64_t o) { return n.offset < o; });
    line_node *here = it != s->lines.end() && it->offset == offset ? &*it : nullptr;
    if (here && it != s->lines.begin()) return &*(it - 1);
    if (offset == 0) return nullptr;
    if (!s->seekable) {
        *top_of_memory = true;
        return nullptr;
    }
    int64_t number = here ? here->number : 1;
    if (!here) {
        for (const checkpoint &k : s->checkpoints)
            if (k.offset <= offset) number = k.number;
    }
    // Back to the checkpoint two screenfuls before, and forward again to here.
    int64_t wanted = std::max<int64_t>(1, number - std::max(back_hint, 1));
    if (!reposition(s, checkpoint_for(s, wanted))) {
        *top_of_memory = true;
        return nullptr;
    }
    int64_t before = -1;
    while (line_node *n = append_next(s)) {
        if (n->offset >= offset) break;
        before = n->offset;
    }
    return before < 0 ? nullptr : store_find(s, before);
}

bool store_far(const line_store *s, int64_t n) {
    if (s->complete) return false;
    if (n < 0) return true;
    return n > s->known_lines + 1000;
}

line_node *store_line(line_store *s, int64_t n, bool *top_of_memory) {
    *top_of_memory = false;
    if (n < 1) n = 1;
    if (!s->lines.empty() && s->lines.front().number <= n && s->lines.back().number >= n) {
        for (line_node &node : s->lines)
            if (node.number == n && !node.continued) return &node;
    }
    if (s->seekable) {
        if (n > s->known_lines) fast_scan(s, n);
        if (s->seekable) {
            if (!reposition(s, checkpoint_for(s, n))) return nullptr;
            line_node *last = nullptr;
            while (line_node *node = append_next(s)) {
                last = node;
                if (node->number == n && !node->continued) return node;
            }
            return last ? &s->lines.back() : nullptr;
        }
    }
    if (!s->lines.empty() && s->lines.front().number > n) {
        *top_of_memory = true;
        return nullptr;
    }
    // An input that cannot seek is read on, lines kept within its budget.
    if (!s->lines.empty() && s->next_offset != s->lines.back().end_offset) return nullptr;
    line_node *last = s->lines.empty() ? append_next(s) : &s->lines.back();
    while (last && (last->number < n || last->continued)) {
        line_node *node = append_next(s);
        if (!node) break;
        last = node;
        if (node->number == n && !node->continued) return node;
    }
    return s->lines.empty() ? nullptr : &s->lines.back();
}

line_node *store_last(line_store *s) {
    if (s->seekable && !s->complete) {
        fast_scan(s, -1);
        if (s->seekable) {
            // Counted to the end: the last line comes from the last checkpoint onward.
            reposition(s, checkpoint_for(s, std::max<int64_t>(1, s->known_lines)));
        }
    }
    if (s->lines.empty()) {
        line_node *first = append_next(s);
        if (!first) return nullptr;
    } else if (s->next_offset != s->lines.back().end_offset) {
        if (!s->seekable) return &s->lines.back();
        reposition(s, checkpoint_for(s, s->lines.back().number));
        if (!append_next(s)) return nullptr;
    }
    while (append_next(s)) {
    }
    return s->lines.empty() ? nullptr : &s->lines.back();
}
