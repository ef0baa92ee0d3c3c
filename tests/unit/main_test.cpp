// The command-line splitter, the option parser and the special-variable setters.
#include "shell/main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/threads.h"

namespace {

std::vector<std::string> texts(const word *w) {
    std::vector<std::string> v;
    for (; w; w = w->next)
        v.emplace_back(w->string, w->length);
    return v;
}

std::vector<std::string> split(const char *text) {
    word *w = split_command_words(text);
    std::vector<std::string> v = texts(w);
    free_wordlist(w);
    return v;
}

using strings = std::vector<std::string>;

TEST(SplitCommandWords, Rules) {
    struct row {
        const char *text;
        strings words;
    };
    const row rows[] = {
        {"", {}},
        {"   ", {}},
        {"a b  c ", {"a", "b", "c"}},
        {"  lead", {"lead"}},
        {"a\tb", {"a\tb"}}, // only the blank separates
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"\"\" x", {"", "x"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a \\\" b\"", {"a \" b"}},
        {"a\\b c\\\\", {"a\\b", "c\\\\"}},
        {"\\\"a b\\\"", {"\"a", "b\""}},
        {"\"open to the end", {"open to the end"}},
    };
    for (const row &r : rows)
        EXPECT_EQ(split(r.text), r.words) << "text: " << r.text;
}

struct parsed {
    option_outcome outcome;
    option_flags flags;
    strings arguments;
};

// Starts as a console session would: interactive and ignoring errors.
parsed parse(
    const char *text, option_flags start = [] {
        option_flags f;
        f.interactive = true;
        return f;
    }()) {
    word *words = split_command_words(text);
    word *arguments = nullptr;
    parsed p{Options_ok, start, {}};
    p.outcome = parse_options(words, &p.flags, &arguments);
    p.arguments = texts(arguments);
    free_wordlist(words);
    free_wordlist(arguments);
    return p;
}

TEST(ParseOptions, EveryByteAsALetter) {
    const std::string meaningful = "!BbcCefFhHiIKLlNnOQsTtuXYZ-/";
    for (int c = 1; c < 256; ++c) {
        for (char introducer : {'-', '+'}) {
            char text[2] = {introducer, static_cast<char>(c)};
            word *w = new_word(text, 2);
            word *arguments = nullptr;
            option_flags f;
            option_outcome o = parse_options(w, &f, &arguments);
            bool known = meaningful.find(static_cast<char>(c)) != std::string::npos;
            option_outcome expected = !known ? Options_usage : c == 'h' ? Options_help : Options_ok;
            EXPECT_EQ(o, expected) << "letter " << c << " after " << introducer;
            free_wordlist(w);
            free_wordlist(arguments);
        }
    }
}

TEST(ParseOptions, StopsAtTheFirstArgument) {
    struct row {
        const char *text;
        strings arguments;
        bool command_mode;
    };
    const row rows[] = {
        {"-c echo hi", {"echo", "hi"}, true},
        {"-c echo -f", {"echo", "-f"}, true},
        {"-c -f echo", {"echo"}, true},
        {"foo -c", {"foo", "-c"}, false},
        {"-- -c", {"-c"}, false},
        {"-/ -c", {"-c"}, false},
        {"-N- -c x", {"-c", "x"}, false},
        {"-c- -q", {"-q"}, true},
        {"- -c", {}, true},
        {"\"\" -c", {"", "-c"}, false},
        {"", {}, false},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        EXPECT_EQ(p.outcome, Options_ok) << r.text;
        EXPECT_EQ(p.arguments, r.arguments) << r.text;
        EXPECT_EQ(p.flags.command_mode, r.command_mode) << r.text;
    }
}

TEST(ParseOptions, FirstDecisiveLetterWins) {
    EXPECT_EQ(parse("-hq").outcome, Options_help);
    EXPECT_EQ(parse("-qh").outcome, Options_usage);
    EXPECT_EQ(parse("-N -f -q -h").outcome, Options_usage);
    EXPECT_EQ(parse("-- -q").outcome, Options_ok);
    EXPECT_EQ(parse("x -q").outcome, Options_ok);
}

TEST(ParseOptions, CommandModesClearInteractiveAndIgnoreErrors) {
    for (const char *text : {"-c", "+c", "-K", "-s", "-X -C"}) {
        parsed p = parse(text);
        EXPECT_FALSE(p.flags.interactive) << text;
        EXPECT_FALSE(p.flags.ignore_errors) << text;
    }
    parsed normal_c = parse("-C echo");
    EXPECT_TRUE(normal_c.flags.command_first);
    EXPECT_FALSE(normal_c.flags.command_mode);
    EXPECT_TRUE(normal_c.flags.interactive);
    EXPECT_TRUE(normal_c.flags.ignore_errors);

    parsed later_i = parse("-c -i", option_flags{});
    EXPECT_TRUE(later_i.flags.interactive);
    EXPECT_TRUE(later_i.flags.ignore_errors);
    EXPECT_TRUE(later_i.flags.interactive_forced);

    parsed earlier_i = parse("-i -c", option_flags{});
    EXPECT_FALSE(earlier_i.flags.interactive);

    parsed bang = parse("-c -!");
    EXPECT_TRUE(bang.flags.ignore_errors);
    EXPECT_FALSE(bang.flags.interactive);
}

TEST(ParseOptions, CommandProcessorForm) {
    parsed same_word = parse("/X /Cdir -f");
    EXPECT_TRUE(same_word.flags.command_mode);
    EXPECT_TRUE(same_word.flags.quiet);
    EXPECT_FALSE(same_word.flags.no_startup); // -f is part of the command
    EXPECT_EQ(same_word.arguments, (strings{"dir", "-f"}));

    parsed next_words = parse("-X -C echo hi");
    EXPECT_TRUE(next_words.flags.command_mode);
    EXPECT_EQ(next_words.arguments, (strings{"echo", "hi"}));

    parsed cluster = parse("-XCecho hi");
    EXPECT_EQ(cluster.arguments, (strings{"echo", "hi"}));

    parsed toggled_back = parse("-X -X -C a");
    EXPECT_TRUE(toggled_back.flags.command_first);
    EXPECT_FALSE(toggled_back.flags.command_mode);

    parsed before_x = parse("-C -X a");
    EXPECT_TRUE(before_x.flags.command_first);
    EXPECT_FALSE(before_x.flags.command_mode);
}

TEST(ParseOptions, LetterEffects) {
    parsed p = parse("-F");
    EXPECT_TRUE(p.flags.no_startup && p.flags.no_hashing);
    p = parse("-f");
    EXPECT_TRUE(p.flags.no_startup && !p.flags.no_hashing);

    option_flags login;
    login.login = true;
    p = parse("-K", login);
    EXPECT_FALSE(p.flags.login);
    EXPECT_TRUE(p.flags.no_login_files && p.flags.no_startup && p.flags.no_hashing);
    EXPECT_TRUE(p.flags.command_mode);
    EXPECT_TRUE(parse("-l").flags.login && parse("-L").flags.login);

    p = parse("+I");
    EXPECT_TRUE(p.flags.insert_mode && p.flags.insert_every);
    p = parse("-I");
    EXPECT_TRUE(p.flags.insert_mode && !p.flags.insert_every);
    p = parse("-I -O");
    EXPECT_FALSE(p.flags.insert_mode);
    p = parse("+I +O");
    EXPECT_FALSE(p.flags.insert_mode || p.flags.insert_every);
    EXPECT_TRUE(p.flags.overstrike_every);
    // "+" means nothing more for other letters.
    p = parse("+c x");
    EXPECT_TRUE(p.flags.command_mode);

    p = parse("-B -b");
    EXPECT_TRUE(p.flags.no_berkeley && !p.flags.berkeley);
    p = parse("-b -B");
    EXPECT_TRUE(p.flags.berkeley && !p.flags.no_berkeley);

    p = parse("-eHNnQTtuZY");
    EXPECT_TRUE(p.flags.echo_all && p.flags.heapstats && p.flags.no_blank_after_completion &&
                p.flags.no_execution && p.flags.quiet && p.flags.plain_tab && p.flags.no_trace &&
                p.flags.unbuffered && p.flags.no_handle_count);
}

TEST(ParseOptions, ArgumentsAreAppended) {
    // WEXOPTIONS' arguments come first, then the command line's.
    word *arguments = nullptr;
    option_flags f;
    word *first = split_command_words("-N one two");
    word *second = split_command_words("-f three");
    EXPECT_EQ(parse_options(first, &f, &arguments), Options_ok);
    EXPECT_EQ(parse_options(second, &f, &arguments), Options_ok);
    EXPECT_EQ(texts(arguments), (strings{"one", "two", "three"}));
    free_wordlist(first);
    free_wordlist(second);
    free_wordlist(arguments);
}

TEST(ParseOptions, SlashWordNamingAFileIsAnArgument) {
    parsed p = parse("/tmp -c");
    EXPECT_EQ(p.outcome, Options_ok);
    EXPECT_EQ(p.arguments, (strings{"/tmp", "-c"}));
    EXPECT_FALSE(p.flags.command_mode);
    EXPECT_EQ(parse("/no-such-thing-here").outcome, Options_usage);
}

// ---- Setters ------------------------------------------------------------------------------

class Setters : public ::testing::Test {
  protected:
    void SetUp() override { startup.importing_environment = false; }
    static std::string env(const char *name) {
        std::string v;
        return platform::env_get(name, &v) ? v : "<unset>";
    }
};

TEST_F(Setters, PathIsSplitAtColonsAndPublished) {
    ASSERT_TRUE(set_path("/bin::.", false, &root_thread));
    {
        platform::lock_guard g(specials.lock);
        EXPECT_EQ(specials.path, "/bin::.");
        EXPECT_EQ(texts(specials.path_list), (strings{"/bin", "", "."}));
    }
    EXPECT_EQ(env("PATH"), "/bin::.");

    ASSERT_TRUE(set_path("", false, &root_thread));
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.path, "/:.");
    EXPECT_EQ(texts(specials.path_list), (strings{"/", "."}));
}

