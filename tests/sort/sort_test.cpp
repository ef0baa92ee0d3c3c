// Key definitions, field location, number conversion, the comparison routines, the
// entry prefixes and the sort itself, tested below the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utilfw/utilfw.h"
#include "utils/sort/sort.h"
#include "utils/sort/sort_input.h"
#include "utils/sort/sort_order.h"

namespace {

struct key_case {
    const char *text;
    parse_result result;
    uint16_t sf, sc, ef, ec;
    bool skip_start, skip_end, reverse;
    uint8_t numeric;
};

TEST(SortKeys, KeyDefinitions) {
    const key_case cases[] = {
        {"2", Parse_ok, 2, 1, 2, 0, false, false, false, 0},
        {"2,2", Parse_ok, 2, 1, 2, 0, false, false, false, 0},
        {"2,3", Parse_ok, 2, 1, 3, 0, false, false, false, 0},
        {"1.2,1.3", Parse_ok, 1, 2, 1, 3, false, false, false, 0},
        {"3.0", Parse_ok, 3, 0, 3, 0, false, false, false, 0},
        {"2b,3b", Parse_ok, 2, 1, 3, 0, true, true, false, 0},
        {"2,3b", Parse_ok, 2, 1, 3, 0, false, true, false, 0},
        {"2nr", Parse_ok, 2, 1, 2, 0, false, false, true, Numeric_integer},
        {"2N", Parse_ok, 2, 1, 2, 0, false, false, false, Numeric_float},
        {"0", Parse_ok, 0, 1, 0, 0, false, false, false, 0},
        {"r", Parse_ok, 0, 1, 0, 0, false, false, true, 0},
        {"65535", Parse_ok, 65535, 1, 65535, 0, false, false, false, 0},
        {"65536", Parse_usage},
        {"3,2", Parse_key_order},
        {"2,0", Parse_key_order},
        {"2x", Parse_usage},
        {"2,", Parse_usage},
        {"2,3x", Parse_usage},
        {"1.", Parse_usage},
        {"1.x", Parse_usage},
        {"2,3,4", Parse_usage},
        {",2", Parse_ok, 0, 1, 2, 0, false, false, false, 0}, // from the line start
    };
    sort_options o;
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.text);
        key_def k;
        ASSERT_EQ(parse_key_definition(c.text, o, &k), c.result);
        if (c.result != Parse_ok) continue;
        EXPECT_EQ(k.start_field, c.sf);
        EXPECT_EQ(k.start_char, c.sc);
        EXPECT_EQ(k.end_field, c.ef);
        EXPECT_EQ(k.end_char, c.ec);
        EXPECT_EQ(k.skip_start, c.skip_start);
        EXPECT_EQ(k.skip_end, c.skip_end);
        EXPECT_EQ(k.reverse, c.reverse);
        EXPECT_EQ(k.numeric, c.numeric);
    }
}

TEST(SortKeys, OldForm) {
    struct old_case {
        const char *start, *end;
        parse_result result;
        uint16_t sf, sc, ef, ec;
    };
    const old_case cases[] = {
        {"+1", nullptr, Parse_ok, 2, 1, 2, 0},
        {"+1", "2", Parse_ok, 2, 1, 2, 0},
        {"+0.2", nullptr, Parse_ok, 1, 3, 1, 0},
        {"+0.1", "0.2", Parse_ok, 1, 2, 1, 2},
        {"+1", "3", Parse_ok, 2, 1, 3, 0},
        {"+1", "2.1", Parse_ok, 2, 1, 3, 1},
        {"+2", "1", Parse_key_order},
        {"+1n", "2r", Parse_ok, 2, 1, 2, 0},
        {"+x", nullptr, Parse_usage},
        {"+", nullptr, Parse_usage},
        {"+1", "2q", Parse_usage},
    };
    for (const old_case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + (c.end ? c.end : ""));
        key_def k;
        parse_result r = parse_old_start(c.start, &k);
        if (r == Parse_ok && c.end) r = parse_old_end(c.end, &k);
        ASSERT_EQ(r, c.result);
        if (r != Parse_ok) continue;
        EXPECT_TRUE(k.old_form);
        EXPECT_EQ(k.start_field, c.sf);
        EXPECT_EQ(k.start_char, c.sc);
        EXPECT_EQ(k.end_field, c.ef);
        EXPECT_EQ(k.end_char, c.ec);
    }
}

