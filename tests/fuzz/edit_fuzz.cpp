// Editing operators and variable references from arbitrary text: the first line is an
// operator chain (or a "$" reference) and the other lines are the words it works on.
// Parsing and applying must never crash; path operators resolve names without touching
// the files. The shell's heap counters come back to where they were after each input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/edit.h"
#include "shell/startup.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

shell_thread *thread() {
    static shell_thread *t = [] {
        heapstats = true;
        atoms_init();
        heap_init();
        threads_init();
        platform::build_char_tables(437, &startup.tables);
        variables_init();
        auto *r = new shell_thread{};
        r->std_in = platform::invalid_handle;
        r->std_out = r->std_err =
            platform::file_open("/dev/null", platform::Access_write, platform::Open_existing);
        r->current_drive = 3;
        r->precision = 6;
        r->local_high_level = -1;
        return r;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    shell_thread *t = thread();
    uint32_t count_before, bytes_before;
    heap_statistics(&count_before, &bytes_before);
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string ops = in.substr(0, nl);
    word *words = nullptr, **tail = &words;
    size_t p = nl == std::string::npos ? in.size() : nl + 1;
    while (p < in.size()) {
        size_t e = in.find('\n', p);
        if (e == std::string::npos) e = in.size();
        *tail = new_word(in.data() + p, uint32_t(e - p));
        tail = &(*tail)->next;
        p = e + 1;
    }
    t->error_reported = 0;
    t->nullwords = size & 1;
    if (!ops.empty() && ops[0] == '$') {
        reference *r;
        const char *error;
        if (parse_variable_reference(ops.data(), ops.data() + ops.size(), &r, &error))
            free_reference(r);
        free_wordlist(words);
    } else {
        edit_op *chain;
        const char *error;
        if (parse_edit_operators(ops.data(), ops.data() + ops.size(), &chain, &error)) {
            std::string text;
            apply_edit_operators(chain, &words, t, (size & 2) ? &text : nullptr);
            free_edit_ops(chain);
        }
        free_wordlist(words);
    }
    uint32_t count_after, bytes_after;
    heap_statistics(&count_after, &bytes_after);
    if (count_after != count_before) std::abort();
    return 0;
}