TEST_F(Setters, ImportingDoesNotPublish) {
    platform::env_set("SHELL", "before");
    startup.importing_environment = true;
    EXPECT_TRUE(set_shell("/x/wex", false, &root_thread));
    startup.importing_environment = false;
    EXPECT_EQ(env("SHELL"), "before");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.shell, "/x/wex");
}

TEST_F(Setters, TakenTextIsReleased) {
    const char *text = "/bin:/usr/bin";
    char *heap = copy_text(text, static_cast<uint32_t>(std::strlen(text)));
    EXPECT_TRUE(set_path(heap, true, &root_thread));
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.path, text);
}

TEST_F(Setters, HomeMustBeAnExistingDirectory) {
    ASSERT_TRUE(set_home("/tmp", false, &root_thread));
    EXPECT_FALSE(set_home("/no/such/dir", false, &root_thread));
    EXPECT_FALSE(set_home("", false, &root_thread));
    EXPECT_EQ(env("HOME"), "/tmp");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.home, "/tmp");
    EXPECT_EQ(specials.home_last_slash, 0u);
}

TEST_F(Setters, ComspecNamingTheShellKeepsTheBatchProcessor) {
    {
        platform::lock_guard g(specials.lock);
        specials.batch_processor.clear();
    }
    EXPECT_TRUE(set_comspec("/bin/sh", false, &root_thread));
    EXPECT_TRUE(set_comspec("/opt/wex.exe", false, &root_thread));
    startup.own_file_name = "mywex";
    EXPECT_TRUE(set_comspec("/opt/bin/mywex", false, &root_thread));
    EXPECT_EQ(env("COMSPEC"), "/opt/bin/mywex");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.comspec, "/opt/bin/mywex");
    EXPECT_EQ(specials.batch_processor, "/bin/sh");
}

