// Fields, keys, number conversion and the comparison routines.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utilfw/utilfw.h"
#include "utils/sort/sort.h"

namespace {

struct byte_tables {
    uint8_t fold[256];
    bool ignored[256];    // -i leaves these out
    bool not_word[256];   // -d leaves these out: all but blanks, letters and digits
    bool blank[256];
    bool space[256];
    byte_tables() {
        const platform::char_tables &t = util_tables();
        for (int c = 0; c < 256; ++c) {
            fold[c] = (t.type[c] & platform::Ct_upper) ? t.lower[c] : uint8_t(c);
            ignored[c] = c <= 7 || c == 11 || (c >= 14 && c <= 31) || c >= 127;
            not_word[c] = !(t.type[c] & (platform::Ct_blank | platform::Ct_alpha |
                                         platform::Ct_digit));
            blank[c] = c == ' ' || c == '\t';
            space[c] = (t.type[c] & platform::Ct_space) != 0;
        }
    }
};

const byte_tables &tables() {
    static const byte_tables t;
    return t;
}

inline int sign_of_lengths(size_t a, size_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

int compare_plain(const char *a, size_t al, const char *b, size_t bl) {
    size_t n = al < bl ? al : bl;
    int r = n ? std::memcmp(a, b, n) : 0;
    if (r) return r < 0 ? -1 : 1;
    return sign_of_lengths(al, bl);
}

int compare_fold(const char *a, size_t al, const char *b, size_t bl) {
    const uint8_t *fold = tables().fold;
    size_t n = al < bl ? al : bl;
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x == y) continue;
        x = fold[x];
        y = fold[y];
        if (x != y) return x < y ? -1 : 1;
    }
    return sign_of_lengths(al, bl);
}

// Both texts with the skipped bytes left out, folded or not.
int compare_filtered(const bool *skip, bool fold, const char *a, size_t al, const char *b,
                     size_t bl) {
    const uint8_t *f = tables().fold;
    size_t i = 0, j = 0;
    for (;;) {
        while (i < al && skip[uint8_t(a[i])]) ++i;
        while (j < bl && skip[uint8_t(b[j])]) ++j;
        if (i == al || j == bl) return i == al && j == bl ? 0 : i == al ? -1 : 1;
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[j]);
        if (fold) {
            x = f[x];
            y = f[y];
        }
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
}

// The user's collation, given the text as the option asks: folded, without combining
// marks (ignore), or also without symbols (dictionary).
void collation_form(routine_kind r, const char *text, size_t length, std::string *out) {
    const byte_tables &t = tables();
    bool fold = r == Routine_locale_fold || r == Routine_locale_ignore_fold ||
                r == Routine_locale_dictionary_fold;
    bool marks = r != Routine_locale && r != Routine_locale_fold;
    bool symbols = r == Routine_locale_dictionary || r == Routine_locale_dictionary_fold;
    out->clear();
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(text[i]);
        // U+0300..U+036F, the combining marks, are CC 80..CD AF in UTF-8.
        if (marks && i + 1 < length) {
            uint8_t d = uint8_t(text[i + 1]);
            if ((c == 0xCC && d >= 0x80 && d <= 0xBF) || (c == 0xCD && d >= 0x80 && d <= 0xAF)) {
                ++i;
                continue;
            }
        }
        if (symbols && c < 0x80 && t.not_word[c]) continue;
        out->push_back(char(fold ? t.fold[c] : c));
    }
}

int compare_collated(routine_kind r, const char *a, size_t al, const char *b, size_t bl) {
    if (r == Routine_locale) return platform::collate_compare(a, al, b, bl);
    thread_local std::string x, y;
    collation_form(r, a, al, &x);
    collation_form(r, b, bl, &y);
    return platform::collate_compare(x.data(), x.size(), y.data(), y.size());
}

