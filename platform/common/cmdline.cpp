#include "platform/platform.h"

namespace platform {

// The C runtime's rules (the 2008 form), the program name included:
// - blanks and tabs outside quotes separate arguments;
// - 2n backslashes before a quote give n backslashes, and the quote opens or closes;
// - 2n+1 backslashes before a quote give n backslashes and a literal quote;
// - backslashes not before a quote are literal;
// - inside quotes, "" gives a literal quote and quoting goes on.
std::vector<std::string> split_command_line(const char *text) {
    std::vector<std::string> args;
    if (!text) return args;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        for (;;) {
            size_t backslashes = 0;
            while (*p == '\\') {
                ++p;
                ++backslashes;
            }
            bool copy = true;
            if (*p == '"') {
                if (backslashes % 2 == 0) {
                    if (quoted && p[1] == '"') {
                        ++p;
                    } else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            arg.append(backslashes, '\\');
            if (!*p || (!quoted && (*p == ' ' || *p == '\t'))) break;
            if (copy) arg += *p;
            ++p;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace platform