sort_options options_of(std::vector<std::pair<char, const char *>> letters) {
    sort_options o;
    for (auto [letter, value] : letters) EXPECT_EQ(apply_option(&o, letter, value), Parse_ok);
    EXPECT_EQ(finish_options(&o), Parse_ok);
    return o;
}

TEST(SortKeys, GlobalOptionsAndRoutines) {
    // A key without letters inherits; one with letters keeps its own.
    sort_options o = options_of({{'f', nullptr}, {'r', nullptr}, {'k', "2"}, {'k', "3n"}});
    ASSERT_EQ(o.keys.size(), 2u);
    EXPECT_EQ(o.keys[0].routine, Routine_fold);
    EXPECT_TRUE(o.keys[0].reverse);
    EXPECT_EQ(o.keys[1].routine, Routine_integer);
    EXPECT_FALSE(o.keys[1].reverse);
    EXPECT_EQ(o.whole, Routine_fold);
    EXPECT_TRUE(o.has_tiebreak);
    EXPECT_EQ(o.max_field, 3);

    // -n adds a whole-line key; the whole-line routine stays a text routine.
    o = options_of({{'n', nullptr}});
    ASSERT_EQ(o.keys.size(), 1u);
    EXPECT_TRUE(o.keys[0].whole_line);
    EXPECT_EQ(o.keys[0].routine, Routine_integer);
    EXPECT_EQ(o.whole, Routine_plain);
    EXPECT_FALSE(o.has_tiebreak);

    // -W reaches only the keys after it, never the old form.
    o = options_of({{'k', "1"}, {'W', nullptr}, {'k', "2"}, {'d', nullptr}});
    EXPECT_EQ(o.keys[0].routine, Routine_dictionary);
    EXPECT_EQ(o.keys[1].routine, Routine_locale_dictionary);
    EXPECT_EQ(o.whole, Routine_locale_dictionary);
    EXPECT_EQ(o.tiebreak, Routine_locale);

    sort_options p;
    parse_result r;
    ASSERT_EQ(apply_option(&p, 'W', nullptr), Parse_ok);
    ASSERT_TRUE(apply_position_word(&p, "+0", false, &r));
    ASSERT_EQ(finish_options(&p), Parse_ok);
    EXPECT_EQ(p.keys[0].routine, Routine_plain);

    // Separators are one character.
    sort_options q;
    EXPECT_EQ(apply_option(&q, 't', ":"), Parse_ok);
    EXPECT_TRUE(q.single_separator);
    EXPECT_EQ(apply_option(&q, 'T', ","), Parse_ok);
    EXPECT_FALSE(q.single_separator);
    EXPECT_EQ(apply_option(&q, 't', "::"), Parse_usage);
    EXPECT_EQ(apply_option(&q, 't', ""), Parse_usage);
    EXPECT_EQ(apply_option(&q, 'x', nullptr), Parse_usage);
}

TEST(SortKeys, PositionWordsPairUp) {
    sort_options o;
    parse_result r;
    // "-2" ends only the +pos key right before it.
    EXPECT_TRUE(apply_position_word(&o, "-2", true, &r));
    EXPECT_EQ(r, Parse_usage);
    EXPECT_TRUE(apply_position_word(&o, "+1", false, &r));
    EXPECT_EQ(r, Parse_ok);
    EXPECT_FALSE(apply_position_word(&o, "-r", true, &r));
    EXPECT_TRUE(apply_position_word(&o, "-2", true, &r));
    EXPECT_EQ(r, Parse_usage);
}

struct locate_case {
    const char *line;
    const char *key;
    bool single;
    char separator;
    const char *expected;
};

