// The variable store: assignment and reading of plain and predefined variables, element
// setters, locals and their block levels, the environment, aliases, function keys, the
// mixed-case drive list and the cost of lookups with many variables.
#include "shell/variable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "shell/atoms.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "test_support.h"

namespace {

const auto *env = ::testing::AddGlobalTestEnvironment(new test_support::words_environment);

struct thread_fixture : ::testing::Test {
    shell_thread t{};
    void SetUp() override {
        t.std_in = t.std_out = t.std_err = platform::invalid_handle;
        t.current_drive = drive_c;
        t.precision = 6;
        t.local_high_level = -1;
    }
    void TearDown() override { release_locals(&t); }

    std::string read(const std::string &name) {
        bool ok;
        word *w = get_words(&t, name.data(), uint32_t(name.size()), &ok);
        if (!ok) return "<failed>";
        std::string s;
        for (word *p = w; p; p = p->next) {
            if (p != w) s += ' ';
            s.append(word_text(p), p->length);
        }
        free_wordlist(w);
        return s;
    }
    bool set(const std::string &name, const std::string &text, bool exported = false) {
        return set_string(&t, name.data(), uint32_t(name.size()), text.data(),
                          uint32_t(text.size()), false, exported);
    }
};

using Variables = thread_fixture;

TEST_F(Variables, ValuesOfEveryKindReadAsWords) {
    ASSERT_TRUE(set_integer(&t, "vi", 2, -42));
    ASSERT_TRUE(set_float(&t, "vf", 2, 2.5));
    ASSERT_TRUE(set("vs", "text"));
    word *words = test_support::word_list({"a", "b", "c"});
    ASSERT_TRUE(set_words(&t, "vw", 2, words, true, false));
    EXPECT_EQ(read("vi"), "-42");
    EXPECT_EQ(read("vf"), "2.500000");
    EXPECT_EQ(read("vs"), "text");
    EXPECT_EQ(read("vw"), "a b c");
    EXPECT_EQ(variable_word_count(&t, "vw", 2), 3);
    EXPECT_TRUE(variable_defined(&t, "vw", 2));
    int32_t i;
    EXPECT_TRUE(get_integer(&t, "vi", 2, &i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(get_integer(&t, "vw", 2, &i));
    value v;
    ASSERT_TRUE(get_number(&t, "vf", 2, &v));
    EXPECT_EQ(v.kind, V_float);
    ASSERT_TRUE(get_element_value(&t, "vw", 2, 1, &v));
    EXPECT_EQ(std::string(v.s, v.length), "b");
    value_release(&v);
    EXPECT_TRUE(unset_variable(&t, "vw", 2, false));
    EXPECT_FALSE(variable_defined(&t, "vw", 2));
}

TEST_F(Variables, ElementSettersAppendAtTheEndOnly) {
    word *words = test_support::word_list({"a", "b", "c"});
    ASSERT_TRUE(set_words(&t, "el", 2, words, true, false));
    EXPECT_TRUE(set_element(&t, "el", 2, 3, "d", 1));
    EXPECT_TRUE(set_element_integer(&t, "el", 2, 0, 7));
    EXPECT_FALSE(set_element(&t, "el", 2, 9, "z", 1));
    EXPECT_EQ(read("el"), "7 b c d");
    bool ok;
    word *w = select_words(&t, "el", 2, 1, Sel_last, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(variable_word_count(&t, "el", 2), 4);
    free_wordlist(w);
    t.unix_dialect = 1;
    EXPECT_TRUE(set_element(&t, "el", 2, 1, "one", 3));
    t.unix_dialect = 0;
    EXPECT_EQ(read("el"), "one b c d");
}

TEST_F(Variables, PredefinedSettingsAreClampedAndTyped) {
    struct {
        const char *name, *text, *stored;
        bool ok;
    } cases[] = {
        {"precision", "40", "17", true}, {"precision", "-3", "0", true},
        {"nonomatch", "7", "2", true},   {"status", "70000", "4464", true},
        {"nonomatch", "2.9", "2", true}, {"history", "1e9", "65535", true},
        {"verbose", "0x10", "1", true},  {"verbose", "yes", "1", false},
        {"cwd", "x", nullptr, false},    {"processid", "1", nullptr, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set(c.name, c.text), c.ok) << c.name << "=" << c.text;
        if (c.stored) {
            EXPECT_EQ(read(c.name), c.stored) << c.name << "=" << c.text;
        }
        t.error_reported = 0;
    }
    EXPECT_FALSE(set_integer(&t, "path", 4, 5));
    EXPECT_FALSE(set_float(&t, "escapesym", 9, 1.5));
    EXPECT_TRUE(set_integer(&t, "prompt2", 7, 12));
    EXPECT_EQ(read("prompt2"), "12");
    EXPECT_TRUE(unset_variable(&t, "prompt2", 7, false));
    EXPECT_EQ(read("prompt2"), "$@ $CDISK? ");
    EXPECT_FALSE(unset_variable(&t, "path", 4, false));
    EXPECT_EQ(predefined_id(&t, "Path", 4, true), A_PATH);
    EXPECT_EQ(predefined_id(&t, "Path", 4, false), 0);
    EXPECT_EQ(predefined_id(&t, "WEXOPTIONS", 10, true), 0);
}

TEST_F(Variables, LocalsHideGlobalsUntilTheirLevelEnds) {
    ASSERT_TRUE(set("lv", "global"));
    enter_block_level(&t);
    ASSERT_TRUE(declare_local(&t, "lv", 2));
    ASSERT_TRUE(set("lv", "inner"));
    EXPECT_EQ(read("lv"), "inner");
    t.skip_locals = 1;
    EXPECT_EQ(read("lv"), "global");
    t.skip_locals = 0;
    leave_block_level(&t);
    EXPECT_EQ(read("lv"), "global");
    EXPECT_FALSE(declare_local(&t, "status", 6));
    EXPECT_TRUE(declare_local(&t, "history", 7));
    EXPECT_TRUE(remove_local(&t, "history", 7));
    unset_variable(&t, "lv", 2, false);
}

TEST_F(Variables, UnixDialectVariablesBelongToTheirThread) {
    t.unix_dialect = 1;
    ASSERT_TRUE(set("scriptvar", "mine"));
    t.unix_dialect = 0;
    EXPECT_EQ(read("scriptvar"), "mine");
    shell_thread other{};
    other.std_err = platform::invalid_handle;
    other.nonovar = 2;
    bool ok;
    EXPECT_EQ(get_words(&other, "scriptvar", 9, &ok), nullptr);
    EXPECT_TRUE(ok);
}

TEST_F(Variables, TheEnvironmentFollowsExportedEntries) {
    ASSERT_TRUE(set("WexTestVar", "1", true));
    std::string v;
    ASSERT_TRUE(platform::env_get("WexTestVar", &v));
    EXPECT_EQ(v, "1");
    EXPECT_EQ(read("WEXTESTVAR"), "1");
    ASSERT_TRUE(set("WexTestVar", "2"));
    ASSERT_TRUE(platform::env_get("WexTestVar", &v));
    EXPECT_EQ(v, "2");
    EXPECT_TRUE(unset_variable(&t, "wextestvar", 10, true));
    EXPECT_FALSE(platform::env_get("WexTestVar", &v));
    ASSERT_TRUE(set("wexplain", "p"));
    EXPECT_FALSE(platform::env_get("wexplain", &v));
    unset_variable(&t, "wexplain", 8, false);
}

TEST_F(Variables, AliasesStoreAtomWordsAndCopiesComeBack) {
    ASSERT_TRUE(define_alias(&t, "ll", 2, test_support::word_list({"echo", "long"})));
    word *w = alias_words("ll", 2);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(in_static_text(word_text(w))); // "echo" is an atom
    free_wordlist(w);
    EXPECT_TRUE(delete_entry(&t, "ll", 2, K_alias, false));
    EXPECT_EQ(alias_words("ll", 2), nullptr);
}

TEST_F(Variables, FunctionKeyNames) {
    struct {
        const char *name;
        int key;
    } cases[] = {{"f1", 1}, {"F12", 12}, {"f01", 1}, {"f0", 0}, {"f13", 0}, {"f1x", 0}, {"g1", 0}, {"f", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(function_key_number(c.name, uint32_t(std::strlen(c.name))), c.key) << c.name;
    define_key(3, test_support::word_list({"ls", "-l"}));
    char *text;
    uint32_t length;
    ASSERT_TRUE(function_key_text(3, &text, &length));
    EXPECT_EQ(std::string(text, length), "ls -l");
    free_text(text);
    remove_key(3);
    EXPECT_FALSE(function_key_text(3, &text, &length));
}

TEST_F(Variables, MixedCaseDrivesFollowTheirGrammar) {
    ASSERT_TRUE(set("MIXEDCASEDRIVES", "c, e-g;\\\\server\\share"));
    EXPECT_TRUE(mixed_case_drive(3));
    EXPECT_FALSE(mixed_case_drive(4));
    EXPECT_TRUE(mixed_case_drive(5) && mixed_case_drive(6) && mixed_case_drive(7));
    EXPECT_FALSE(mixed_case_drive(8));
    EXPECT_TRUE(mixed_case_network("\\\\server\\share\\x", 17));
    EXPECT_FALSE(mixed_case_network("\\\\other\\share", 13));
    EXPECT_FALSE(set("MIXEDCASEDRIVES", "c:"));
    EXPECT_FALSE(mixed_case_drive(3));
    ASSERT_TRUE(set("MIXEDCASEDRIVES", "x-"));
    EXPECT_TRUE(mixed_case_drive(26) && mixed_case_drive(24) && !mixed_case_drive(23));
    unset_variable(&t, "MIXEDCASEDRIVES", 15, false);
    EXPECT_FALSE(mixed_case_drive(26));
}

TEST_F(Variables, LookupsDoNotSlowDownWithManyVariables) {
    auto time_lookups = [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::string n = "many" + std::to_string(i);
            set(n, "v");
        }
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 20000; ++k) {
            std::string n = "many" + std::to_string(k % count);
            held_variable v = find_variable(&t, n.data(), uint32_t(n.size()), K_variable, false, false);
            EXPECT_TRUE(bool(v));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double small = time_lookups(1000);
    double large = time_lookups(100000);
    // Generous: the cost per lookup may not grow with the table (a chain walk would be ~100x).
    EXPECT_LT(large, small * 8 + 0.05);
    for (int i = 0; i < 100000; ++i) {
        std::string n = "many" + std::to_string(i);
        unset_variable(&t, n.data(), uint32_t(n.size()), false);
    }
}

} // namespace
