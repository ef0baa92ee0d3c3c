#include <gtest/gtest.h>

#include <cstring>

#include "shell/allocate.h"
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

} // namespace
