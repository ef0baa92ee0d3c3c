#include <cstring>

#include "platform/posix/internal.h"

namespace platform {

namespace {

bool names_utf8(const std::string &locale) {
    std::string folded;
    for (char c : locale)
        if (c != '-' && c != '_') folded += char(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return folded.find("utf8") != std::string::npos;
}

} // namespace

int console_code_page() {
    // The first of these that is set decides, as for the C library's LC_CTYPE.
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        std::string value;
        if (env_get(name, &value) && !value.empty()) return names_utf8(value) ? 65001 : 437;
    }
    return 437;
}

} // namespace platform
