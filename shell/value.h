// Values of expressions and variables, and the conversions between their kinds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct shell_thread;

// The kinds keep their fixed numbers; 0 is the failure result of the evaluators.
enum value_kind : uint8_t {
    V_fail = 0,
    V_null = 1,
    V_float = 2,
    V_int = 3,
    V_string = 4,
};

// A string payload is `s[0..length)`; it need not be NUL-terminated unless made by this
// module. When `owned` is set the holder frees `s` with free_text (value_release does).
struct value {
    value_kind kind;
    uint8_t owned;
    uint32_t length;
    union {
        double f;
        int32_t i;
        const char *s;
    };
};

inline value value_null() {
    value v{};
    v.kind = V_null;
    return v;
}
inline value value_int(int32_t i) {
    value v{};
    v.kind = V_int;
    v.i = i;
    return v;
}
inline value value_float(double f) {
    value v{};
    v.kind = V_float;
    v.f = f;
    return v;
}
// Borrows the text: the value does not free it.
inline value value_text(const char *s, uint32_t length) {
    value v{};
    v.kind = V_string;
    v.s = s;
    v.length = length;
    return v;
}
// Takes a heap text (from copy_text or heap_alloc) that the value then frees.
inline value value_owned_text(char *s, uint32_t length) {
    value v = value_text(s, length);
    v.owned = 1;
    return v;
}
// A value holding a heap copy of s[0..length), NUL-terminated.
value value_copy_text(const char *s, uint32_t length);

// Frees an owned text and leaves V_null.
void value_release(value *v);
// Makes a borrowed text owned (a copy); numbers and null are unchanged.
void value_own(value *v);
// An independent copy (texts copied).
value value_duplicate(const value &v);

// ---- Text syntax -------------------------------------------------------------------------
// The integer syntax of a text: blanks, sign, "0x" hexadecimal (at most eight digits),
// octal after "0", decimal with overflow checks, trailing blanks. False when the text is
// not an integer; an empty or blank text is 0.
bool text_to_integer(const char *s, size_t length, int32_t *out);
// The whole text as a floating number (leading and trailing blanks allowed).
bool text_to_float(const char *s, size_t length, double *out);

// ---- Conversions ------------------------------------------------------------------------
bool to_integer(const value &v, int32_t *out);
bool to_float(const value &v, double *out);
// Integer when the value reads as one, else floating; the result is V_int or V_float.
bool to_number(const value &v, value *out);
// A number's text form with `precision` (clamped to 0..17); the exponent form at or
// beyond 1e12. Writes at most size-1 bytes and a NUL; returns the length.
size_t format_float(double f, int precision, char *buffer, size_t size);
inline constexpr size_t float_text_size = 48;
// The value as text: a string stays (borrowed from v), numbers are formatted into an owned
// text, null is the empty text.
value to_text(const value &v, int precision);
value to_text(shell_thread *t, const value &v);
// Truth: false when the value is not a number.
bool to_truth(const value &v, bool *out);

// ---- Process-wide numeric lock ----------------------------------------------------------
// Guards the run-time library's floating state: number formatting, reading and the math
// library. Not reentrant: hold it only around the library calls.
platform::critical_section &numeric_lock();
struct numeric_guard {
    numeric_guard() { numeric_lock().enter(); }
    ~numeric_guard() { numeric_lock().leave(); }
    numeric_guard(const numeric_guard &) = delete;
    numeric_guard &operator=(const numeric_guard &) = delete;
};
