// Options and key definitions: the -k form, the old +pos -pos form, the type letters,
// and what the global options add once the command line is read.
#include <cstring>

#include "utils/sort/sort.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A 16-bit number; false for none or one too big.
bool read_number(const char **p, uint16_t *value) {
    const char *s = *p;
    if (!is_digit(*s)) return false;
    uint32_t v = 0;
    while (is_digit(*s)) {
        v = v * 10 + uint32_t(*s - '0');
        if (v > 0xFFFF) return false;
        ++s;
    }
    *value = uint16_t(v);
    *p = s;
    return true;
}

// Type letters up to the end or a comma; start says which end a "b" belongs to.
bool read_letters(const char **p, key_def *k, bool start) {
    const char *s = *p;
    for (; *s && *s != ','; ++s) {
        switch (*s) {
        case 'b':
            (start ? k->skip_start : k->skip_end) = true;
            break;
        case 'd':
            k->text = Text_dictionary;
            break;
        case 'i':
            k->text = Text_ignore;
            break;
        case 'f':
            k->fold = true;
            break;
        case 'n':
            k->numeric = Numeric_integer;
            break;
        case 'N':
            k->numeric = Numeric_float;
            break;
        case 'r':
            k->reverse = true;
            break;
        default:
            return false;
        }
        k->letters = true;
    }
    *p = s;
    return true;
}

routine_kind text_routine(bool locale, uint8_t text, bool fold) {
    static constexpr routine_kind bytes[3][2] = {
        {Routine_plain, Routine_fold},
        {Routine_dictionary, Routine_dictionary_fold},
        {Routine_ignore, Routine_ignore_fold},
    };
    static constexpr routine_kind collated[3][2] = {
        {Routine_locale, Routine_locale_fold},
        {Routine_locale_dictionary, Routine_locale_dictionary_fold},
        {Routine_locale_ignore, Routine_locale_ignore_fold},
    };
    uint8_t t = text <= uint8_t(Text_ignore) ? text : uint8_t(Text_plain);
    return locale ? collated[t][fold] : bytes[t][fold];
}

} // namespace

parse_result parse_key_definition(const char *text, const sort_options &o, key_def *key) {
    key_def k;
    k.locale = o.locale;
    const char *p = text;
    uint16_t n;
    if (is_digit(*p)) {
        if (!read_number(&p, &n)) return Parse_usage;
        k.start_field = n;
    }
    if (*p == '.') {
        ++p;
        if (!read_number(&p, &n)) return Parse_usage;
        k.start_char = n;
    }
    if (!read_letters(&p, &k, true)) return Parse_usage;
    k.end_field = k.start_field;
    k.end_char = 0;
    if (*p == ',') {
        ++p;
        if (!read_number(&p, &n)) return Parse_usage;
        k.end_field = n;
        if (*p == '.') {
            ++p;
            if (!read_number(&p, &n)) return Parse_usage;
            k.end_char = n;
        }
        if (!read_letters(&p, &k, false)) return Parse_usage;
        if (*p) return Parse_usage;
        if (k.end_field < k.start_field) return Parse_key_order;
    }
    *key = k;
    return Parse_ok;
}

parse_result parse_old_start(const char *text, key_def *key) {
    key_def k;
    k.old_form = true;
    const char *p = text;
    if (*p == '+') ++p;
    uint16_t w, x = 0;
    if (!read_number(&p, &w) || w == 0xFFFF) return Parse_usage;
    if (*p == '.') {
        ++p;
        if (!read_number(&p, &x) || x == 0xFFFF) return Parse_usage;
    }
    // Character offsets of the old form count from 0, as its fields do.
    k.start_field = uint16_t(w + 1);
    k.start_char = uint16_t(x + 1);
    if (!read_letters(&p, &k, true) || *p) return Parse_usage;
    k.end_field = k.start_field;
    k.end_char = 0;
    *key = k;
    return Parse_ok;
}

