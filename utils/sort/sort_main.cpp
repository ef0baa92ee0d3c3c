// sort: sorts, merges or checks lines of text by keys.
#include <algorithm>
#include <cstring>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utilfw/utilfw.h"
#include "utils/sort/sort.h"
#include "utils/sort/sort_input.h"
#include "utils/sort/sort_order.h"

namespace {

constexpr const char *usage_lines[] = {
    " [-cmh] [-o output] [-udfinNWrb] [-tT char]",
    "[-k keydef] ... [+pos1 [-pos2]] ... [file ...]",
};

constexpr const char *help_paragraphs[] = {
    "\nSorts or merges lines of text from the files named, or from stdin when\n"
    "no file is named, and writes them to stdout or to the file named with -o,\n"
    "which may be one of the inputs.  Lines are compared by their sort keys;\n"
    "by default the one key is the whole line, compared byte by byte.\n",
    "\nOptions:\n\n",
    "   -c   Check that the input is already sorted.  Nothing is written;\n"
    "        the exit status tells the result.\n",
    "   -m   Merge files that are already sorted.\n",
    "   -o   Write the output to the named file.\n",
    "   -u   Unique:  of each set of lines with equal keys, write only the\n"
    "        first in sorted order.  With -c, equal keys fail the check.\n",
    "   -d   Dictionary order:  only blanks, letters and digits count.\n",
    "   -f   Fold upper case onto lower case.\n",
    "   -i   Ignore non-printable characters.\n",
    "   -n   Integer key:  decimal, hexadecimal after 0x or octal after a\n"
    "        leading 0, with commas among the digits allowed.\n",
    "   -N   Integer or floating-point key.\n",
    "   -W   Compare in the collation order of the user's locale.  Keys\n"
    "        given with -k after -W use it too.\n",
    "   -r   Reverse the sense of comparisons.\n",
    "   -b   Skip leading blanks of keys (and trailing blanks of key ends).\n",
    "   -t c Field separator c:  every occurrence is significant.\n",
    "   -T c Field separator c:  each run of them is one separator.\n"
    "        Without -t or -T, fields are separated by runs of spaces.\n",
    "   -k keydef\n"
    "        Add a key:  field_start[type][,field_end[type]], where a field\n"
    "        position is field_number[.character], both counted from 1.  A\n"
    "        key without an end is its start field alone; a character of 0\n"
    "        at the end means the end of that field.\n",
    "        type is any of b, d, f, i, n, N and r, for that key alone (b\n"
    "        skips blanks at the end of the key it follows).  A key without\n"
    "        type letters takes the global options.\n",
    "   +pos1 [-pos2]\n"
    "        Add a key in the older form:  field.character, counted from 0.\n",
    "   -h   Help.  (This screen.)\n",
    "   --   End of options.\n",
    "\nExit status:\n\n",
    "   0    Success; with -c, the input is ordered.\n"
    "   1    With -c, the input is not ordered.\n",
    "   >1   An error:  the system's error code for a file that can't be\n"
    "        read or written, 65281 for incorrect usage, 65409 for a line\n"
    "        longer than 65500 characters.\n",
};
static_assert(std::size(help_paragraphs) == 24);

constexpr util_program program{"Sort and/or Merge Files", usage_lines, help_paragraphs};

constexpr util_message_pair open_for_writing{":  Couldn't open '", "' for writing.\n"};
constexpr util_message_pair write_failed_file{":  Error writing to '", "'.\n"};
constexpr char key_order_message[] = ":  The start of a key must be before the end of the key.\n";

sort_options options;

void report(parse_result r) {
    if (r == Parse_key_order) util_fatal(Exit_usage, key_order_message);
    if (r != Parse_ok) util_usage_error();
}

bool on_option(void *, char letter, const char *value) {
    report(apply_option(&options, letter, value));
    return true;
}

util_word_action on_word(void *, const char *word, const char *) {
    parse_result r;
    if (!apply_position_word(&options, word, util_is_introducer(word[0]), &r))
        return Word_letters;
    report(r);
    return Word_taken;
}

// ---- Output ------------------------------------------------------------------------------

struct output_target {
    platform::handle h = platform::invalid_handle;
    bool to_file = false;
    // A file that takes no new file beside it is written in place; its whole text
    // waits in memory until then.
    bool in_place = false;
    bool deferred = false;
    platform::file_replacement replacement;
    std::vector<char> buffer;
    size_t used = 0;
};

output_target output;

[[noreturn]] void write_failed(uint32_t e) {
    if (!e) e = platform::Err_disk_full;
    if (output.to_file) {
        if (output.in_place) {
            if (output.h != platform::invalid_handle) platform::handle_close(output.h);
        } else {
            platform::file_replace_abandon(&output.replacement);
        }
        util_file_message(e, write_failed_file, options.output);
    } else {
        util_fatal(e, ":  Error writing to stdout.\n");
    }
    util_exit(e);
}

void open_in_place() {
    output.h = platform::file_open(options.output.c_str(), platform::Access_write,
                                   platform::Open_existing);
    if (output.h == platform::invalid_handle) {
        uint32_t e = platform::last_error();
        util_file_message(e ? e : platform::Err_access_denied, open_for_writing, options.output);
    }
}

bool write_at(uint64_t at, const char *text, size_t length) {
    return platform::file_seek(output.h, int64_t(at), platform::Seek_begin, nullptr) &&
           (!length || platform::handle_write_all(output.h, text, length));
}

// The file may be one of the inputs, so it must not lose its text to a failed write:
// the part beyond its present end is written first (the only part that needs new
// room), and when that fails the file is cut back to what it was.
void write_in_place() {
    open_in_place();
    int64_t end = 0;
    if (!platform::file_seek(output.h, 0, platform::Seek_end, &end))
        write_failed(platform::last_error());
    uint64_t old_size = uint64_t(end);
    const char *text = output.buffer.data();
    size_t size = output.used;
    if (size > old_size && !write_at(old_size, text + old_size, size - old_size)) {
        uint32_t e = platform::last_error();
        if (platform::file_seek(output.h, end, platform::Seek_begin, nullptr))
            platform::file_set_end(output.h);
        write_failed(e);
    }
    if (!write_at(0, text, std::min<uint64_t>(size, old_size))) write_failed(platform::last_error());
    if (size < old_size && !platform::file_set_end(output.h)) write_failed(platform::last_error());
    output.used = 0;
}

// Created only once every input is read, so -o may name one of them; even then the
// new text takes the file's place only when it is complete.
void output_open() {
    output.buffer.resize(size_t(1) << 20);
    if (!options.has_output) {
        output.h = util_stdout();
        return;
    }
    output.to_file = true;
    if (platform::file_replace_begin(options.output.c_str(), &output.replacement)) {
        output.h = output.replacement.h;
        return;
    }
    uint32_t e = platform::last_error();
    uint32_t a = platform::file_attributes(options.output.c_str());
    bool writable = a != platform::invalid_attributes &&
                    !(a & (platform::Attr_readonly | platform::Attr_directory));
    if (e == platform::Err_access_denied && writable) {
        output.in_place = true;
        output.deferred = true;
        return;
    }
    util_file_message(e ? e : platform::Err_access_denied, open_for_writing, options.output);
}

void output_flush() {
    if (!output.used || output.deferred) return;
    uint32_t e = util_write(output.h, output.buffer.data(), output.used);
    if (e) write_failed(e);
    output.used = 0;
}

inline void output_bytes(const char *text, size_t length) {
    if (output.buffer.size() - output.used < length) {
        if (output.deferred)
            output.buffer.resize(std::max(output.buffer.size() * 2, output.used + length));
        else
            output_flush();
    }
    std::memcpy(output.buffer.data() + output.used, text, length);
    output.used += length;
}

// A last line without a terminator gets one, so it never runs into the next line.
inline void output_line(const line_record *line) {
    output_bytes(line->text, line->length);
    if (line->length == line->key_length)
        output_bytes(platform::line_end, platform::line_end_length);
}

void output_finish() {
    if (output.deferred) {
        output.deferred = false;
        write_in_place();
    }
    output_flush();
    if (!output.to_file) return;
    if (output.in_place) {
        if (!platform::handle_close(output.h)) write_failed(platform::last_error());
        output.h = platform::invalid_handle;
    } else if (!platform::file_replace_commit(&output.replacement)) {
        write_failed(platform::last_error());
    }
}

// ---- The three modes -----------------------------------------------------------------------

std::vector<const char *> inputs;
compare_context context;

size_t record_size() {
    return ::record_size(options);
}

// A line record in caller-owned storage.
void make_record(line_record *r, const input_line &l) {
    r->text = l.text;
    r->length = l.length;
    r->key_length = l.key_length;
    fill_keys(options, r);
}

line_table table;
// One arena a reading thread; the records live to the end.
std::deque<record_arena> arenas(1);

// A stretch of a mapped file, whole lines, and where its entries go in the table.
struct read_part {
    const input_file *in;
    uint64_t start, end;
    size_t lines;
    size_t first_entry;
    record_arena *arena;
};

void count_part(void *argument) {
    read_part *p = static_cast<read_part *>(argument);
    const char *data = p->in->map.data;
    size_t n = 0;
    for (uint64_t at = p->start; at < p->end;) {
        const void *lf = std::memchr(data + at, '\n', size_t(p->end - at));
        if (!lf) {
            ++n; // the last line, without a line end
            break;
        }
        ++n;
        at = uint64_t(static_cast<const char *>(lf) - data) + 1;
    }
    p->lines = n;
}

void fill_part(void *argument) {
    read_part *p = static_cast<read_part *>(argument);
    input_file view;
    view.name = p->in->name;
    view.mapped = true;
    view.map.data = p->in->map.data + p->start;
    view.map.size = p->end - p->start;
    input_line l;
    size_t i = p->first_entry;
    while (input_next(&view, &l)) {
        line_record *r = p->arena->take();
        make_record(r, l);
        table.at(i++) = {line_prefix(context, r), r};
    }
    view.map = platform::file_mapping{};
}

// Runs fn over the parts, one thread each beside this one.
void run_parts(void (*fn)(void *), std::vector<read_part> &parts) {
    std::vector<platform::object *> threads;
    for (size_t i = 1; i < parts.size(); ++i) {
        uint32_t id;
        platform::object *t = platform::thread_start(fn, &parts[i], 0, &id);
        if (t)
            threads.push_back(t);
        else
            fn(&parts[i]);
    }
    fn(&parts[0]);
    for (platform::object *t : threads) {
        platform::wait_one(t, platform::infinite);
        platform::object_close(t);
    }
}

// A large mapped file is cut at line ends into parts read side by side: first each
// part's lines are counted, so every part knows where its entries go.
bool read_mapped_in_parts(const input_file &in) {
    constexpr uint64_t worth_splitting = uint64_t(8) << 20;
    unsigned threads = sort_threads();
    if (!in.mapped || in.map.size < worth_splitting || threads < 2) return false;
    std::vector<read_part> parts;
    uint64_t at = 0;
    for (unsigned k = 0; k < threads && at < in.map.size; ++k) {
        uint64_t end = k + 1 == threads ? in.map.size : in.map.size * (k + 1) / threads;
        if (end < at) end = at;
        if (end < in.map.size) {
            const void *lf = std::memchr(in.map.data + end, '\n', size_t(in.map.size - end));
            end = lf ? uint64_t(static_cast<const char *>(lf) - in.map.data) + 1 : in.map.size;
        }
        parts.push_back({&in, at, end, 0, 0, nullptr});
        at = end;
    }
    while (arenas.size() < parts.size() + 1) arenas.emplace_back();
    run_parts(count_part, parts);
    size_t total = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        parts[k].first_entry = table.count + total;
        parts[k].arena = &arenas[k + 1];
        parts[k].arena->record_size = record_size();
        total += parts[k].lines;
    }
    table.reserve_more(total);
    run_parts(fill_part, parts);
    table.count += total;
    return true;
}

