// The parse-only path (as -n runs it) over arbitrary input, in both dialects. Leading
// lines "alias NAME TEXT" define aliases for the rest; the shell's own heap counters
// must come back to where they were after each input, so a leak fails at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/eval1.h"
#include "shell/hooks.h"
#include "shell/startup.h"
#include "shell/parse.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

std::map<std::string, std::string, std::less<>> aliases;

// Words split at blanks, as the alias command would store them.
word *alias_words(std::string_view text) {
    word *head = nullptr, **tail = &head;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i == start) break;
        *tail = make_word(text.data() + start, uint32_t(i - start));
        tail = &(*tail)->next;
    }
    return head;
}

word *lookup(const char *name) {
    auto it = aliases.find(std::string_view(name));
    return it == aliases.end() ? nullptr : alias_words(it->second);
}

shell_thread *thread() {
    static shell_thread *t = [] {
        heapstats = true;
        atoms_init();
        heap_init();
        threads_init();
        parse_init();
        eval_init();
        startup.options.no_execution = true;
        set_alias_lookup_hook(lookup);
        shell_thread *r = copy_thread_record(&root_thread);
        r->interrupt = platform::event_create(true, false);
        // Messages are part of the path but nobody needs to read them.
        r->std_in = platform::invalid_handle;
        r->std_out = r->std_err =
            platform::file_open("/dev/null", platform::Access_write, platform::Open_existing);
        r->ignoreerrors = 1;
        return r;
    }();
    return t;
}

// The lines "alias NAME TEXT" at the front; returns where the script begins.
size_t define_aliases(std::string_view input) {
    aliases.clear();
    size_t at = 0;
    constexpr std::string_view prefix = "alias ";
    while (input.substr(at, prefix.size()) == prefix) {
        size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(at + prefix.size(), end - at - prefix.size());
        size_t blank = line.find(' ');
        if (blank != std::string_view::npos && blank > 0)
            aliases[std::string(line.substr(0, blank))] = std::string(line.substr(blank + 1));
        at = end < input.size() ? end + 1 : end;
    }
    return at;
}

void parse_once(shell_thread *t, std::string_view script, bool unix_dialect) {
    t->unix_dialect = unix_dialect;
    t->garbled = t->error_reported = 0;
    t->status = 0;
    t->flow = Flow_none;
    src s;
    src_init(&s, t);
    open_string_source(&s, script.data(), uint32_t(script.size()));
    parse_only(t, &s);
    src_close(&s);
    free_text(t->flow_label);
    t->flow_label = nullptr;
    t->flow = Flow_none;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    shell_thread *t = thread();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t start = define_aliases(input);
    uint32_t count0, bytes0;
    heap_statistics(&count0, &bytes0);
    for (bool unix_dialect : {false, true})
        parse_once(t, input.substr(start), unix_dialect);
    uint32_t count1, bytes1;
    heap_statistics(&count1, &bytes1);
    if (count1 != count0 || bytes1 != bytes0) {
        std::fprintf(stderr, "heap leak: %u blocks, %u bytes left behind\n", count1 - count0,
                     bytes1 - bytes0);
        std::abort();
    }
    return 0;
}