TEST(SortFields, KeysInLines) {
    const locate_case cases[] = {
        {"a b c", "2", false, ' ', "b"},
        {"a b c", "2,3", false, ' ', "b c"},
        {"a   b c", "2,2", false, ' ', "b"},
        {"  a b", "1,1", false, ' ', ""},
        {"  a b", "2,2", false, ' ', "a"},
        {"a::b", "2,2", true, ':', ""},
        {"a::b", "3,3", true, ':', "b"},
        {"a::b", "2,2", false, ':', "b"},
        {"abc def", "1.2,1.2", false, ' ', "b"},
        {"abc def", "1.2", false, ' ', "bc"},
        {"abc def", "1.0", false, ' ', "c"},
        {"abc def", "2.5", false, ' ', ""},
        {"abc def", "1.3,2.1", false, ' ', "c d"},
        {"abc", "5,6", false, ' ', ""},
        {"x:  b  :y", "2b,2b", true, ':', "b"},
        {"x:  b  :y", "2b,2", true, ':', "b  "},
        {"x:  b  :y", "2,2b", true, ':', "  b"},
        {"whole line", "0", false, ' ', "whole line"},
    };
    for (const locate_case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.key);
        sort_options o;
        o.separator = c.separator;
        o.single_separator = c.single;
        key_def k;
        ASSERT_EQ(parse_key_definition(c.key, o, &k), Parse_ok);
        uint16_t off, len;
        locate_key(o, k, c.line, std::strlen(c.line), &off, &len);
        EXPECT_EQ(std::string(c.line + off, len), c.expected);
    }
}

TEST(SortNumbers, Conversions) {
    struct int_case {
        const char *text;
        int64_t value;
    };
    const int_case ints[] = {
        {"", 0},           {"42", 42},         {"  -17x", -17},  {"+5", 5},
        {"010", 8},        {"08", 0},          {"0x1F", 31},     {"0X10", 16},
        {"-0x10", -16},    {"1,234,567", 1234567}, {"abc", 0},   {"\t9", 9},
        {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
    };
    for (const int_case &c : ints) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convert_integer(c.text, std::strlen(c.text)), c.value);
    }
    struct real_case {
        const char *text;
        double value;
    };
    const real_case reals[] = {
        {"1.5", 1.5}, {"-2e1", -20}, {"0.25", 0.25}, {"010", 8}, {"09", 9}, {"0x10", 16},
        {"abc", 0},   {"", 0},      {" 3", 3},       {"-0", 0},  {"1e400", HUGE_VAL},
        {"-0x0", 0},  {"-00", 0},
    };
    for (const real_case &c : reals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convert_float(c.text, std::strlen(c.text)), c.value);
    }
    // Zero has one sign, so equal numbers have equal prefixes.
    for (const char *zero : {"-0", "-0x0", "-00", "-0.0", "-0e5"})
        EXPECT_FALSE(std::signbit(convert_float(zero, std::strlen(zero)))) << zero;
    // Conversion stops at the key's end, not at the text's.
    EXPECT_EQ(convert_integer("123", 2), 12);
    EXPECT_EQ(convert_float("1.25", 3), 1.2);
}

int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(SortCompare, Routines) {
    struct compare_case {
        routine_kind r;
        const char *a, *b;
        int expected;
    };
    const compare_case cases[] = {
        {Routine_plain, "abc", "abd", -1},
        {Routine_plain, "ab", "abc", -1},
        {Routine_plain, "", "", 0},
        {Routine_plain, "B", "a", -1},
        {Routine_plain, "\xe9", "z", 1}, // bytes compare unsigned
        {Routine_fold, "B", "a", 1},
        {Routine_fold, "ABC", "abc", 0},
        {Routine_fold, "a_", "aB", -1}, // folds onto lower case: '_' < 'b'
        {Routine_ignore, "a\x01" "b", "ab", 0},
        {Routine_ignore, "a\tb", "ab", -1}, // tab takes part
        {Routine_ignore, "ab\x7f", "ab", 0},
        {Routine_ignore_fold, "A\x02" "B", "ab", 0},
        {Routine_dictionary, "a-b", "ab", 0},
        {Routine_dictionary, "a b", "ab", -1},
        {Routine_dictionary, ".z", "a", 1},
        {Routine_dictionary_fold, "A-B", "ab", 0},
        {Routine_integer, "10", "9", 1},
        {Routine_float, "1e1", "9.5", 1},
    };
    for (const compare_case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(sign(compare_text(c.r, c.a, std::strlen(c.a), c.b, std::strlen(c.b))),
                  c.expected);
        EXPECT_EQ(sign(compare_text(c.r, c.b, std::strlen(c.b), c.a, std::strlen(c.a))),
                  -c.expected);
    }
}

// Lines over one set of options, with records and entries as the program makes them.
struct line_set {
    sort_options o;
    compare_context c;
    std::vector<std::string> texts;
    std::vector<std::vector<uint64_t>> storage;
    std::vector<line_entry> entries;