int compare_integers(int64_t a, int64_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// A number that is not one sorts first; all of them alike.
int compare_reals(double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an && bn ? 0 : an ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits in a base, commas among them skipped; the magnitude saturates instead of wrapping.
uint64_t read_digits(const char *p, const char *end, unsigned base, const char **stop) {
    uint64_t v = 0;
    bool saturated = false;
    for (; p < end; ++p) {
        if (*p == ',') continue;
        int d = hex_value(*p);
        if (d < 0 || unsigned(d) >= base) break;
        if (!saturated) {
            if (v > (UINT64_MAX - unsigned(d)) / base) {
                saturated = true;
                v = UINT64_MAX;
            } else {
                v = v * base + unsigned(d);
            }
        }
    }
    if (stop) *stop = p;
    return v;
}

int64_t signed_value(uint64_t magnitude, bool negative) {
    if (negative) return magnitude >= uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    return magnitude > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(magnitude);
}

// Skips white space and a sign; tells the base of what follows (16, 8 or 10).
const char *number_start(const char *p, const char *end, bool *negative, unsigned *base) {
    const bool *space = tables().space;
    while (p < end && space[uint8_t(*p)]) ++p;
    *negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        *negative = *p == '-';
        ++p;
    }
    *base = 10;
    if (p < end && *p == '0') {
        if (p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
            *base = 16;
            return p + 2;
        }
        *base = 8;
    }
    return p;
}

} // namespace

int compare_text(routine_kind r, const char *a, size_t al, const char *b, size_t bl) {
    switch (r) {
    case Routine_plain:
        return compare_plain(a, al, b, bl);
    case Routine_fold:
        return compare_fold(a, al, b, bl);
    case Routine_ignore:
        return compare_filtered(tables().ignored, false, a, al, b, bl);
    case Routine_ignore_fold:
        return compare_filtered(tables().ignored, true, a, al, b, bl);
    case Routine_dictionary:
        return compare_filtered(tables().not_word, false, a, al, b, bl);
    case Routine_dictionary_fold:
        return compare_filtered(tables().not_word, true, a, al, b, bl);
    case Routine_integer:
        return compare_integers(convert_integer(a, al), convert_integer(b, bl));
    case Routine_float:
        return compare_reals(convert_float(a, al), convert_float(b, bl));
    default:
        return compare_collated(r, a, al, b, bl);
    }
}

int64_t convert_integer(const char *text, size_t length) {
    const char *end = text + length;
    bool negative;
    unsigned base;
    const char *p = number_start(text, end, &negative, &base);
    return signed_value(read_digits(p, end, base, nullptr), negative);
}

double convert_float(const char *text, size_t length) {
    const char *end = text + length;
    bool negative;
    unsigned base;
    const char *p = number_start(text, end, &negative, &base);
    if (base == 16) {
        double v = double(read_digits(p, end, 16, nullptr));
        return negative && v != 0 ? -v : v; // -0 and 0 are one number
    }
    if (base == 8) {
        // A leading zero reads octal only when the digits are the whole number: "0.5"
        // and "09" are decimal.
        const char *stop;
        uint64_t v = read_digits(p, end, 8, &stop);
        bool decimal = stop < end && (*stop == '.' || *stop == 'e' || *stop == 'E' ||
                                      *stop == '8' || *stop == '9');
        if (!decimal) {
            double d = double(v);
            return negative && d != 0 ? -d : d;
        }
    }
    // strtod needs a terminated copy; most keys fit the small buffer.
    thread_local std::vector<char> scratch;
    const char *from = text;
    size_t n = size_t(end - from);
    if (scratch.size() < n + 16) scratch.resize(n + 16);
    std::memcpy(scratch.data(), from, n);
    scratch[n] = '\0';
    char *stop = nullptr;
    double v = std::strtod(scratch.data(), &stop);
    if (stop == scratch.data()) return 0;
    if (std::isnan(v)) return std::nan("");
    return v == 0 ? 0.0 : v; // -0 and 0 are one number
}

