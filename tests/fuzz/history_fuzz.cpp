// Statement lines with history references and quick substitutions, read as the
// interactive shell reads them: every line is recorded, so later lines refer to earlier
// ones. Any input ends in expanded lines or a reported syntax error, never a crash.
#include <cstdint>
#include <string_view>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/history.h"
#include "shell/parse.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

shell_thread *thread() {
    static shell_thread *t = [] {
        atoms_init();
        heap_init();
        threads_init();
        source_init();
        parse_init();
        history_init();
        shell_thread *r = copy_thread_record(&root_thread);
        r->interrupt = platform::event_create(true, false);
        r->std_in = platform::invalid_handle;
        r->std_out = r->std_err =
            platform::file_open("/dev/null", platform::Access_write, platform::Open_existing);
        r->ignoreerrors = 1;
        set_history_size(r, 8);
        return r;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    shell_thread *t = thread();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    // Each input starts with an empty list.
    set_history_size(t, 0);
    set_history_size(t, 8);
    src s;
    src_init(&s, t);
    open_string_source(&s, input.data(), uint32_t(input.size()));
    for (int lines = 0; lines < 10000; ++lines) {
        t->garbled = t->error_reported = 0;
        word *line = read_statement_line(&s);
        if (line) {
            free_wordlist(line);
            continue;
        }
        if (!t->garbled || s.at_end) break;
        t->garbled = 0;
        resume_after_discard(&s);
    }
    src_close(&s);
    return 0;
}
