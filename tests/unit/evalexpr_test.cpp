#include <gtest/gtest.h>

#include <cstring>

#include "shell/allocate.h"
#include "shell/control.h"
#include "shell/evalexpr.h"
#include "shell/value.h"

namespace {

struct match_case {
    const char *text;
    const char *pattern;
    bool matches;
};

// The operators' matching goes through the file-name patterns, so the rules are theirs.
TEST(EvalexprTest, WildcardMatchingOfTexts) {
    const match_case cases[] = {
        {"hello", "h*o", true},     {"hello", "h*x", false},     {"hello", "HELLO", true},
        {"hello", "h?llo", true},   {"hllo", "h?llo", false},    {"", "*", true},
        {"", "", true},             {"a", "", false},            {"b", "[a-c]", true},
        {"B", "[a-c]", true},       {"d", "[a-c]", false},       {"d", "[^a-c]", true},
        {"a", "[^a-c]", false},     {"c", "[c-a]", true},       {"cat", "{dog,cat}", true},
        {"cow", "{dog,cat}", false}, {"x.h", "*.{c,h}", true},   {"a/b/c.h", ".../c.h", true},
        {"a/b", "a\\b", true},      {"ab", "a*b*", true},        {"*", "^*", true},
        {"x", "^*", false},         {"aaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
    };
    for (const match_case &c : cases) {
        bool garbled = true;
        bool m = match_pattern(nullptr, c.text, uint32_t(std::strlen(c.text)), c.pattern,
                               uint32_t(std::strlen(c.pattern)), &garbled);
        EXPECT_FALSE(garbled) << c.text << " =~ " << c.pattern;
        EXPECT_EQ(m, c.matches) << c.text << " =~ " << c.pattern;
    }
}

TEST(EvalexprTest, GarbledPatterns) {
    for (const char *pattern : {"[abc", "{a,b", "x{a,{b}"}) {
        bool garbled = false;
        EXPECT_FALSE(match_pattern(nullptr, "a", 1, pattern, uint32_t(std::strlen(pattern)), &garbled))
            << pattern;
        EXPECT_TRUE(garbled) << pattern;
    }
}

TEST(EvalexprTest, ElapsedTimeText) {
    struct elapsed_case {
        int64_t ms;
        const char *text;
    } cases[] = {
        {0, "0:00:00.00"},          {61500, "0:01:01.50"},   {999, "0:00:00.99"},
        {3600000 * 2 + 5, "2:00:00.00"}, {-1500, "-0:00:01.50"}, {59999, "0:00:59.99"},
    };
    for (const elapsed_case &c : cases) {
        char text[32];
        uint32_t n = format_elapsed(c.ms, text, sizeof text);
        EXPECT_EQ(std::string(text, n), c.text) << c.ms;
    }
}

// In-place appends fill a text up to its usable size: that must be exactly what was
// asked for, whatever the heap's rounding, and filling it must leave the block sound.
TEST(EvalexprTest, UsableSizeOfTexts) {
    for (size_t n = 1; n < 40; ++n) {
        auto *p = static_cast<char *>(heap_alloc(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap_usable_size(p), n);
        std::memset(p, 'x', heap_usable_size(p));
        size_t grown = n * 2 + 1;
        p = static_cast<char *>(heap_realloc(p, grown));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap_usable_size(p), grown);
        std::memset(p, 'y', heap_usable_size(p));
        heap_free(p);
    }
}

} // namespace
