#include "shell/value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/allocate.h"
#include "shell/threads.h"

value value_copy_text(const char *s, uint32_t length) {
    return value_owned_text(copy_text(s, length), length);
}

void value_release(value *v) {
    if (v->kind == V_string && v->owned) free_text(v->s);
    *v = value_null();
}

void value_own(value *v) {
    if (v->kind == V_string && !v->owned) *v = value_copy_text(v->s ? v->s : "", v->length);
}

value value_duplicate(const value &v) {
    if (v.kind == V_string) return value_copy_text(v.s ? v.s : "", v.length);
    return v;
}

// ---- Text syntax -------------------------------------------------------------------------

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t'; }

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool only_blanks(const char *p, const char *end) {
    while (p < end && blank(*p)) ++p;
    return p == end;
}

} // namespace

bool text_to_integer(const char *s, size_t length, int32_t *out) {
    const char *p = s, *end = s + length;
    while (p < end && blank(*p)) ++p;
    if (p == end) {
        *out = 0;
        return true;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p == end || !(*p >= '0' && *p <= '9')) return false;
    if (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        uint32_t v = 0;
        int digits = 0;
        for (; p < end && hex_digit(*p) >= 0; ++p) {
            // Once the value is past 28 bits no digit may follow.
            if (v > 0x0FFFFFFFu) return false;
            v = v << 4 | uint32_t(hex_digit(*p));
            ++digits;
        }
        if (digits == 0 || !only_blanks(p, end)) return false;
        *out = int32_t(negative ? 0u - v : v);
        return true;
    }
    if (*p == '0') {
        ++p;
        uint32_t v = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (*p > '7' || v >= 0x20000000u) return false;
            v = v << 3 | uint32_t(*p - '0');
        }
        if (!only_blanks(p, end)) return false;
        *out = int32_t(negative ? 0u - v : v);
        return true;
    }
    int64_t v = 0;
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit) return false;
    }
    if (!only_blanks(p, end)) return false;
    *out = int32_t(negative ? -v : v);
    return true;
}

bool text_to_float(const char *s, size_t length, double *out) {
    const char *p = s, *end = s + length;
    while (p < end && blank(*p)) ++p;
    while (end > p && blank(end[-1])) --end;
    if (p == end) {
        *out = 0.0;
        return true;
    }
    // Only the decimal forms: no infinities, NaNs or hexadecimal floats from text.
    const char *q = p;
    if (*q == '+' || *q == '-') ++q;
    if (q == end || !((*q >= '0' && *q <= '9') || *q == '.')) return false;
    for (const char *c = q; c < end; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == 'e' || *c == 'E' || *c == '+' ||
              *c == '-'))
            return false;
    size_t n = size_t(end - p);
    char local[64];
    char *buffer = n < sizeof local ? local : static_cast<char *>(heap_alloc_wait_raw(n + 1));
    std::memcpy(buffer, p, n);
    buffer[n] = '\0';
    char *stop = nullptr;
    double d;
    {
        numeric_guard g;
        d = std::strtod(buffer, &stop);
    }
    // A value beyond the double range would come back as an infinity.
    bool ok = stop == buffer + n && !std::isinf(d);
    if (buffer != local) heap_free(buffer);
    if (!ok) return false;
    *out = d;
    return true;
}

// ---- Conversions ------------------------------------------------------------------------

bool to_integer(const value &v, int32_t *out) {
    switch (v.kind) {
    case V_null:
        *out = 0;
        return true;
    case V_int:
        *out = v.i;
        return true;
    case V_float:
        if (!(v.f >= -2147483648.0 && v.f <= 2147483647.0) || std::floor(v.f) != v.f) return false;
        *out = int32_t(v.f);
        return true;
    case V_string:
        return text_to_integer(v.s, v.length, out);
    default:
        return false;
    }
}

bool to_float(const value &v, double *out) {
    switch (v.kind) {
    case V_null:
        *out = 0.0;
        return true;
    case V_int:
        *out = v.i;
        return true;
    case V_float:
        *out = v.f;
        return true;
    case V_string:
        return text_to_float(v.s, v.length, out);
    default:
        return false;
    }
}

bool to_number(const value &v, value *out) {
    switch (v.kind) {
    case V_null:
        *out = value_int(0);
        return true;
    case V_int:
    case V_float:
        *out = v;
        return true;
    case V_string: {
        int32_t i;
        if (text_to_integer(v.s, v.length, &i)) {
            *out = value_int(i);
            return true;
        }
        double d;
        if (text_to_float(v.s, v.length, &d)) {
            *out = value_float(d);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

size_t format_float(double f, int precision, char *buffer, size_t size) {
    precision = std::clamp(precision, 0, 17);
    int k;
    {
        numeric_guard g;
        k = f > -1e12 && f < 1e12 ? std::snprintf(buffer, size, "%.*f", precision, f)
                                  : std::snprintf(buffer, size, "%.8e", f);
    }
    if (k < 0) k = 0;
    return std::min(size_t(k), size - 1);
}

namespace {

uint32_t format_int(int32_t i, char *buffer) {
    char digits[12];
    int n = 0;
    uint32_t u = i < 0 ? 0u - uint32_t(i) : uint32_t(i);
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    uint32_t k = 0;
    if (i < 0) buffer[k++] = '-';
    while (n) buffer[k++] = digits[--n];
    buffer[k] = '\0';
    return k;
}

} // namespace

value to_text(const value &v, int precision) {
    switch (v.kind) {
    case V_int: {
        char text[16];
        uint32_t n = format_int(v.i, text);
        return value_copy_text(text, n);
    }
    case V_float: {
        char text[float_text_size];
        size_t n = format_float(v.f, precision, text, sizeof text);
        return value_copy_text(text, uint32_t(n));
    }
    case V_string:
        return value_text(v.s ? v.s : "", v.length);
    default:
        return value_text("", 0);
    }
}

value to_text(shell_thread *t, const value &v) { return to_text(v, t ? t->precision : 6); }

bool to_truth(const value &v, bool *out) {
    value n;
    if (!to_number(v, &n)) return false;
    *out = n.kind == V_int ? n.i != 0 : n.f != 0.0;
    return true;
}

platform::critical_section &numeric_lock() {
    static platform::critical_section lock;
    return lock;
}