void run_sort() {
    arenas[0].record_size = record_size();
    // Mapping would let later writes to an input show through; with -o, read blocks.
    bool map = !options.has_output;
    for (const char *name : inputs) {
        input_file in;
        input_open(&in, name, map);
        if (!read_mapped_in_parts(in)) {
            input_line l;
            while (input_next(&in, &l)) {
                line_record *r = arenas[0].take();
                make_record(r, l);
                table.push({line_prefix(context, r), r});
            }
        }
        input_close(&in, true);
    }
    sort_table(&table, context, sort_threads());
    output_open();
    const line_record *previous = nullptr;
    for (size_t i = 0; i < table.count; ++i) {
        // The lines lie scattered: fetch records and bytes a little ahead.
        if (i + 16 < table.count) __builtin_prefetch(table.at(i + 16).line);
        if (i + 8 < table.count) __builtin_prefetch(table.at(i + 8).line->text);
        const line_record *r = table.at(i).line;
        if (options.unique && previous && unique_compare(context, previous, r) == 0) continue;
        output_line(r);
        previous = r;
    }
    output_finish();
}

// Lines taken one at a time: two records an input, so the line written last stays
// whole while the next is read.
struct line_slot {
    std::vector<uint64_t> storage;
    block_header *owner = nullptr;
    line_record *record() { return reinterpret_cast<line_record *>(storage.data()); }
    void resize() { storage.assign((record_size() + 7) / 8, 0); }
    void take(const input_line &l) {
        block_release(owner);
        owner = l.owner;
        make_record(record(), l);
    }
};

