// Wildcard patterns from arbitrary text: the first line is the pattern, the rest a name
// to match it against. Compilation (with alternation and sets) and matching must finish
// quickly whatever the input; nothing walks the file system.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/atoms.h"
#include "shell/startup.h"
#include "shell/patterns.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

shell_thread *thread() {
    static shell_thread *t = [] {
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
        return r;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    shell_thread *t = thread();
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string pattern = in.substr(0, nl);
    std::string name = nl == std::string::npos ? pattern : in.substr(nl + 1);
    t->error_reported = 0;
    std::vector<compiled_pattern> out;
    if (compile_pattern(t, pattern.data(), uint32_t(pattern.size()), &out)) {
        // Braces may multiply into 100,000 alternatives: every one is checked, the first
        // thousand are matched (matching them all would only measure the time).
        size_t matched = 0;
        for (const compiled_pattern &p : out) {
            const std::string &c = p.code;
            if (c.size() < 2 || c[c.size() - 1] != 0 || c[c.size() - 2] != 0) __builtin_trap();
            if (++matched <= 1000) match_compiled(c.c_str(), name.data(), uint32_t(name.size()));
        }
    }
    compare_names(pattern.data(), uint32_t(pattern.size()), name.data(), uint32_t(name.size()));
    std::string full;
    t->error_reported = 0;
    full_path(t, name.data(), uint32_t(name.size()), &full);
    return 0;
}
