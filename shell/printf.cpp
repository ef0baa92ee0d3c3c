#include "shell/printf.h"

#include <cstdio>
#include <cstring>

#include "shell/allocate.h"

namespace {

// The text grows in steps of 32 beyond what is needed.
struct text_buffer {
    char *p;
    uint32_t length, capacity;

    void reserve(uint32_t more) {
        if (length + more + 1 <= capacity) return;
        capacity = length + more + 1 + 32;
        auto *grown = static_cast<char *>(heap_realloc(p, capacity));
        if (!grown) {
            // The formatter has no message for a refusal: wait for memory instead.
            grown = static_cast<char *>(heap_alloc_wait_raw(capacity));
            if (p) {
                std::memcpy(grown, p, length);
                heap_free(p);
            }
        }
        p = grown;
    }
    void put(const char *s, uint32_t n) {
        reserve(n);
        std::memcpy(p + length, s, n);
        length += n;
    }
    void fill(char c, uint32_t n) {
        reserve(n);
        std::memset(p + length, c, n);
        length += n;
    }
};

struct item {
    bool left;
    char pad;
    int32_t width;     // -1: none
    int32_t precision; // -1: none
};

// Pads to the width: `pad` on the left, blanks on the right with '-'.
void padded(text_buffer &out, const item &f, const char *s, uint32_t n, char pad) {
    uint32_t width = f.width > 0 ? uint32_t(f.width) : 0;
    uint32_t fill = width > n ? width - n : 0;
    if (!f.left && fill) out.fill(pad, fill);
    // Zero padding goes after a sign.
    out.put(s, n);
    if (f.left && fill) out.fill(' ', fill);
}

void padded_number(text_buffer &out, const item &f, const char *s, uint32_t n) {
    if (f.pad == '0' && !f.left && n > 0 && (s[0] == '-' || s[0] == '+') && f.width > int32_t(n)) {
        out.put(s, 1);
        out.fill('0', uint32_t(f.width) - n);
        out.put(s + 1, n - 1);
        return;
    }
    padded(out, f, s, n, f.left ? ' ' : f.pad);
}

uint32_t read_number(const char *&p, const char *end) {
    uint32_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + uint32_t(*p++ - '0');
        if (v > 0xFFFF) v = 0xFFFF;
    }
    return v;
}

} // namespace

const char *format_printf(const value_list *args, int precision, value *result) {
    *result = value_null();
    if (!args) {
        *result = value_copy_text("", 0);
        return nullptr;
    }
    value format = to_text(args->v, precision);
    const char *p = format.s, *end = format.s + format.length;
    text_buffer out{nullptr, 0, 0};
    out.reserve(format.length + 32);
    const value_list *next = args->next;
    const char *failure = nullptr;
    while (p < end && !failure) {
        const char *percent = static_cast<const char *>(std::memchr(p, '%', size_t(end - p)));
        if (!percent) {
            out.put(p, uint32_t(end - p));
            break;
        }
        out.put(p, uint32_t(percent - p));
        p = percent + 1;
        if (p == end) {
            out.put("%", 1);
            break;
        }
        item f{false, ' ', -1, -1};
        if (*p == '-') {
            f.left = true;
            ++p;
        }
        if (p < end && *p == '0') f.pad = '0';
        if (p < end && *p >= '0' && *p <= '9') f.width = int32_t(read_number(p, end));
        if (p < end && *p == '.') {
            ++p;
            f.precision = int32_t(read_number(p, end));
        }
        if (p == end) {
            out.put("%", 1);
            break;
        }
        char c = *p++;
        switch (c) {
        case '%':
            out.put("%", 1);
            break;
        case 'c': {
            if (!next) {
                failure = "Missing integer operand.";
                break;
            }
            value s = to_text(next->v, precision);
            next = next->next;
            if (s.length != 1) {
                value_release(&s);
                failure = "An argument corresponding to a printf %%c format item could not be "
                          "coerced to a single character.";
                break;
            }
            item g = f;
            if (g.width < 1) g.width = 1;
            padded(out, g, s.s, 1, ' ');
            value_release(&s);
            break;
        }
        case 'd':
        case 'o':
        case 'x': {
            if (!next) {
                failure = "Missing integer operand.";
                break;
            }
            int32_t i;
            bool ok = to_integer(next->v, &i);
            next = next->next;
            if (!ok) {
                failure = "An argument corresponding to a printf %%d, %%o or %%x format item "
                          "could not be coerced to an integer.";
                break;
            }
            char text[16];
            int n = c == 'd'   ? std::snprintf(text, sizeof text, "%d", i)
                    : c == 'o' ? std::snprintf(text, sizeof text, "%o", uint32_t(i))
                               : std::snprintf(text, sizeof text, "%x", uint32_t(i));
            padded_number(out, f, text, uint32_t(n));
            break;
        }
        case 'e':
        case 'f':
        case 'g': {
            if (!next) {
                failure = "Missing floating point operand.";
                break;
            }
            double d;
            bool ok = to_float(next->v, &d);
            next = next->next;
            if (!ok) {
                failure = "An argument corresponding to a printf %%e, %%f or %%g format item "
                          "could not be coerced to a floating point value.";
                break;
            }
            int digits = f.precision >= 0 ? f.precision : precision;
            if (digits > 17) digits = 17;
            if (digits < 0) digits = 0;
            char conversion = c == 'f' && d > 1e30 ? 'e' : c;
            char item[8] = {'%', '.', '*', conversion, '\0'};
            char text[float_text_size + 320];
            int n;
            {
                numeric_guard g;
                n = std::snprintf(text, sizeof text, item, digits, d);
            }
            if (n < 0) n = 0;
            if (size_t(n) >= sizeof text) n = int(sizeof text - 1);
            padded_number(out, f, text, uint32_t(n));
            break;
        }
        case 's': {
            if (!next) {
                failure = "Missing string operand.";
                break;
            }
            value s = to_text(next->v, precision);
            next = next->next;
            uint32_t n = s.length;
            if (f.precision >= 0 && uint32_t(f.precision) <= n) n = uint32_t(f.precision);
            padded(out, f, s.s, n, f.left ? ' ' : f.pad);
            value_release(&s);
            break;
        }
        default:
            failure = "An unsupported format character was encountered by printf following a "
                      "%% character.";
            break;
        }
    }
    value_release(&format);
    if (failure) {
        heap_free(out.p);
        return failure;
    }
    out.reserve(0);
    out.p[out.length] = '\0';
    *result = value_owned_text(out.p, out.length);
    return nullptr;
}