parse_result parse_old_end(const char *text, key_def *key) {
    const char *p = text;
    uint16_t y, z = 0;
    if (!read_number(&p, &y)) return Parse_usage;
    if (*p == '.') {
        ++p;
        if (!read_number(&p, &z)) return Parse_usage;
    }
    key_def k = *key;
    if (z == 0) {
        k.end_field = y;
        k.end_char = 0;
    } else {
        if (y == 0xFFFF) return Parse_usage;
        k.end_field = uint16_t(y + 1);
        k.end_char = z;
    }
    if (!read_letters(&p, &k, false) || *p) return Parse_usage;
    if (k.end_field < k.start_field) return Parse_key_order;
    *key = k;
    return Parse_ok;
}

bool apply_position_word(sort_options *o, const char *word, bool introducer,
                         parse_result *result) {
    if (word[0] == '+') {
        key_def k;
        *result = parse_old_start(word, &k);
        if (*result == Parse_ok) {
            o->keys.push_back(k);
            o->old_pending = true;
        }
        return true;
    }
    if (introducer && is_digit(word[1])) {
        // "-pos2" only ends the old-form key just before it.
        if (!o->old_pending || o->keys.empty()) {
            *result = Parse_usage;
            return true;
        }
        *result = parse_old_end(word + 1, &o->keys.back());
        o->old_pending = false;
        return true;
    }
    o->old_pending = false;
    return false;
}

parse_result apply_option(sort_options *o, char letter, const char *value) {
    o->old_pending = false;
    switch (letter) {
    case 'c':
        o->mode = Mode_check;
        return Parse_ok;
    case 'm':
        o->mode = Mode_merge;
        return Parse_ok;
    case 'o':
        if (!value || !*value) return Parse_usage;
        o->has_output = true;
        o->output = value;
        return Parse_ok;
    case 'u':
        o->unique = true;
        return Parse_ok;
    case 'd':
        o->text = Text_dictionary;
        return Parse_ok;
    case 'f':
        o->fold = true;
        return Parse_ok;
    case 'i':
        o->text = Text_ignore;
        return Parse_ok;
    case 'n':
        o->numeric = Numeric_integer;
        return Parse_ok;
    case 'N':
        o->numeric = Numeric_float;
        return Parse_ok;
    case 'W':
        o->locale = true;
        return Parse_ok;
    case 'r':
        o->reverse = true;
        return Parse_ok;
    case 'b':
        o->blanks = true;
        return Parse_ok;
    case 't':
    case 'T':
        // One separator character, no more.
        if (!value || !value[0] || value[1]) return Parse_usage;
        o->separator = value[0];
        o->single_separator = letter == 't';
        return Parse_ok;
    case 'k': {
        if (!value) return Parse_usage;
        key_def k;
        parse_result r = parse_key_definition(value, *o, &k);
        if (r == Parse_ok) o->keys.push_back(k);
        return r;
    }
    default:
        return Parse_usage;
    }
}

parse_result finish_options(sort_options *o) {
    o->old_pending = false;
    for (key_def &k : o->keys) {
        // A key without letters of its own takes the global ones.
        if (!k.letters) {
            k.fold = o->fold;
            k.text = o->text;
            k.numeric = o->numeric;
            k.reverse = o->reverse;
            k.skip_start = k.skip_end = o->blanks;
        }
    }
    if (o->numeric != Numeric_none) {
        key_def whole;
        whole.start_field = whole.end_field = 0;
        whole.start_char = 1;
        whole.end_char = 0;
        whole.numeric = o->numeric;
        whole.reverse = o->reverse;
        whole.whole_line = true;
        o->keys.push_back(whole);
    }
    o->max_field = 0;
    for (key_def &k : o->keys) {
        if (k.numeric == Numeric_integer)
            k.routine = Routine_integer;
        else if (k.numeric == Numeric_float)
            k.routine = Routine_float;
        else
            k.routine = text_routine(k.locale && !k.old_form, k.text, k.fold);
        if (k.start_field > o->max_field) o->max_field = k.start_field;
        if (k.end_field > o->max_field) o->max_field = k.end_field;
    }
    o->first_in_record = !o->keys.empty() && o->keys[0].numeric == Numeric_none;
    o->whole = text_routine(o->locale, o->text, o->fold);
    o->has_tiebreak = o->fold || o->text != Text_plain;
    o->tiebreak = o->locale ? Routine_locale : Routine_plain;
    return Parse_ok;
}