void locate_key(const sort_options &o, const key_def &k, const char *text, size_t length,
                uint16_t *offset, uint16_t *key_length) {
    const char sep = o.separator;
    const bool single = o.single_separator;
    // Walks the fields up to the one asked for: start and end offsets.
    auto field = [&](uint16_t f, size_t *start, size_t *end) {
        if (f == 0) {
            *start = 0;
            *end = length;
            return;
        }
        size_t s = 0;
        for (uint16_t n = 1;; ++n) {
            const void *hit = s < length ? std::memchr(text + s, sep, length - s) : nullptr;
            size_t e = hit ? size_t(static_cast<const char *>(hit) - text) : length;
            if (n == f) {
                *start = s;
                *end = e;
                return;
            }
            if (e >= length) {
                *start = *end = length;
                return;
            }
            s = e + 1;
            if (!single)
                while (s < length && text[s] == sep) ++s;
        }
    };
    size_t fs, fe;
    field(k.start_field, &fs, &fe);
    size_t start;
    if (k.start_char == 0)
        start = fe > fs ? fe - 1 : fs;
    else
        start = fs + k.start_char - 1;
    size_t es, ee;
    if (k.end_field == k.start_field) {
        es = fs;
        ee = fe;
    } else {
        field(k.end_field, &es, &ee);
    }
    size_t end = k.end_char == 0 ? ee : es + k.end_char;
    if (start > length) start = length;
    if (end > length) end = length;
    const bool *blank = tables().blank;
    if (k.skip_start)
        while (start < end && blank[uint8_t(text[start])]) ++start;
    if (k.skip_end)
        while (end > start && blank[uint8_t(text[end - 1])]) --end;
    *offset = uint16_t(start);
    *key_length = uint16_t(end > start ? end - start : 0);
}

void fill_keys(const sort_options &o, line_record *line) {
    key_slot *slot = line->slots();
    line->first = {0, 0};
    for (size_t i = 0; i < o.keys.size(); ++i) {
        const key_def &k = o.keys[i];
        uint16_t off, len;
        if (k.whole_line) {
            off = 0;
            len = line->key_length;
        } else {
            locate_key(o, k, line->text, line->key_length, &off, &len);
        }
        if (i == 0 && o.first_in_record) {
            line->first = {off, len};
            continue;
        }
        if (k.numeric == Numeric_integer)
            slot->integer = convert_integer(line->text + off, len);
        else if (k.numeric == Numeric_float)
            slot->real = convert_float(line->text + off, len);
        else
            slot->text = {off, len};
        ++slot;
    }
}

void compare_setup(compare_context *c, const sort_options *o) {
    tables();
    *c = compare_context{};
    c->o = o;
    routine_kind r = o->keys.empty() ? o->whole : o->keys[0].routine;
    c->prefix_key = o->keys.empty() ? -1 : 0;
    c->prefix_reverse = o->keys.empty() ? o->reverse : o->keys[0].reverse;
    c->prefix_routine = r;
    switch (r) {
    case Routine_plain:
        c->prefix = compare_context::Prefix_bytes;
        break;
    case Routine_fold:
        c->prefix = compare_context::Prefix_fold;
        break;
    case Routine_ignore:
    case Routine_ignore_fold:
    case Routine_dictionary:
    case Routine_dictionary_fold:
        c->prefix = compare_context::Prefix_filtered;
        break;
    case Routine_integer:
        c->prefix = compare_context::Prefix_integer;
        break;
    case Routine_float:
        c->prefix = compare_context::Prefix_float;
        break;
    default:
        c->prefix = compare_context::Prefix_none;
        break;
    }
}

