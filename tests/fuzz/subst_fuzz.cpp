// Word substitution from arbitrary text: escape removal, and the pieces of a word
// (quotes, references with operators, escapes) evaluated and glued without wildcards.
// Backquotes, command braces and assignments are turned into dots so that no command
// runs and no variable is made. Nothing may crash, escape removal never grows the
// text, and the heap counters come back after each input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/eval2.h"
#include "shell/startup.h"
#include "shell/parse.h"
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
        parse_init(); // index expressions are parsed and released
        platform::build_char_tables(437, &startup.tables);
        variables_init();
        auto *r = new shell_thread{};
        r->std_in = platform::invalid_handle;
        r->std_out = r->std_err =
            platform::file_open("/dev/null", platform::Access_write, platform::Open_existing);
        r->current_drive = 3;
        r->precision = 6;
        r->local_high_level = -1;
        r->noglob = 1;
        // Variables to refer to: a word list and a text with special characters.
        word *two = new_word("a.c", 3);
        two->next = new_word("b*", 2);
        set_words(r, "w", 1, two, true, false);
        set_string(r, "q", 1, "'x^y\"", 5, false, false);
        // $< keeps a reader for standard input from its first use on.
        bool ok;
        free_wordlist(get_words(r, "getline", 7, &ok));
        return r;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    shell_thread *t = thread();
    std::string in(reinterpret_cast<const char *>(data), size);
    std::replace(in.begin(), in.end(), '`', '.');
    // Nor does an index expression assign: a new variable would stay allocated.
    std::replace(in.begin(), in.end(), '=', '.');
    for (size_t i = 1; i < in.size(); ++i)
        if ((in[i] == '+' || in[i] == '-') && in[i - 1] == in[i]) in[i] = '.';
    // A brace that does not open ${...} is a command in an index expression.
    for (size_t i = 0; i < in.size(); ++i)
        if (in[i] == '{' && (i == 0 || (in[i - 1] != '$' && in[i - 1] != '{'))) in[i] = '.';

    std::vector<char> out(in.size() + 1);
    uint32_t flags;
    if (remove_escapes(in.data(), uint32_t(in.size()), out.data(), &flags) > in.size())
        std::abort();

    uint32_t count_before, bytes_before;
    heap_statistics(&count_before, &bytes_before);
    t->error_reported = 0;
    t->garbled = 0;
    t->nonovar = size % 3;
    t->nullwords = size & 1;
    word *w = new_word(in.data(), uint32_t(in.size()));
    w->type |= W_subst | W_escaped;
    word *result = nullptr;
    if (substitute_operand(t, w, false, &result)) free_wordlist(result);
    free_word(w);
    uint32_t count_after, bytes_after;
    heap_statistics(&count_after, &bytes_after);
    if (count_after != count_before) std::abort();
    return 0;
}
