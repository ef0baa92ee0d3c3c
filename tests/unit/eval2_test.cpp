// Word substitution: escape sequences, quote removal, what cannot be substituted, and
// which words need no substitution at all.
#include "shell/eval2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/allocate.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "tests/unit/test_support.h"

namespace fs = std::filesystem;

namespace {

const auto *const env = ::testing::AddGlobalTestEnvironment(new test_support::words_environment);

word *lexed_word(const std::string &text) {
    return new_word(text.data(), uint32_t(text.size()),
                    classify_word(text.data(), uint32_t(text.size())));
}

// A thread whose standard error is a pipe, in an empty directory of its own.
class Substitution : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test_support::make_dir(test_support::scratch_path("wex_eval2_test") /
                                       test_support::test_name());
        t_.interrupt = platform::event_create(true, false);
        t_.current_drive = drive_c;
        t_.precision = 6;
        t_.local_high_level = -1;
        t_.std_in = t_.std_out = platform::invalid_handle;
        ASSERT_TRUE(platform::pipe_create(&err_read_, &t_.std_err));
        test_support::enter_directory(&t_, root_);
    }
    void TearDown() override {
        close_error();
        platform::handle_close(err_read_);
        platform::object_close(t_.interrupt);
        for (uint32_t i = 0; i < t_.dstack_length; i++)
            dir_record_release(t_.dstack[i]);
        heap_free(t_.dstack);
        dir_table_release(t_.curdir);
        test_support::remove_tree(test_support::scratch_path("wex_eval2_test"));
    }

    // Each text as a fresh statement would meet it: a thread reports only its first error.
    std::vector<std::string> substitute(const std::string &text, bool wildcard, bool *ok) {
        t_.error_reported = 0;
        t_.garbled = 0;
        word *w = lexed_word(text);
        word *result = substitute_words(&t_, w, wildcard, ok);
        std::vector<std::string> texts = test_support::texts_of(result);
        free_wordlist(result);
        free_word(w);
        return texts;
    }
    void close_error() {
        if (t_.std_err != platform::invalid_handle) platform::handle_close(t_.std_err);
        t_.std_err = platform::invalid_handle;
    }
    // What the thread wrote to standard error; a fresh pipe takes over.
    std::string errors() {
        close_error();
        std::string text = test_support::read_all(err_read_);
        platform::handle_close(err_read_);
        EXPECT_TRUE(platform::pipe_create(&err_read_, &t_.std_err));
        return text;
    }

    shell_thread t_{};
    platform::handle err_read_ = platform::invalid_handle;
    fs::path root_;
};

TEST(RemoveEscapes, SequencesBecomeCharacters) {
    struct {
        std::string in, out;
    } cases[] = {
        {"^a^b^f^n^r^t^v", "\a\b\f\n\r\t\v"},
        {"^^", "^"},
        {"^x41^X4a", "AJ"},
        {"^0x41", "A"},
        {"^101", "A"},
        {"^0101", std::string("\b") + "1"},
        {"^q^ ", "q "},
        {"^x", "x"},
        {"^xg", "xg"},
        {"^7777", std::string("\xff") + "7"},
        {"end^", "end^"},
        {"[^n]", "[^n]"},
        {"no escape", "no escape"},
    };
    for (const auto &c : cases) {
        std::string out(c.in.size(), '\0');
        uint32_t flags = 0;
        uint32_t n = remove_escapes(c.in.data(), uint32_t(c.in.size()), out.data(), &flags);
        out.resize(n);
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out(4, '\0');
    uint32_t flags = 0;
    EXPECT_EQ(remove_escapes("a^0b", 4, out.data(), &flags), 3u);
    EXPECT_TRUE(flags & W_nul);
    EXPECT_EQ(remove_escapes("a^", 2, out.data(), &flags), 2u);
    EXPECT_TRUE(flags & W_escaped);
}

TEST_F(Substitution, QuotesAndEscapesAreRemoved) {
    struct {
        std::string in, out;
    } cases[] = {
        {"'it''s'", "its"}, {"\"a b\"c", "a bc"}, {"'*'", "*"},    {"\"[x]\"", "[x]"},
        {"'a^tb'", "a\tb"}, {"^*", "*"},          {"x^'y", "x'y"}, {"\"say 'hi'\"", "say 'hi'"},
        {"'$x'", "$x"},     {"'...'", "..."},     {"''", ""},
    };
    for (const auto &c : cases) {
        bool ok = false;
        EXPECT_EQ(substitute(c.in, true, &ok), std::vector<std::string>{c.out}) << c.in;
        EXPECT_TRUE(ok) << c.in;
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(Substitution, WhatCannotBeSubstitutedIsReported) {
    struct {
        std::string in;
        bool wildcard, noglob;
        const char *message; // null: substituted into `out`
        const char *out;
    } cases[] = {
        {"$nosuchvariable", true, false, "The variable 'nosuchvariable' is not defined.", ""},
        {"\"a $nosuchvariable\"", true, false, "The variable 'nosuchvariable' is not defined.", ""},
        {"`date", true, false, "Couldn't find the closing ` quote.", ""},
        {"a'b", true, false, "Couldn't find the closing ' quote.", ""},
        {"*.nosuchextension", false, false, nullptr, "*.nosuchextension"},
        {"*.nosuchextension", true, true, nullptr, "*.nosuchextension"},
        // A wildcard that matches nothing stays, marked, for the nonomatch rules.
        {"*.nosuchextension", true, false, nullptr, "*.nosuchextension"},
        {"\"$\"^$", true, false, nullptr, "$$"},
    };
    for (const auto &c : cases) {
        t_.noglob = c.noglob;
        bool ok = false;
        std::vector<std::string> got = substitute(c.in, c.wildcard, &ok);
        std::string err = errors();
        if (c.message) {
            EXPECT_FALSE(ok) << c.in;
            EXPECT_NE(test_support::flat(err).find(c.message), std::string::npos) << c.in << err;
        } else {
            EXPECT_TRUE(ok) << c.in;
            EXPECT_EQ(got, std::vector<std::string>{c.out});
            EXPECT_EQ(err, "");
        }
    }
}

TEST(NeedsSubstitution, PlainWordsNeedNone) {
    word *plain = lexed_word("plain");
    word *quoted = lexed_word("'q'");
    plain->next = quoted;
    shell_thread t{};
    EXPECT_FALSE(word_needs_substitution(plain, true, &t));
    EXPECT_TRUE(word_needs_substitution(quoted, true, &t));
    EXPECT_TRUE(needs_substitution(plain, true, &t));
    quoted->next = nullptr;
    plain->next = nullptr;
    EXPECT_FALSE(needs_substitution(plain, true, &t));
    free_word(plain);
    free_word(quoted);
}

} // namespace
