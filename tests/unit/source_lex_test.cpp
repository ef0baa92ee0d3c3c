// The lexer: statement lines, quoting and escapes, references, editing
// operators, comments, history-reference positions, raw lines, tokens,
// brace-mode splitting and the flag classifier.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string show(const std::string &w) {
    return w == "\n" ? "\\n" : w;
}

// Words of one list as "[a][b][\n]", consuming the list.
std::string joined(word *list) {
    std::string out;
    for (word *w = list; w; w = w->next)
        out += "[" + show(std::string(word_text(w), w->length)) + "]";
    free_wordlist(list);
    return out;
}

class Lexer : public ::testing::Test {
  protected:
    shell_thread t{};
    src s{};
    std::string err_path;

    void SetUp() override {
        atoms_init();
        threads_init();
        source_init();
        t.interrupt = platform::event_create(true, false);
        t.history_references = 1;
        err_path = (fs::temp_directory_path() /
                    ("wex_lexer_" + std::to_string(platform::current_process_id()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                       .string();
        t.std_err =
            platform::file_open(err_path.c_str(), platform::Access_write, platform::Create_always);
        t.std_out = t.std_err;
        ASSERT_NE(t.std_err, platform::invalid_handle);
        src_init(&s, &t);
    }
    void TearDown() override {
        src_close(&s);
        platform::handle_close(t.std_err);
        platform::object_close(t.interrupt);
        fs::remove(err_path);
    }
    // The messages with their wrapping undone: a line that ends in a blank was broken there.
    std::string messages() {
        std::string text = test_support::file_text(err_path), out;
        std::string_view end = platform::line_end;
        for (size_t i = 0; i < text.size(); ++i) {
            if (!out.empty() && out.back() == ' ' && text.compare(i, end.size(), end) == 0) {
                i += end.size() - 1;
                continue;
            }
            out += text[i];
        }
        return out;
    }

    void feed(const std::string &text) {
        open_string_source(&s, text.data(), static_cast<uint32_t>(text.size()));
    }
    // The next statement line of what was fed.
    std::string line() { return joined(read_statement_line(&s)); }
    std::string first_line(const std::string &text) {
        feed(text);
        return line();
    }
    // Every token of the text, as "code:text" for word tokens and the text for atoms.
    std::vector<std::string> tokens(const std::string &text) {
        feed(text);
        set_level(&s, L_tokens);
        std::vector<std::string> out;
        while (token *k = next_token(&s)) {
            std::string text(token_text(k), token_length(k));
            if (is_word_token(k))
                out.push_back(std::to_string(k->code) + ":" + text);
            else
                out.push_back(show(text));
            free_token(k);
        }
        return out;
    }
    // The tokens cut from one word given as it is (no statement-line splitting).
    std::vector<int32_t> codes_of_word(const std::string &text, std::vector<std::string> *texts) {
        open_words_source(&s,
                          new_word(text.data(), static_cast<uint32_t>(text.size()),
                                   classify_word(text.data(), static_cast<uint32_t>(text.size()))),
                          L_tokens);
        std::vector<int32_t> out;
        while (token *k = next_token(&s)) {
            out.push_back(k->code);
            if (texts) texts->push_back(std::string(token_text(k), token_length(k)));
            free_token(k);
        }
        return out;
    }
};

// ---- Statement lines -----------------------------------------------------------------------

struct line_case {
    const char *input;
    const char *words;
};

// A long line of short words costs one 24-byte block a word: a text of up to six
// characters is held in its word. A longer one has a block of its own.
TEST_F(Lexer, AShortWordIsOneBlock) {
    std::string text = "echo", expected = "[echo]";
    for (int i = 0; i < 1000; ++i) {
        std::string w = "w" + std::to_string(i % 100);
        text += " " + w;
        expected += "[" + w + "]";
    }
    text += " longer_words_have_a_block\n";
    expected += "[longer_words_have_a_block][\\n]";
    heapstats = true;
    feed(text);
    uint32_t blocks_before, bytes_before, blocks_after, bytes_after;
    heap_statistics(&blocks_before, &bytes_before);
    word *list = read_statement_line(&s);
    heap_statistics(&blocks_after, &bytes_after);
    heapstats = false;
    uint32_t words = 0;
    for (word *w = list; w; w = w->next)
        ++words;
    EXPECT_EQ(words, 1003u);
    EXPECT_EQ(blocks_after - blocks_before, words + 1);
    // Less than a word and a text block of the smallest size each.
    EXPECT_LT(bytes_after - bytes_before, words * (sizeof(word) + 8));
    EXPECT_EQ(joined(list), expected);
}

TEST_F(Lexer, StatementLineWords) {
    const line_case cases[] = {
        {"a^\nb\n", "[a][b][\\n]"},
        {"echo \"a^\nb\"\n", "[echo][\"a^r^nb\"][\\n]"},
        {"echo 'abc\nnext\n", "[echo]['abc][\\n]"},
        {"echo 'a b' \"c d\" `e f`\n", "[echo]['a b'][\"c d\"][`e f`][\\n]"},
        {"a&&b||c\n", "[a][&&][b][||][c][\\n]"},
        {"a&b|c;d\n", "[a][&][b][|][c][;][d][\\n]"},
        {"a<<b>>c<d>e\n", "[a][<<][b][>>][c][<][d][>][e][\\n]"},
        {"(a)\n", "[(][a][)][\\n]"},
        {"x != y !~ z\n", "[x][!=][y][!~][z][\\n]"},
        {"if (! -e f) a!=b\n", "[if][(][!][-e][f][)][a!=b][\\n]"},
        {"!(x)\n", "[!][(][x][)][\\n]"},
        {"echo $a[$i + 1] b\n", "[echo][$a[$i + 1]][b][\\n]"},
        {"echo ${a}b $#x $?y $$ $< $1:h\n", "[echo][${a}b][$#x][$?y][$$][$<][$1:h][\\n]"},
        {"echo $x:gs/a b/c d/ e\n", "[echo][$x:gs/a b/c d/][e][\\n]"},
        {"echo ${x:h}y $a:q:t\n", "[echo][${x:h}y][$a:q:t][\\n]"},
        {"echo `date`:h z\n", "[echo][`date`:h][z][\\n]"},
        {"a^;b ^ c\n", "[a^;b][^ c][\\n]"},
        {"  \t lead  trail  \n", "[lead][trail][\\n]"},
        {"a\rb\n", "[a][b][\\n]"},
        {"x^\n^\ny\n", "[x][y][\\n]"},
        {"no newline", "[no][newline]"},
        {"echo # c 'd $e\n", "[echo][#][c]['d][$e][\\n]"},
        {"echo #x 'y'\n", "[echo][#x]['y'][\\n]"},
        {"echo a#b\n", "[echo][a#b][\\n]"},
        {"\n", "[\\n]"},
    };
    for (const line_case &c : cases) {
        src_close(&s);
        src_init(&s, &t);
        EXPECT_EQ(first_line(c.input), c.words) << "input: " << c.input;
        EXPECT_FALSE(t.garbled) << c.input;
    }
}

TEST_F(Lexer, ContinuationAndQuotedLineEndCountLines) {
    t.line_counter = 0;
    feed("a^\nb \"c^\nd\"\ne\n");
    EXPECT_EQ(line(), "[a][b][\"c^r^nd\"][\\n]");
    EXPECT_EQ(t.line_counter, 3u);
    EXPECT_EQ(line(), "[e][\\n]");
    EXPECT_EQ(t.line_counter, 4u);

    s.no_line_count = 1;
    feed("a^\nb\n");
    EXPECT_EQ(line(), "[a][b][\\n]");
    EXPECT_EQ(t.line_counter, 4u);
}

TEST_F(Lexer, ChangedEscapeCharacter) {
    set_escape_char('\\');
    EXPECT_EQ(first_line("a\\ b c^d\n"), "[a\\ b][c^d][\\n]");
    set_escape_char('^');
    EXPECT_EQ(first_line("a\\ b c^d\n"), "[a\\][b][c^d][\\n]");
}

TEST_F(Lexer, CommentsInBothDialects) {
    struct dialect_case {
        bool unix_dialect;
        const char *input;
        const char *words;
    };
    // Raw words end only at blanks and break characters; nothing in them is interpreted.
    const dialect_case cases[] = {
        {false, "echo #x $a[1 2]\n", "[echo][#x][$a[1 2]][\\n]"},
        {true, "echo #x $a[1 2]\n", "[echo][#x][$a[1][2]][\\n]"},
        {false, "# 'a $b[c d]\n", "[#]['a][$b[c][d]][\\n]"},
        {true, "# 'a $b[c d]\n", "[#]['a][$b[c][d]][\\n]"},
        {true, "#!/bin/wex x\n", "[#!/bin/wex][x][\\n]"},
        {false, "# a^\nb\n", "[#][a][b][\\n]"},
        {false, "# a;b\n", "[#][a][;][b][\\n]"},
    };
    for (const dialect_case &c : cases) {
        s.unix_dialect = c.unix_dialect;
        EXPECT_EQ(first_line(c.input), c.words) << c.input << " unix=" << c.unix_dialect;
    }
}

TEST_F(Lexer, AtomWordsShareTheAtomText) {
    feed("echo && foo 'if' if\n");
    word *list = read_statement_line(&s);
    ASSERT_NE(list, nullptr);
    std::vector<bool> shared;
    for (word *w = list; w; w = w->next)
        shared.push_back(in_static_text(word_text(w)));
    free_wordlist(list);
    EXPECT_EQ(shared, (std::vector<bool>{true, true, false, false, true, true}));
}

// Every atom whose text lexes as one plain word shares the table's text, and the
// same text with a letter added or taken away is an atom only when the table says so.
TEST_F(Lexer, EveryAtomTextIsFoundAsTheTableFindsIt) {
    int checked = 0;
    for (int32_t id = atom_id_lowest; id <= atom_id_highest; ++id) {
        const atom *a = atom_by_id(id);
        if (!a || a->length == 0) continue;
        std::string text(a->text, a->length);
        bool plain = true;
        for (unsigned char c : text)
            plain = plain && (std::isalnum(c) || c == '_' || c == '@' || c == '-' || c == '$');
        if (!plain || text[0] == '-' || text.find('$') != std::string::npos) continue;
        for (const std::string &variant : {text, text + "q", text.substr(1)}) {
            if (variant.empty()) continue;
            SCOPED_TRACE(variant);
            feed(variant + "\n");
            word *w = read_statement_line(&s);
            ASSERT_NE(w, nullptr);
            const atom *expected = atom_lookup(variant.data(), variant.size());
            if (expected)
                EXPECT_EQ(word_text(w), expected->text);
            else
                EXPECT_FALSE(in_static_text(word_text(w)));
            EXPECT_EQ(std::string(word_text(w), w->length), variant);
            free_wordlist(w);
            ++checked;
        }
    }
    EXPECT_GT(checked, 300);
}

TEST_F(Lexer, LongWordsChainSegments) {
    std::string big(300, 'x');
    big[150] = 'y';
    EXPECT_EQ(first_line("a " + big + " b\n"), "[a][" + big + "][b][\\n]");
    std::string quoted = "'" + std::string(250, 'q') + "'";
    feed(quoted + "\n");
    word *list = read_statement_line(&s);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(word_text(list), list->length), quoted);
    EXPECT_EQ(list->type, uint32_t(W_subst));
    free_wordlist(list);
}

// ---- Word flags ----------------------------------------------------------------------------

struct flag_case {
    const char *text;
    uint32_t flags;
};

const flag_case flag_cases[] = {
    {"abc", 0},         {"a*b", W_wild},    {"a?", W_wild},
    {"{a,b}", W_wild},  {"~/x", W_wild},    {"'*'", W_subst},
    {"$x", W_subst},    {"a`b`", W_subst},  {"\"$a\"*", uint32_t(W_subst) | W_wild},
    {"a^b", W_escaped}, {"a^*", W_escaped}, {"^$x", W_escaped},
    {".../x", W_wild},  {"a/...", W_wild},  {"a:...\\b", W_wild},
    {"~.../f", W_wild}, {"...", 0},         {"a...b", 0},
    {"x....", 0},       {"..", 0},          {"$a[*]", W_subst},
    {"*", W_wild},      {"}", W_wild},      {"~", W_wild},
};

TEST_F(Lexer, ClassifierFlags) {
    for (const flag_case &c : flag_cases)
        EXPECT_EQ(classify_word(c.text, static_cast<uint32_t>(strlen(c.text))), c.flags) << c.text;
}

// What the word scanner sets must agree with the classifier on the finished text.
TEST_F(Lexer, ScannerFlagsMatchClassifier) {
    for (const flag_case &c : flag_cases) {
        feed(std::string(c.text) + "\n");
        word *list = read_statement_line(&s);
        ASSERT_NE(list, nullptr) << c.text;
        EXPECT_EQ(std::string(word_text(list), list->length), c.text);
        EXPECT_EQ(list->type & 31u, c.flags) << c.text;
        EXPECT_EQ(list->type & 16u, 0u) << c.text;
        free_wordlist(list);
    }
}

// ---- Errors ----------------------------------------------------------------------------------

TEST_F(Lexer, MissingBraceIsGarbled) {
    feed("echo ${a\nnext\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(t.garbled);
    EXPECT_NE(messages().find("Missing '}' in a '${var}'-style variable substitution."),
              std::string::npos)
        << messages();
}

TEST_F(Lexer, BadEditingOperatorIsGarbled) {
    feed("echo $x:z\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(t.garbled);
    EXPECT_NE(messages().find("Couldn't recognize the editing command."), std::string::npos)
        << messages();
}

TEST_F(Lexer, GarbledLineIsReportedWhenNoOtherMessageWas) {
    t.garbled = 0;
    t.error_reported = 0;
    t.verbose = 1; // every message is written
    feed("echo ${a\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_NE(messages().find("Garbled statement (possibly a failed history reference) has been "
                              "ignored."),
              std::string::npos)
        << messages();
}

// After a discard the evaluator goes back and skips the rest of the line.
TEST_F(Lexer, ResumeAfterAnErrorSkipsTheRestOfTheLine) {
    feed("echo ${a b c\nnext line\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(t.garbled);
    t.garbled = 0;
    resume_after_discard(&s);
    EXPECT_EQ(line(), "[next][line][\\n]");
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Brackets nest by recursion: far too deep is an error (once), not a blown stack, and the
// scan of finished text stops recursing too. Just under the limit is an ordinary word.
TEST_F(Lexer, DeepBracketsAreANestingErrorNotACrash) {
    const std::string deep(200000, '[');
    for (const std::string &input :
         {"echo $a[" + deep + "\nnext\n", "echo $a(" + std::string(200000, '{') + "\nnext\n",
          "echo $a[" + std::string(500, '[') + "$b[" + std::string(600, '(') + "\nnext\n"}) {
        feed(input);
        EXPECT_EQ(read_statement_line(&s), nullptr);
        EXPECT_TRUE(t.garbled);
        EXPECT_EQ(count_of(messages(), "Nesting is more than 1000 levels deep."), 1u)
            << messages().substr(0, 200);
        t.garbled = 0;
        t.error_reported = 0;
        resume_after_discard(&s);
        EXPECT_EQ(line(), "[next][\\n]");
        platform::handle_close(t.std_err);
        t.std_err = t.std_out = platform::file_open(err_path.c_str(), platform::Access_write,
                                                    platform::Create_always);
    }
    std::string text = "[" + deep + "]";
    EXPECT_EQ(skip_brackets(text.data(), text.data() + text.size()), text.data() + text.size());
    const std::string ok = "echo $a" + std::string(999, '[') + std::string(999, ']') + "\n";
    feed(ok);
    EXPECT_EQ(line(), "[echo][" + ok.substr(5, ok.size() - 6) + "][\\n]");
    EXPECT_FALSE(t.garbled);
}

// ---- History-reference positions ----------------------------------------------------------------

TEST_F(Lexer, HistoryCharacterPositions) {
    struct history_case {
        const char *input;
        bool reference;
    };
    const history_case cases[] = {
        {"a != b\n", false},     {"a !~ b\n", false},     {"a!=b\n", false},
        {"a!~b\n", false},       {"!(x)\n", false},       {"! x\n", false},
        {"x!\n", false},         {"'a! b'\n", false},     {"a^!b\n", false},
        {"!x\n", true},          {"echo !!\n", true},     {"echo a!$\n", true},
        {"echo 'a!b'\n", true},  {"echo \"!x\"\n", true}, {"echo `!x`\n", true},
        {"echo $a[!x]\n", true},
    };
    for (const history_case &c : cases) {
        src_close(&s);
        src_init(&s, &t);
        t.garbled = 0;
        t.error_reported = 0;
        word *list = (feed(c.input), read_statement_line(&s));
        free_wordlist(list);
        EXPECT_EQ(bool(t.garbled), c.reference) << c.input;
        EXPECT_EQ(list == nullptr, c.reference) << c.input;
    }
}

TEST_F(Lexer, HistoryOffKeepsTheCharacter) {
    t.history_references = 0;
    EXPECT_EQ(first_line("!x a!b\n"), "[!][x][a!b][\\n]");
    EXPECT_EQ(first_line("%a%b\n"), "[%a%b][\\n]");
    EXPECT_FALSE(t.garbled);
}

TEST_F(Lexer, QuickSubstitutionOnlyAtTheStart) {
    EXPECT_EQ(first_line("echo %a%b\n"), "[echo][%a%b][\\n]");
    EXPECT_FALSE(t.garbled);
    t.verbose = 1;
    feed("%a%b\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(t.garbled);
    EXPECT_NE(messages().find("The search/replace on the history reference failed to hit "
                              "anything."),
              std::string::npos)
        << messages();
    t.garbled = 0;
    resume_after_discard(&s);
    // An empty old text reuses the search of "%a%b", which still finds no event.
    feed("%%b\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_EQ(count_of(messages(), "failed to hit anything."), 2u) << messages();
}

TEST_F(Lexer, ChangedHistoryCharacters) {
    set_history_chars('@', '+');
    EXPECT_EQ(first_line("a!b %x\n"), "[a!b][%x][\\n]");
    EXPECT_FALSE(t.garbled);
    feed("a@b\n");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(t.garbled);
    set_history_chars('!', '%');
}

// ---- Raw lines
// --------------------------------------------------------------------------------------

TEST_F(Lexer, RawLines) {
    feed("  a 'b $c[ d\n\nlast");
    EXPECT_EQ(joined(read_raw_line(&s)), "[  a 'b $c[ d][\\n]");
    EXPECT_EQ(joined(read_raw_line(&s)), "[][\\n]");
    EXPECT_EQ(joined(read_raw_line(&s)), "[last]");
    EXPECT_EQ(read_raw_line(&s), nullptr);
}

TEST_F(Lexer, LinesLevelReadsRawLines) {
    feed("a b\n$x 'y\n");
    set_level(&s, L_lines);
    std::vector<std::string> got;
    while (word *w = next_word(&s)) {
        got.push_back(show(std::string(word_text(w), w->length)));
        free_word(w);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a b", "\\n", "$x 'y", "\\n"}));
}

// ---- Scanning finished text --------------------------------------------------------------------

TEST_F(Lexer, SkipOperations) {
    struct skip_case {
        const char *text;
        const char *(*skip)(const char *, const char *);
        size_t length; // of the construct at the start
    };
    const skip_case cases[] = {
        {"'a b'c", skip_quoted, 5},          {"\"a^\"b\"c", skip_quoted, 6},
        {"'unclosed", skip_quoted, 9},       {"`ls`x", skip_quoted, 4},
        {"$x/y", skip_reference, 2},         {"${x}y", skip_reference, 4},
        {"$a[$i + 1]z", skip_reference, 10}, {"$#argv.", skip_reference, 6},
        {"$?x!", skip_reference, 3},         {"$$x", skip_reference, 2},
        {"$<.", skip_reference, 2},          {"$1x", skip_reference, 2},
        {"$x:h:t/", skip_reference, 6},      {"${x:s/a/b/}c", skip_reference, 11},
        {"[a [b] c]d", skip_brackets, 9},    {"(a 'b)' c)d", skip_brackets, 10},
        {"{x$y}", skip_brackets, 5},         {":h.", skip_editing_ops, 2},
        {":gs/a/b/ x", skip_editing_ops, 8}, {":s/a/b", skip_editing_ops, 6},
        {":2-$x", skip_editing_ops, 4},      {":^:$:%:*", skip_editing_ops, 8},
        {":2*", skip_editing_ops, 3},        {":-3", skip_editing_ops, 3},
        {":-", skip_editing_ops, 2},         {":z", skip_editing_ops, 1},
    };
    for (const skip_case &c : cases) {
        const char *end = c.text + strlen(c.text);
        EXPECT_EQ(size_t(c.skip(c.text, end) - c.text), c.length) << c.text;
    }
}

TEST_F(Lexer, EditingOperatorsAccepted) {
    const char *ops[] = {":h", ":t",  ":r",      ":e",     ":q",       ":x", ":gh",
                         ":0", ":12", ":1-2",    ":^-$",   ":%",       ":*", ":3*",
                         ":-", ":-4", ":s/a/b/", ":S|a|b", ":gs/x/y/", ":&", ":A",
                         ":L", ":M",  ":b",      ":f",     ":m",       ":#", ":h:t:r"};
    for (const char *op : ops) {
        t.garbled = 0;
        std::string word = std::string("$v") + op;
        EXPECT_EQ(first_line(word + "\n"), "[" + word + "][\\n]") << op;
        EXPECT_FALSE(t.garbled) << op;
    }
}

// ---- Tokens
// ------------------------------------------------------------------------------------------

TEST_F(Lexer, OperatorTokens) {
    struct op_case {
        const char *word;
        int32_t code;
    };
    const op_case cases[] = {
        {"!=", A_ne},
        {"%=", A_mod_assign},
        {"^=", A_xor_assign},
        {"*", A_star},
        {"**", A_power},
        {"*=", A_mul_assign},
        {"**=", A_power_assign},
        {"+", A_plus},
        {"++", A_plusplus},
        {"+=", A_add_assign},
        {"-", A_minus},
        {"--", A_minusminus},
        {"-=", A_sub_assign},
        {"|", A_bar},
        {"||", A_oror},
        {"|=", A_or_assign},
        {"/", A_slash},
        {"//", A_intdiv},
        {"/=", A_div_assign},
        {"//=", A_intdiv_assign},
        {"=", A_equals},
        {"==", A_eq},
        {"=~", A_match},
        {"!", A_bang},
        {"%", A_percent},
        {"^", A_caret},
        {"~", A_tilde},
        {":", A_colon},
        {",", A_comma},
        {"(", A_lparen},
        {"]", A_rbracket},
        {"{", A_lbrace},
        {"}", A_rbrace},
        {"<", A_lt},
        {">", A_gt},
        {"&", A_amp},
    };
    for (const op_case &c : cases) {
        // Alone (a whole word) and as the start of a longer word.
        std::vector<std::string> texts;
        EXPECT_EQ(codes_of_word(c.word, nullptr), (std::vector<int32_t>{c.code})) << c.word;
        EXPECT_EQ(codes_of_word(std::string(c.word) + "7", &texts),
                  (std::vector<int32_t>{c.code, TK_word}))
            << c.word;
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], c.word);
        EXPECT_EQ(texts[1], "7");
    }
}

TEST_F(Lexer, TokensOfWords) {
    struct cut_case {
        const char *word;
        std::vector<int32_t> codes;
        std::vector<std::string> texts;
    };
    const cut_case cases[] = {
        {"1e-5+2", {TK_word, A_plus, TK_word}, {"1e-5", "+", "2"}},
        {"1.5E+10*x", {TK_word, A_star, TK_word}, {"1.5E+10", "*", "x"}},
        {"x1e-5", {TK_word, A_minus, TK_word}, {"x1e", "-", "5"}},
        {"2e", {TK_word}, {"2e"}},
        {"a**=b", {TK_word, A_power_assign, TK_word}, {"a", "**=", "b"}},
        {"!~", {A_nomatch}, {"!~"}},
        {"!~x", {A_nomatch, TK_word}, {"!~", "x"}},
        {"-d", {A_test_d}, {"-d"}},
        {"-dx", {A_minus, TK_word}, {"-", "dx"}},
        {"^ b", {A_caret, TK_word}, {"^", "b"}},
        {"a^b", {TK_word, A_caret, TK_word}, {"a", "^", "b"}},
        {"if", {A_if}, {"if"}},
        {"echo", {A_echo}, {"echo"}},
        {"foo", {TK_word}, {"foo"}},
        {"'if'", {TK_quoted}, {"'if'"}},
        {"a$x", {TK_quoted}, {"a$x"}},
        {"$a[1]+2", {TK_quoted, A_plus, TK_word}, {"$a[1]", "+", "2"}},
        {"'a+b'+c", {TK_quoted, A_plus, TK_word}, {"'a+b'", "+", "c"}},
        {"x==if", {TK_word, A_eq, A_if}, {"x", "==", "if"}},
        {"&&", {A_andand}, {"&&"}},
        {"a?b", {TK_word}, {"a?b"}},
    };
    for (const cut_case &c : cases) {
        std::vector<std::string> texts;
        EXPECT_EQ(codes_of_word(c.word, &texts), c.codes) << c.word;
        EXPECT_EQ(texts, c.texts) << c.word;
    }
}

TEST_F(Lexer, EscapedOperandWithAnotherEscapeCharacter) {
    set_escape_char('\\');
    std::vector<std::string> texts;
    EXPECT_EQ(codes_of_word("a\\+b+c", &texts),
              (std::vector<int32_t>{TK_escaped, A_plus, TK_word}));
    EXPECT_EQ(texts, (std::vector<std::string>{"a\\+b", "+", "c"}));
    set_escape_char('^');
}

TEST_F(Lexer, TokensFromText) {
    EXPECT_EQ(tokens("@ x = 1e-5+2 # c\n"),
              (std::vector<std::string>{"@", "451:x", "=", "451:1e-5", "+", "451:2", "#", "451:c",
                                        "\\n"}));
    EXPECT_EQ(tokens("if ($a) then\nend"),
              (std::vector<std::string>{"if", "(", "453:$a", ")", "then", "\\n", "end"}));
}

// ---- Brace mode
// ------------------------------------------------------------------------------------

TEST_F(Lexer, BraceModeSplitsWords) {
    struct brace_case {
        const char *input;
        std::vector<std::string> words;
    };
    const brace_case cases[] = {
        {"echo hi}\n", {"echo", "hi", "}", "\\n"}},
        {"a{b}c}\n", {"a{b}c", "}", "\\n"}},
        {"'x}'}\n", {"'x}'", "}", "\\n"}},
        {"}}\n", {"}", "}", "\\n"}},
        {"a}b\n", {"a", "}", "b", "\\n"}},
        {"^}}\n", {"^}", "}", "\\n"}},
        {"{a}\n", {"{a}", "\\n"}},
    };
    for (const brace_case &c : cases) {
        src_close(&s);
        src_init(&s, &t);
        s.brace_mode = 1;
        feed(c.input);
        set_level(&s, L_words);
        std::vector<std::string> got;
        while (word *w = next_word(&s)) {
            got.push_back(show(std::string(word_text(w), w->length)));
            if (got.back() == "}") {
                EXPECT_TRUE(in_static_text(word_text(w))) << c.input;
            }
            free_word(w);
        }
        EXPECT_EQ(got, c.words) << c.input;
    }
    src_close(&s);
    src_init(&s, &t);
    feed("echo hi}\n");
    set_level(&s, L_words);
    word *a = next_word(&s), *b = next_word(&s);
    EXPECT_EQ(std::string(word_text(b), b->length), "hi}");
    free_word(a);
    free_word(b);
}

} // namespace