    line_set(sort_options options, std::vector<std::string> lines)
        : o(std::move(options)), texts(std::move(lines)) {
        EXPECT_EQ(finish_options(&o), Parse_ok);
        compare_setup(&c, &o);
        size_t size = record_size(o);
        for (const std::string &t : texts) {
            storage.emplace_back((size + 7) / 8);
            line_record *r = reinterpret_cast<line_record *>(storage.back().data());
            r->text = t.data();
            r->length = uint16_t(t.size());
            size_t k = t.size();
            if (k && t[k - 1] == '\n') --k;
            if (k && t[k - 1] == '\r') --k;
            r->key_length = uint16_t(k);
            fill_keys(o, r);
        }
        for (auto &s : storage) {
            line_record *r = reinterpret_cast<line_record *>(s.data());
            entries.push_back({line_prefix(c, r), r});
        }
    }
};

std::vector<std::string> random_lines(std::mt19937 &rng, size_t n) {
    const char alphabet[] = "aAbB0-9 :\x01\xe9";
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string s;
        size_t len = rng() % 14;
        for (size_t j = 0; j < len; ++j) s += alphabet[rng() % (sizeof alphabet - 1)];
        s += rng() % 5 == 0 ? "\r\n" : rng() % 7 == 0 ? "" : "\n";
        out.push_back(s);
    }
    return out;
}

const std::vector<std::vector<std::pair<char, const char *>>> option_tables = {
    {},
    {{'r', nullptr}},
    {{'f', nullptr}},
    {{'d', nullptr}},
    {{'i', nullptr}, {'f', nullptr}},
    {{'n', nullptr}},
    {{'N', nullptr}, {'r', nullptr}},
    {{'t', ":"}, {'k', "2,2"}},
    {{'k', "1.2,1.4r"}},
    {{'T', ":"}, {'k', "2,2f"}, {'k', "1n"}},
};

// Where two prefixes differ they must order as the full comparison does, and where the
// prefix says the first comparison is equal it must be.
TEST(SortCompare, PrefixesAgreeWithTheComparison) {
    std::mt19937 rng(7);
    for (const auto &table : option_tables) {
        sort_options o;
        for (auto [letter, value] : table) ASSERT_EQ(apply_option(&o, letter, value), Parse_ok);
        line_set s(o, random_lines(rng, 300));
        for (size_t i = 0; i < s.entries.size(); ++i) {
            for (size_t j = 0; j < s.entries.size(); j += 7) {
                const line_entry &a = s.entries[i], &b = s.entries[j];
                int full = compare_lines(s.c, a.line, b.line);
                EXPECT_EQ(full, -compare_lines(s.c, b.line, a.line));
                if (a.prefix != b.prefix) {
                    ASSERT_EQ(a.prefix < b.prefix ? -1 : 1, full)
                        << s.texts[i] << " / " << s.texts[j];
                } else if (prefix_decides(s.c, a.prefix)) {
                    ASSERT_EQ(compare_lines(s.c, a.line, b.line, true), full)
                        << s.texts[i] << " / " << s.texts[j];
                }
            }
        }
    }
}

// The quicksort, split among threads or not, gives the order of a plain sort by the
// same comparison; equal entries are the same bytes, so the output is one text.
TEST(SortOrder, QuicksortMatchesAReferenceSort) {
    std::mt19937 rng(11);
    for (const auto &table : option_tables) {
        for (size_t n : {0u, 1u, 2u, 17u, 1000u, 100000u}) {
            sort_options o;
            for (auto [letter, value] : table) ASSERT_EQ(apply_option(&o, letter, value), Parse_ok);
            line_set s(o, random_lines(rng, n));
            std::vector<line_entry> expected = s.entries;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const line_entry &a, const line_entry &b) {
                                 return compare_lines(s.c, a.line, b.line) < 0;
                             });
            for (unsigned threads : {1u, 4u}) {
                line_table t;
                for (const line_entry &e : s.entries) t.push(e);
                sort_table(&t, s.c, threads);
                ASSERT_EQ(t.count, expected.size());
                for (size_t i = 0; i < t.count; ++i) {
                    const line_record *x = t.at(i).line, *y = expected[i].line;
                    ASSERT_EQ(std::string(x->text, x->length), std::string(y->text, y->length))
                        << "at " << i << " of " << n << " with " << threads << " threads";
                }
            }
        }
    }
}

