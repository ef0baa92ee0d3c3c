#include <clocale>
#include <cstring>
#include <string>

#include "platform/posix/internal.h"

namespace platform {

bool collation_init() {
    // Only the collation order: number formats and classes stay those of the C locale.
    return setlocale(LC_COLLATE, "") != nullptr;
}

namespace {

// strcoll needs terminated texts; short ones are copied on the stack.
struct terminated {
    char small[256];
    std::string large;
    const char *text;
    terminated(const char *p, size_t n) {
        if (n < sizeof small) {
            std::memcpy(small, p, n);
            small[n] = '\0';
            text = small;
        } else {
            large.assign(p, n);
            text = large.c_str();
        }
    }
};

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

int collate_compare(const char *a, size_t a_length, const char *b, size_t b_length) {
    terminated ta(a, a_length), tb(b, b_length);
    const char *pa = ta.text, *pb = tb.text;
    const char *ea = pa + a_length, *eb = pb + b_length;
    for (;;) {
        int r = strcoll(pa, pb);
        if (r) return sign(r);
        size_t la = strlen(pa), lb = strlen(pb);
        pa += la;
        pb += lb;
        bool a_done = pa >= ea, b_done = pb >= eb;
        if (a_done || b_done) return a_done && b_done ? 0 : a_done ? -1 : 1;
        ++pa;
        ++pb;
    }
}

} // namespace platform