struct merge_input {
    input_file in;
    line_slot slots[2];
    int current = 0;
    bool read_next() {
        input_line l;
        current ^= 1;
        if (!input_next(&in, &l)) return false;
        slots[current].take(l);
        return true;
    }
    line_record *head() { return slots[current].record(); }
};

void run_merge() {
    std::vector<merge_input> files(inputs.size());
    std::vector<merge_input *> heads;
    for (size_t i = 0; i < inputs.size(); ++i) {
        merge_input &m = files[i];
        input_open(&m.in, inputs[i], false);
        m.slots[0].resize();
        m.slots[1].resize();
    }
    auto place = [&](merge_input *m) {
        // The head lines stay in order: insert the new one where it belongs.
        size_t at = heads.size();
        heads.push_back(m);
        while (at > 0 && compare_lines(context, m->head(), heads[at - 1]->head()) < 0) {
            heads[at] = heads[at - 1];
            --at;
        }
        heads[at] = m;
    };
    for (merge_input &m : files)
        if (m.read_next()) place(&m);
    output_open();
    std::vector<uint64_t> previous_storage((record_size() + 7) / 8);
    line_record *previous = nullptr;
    block_header *previous_owner = nullptr;
    while (!heads.empty()) {
        merge_input *m = heads.front();
        heads.erase(heads.begin());
        line_slot &s = m->slots[m->current];
        line_record *r = s.record();
        if (!(options.unique && previous && unique_compare(context, previous, r) == 0)) {
            output_line(r);
            // Keep the line written last for the unique test: its record and its bytes.
            std::memcpy(previous_storage.data(), r, record_size());
            previous = reinterpret_cast<line_record *>(previous_storage.data());
            block_acquire(s.owner);
            block_release(previous_owner);
            previous_owner = s.owner;
        }
        if (m->read_next()) place(m);
    }
    block_release(previous_owner);
    for (merge_input &m : files) {
        for (line_slot &s : m.slots) block_release(s.owner);
        input_close(&m.in, false);
    }
    output_finish();
}