// A sorted run of equal lines, and the reverse of a sorted run, do not defeat it.
TEST(SortOrder, AwkwardInputs) {
    std::vector<std::string> same(50000, "x\n");
    std::vector<std::string> descending;
    for (int i = 0; i < 50000; ++i) descending.push_back(std::to_string(1000000 - i) + "\n");
    for (auto *lines : {&same, &descending}) {
        line_set s(sort_options{}, *lines);
        line_table t;
        for (const line_entry &e : s.entries) t.push(e);
        sort_table(&t, s.c, 2);
        for (size_t i = 1; i < t.count; ++i)
            ASSERT_LE(compare_lines(s.c, t.at(i - 1).line, t.at(i).line), 0);
    }
}

std::string scratch_path(const char *name) {
    return ::testing::TempDir() + "sort_test_" + std::to_string(platform::current_process_id()) +
           "_" + name;
}

std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(SortPlatform, MappedFiles) {
    std::string empty = scratch_path("empty"), full = scratch_path("full");
    std::ofstream(empty).close();
    std::ofstream(full) << "b\na\n";
    for (auto [path, text] : {std::pair{empty, ""}, std::pair{full, "b\na\n"}}) {
        platform::handle h = platform::file_open(path.c_str(), platform::Access_read,
                                                 platform::Open_existing);
        ASSERT_NE(h, platform::invalid_handle);
        platform::file_mapping m;
        ASSERT_TRUE(platform::file_map(h, &m));
        EXPECT_EQ(std::string(m.data ? m.data : "", size_t(m.size)), text);
        platform::file_unmap(&m);
        platform::handle_close(h);
        std::remove(path.c_str());
    }
    // A pipe is read, not mapped.
    platform::handle r, w;
    ASSERT_TRUE(platform::pipe_create(&r, &w));
    platform::file_mapping m;
    EXPECT_FALSE(platform::file_map(r, &m));
    EXPECT_EQ(platform::last_error(), platform::Err_not_supported);
    platform::handle_close(r);
    platform::handle_close(w);
}

TEST(SortPlatform, ReplacedFiles) {
    std::string target = scratch_path("target");
    std::ofstream(target) << "old\n";
    // Abandoned: the old text stays and nothing is left beside it.
    platform::file_replacement r;
    ASSERT_TRUE(platform::file_replace_begin(target.c_str(), &r));
    EXPECT_FALSE(r.direct);
    std::string temp = r.temp_path;
    ASSERT_TRUE(platform::handle_write_all(r.h, "half", 4));
    platform::file_replace_abandon(&r);
    EXPECT_EQ(read_all(target), "old\n");
    EXPECT_EQ(platform::file_attributes(temp.c_str()), platform::invalid_attributes);
    // Committed: the new text takes the file's place.
    ASSERT_TRUE(platform::file_replace_begin(target.c_str(), &r));
    ASSERT_TRUE(platform::handle_write_all(r.h, "new\n", 4));
    EXPECT_EQ(read_all(target), "old\n");
    ASSERT_TRUE(platform::file_replace_commit(&r));
    EXPECT_EQ(read_all(target), "new\n");
    std::remove(target.c_str());
    // A device is written directly.
    ASSERT_TRUE(platform::file_replace_begin("/dev/null", &r));
    EXPECT_TRUE(r.direct);
    ASSERT_TRUE(platform::file_replace_commit(&r));
    EXPECT_EQ(platform::file_attributes("/dev/null") & platform::Attr_directory, 0u);
    // A directory cannot be replaced.
    EXPECT_FALSE(platform::file_replace_begin(::testing::TempDir().c_str(), &r));
}

TEST(SortPlatform, CollationComparesPartsAfterNuls) {
    EXPECT_EQ(platform::collate_compare("a\0b", 3, "a\0c", 3), -1);
    EXPECT_EQ(platform::collate_compare("a\0b", 3, "a\0b", 3), 0);
    EXPECT_EQ(platform::collate_compare("a", 1, "a\0", 2), -1);
    EXPECT_EQ(platform::collate_compare("b", 1, "a\0z", 3), 1);
    std::string big(1000, 'x'), bigger = big + "y";
    EXPECT_EQ(platform::collate_compare(bigger.data(), bigger.size(), big.data(), big.size()), 1);
}

TEST(UtilityFrame, NamesAreCut) {
    EXPECT_EQ(util_cut_name("short"), "short");
    std::string fifty(50, 'x');
    EXPECT_EQ(util_cut_name(fifty), fifty);
    EXPECT_EQ(util_cut_name(fifty + "y"), fifty + "...");
}

} // namespace
