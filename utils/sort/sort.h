// The records sort shares between its parts: options and key definitions, line
// records and the line table, comparison routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Options and keys -------------------------------------------------------------------
enum sort_mode : uint8_t { Mode_sort, Mode_check, Mode_merge };
enum text_mode : uint8_t { Text_plain = 0, Text_dictionary = 1, Text_ignore = 2 };
enum numeric_mode : uint8_t { Numeric_none = 0, Numeric_integer = 1, Numeric_float = 2 };

// The comparison routines. The byte routines come in plain, fold, ignore and dictionary
// forms; the locale routines are the same four through the user's collation.
enum routine_kind : uint8_t {
    Routine_plain,
    Routine_fold,
    Routine_ignore,
    Routine_ignore_fold,
    Routine_dictionary,
    Routine_dictionary_fold,
    Routine_integer,
    Routine_float,
    Routine_locale,
    Routine_locale_fold,
    Routine_locale_ignore,
    Routine_locale_ignore_fold,
    Routine_locale_dictionary,
    Routine_locale_dictionary_fold,
};

struct key_def {
    uint16_t start_field = 0; // 1-based; 0 = the whole line
    uint16_t start_char = 1;  // 1-based; 0 = the last character of the field
    uint16_t end_field = 0;
    uint16_t end_char = 0;    // 0 = the end of the field
    bool skip_start = false, skip_end = false;
    bool fold = false, reverse = false;
    uint8_t text = Text_plain;
    uint8_t numeric = Numeric_none;
    bool locale = false;      // -W stood before this key
    bool letters = false;     // the key had type letters of its own
    bool old_form = false;    // +pos: always the byte routines
    bool whole_line = false;  // the key a global -n or -N adds
    routine_kind routine = Routine_plain;
};

struct sort_options {
    sort_mode mode = Mode_sort;
    bool unique = false;
    bool has_output = false;
    std::string output;
    bool fold = false;
    uint8_t text = Text_plain;
    uint8_t numeric = Numeric_none;
    bool locale = false;
    bool reverse = false;
    bool blanks = false;
    char separator = ' ';
    bool single_separator = false; // -t: every separator counts
    std::vector<key_def> keys;
    uint16_t max_field = 0;
    bool first_in_record = false; // the first key is text: its place needs no slot
    routine_kind whole = Routine_plain;
    bool has_tiebreak = false;
    routine_kind tiebreak = Routine_plain;
    // An old-form start key waits for its "-pos2".
    bool old_pending = false;
};

// ---- Option and key parsing (no process exits: the caller reports) ------------------------
enum parse_result : uint8_t {
    Parse_ok,
    Parse_usage,     // the usage error
    Parse_key_order, // "The start of a key must be before the end of the key."
};

// "-k" text: field_start[.char][type][,field_end[.char][type]].
parse_result parse_key_definition(const char *text, const sort_options &o, key_def *key);
// "+w.x": a new old-form key; "-y.z" ends the pending one.
parse_result parse_old_start(const char *text, key_def *key);
parse_result parse_old_end(const char *text, key_def *key);
// One option letter with its value (null for none), in command-line order.
parse_result apply_option(sort_options *o, char letter, const char *value);
// An option word before its letters are scanned: true when the word was an old-form
// position (its result in *result).
bool apply_position_word(sort_options *o, const char *word, bool introducer,
                         parse_result *result);
// After the options: inheritance, the added numeric key, routines, the largest field.
parse_result finish_options(sort_options *o);

// ---- Lines -------------------------------------------------------------------------------
// One slot a key: the key's place in the line, or its number.
struct text_place {
    uint16_t offset, length;
};
union key_slot {
    text_place text;
    int64_t integer;
    double real;
};
static_assert(sizeof(key_slot) == 8);

// Followed in memory by one key_slot a key, except that a first key of text keeps its
// place in the record itself. The bytes lie in a mapped file, a read block or the
// line's own copy; whoever reads them keeps that storage alive.
struct line_record {
    const char *text;
    uint16_t length;     // with the terminator
    uint16_t key_length; // without it
    text_place first;
    key_slot *slots() { return reinterpret_cast<key_slot *>(this + 1); }
    const key_slot *slots() const { return reinterpret_cast<const key_slot *>(this + 1); }
};
static_assert(sizeof(line_record) == 16);

inline constexpr size_t max_line_length = 65500;

// Bytes of one record for these options.
inline size_t record_size(const sort_options &o) {
    size_t slots = o.keys.size() - (o.first_in_record ? 1 : 0);
    return sizeof(line_record) + slots * sizeof(key_slot);
}
// Key i's place (text keys) or number.
inline text_place key_text(const sort_options &o, const line_record *r, size_t i) {
    if (o.first_in_record) return i == 0 ? r->first : r->slots()[i - 1].text;
    return r->slots()[i].text;
}
inline const key_slot &key_value(const sort_options &o, const line_record *r, size_t i) {
    return r->slots()[i - (o.first_in_record ? 1 : 0)];
}

// A line table entry: the first comparison's leading bytes (or number) as an unsigned
// value ordered as that comparison orders, and the record.
struct line_entry {
    uint64_t prefix;
    line_record *line;
};

// ---- Comparison ----------------------------------------------------------------------------
struct compare_context {
    const sort_options *o;
    // How the entry prefix is made: from which stage, by which rule.
    enum prefix_kind : uint8_t { Prefix_none, Prefix_bytes, Prefix_fold, Prefix_filtered,
                                 Prefix_integer, Prefix_float } prefix = Prefix_none;
    bool prefix_reverse = false;
    int prefix_key = -1; // -1: the whole line
    routine_kind prefix_routine = Routine_plain;
};

void compare_setup(compare_context *c, const sort_options *o);
// Fills the record's key slots from its text (fields located up to the largest used).
void fill_keys(const sort_options &o, line_record *line);
uint64_t line_prefix(const compare_context &c, const line_record *line);
// The comparison order; the unique test (keys only, or the whole-line routine).
// first_equal: the entry prefixes showed the first comparison equal already.
int compare_lines(const compare_context &c, const line_record *a, const line_record *b,
                  bool first_equal = false);
// Whether two entries with this same prefix are equal in the first comparison.
inline bool prefix_decides(const compare_context &c, uint64_t prefix) {
    switch (c.prefix) {
    case compare_context::Prefix_integer:
    case compare_context::Prefix_float:
        return true;
    case compare_context::Prefix_none:
        return false;
    default:
        return ((c.prefix_reverse ? ~prefix : prefix) & 0xFF) < 8;
    }
}
int unique_compare(const compare_context &c, const line_record *a, const line_record *b);

// Routines on texts, exposed for tests.
int compare_text(routine_kind r, const char *a, size_t a_length, const char *b,
                 size_t b_length);
int64_t convert_integer(const char *text, size_t length);
double convert_float(const char *text, size_t length);
// Where a key lies in a line (offset and length), given the line without terminator.
void locate_key(const sort_options &o, const key_def &k, const char *text, size_t length,
                uint16_t *offset, uint16_t *key_length);
