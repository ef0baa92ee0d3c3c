// Editing operators: their syntax, each operator on a word list, word selection and the
// word-list joins and splits.
#include "shell/edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/atoms.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"
#include "test_support.h"

namespace {

const auto *env = ::testing::AddGlobalTestEnvironment(new test_support::words_environment);

using test_support::quiet_thread;

std::vector<std::string> texts(const word *w) {
    std::vector<std::string> out;
    for (; w; w = w->next)
        out.emplace_back(word_text(w), w->length);
    return out;
}

// The words after the chain, or {"<failed>"}.
std::vector<std::string> edited(const std::string &ops, const std::vector<std::string> &in,
                                shell_thread *t) {
    edit_op *chain;
    const char *error;
    const char *end = parse_edit_operators(ops.data(), ops.data() + ops.size(), &chain, &error);
    if (!end) return {std::string("<syntax> ") + error};
    word *w = test_support::word_list(in);
    std::string text;
    edit_result r = apply_edit_operators(chain, &w, t, nullptr);
    free_edit_ops(chain);
    if (r == Edit_failed) return {"<failed>"};
    std::vector<std::string> out = texts(w);
    free_wordlist(w);
    return out;
}

TEST(Edit, OperatorsRewriteTheWords) {
    using v = std::vector<std::string>;
    struct {
        const char *ops;
        v in, out;
    } cases[] = {
        {":h", {"c:\\dir\\file.c"}, {"c:\\dir"}},
        {":h", {"file.c"}, {"."}},
        {":h", {"c:"}, {"c:.."}},
        {":h", {""}, {".."}},
        {":h", {"/x"}, {"/"}},
        {":r", {"dir.d\\file"}, {"dir.d\\file"}},
        {":r", {"a.b.c"}, {"a.b"}},
        {":e", {"/a/file"}, {""}},
        {":e:e", {"/a/b.c"}, {""}},
        {":t", {"/a/b.c", "/d/e"}, {"b.c", "/d/e"}},
        {":gt", {"/a/b.c", "/d/e"}, {"b.c", "e"}},
        {":b", {"/a/b.c"}, {"b"}},
        {":h", {}, {"<failed>"}},
        {":s/a/b/", {"banana", "bandana"}, {"bbnana", "bandana"}},
        {":gs/a/b/", {"banana", "bandana"}, {"bbnbnb", "bbndbnb"}},
        {":S/zz/y/", {"banana", "bandana"}, {"banana bandana"}},
        {":s/zz/y/", {"banana"}, {"<failed>"}},
        {":s/a/[&]/", {"banana"}, {"b[a]nana"}},
        {":S/a/[^&]/", {"banana"}, {"b[&]nana"}},
        {":s/a^/b/x/", {"a/b"}, {"x"}},
        {":s/n/N/:t", {"/x/n.c"}, {"N.c"}},
        {":#", {"a", "b", "c"}, {"3"}},
        {":2-", {"0", "1", "2", "3", "4"}, {"2", "3"}},
        {":1*", {"0", "1", "2"}, {"1", "2"}},
        {":*", {"0", "1", "2"}, {"1", "2"}},
        {":-1", {"0", "1", "2"}, {"0", "1"}},
        {":^", {"0", "1", "2"}, {"1"}},
        {":$", {"0", "1", "2"}, {"2"}},
        {":5", {"0", "1", "2"}, {"<failed>"}},
        {":2-1", {"0", "1", "2"}, {"<failed>"}},
        {":q", {"it's"}, {"'it^'s'"}},
        {":x", {"a b;c"}, {"a", "b", ";", "c"}},
        {":p", {"a"}, {"a"}},
        {":-", {"a"}, {"<syntax> A word selection specification that begins with a '-' needs an explicit specifier of the last word to be used."}},
        {":z", {"a"}, {"<syntax> Couldn't recognize the edit operator."}},
        {":s", {"a"}, {"<syntax> Couldn't recognize the edit operator."}},
        {":s/a", {"a"}, {"<syntax> Couldn't recognize the edit operator."}},
        {":", {"a"}, {"<syntax> Couldn't recognize the edit operator."}},
        {":t:", {"/a/b"}, {"b"}},
    };
    for (const auto &c : cases) {
        shell_thread t = quiet_thread();
        EXPECT_EQ(edited(c.ops, c.in, &t), c.out) << c.ops;
    }
}

TEST(Edit, NullwordsTurnsABadSelectionIntoNothing) {
    shell_thread t = quiet_thread();
    t.nullwords = 1;
    EXPECT_EQ(edited(":5", {"a", "b"}, &t), std::vector<std::string>{});
    EXPECT_EQ(edited(":1-9", {"a", "b", "c"}, &t), (std::vector<std::string>{"b", "c"}));
}

TEST(Edit, RepeatUsesTheLastSearchAndReplacement) {
    shell_thread t = quiet_thread();
    EXPECT_EQ(edited(":s/an/AN/:&", {"banana"}, &t), std::vector<std::string>{"bANANa"});
    EXPECT_EQ(edited(":s//x/", {"banana"}, &t), std::vector<std::string>{"bxana"});
}

TEST(Edit, PrintOnlyIsReported) {
    shell_thread t = quiet_thread();
    edit_op *chain;
    const char *error;
    std::string ops = ":p:t";
    ASSERT_TRUE(parse_edit_operators(ops.data(), ops.data() + ops.size(), &chain, &error));
    word *w = test_support::word_list({"/a/b"});
    EXPECT_EQ(apply_edit_operators(chain, &w, &t, nullptr), Edit_print_only);
    EXPECT_EQ(texts(w), std::vector<std::string>{"b"});
    free_wordlist(w);
    free_edit_ops(chain);
}

TEST(Edit, TheTextOfAnSIsHandedBackWhenAsked) {
    shell_thread t = quiet_thread();
    edit_op *chain;
    const char *error;
    std::string ops = ":s/a/x y/";
    ASSERT_TRUE(parse_edit_operators(ops.data(), ops.data() + ops.size(), &chain, &error));
    word *w = test_support::word_list({"a", "b"});
    std::string text;
    EXPECT_EQ(apply_edit_operators(chain, &w, &t, &text), Edit_done);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(text, "x y b");
    free_edit_ops(chain);
}

TEST(Edit, JoinsBlankNulsAndSplitsKeepQuotes) {
    shell_thread t = quiet_thread();
    word *w = test_support::word_list({"a", std::string("b\0c", 3), "d"});
    EXPECT_EQ(join_words(&t, w), "a b c d");
    EXPECT_EQ(join_words(&t, w, w->next), "a b c");
    free_wordlist(w);
    std::string text = "one 'two three' x|y";
    word *s = split_into_words(text.data(), uint32_t(text.size()));
    EXPECT_EQ(texts(s), (std::vector<std::string>{"one", "'two three'", "x", "|", "y"}));
    free_wordlist(s);
}

TEST(Edit, ReferenceSyntaxErrors) {
    struct {
        const char *text, *error;
    } cases[] = {
        {"${x", "Missing '}' in a '${var}'-style variable substitution."},
        {"$", "A '$' introducing a variable substitution was found, but there was no variable name following it."},
        {"$x[1", "A '$var[...]'-style indexed variable substitution failed."},
        {"$x(a", "A '$var(...)'-style procedure substitution failed."},
        {"$x:-", "A word selection specification that begins with a '-' needs an explicit specifier of the last word to be used."},
        {"${x}", nullptr},
        {"$x[1-2]:t", nullptr},
        {"$#x", nullptr},
        {"$?x", nullptr},
        {"$1", nullptr},
    };
    for (const auto &c : cases) {
        reference *r;
        const char *error;
        const char *end = parse_variable_reference(c.text, c.text + std::strlen(c.text), &r, &error);
        if (c.error) {
            EXPECT_EQ(end, nullptr) << c.text;
            EXPECT_STREQ(error, c.error) << c.text;
        } else {
            EXPECT_EQ(end, c.text + std::strlen(c.text)) << c.text;
            free_reference(r);
        }
    }
}

} // namespace