uint64_t line_prefix(const compare_context &c, const line_record *line) {
    const char *text = line->text;
    size_t length = line->key_length;
    if (c.prefix_key >= 0) {
        const sort_options &o = *c.o;
        if (c.prefix == compare_context::Prefix_integer) {
            const key_slot &s = key_value(o, line, size_t(c.prefix_key));
            uint64_t v = uint64_t(s.integer) ^ (uint64_t(1) << 63);
            return c.prefix_reverse ? ~v : v;
        }
        if (c.prefix == compare_context::Prefix_float) {
            double d = key_value(o, line, size_t(c.prefix_key)).real;
            uint64_t v = 0;
            if (!std::isnan(d)) {
                std::memcpy(&v, &d, sizeof v);
                v = (v >> 63) ? ~v : v | (uint64_t(1) << 63);
            }
            return c.prefix_reverse ? ~v : v;
        }
        text_place p = key_text(o, line, size_t(c.prefix_key));
        text += p.offset;
        length = p.length;
    }
    uint64_t v = 0;
    const byte_tables &t = tables();
    switch (c.prefix) {
    case compare_context::Prefix_bytes:
    case compare_context::Prefix_fold: {
        // Seven bytes and the length (8 for any longer): keys that fit are told apart
        // by the prefix alone.
        const uint8_t *fold = c.prefix == compare_context::Prefix_fold ? t.fold : nullptr;
        size_t n = length < 7 ? length : 7;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = uint8_t(text[i]);
            v |= uint64_t(fold ? fold[b] : b) << (56 - 8 * i);
        }
        v |= length < 8 ? length : 8;
        break;
    }
    case compare_context::Prefix_filtered: {
        routine_kind r = c.prefix_routine;
        const bool *skip = (r == Routine_ignore || r == Routine_ignore_fold) ? t.ignored
                                                                            : t.not_word;
        bool fold = r == Routine_ignore_fold || r == Routine_dictionary_fold;
        size_t k = 0;
        for (size_t i = 0; i < length && k < 8; ++i) {
            uint8_t b = uint8_t(text[i]);
            if (skip[b]) continue;
            if (k < 7) v |= uint64_t(fold ? t.fold[b] : b) << (56 - 8 * k);
            ++k;
        }
        v |= k;
        break;
    }
    default:
        return 0;
    }
    return c.prefix_reverse ? ~v : v;
}

namespace {

int compare_keys(const sort_options &o, const line_record *a, const line_record *b,
                 size_t first = 0) {
    for (size_t i = first; i < o.keys.size(); ++i) {
        const key_def &k = o.keys[i];
        int r;
        switch (k.routine) {
        case Routine_integer:
            r = compare_integers(key_value(o, a, i).integer, key_value(o, b, i).integer);
            break;
        case Routine_float:
            r = compare_reals(key_value(o, a, i).real, key_value(o, b, i).real);
            break;
        default: {
            text_place x = key_text(o, a, i), y = key_text(o, b, i);
            r = compare_text(k.routine, a->text + x.offset, x.length, b->text + y.offset,
                             y.length);
        }
        }
        if (r) return k.reverse ? -r : r;
    }
    return 0;
}

int compare_terminators(const line_record *a, const line_record *b) {
    return compare_plain(a->text + a->key_length, size_t(a->length - a->key_length),
                         b->text + b->key_length, size_t(b->length - b->key_length));
}

} // namespace

int compare_lines(const compare_context &c, const line_record *a, const line_record *b,
                  bool first_equal) {
    const sort_options &o = *c.o;
    int r;
    bool whole_equal = first_equal && o.keys.empty();
    if (!o.keys.empty()) {
        r = compare_keys(o, a, b, first_equal ? 1 : 0);
        if (r) return r;
    }
    if (!whole_equal) {
        r = compare_text(o.whole, a->text, a->key_length, b->text, b->key_length);
        if (r) return o.reverse ? -r : r;
    }
    if (o.has_tiebreak) {
        r = compare_text(o.tiebreak, a->text, a->key_length, b->text, b->key_length);
        if (r) return o.reverse ? -r : r;
    }
    r = compare_terminators(a, b);
    return o.reverse ? -r : r;
}

int unique_compare(const compare_context &c, const line_record *a, const line_record *b) {
    const sort_options &o = *c.o;
    if (!o.keys.empty()) return compare_keys(o, a, b);
    return compare_text(o.whole, a->text, a->key_length, b->text, b->key_length);
}