TEST_F(Setters, EmptyCdpathUnsets) {
    ASSERT_TRUE(set_cdpath("/a:b", false, &root_thread));
    {
        platform::lock_guard g(specials.lock);
        EXPECT_EQ(texts(specials.cdpath_list), (strings{"/a", "b"}));
    }
    EXPECT_EQ(env("CDPATH"), "/a:b");
    ASSERT_TRUE(set_cdpath("", false, &root_thread));
    EXPECT_EQ(env("CDPATH"), "<unset>");
    platform::lock_guard g(specials.lock);
    EXPECT_FALSE(specials.cdpath_set);
    EXPECT_EQ(specials.cdpath_list, nullptr);
}

TEST_F(Setters, PromptsAndTitle) {
    EXPECT_TRUE(set_prompt_or_title(Prompt1, "% ", false, &root_thread));
    EXPECT_TRUE(set_prompt_or_title(Prompt2, "? ", false, &root_thread));
    EXPECT_TRUE(set_prompt_or_title(Title, "t", false, &root_thread));
    EXPECT_EQ(env("PROMPT1"), "% ");
    EXPECT_EQ(env("PROMPT2"), "? ");
    EXPECT_EQ(env("WEXTITLE"), "t");
    platform::lock_guard g(specials.lock);
    EXPECT_EQ(specials.prompt1, "% ");
    EXPECT_EQ(specials.prompt2, "? ");
    EXPECT_EQ(specials.wextitle, "t");
}

TEST(CharTables, ReadyBeforeStartUp) {
    EXPECT_EQ(to_upper('a'), 'A');
    EXPECT_EQ(to_lower('Z'), 'z');
    EXPECT_EQ(to_upper('1'), '1');
}

} // namespace
