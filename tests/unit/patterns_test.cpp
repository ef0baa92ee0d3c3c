// Wildcard patterns: compilation with alternation and sets, matching, the name order of
// the results, the directory walk and full paths.
#include "shell/patterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/atoms.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const auto *env = ::testing::AddGlobalTestEnvironment(new test_support::words_environment);

using test_support::quiet_thread;

std::vector<std::string> texts(word *w) {
    std::vector<std::string> out;
    for (; w; w = w->next)
        out.emplace_back(word_text(w), w->length);
    return out;
}

bool matches(const std::string &pattern, const std::string &name) {
    shell_thread t = quiet_thread();
    bool garbled;
    return match_pattern_text(&t, name.data(), uint32_t(name.size()), pattern.data(),
                              uint32_t(pattern.size()), &garbled);
}

TEST(Patterns, MatchingFollowsTheWildcardRules) {
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.c", "a.c", true},
        {"*.c", "B.C", true},
        {"*.c", "a.h", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "a:c", false},
        {"*", "", true},
        {"*b", "x:b", false},
        {"[a-c]*", "Apple", true},
        {"[a-c]*", "dog", false},
        {"[^a-c]*", "dog", true},
        {"[^a-c]*", "Cat", false},
        {"[c-a]*", "cat", true},
        {"[c-a]*", "apple", false},
        {"x/y", "x\\y", true},
        {".../*.h", "a/b/c.h", true},
        {".../*.h", "c.h", true},
        {".../*.h", "c.c", false},
        {"a...", "a...", true},
        {"{x,y}z", "yz", true},
        {"{x,y}z", "zz", false},
        {"a^*b", "a*b", true},
        {"a^*b", "axb", false},
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Patterns, AlternationIsACrossProductInOrder) {
    shell_thread t = quiet_thread();
    std::vector<compiled_pattern> out;
    std::string text = "a{b,c{d,e}}f{1,2}";
    ASSERT_TRUE(compile_pattern(&t, text.data(), uint32_t(text.size()), &out));
    std::vector<std::string> got;
    for (const compiled_pattern &p : out) {
        EXPECT_FALSE(p.wild);
        got.push_back(p.code.substr(0, p.code.size() - 2));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"abf1", "abf2", "acdf1", "acdf2", "acef1", "acef2"}));
}

TEST(Patterns, BadPatternsAreRefused) {
    for (std::string text : {"a{b", "[ab", "{a,{b}", "x[^"}) {
        shell_thread t = quiet_thread();
        std::vector<compiled_pattern> out;
        EXPECT_FALSE(compile_pattern(&t, text.data(), uint32_t(text.size()), &out)) << text;
    }
    // A huge cross product is refused, not built.
    std::string huge;
    for (int i = 0; i < 20; ++i)
        huge += "{a,b}";
    shell_thread t = quiet_thread();
    std::vector<compiled_pattern> out;
    EXPECT_FALSE(compile_pattern(&t, huge.data(), uint32_t(huge.size()), &out));
}

TEST(Patterns, NamesSortWithColonAndSeparatorsFirst) {
    std::vector<std::string> names = {"ab", "a.b", "a\\b", "a:b", "a", "a/c"};
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return compare_names(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size())) < 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a:b", "a\\b", "a/c", "a.b", "ab"}));
}

TEST(Patterns, TheWalkFindsSortedNamesAndSkipsHiddenOnes) {
    fs::path root = test_support::make_dir(test_support::scratch_path("walk"));
    test_support::make_dir(root / "d" / "e");
    for (const char *f : {"b.c", "a.c", ".h.c", "d/x.c", "d/e/y.c", "d/e/z.h"})
        test_support::write_file(root / f, "");
    shell_thread t = quiet_thread();
    test_support::enter_directory(&t, root);
    auto expand = [&](const std::string &p) {
        bool ok;
        word *w = expand_pattern(&t, p.data(), uint32_t(p.size()), &ok);
        EXPECT_TRUE(ok) << p;
        std::vector<std::string> got = texts(w);
        free_wordlist(w);
        return got;
    };
    EXPECT_EQ(expand("*.c"), (std::vector<std::string>{"a.c", "b.c"}));
    EXPECT_EQ(expand("*/*.c"), (std::vector<std::string>{"d/x.c"}));
    EXPECT_EQ(expand(".../*.c"), (std::vector<std::string>{"a.c", "b.c", "d/e/y.c", "d/x.c"}));
    EXPECT_EQ(expand("d/.../*.h"), (std::vector<std::string>{"d/e/z.h"}));
    EXPECT_EQ(expand("*.zz"), (std::vector<std::string>{}));
    EXPECT_EQ(expand("none{1,2}"), (std::vector<std::string>{"none1", "none2"}));
    t.nonohidden = 1;
    EXPECT_EQ(expand("*.c"), (std::vector<std::string>{".h.c", "a.c", "b.c"}));
    std::string abs = (root / "*.c").string();
    EXPECT_EQ(expand(abs).size(), 3u);
    dir_table_release(t.curdir);
    test_support::remove_tree(root);
}

TEST(Patterns, FullPathsNeverClimbAboveTheRoot) {
    shell_thread t = quiet_thread();
    test_support::enter_directory(&t, "/usr/lib");
    struct {
        const char *name, *full;
    } cases[] = {
        {"..\\..\\..", "/"}, {"../../../..", "/"}, {"x/./y", "/usr/lib/x/y"},
        {"/a//b/", "/a/b"},  {"c:\\tmp", "/tmp"},  {"..", "/usr"},
        {".", "/usr/lib"},
    };
    for (const auto &c : cases) {
        std::string out;
        ASSERT_TRUE(full_path(&t, c.name, uint32_t(std::strlen(c.name)), &out)) << c.name;
        EXPECT_EQ(out, c.full) << c.name;
    }
    std::string out;
    EXPECT_FALSE(full_path(&t, "q:\\x", 4, &out));
    EXPECT_EQ(same_path(&t, "/usr/lib", 8, "..\\lib", 6), 1);
    EXPECT_EQ(child_path(&t, "/usr", 4, "x", 1), 1);
    EXPECT_EQ(child_path(&t, "/us", 3, "/usr", 4), 0);
    std::string candidate;
    EXPECT_TRUE(source_candidate("dir.d/script", 12, &candidate));
    EXPECT_EQ(candidate, "dir.d/script.wex");
    EXPECT_FALSE(source_candidate("script.wex", 10, &candidate));
    dir_table_release(t.curdir);
}

} // namespace