[[noreturn]] void run_check() {
    line_slot slots[2];
    slots[0].resize();
    slots[1].resize();
    int current = 0;
    bool have_previous = false;
    for (const char *name : inputs) {
        input_file in;
        input_open(&in, name, true);
        input_line l;
        while (input_next(&in, &l)) {
            slots[current].take(l);
            if (have_previous) {
                const line_record *a = slots[current ^ 1].record(), *b = slots[current].record();
                if (compare_lines(context, a, b) > 0) util_exit(1);
                if (options.unique && unique_compare(context, a, b) == 0) util_exit(1);
            }
            have_previous = true;
            current ^= 1;
        }
        // The previous line may lie in this mapping: keep it.
        input_close(&in, true);
    }
    util_exit(0);
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    const util_options scan{"cmoudfinNWrbtTk", "otTk", true, on_option, on_word, nullptr};
    int first = util_scan_options(argc, argv, scan);
    report(finish_options(&options));
    for (int i = first; i < argc; ++i) inputs.push_back(argv[i]);
    if (inputs.empty()) inputs.push_back(nullptr);
    if (options.locale) platform::collation_init();
    compare_setup(&context, &options);

    switch (options.mode) {
    case Mode_check:
        run_check();
    case Mode_merge:
        run_merge();
        break;
    case Mode_sort:
        run_sort();
        break;
    }
    util_exit(0);
}
