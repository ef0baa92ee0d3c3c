// Input sources: buffer segments, the readers of each kind, the shared line
// reader seen from two sources, level switching, the saved-reader stack,
// discarding input, the prompt and the heap balance of a long run.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/specials.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

// Statistics are kept only when switched on before the first allocation.
const bool statistics_on = (heapstats = true);

std::string show(const std::string &w) {
    return w == "\n" ? "\\n" : w;
}

std::string joined(word *list) {
    std::string out;
    for (word *w = list; w; w = w->next)
        out += "[" + show(std::string(word_text(w), w->length)) + "]";
    free_wordlist(list);
    return out;
}

word *words_of(std::initializer_list<const char *> texts) {
    word *head = nullptr, **tail = &head;
    for (const char *text : texts) {
        *tail = make_word(text, static_cast<uint32_t>(strlen(text)));
        tail = &(*tail)->next;
    }
    return head;
}

class Source : public ::testing::Test {
  protected:
    shell_thread t{};
    src s{};
    fs::path dir;
    std::vector<platform::handle> handles;

    void SetUp() override {
        ASSERT_TRUE(statistics_on);
        atoms_init();
        threads_init();
        source_init();
        dir = fs::temp_directory_path() /
              ("wex_source_" + std::to_string(platform::current_process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        t.interrupt = platform::event_create(true, false);
        t.std_out = platform::file_open((dir / "out").c_str(), platform::Access_write,
                                        platform::Create_always);
        t.std_err = platform::file_open((dir / "err").c_str(), platform::Access_write,
                                        platform::Create_always);
        ASSERT_NE(t.std_out, platform::invalid_handle);
        src_init(&s, &t);
    }
    void TearDown() override {
        src_close(&s);
        for (platform::handle h : handles)
            fd_release(&h, 1);
        platform::handle_close(t.std_out);
        platform::handle_close(t.std_err);
        platform::object_close(t.interrupt);
        set_console_line_reader_hook(nullptr);
        fs::remove_all(dir);
    }

    platform::handle file_with(const std::string &content) {
        fs::path path = dir / ("in" + std::to_string(handles.size()));
        std::ofstream(path, std::ios::binary) << content;
        platform::handle h =
            platform::file_open(path.c_str(), platform::Access_read, platform::Open_existing);
        EXPECT_NE(h, platform::invalid_handle);
        handles.push_back(h);
        return h;
    }
    // A pipe holding `content`, its write end closed unless `keep_open`.
    platform::handle pipe_with(const std::string &content, platform::handle *write_end = nullptr) {
        platform::handle r, w;
        EXPECT_TRUE(platform::pipe_create(&r, &w));
        EXPECT_TRUE(platform::handle_write_all(w, content.data(), content.size()));
        if (write_end)
            *write_end = w;
        else
            platform::handle_close(w);
        handles.push_back(r);
        return r;
    }
    std::string chars_to_end(src *from) {
        std::string out;
        for (int c; (c = next_char(from)) != EndOfInput;)
            out += static_cast<char>(c);
        return out;
    }
    std::string token_texts(src *from) {
        std::string out;
        while (token *k = next_token(from)) {
            out += "[" + show(std::string(token_text(k), token_length(k))) + "]";
            free_token(k);
        }
        return out;
    }
    std::string output() { return test_support::file_text(dir / "out"); }
};

// ---- Buffer segments -------------------------------------------------------------------------

TEST_F(Source, SegmentsChainPast119Characters) {
    bseg *head = new_segment();
    bseg *tail = head;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += static_cast<char>('a' + i % 26);
        segment_append(&tail, text.back());
    }
    int count = 0;
    for (bseg *b = head; b; b = b->next) {
        EXPECT_LE(b->last_char, BufSize - 2);
        ++count;
    }
    EXPECT_EQ(count, 3); // 119 + 119 + 62
    EXPECT_EQ(head->last_char, 118);
    EXPECT_EQ(segments_length(head), 300u);
    uint32_t length = 0;
    char *flat = segments_flatten(head, &length);
    EXPECT_EQ(std::string(flat, length), text);
    EXPECT_EQ(flat[length], '\0');
    heap_free(flat);

    // The same chain read back as a source.
    open_segments_source(&s, head);
    EXPECT_EQ(chars_to_end(&s), text);
}

TEST_F(Source, OverfullSegmentIsAnInternalError) {
    fs::path home = dir / "home";
    fs::create_directories(home);
    std::string saved_home;
    platform::env_get("HOME", &saved_home);
    platform::env_set("HOME", home.c_str());
    startup.program_short_name = "wex";
    bseg *b = new_segment();
    b->last_char = BufSize - 1;
    EXPECT_EXIT(segment_append(&b, 'x'), ::testing::ExitedWithCode(int(Exit_crash & 0xFF)),
                "bseg && bseg->last_char <= BufSize - 2");
    heap_free(b);
    platform::env_set("HOME", saved_home.empty() ? nullptr : saved_home.c_str());
}

// ---- Files, pipes and command output
// -------------------------------------------------------------

TEST_F(Source, LineEndsOfEveryKindGiveTheSameLines) {
    // A last line without a line end is still a whole line.
    const char *files[] = {"a b\r\nc\r\n", "a b\n\rc\n\r", "a b\rc\r", "a b\nc\n", "a b\nc"};
    for (const char *content : files) {
        src_close(&s);
        src_init(&s, &t);
        open_handle_source(&s, file_with(content));
        EXPECT_EQ(joined(read_statement_line(&s)), "[a][b][\\n]") << content;
        EXPECT_EQ(joined(read_statement_line(&s)), "[c][\\n]") << content;
        EXPECT_EQ(read_statement_line(&s), nullptr) << content;
        EXPECT_TRUE(s.at_end);
    }
}

TEST_F(Source, CtrlZEndsAFile) {
    open_handle_source(&s, file_with("a\nb\x1a c\nd\n"));
    EXPECT_EQ(joined(read_statement_line(&s)), "[a][\\n]");
    EXPECT_EQ(joined(read_statement_line(&s)), "[b][\\n]");
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_EQ(next_char(&s), EndOfInput);
}

TEST_F(Source, NulIsReadAsBlank) {
    open_handle_source(&s, file_with(std::string("a\0b\n", 4)));
    EXPECT_EQ(joined(read_statement_line(&s)), "[a][b][\\n]");
}

TEST_F(Source, HandleKinds) {
    platform::handle f = file_with("x");
    platform::handle p = pipe_with("x");
    EXPECT_EQ(handle_kind(f, false), s_file);
    EXPECT_EQ(handle_kind(f, true), s_file);
    EXPECT_EQ(handle_kind(p, false), s_file);
    EXPECT_EQ(handle_kind(p, true), s_pipe);
}

TEST_F(Source, CommandOutputCleansText) {
    platform::handle h = pipe_with(std::string("a\x1b[1;31mred\x1b[0m b\x1b"
                                               "Xc\n2nd") +
                                   '\0' + "z\x1b\n");
    open_text_source(&s, h);
    EXPECT_EQ(chars_to_end(&s), "ared bXc 2nd z ");
}

// Sources that share a handle share its look-ahead: each line goes to exactly one.
TEST_F(Source, TwoSourcesShareOnePipe) {
    for (bool unbuffered : {false, true}) {
        t.unbuffered = unbuffered;
        platform::handle write_end;
        platform::handle h = pipe_with("", &write_end);
        const int lines = 400;
        std::thread writer([write_end] {
            std::string all;
            for (int i = 0; i < lines; ++i)
                all += "line" + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
            // Odd-sized chunks so that reads end in the middle of lines.
            for (size_t at = 0; at < all.size(); at += 37)
                platform::handle_write_all(write_end, all.data() + at,
                                           std::min<size_t>(37, all.size() - at));
            platform::handle_close(write_end);
        });
        src a, b;
        src_init(&a, &t);
        src_init(&b, &t);
        open_handle_source(&a, h);
        open_handle_source(&b, h);
        std::vector<std::string> got;
        for (int i = 0; i < lines; ++i)
            got.push_back(joined(read_statement_line(i % 2 ? &b : &a)));
        writer.join();
        EXPECT_EQ(read_statement_line(&a), nullptr);
        EXPECT_EQ(read_statement_line(&b), nullptr);
        src_close(&a);
        src_close(&b);
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(got[i], "[line" + std::to_string(i) + "][\\n]")
                << "unbuffered " << unbuffered;
    }
}

TEST_F(Source, InterruptDiscardsTheInput) {
    platform::handle write_end;
    platform::handle h = pipe_with("", &write_end);
    open_handle_source(&s, h);
    platform::event_set(t.interrupt);
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(t.garbled);
    EXPECT_EQ(t.status, Status_interrupted);
    EXPECT_FALSE(s.at_end);
    EXPECT_TRUE(s.prompt_needed);
    // Going back reads no further line: the next one typed is kept.
    t.garbled = 0;
    resume_after_discard(&s);
    platform::handle_write_all(write_end, "next\n", 5);
    platform::handle_close(write_end);
    EXPECT_EQ(joined(read_statement_line(&s)), "[next][\\n]");
}

// ---- Exhausted sources and the saved-reader stack
// ---------------------------------------------------

TEST_F(Source, ExhaustedSourceAtEveryLevel) {
    EXPECT_EQ(next_char(&s), EndOfInput);
    EXPECT_EQ(next_char(&s), EndOfInput);
    EXPECT_TRUE(s.at_end);
    set_level(&s, L_words);
    EXPECT_EQ(peek_word(&s), nullptr);
    set_level(&s, L_tokens);
    EXPECT_EQ(peek_token(&s), nullptr);
    open_string_source(&s, "x\n");
    EXPECT_FALSE(s.at_end);
    EXPECT_EQ(token_texts(&s), "[x][\\n]");
    EXPECT_TRUE(s.at_end);
}

TEST_F(Source, PushedStringResumesTheFile) {
    open_handle_source(&s, file_with("abc def\nghi\n"));
    EXPECT_EQ(next_char(&s), 'a');
    EXPECT_EQ(next_char(&s), 'b');
    open_string_source(&s, "XY");
    EXPECT_EQ(joined(read_statement_line(&s)), "[XYc][def][\\n]");
    EXPECT_EQ(joined(read_statement_line(&s)), "[ghi][\\n]");
    EXPECT_EQ(read_statement_line(&s), nullptr);
}

TEST_F(Source, PushedTextAtTheTokenLevel) {
    open_handle_source(&s, file_with("abc def\nghi\n"));
    set_level(&s, L_tokens);
    token *k = next_token(&s);
    EXPECT_EQ(std::string(token_text(k), token_length(k)), "abc");
    free_token(k);
    open_string_source(&s, "mid\n");
    open_words_source(&s, words_of({"w1", "w2"}), L_tokens);
    EXPECT_EQ(token_texts(&s), "[w1][w2][mid][\\n][def][\\n][ghi][\\n]");
}

TEST_F(Source, StringEndsAtANul) {
    open_string_source(&s, "ab\0cd", 5);
    EXPECT_EQ(chars_to_end(&s), "ab");
}

TEST_F(Source, WordListAsCharacters) {
    open_words_source(&s, words_of({"a", "b", "\n", "c"}), L_chars);
    EXPECT_EQ(chars_to_end(&s), "a b\nc");
}

TEST_F(Source, UnreadCharacterSurvivesTheEndOfAReader) {
    open_string_source(&s, "z");
    open_string_source(&s, "a");
    EXPECT_EQ(next_char(&s), 'a');
    EXPECT_EQ(peek_char(&s), 'z');
    unread_char(&s, 'a');
    EXPECT_EQ(chars_to_end(&s), "az");
}

// ---- Level switches
// ---------------------------------------------------------------------------------------

void take_into(src *s, std::string *out) {
    token *k = next_token(s);
    *out += "<" + show(std::string(token_text(k), token_length(k))) + ">";
    free_token(k);
}

void rest_as_words(src *s, std::string *out) {
    set_level(s, L_words);
    while (word *w = next_word(s)) {
        *out += "[" + show(std::string(word_text(w), w->length)) + "]";
        free_word(w);
    }
}

void rest_as_chars(src *s, std::string *out) {
    set_level(s, L_chars);
    for (int c; (c = next_char(s)) != EndOfInput;)
        *out += static_cast<char>(c);
}

void rest_as_tokens(src *s, std::string *out) {
    set_level(s, L_tokens);
    while (peek_token(s))
        take_into(s, out);
}

TEST_F(Source, LevelSwitchesKeepTheInput) {
    struct step_case {
        const char *name;
        void (*steps)(src *s, std::string *out);
        const char *expected;
    };
    const step_case cases[] = {
        {"after a token, the rest of its word",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             rest_as_words(s, out);
         },
         "<a>[+b][c][\\n]"},
        {"a looked-ahead piece rejoins",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             peek_token(s);
             rest_as_words(s, out);
         },
         "<a>[+b][c][\\n]"},
        {"two pushed-back pieces rejoin",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             token *plus = next_token(s);
             peek_token(s);
             unread_token(s, plus);
             rest_as_words(s, out);
         },
         "<a>[+b][c][\\n]"},
        {"a whole pushed-back word",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             take_into(s, out);
             take_into(s, out);
             unread_token(s, next_token(s));
             rest_as_words(s, out);
         },
         "<a><+><b>[c][\\n]"},
        {"a looked-ahead word back to tokens",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             set_level(s, L_words);
             peek_word(s);
             rest_as_tokens(s, out);
         },
         "<a><+><b><c><\\n>"},
        {"a looked-ahead word as characters",
         [](src *s, std::string *out) {
             set_level(s, L_words);
             free_word(next_word(s));
             peek_word(s);
             rest_as_chars(s, out);
         },
         "c\n"},
        {"tokens as characters",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             rest_as_chars(s, out);
         },
         "<a>+b c\n"},
        {"characters then tokens",
         [](src *s, std::string *out) {
             *out += static_cast<char>(next_char(s));
             *out += static_cast<char>(next_char(s));
             rest_as_tokens(s, out);
         },
         "a+<b><c><\\n>"},
        {"characters then words",
         [](src *s, std::string *out) {
             *out += static_cast<char>(next_char(s));
             rest_as_words(s, out);
         },
         "a[+b][c][\\n]"},
        {"tokens, characters, tokens",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             peek_token(s);
             set_level(s, L_chars);
             *out += static_cast<char>(next_char(s));
             rest_as_tokens(s, out);
         },
         "<a>+<b><c><\\n>"},
    };
    for (const step_case &c : cases) {
        src_close(&s);
        src_init(&s, &t);
        open_string_source(&s, "a+b c\n");
        std::string out;
        c.steps(&s, &out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// A reader saved while it held a lookahead gets it back when the reader pushed
// over it ends in the middle of reading, before anything else it still has.
TEST_F(Source, RestoredReaderDeliversItsLookaheadFirst) {
    struct restore_case {
        const char *name;
        const char *text;
        void (*before)(src *s, std::string *out); // leaves a lookahead behind
        void (*push)(src *s);
        void (*rest)(src *s, std::string *out);
        const char *expected;
    };
    auto push_words = [](src *s) { open_words_source(s, words_of({"x", "y"}), s->pp.level); };
    auto tokens = [](src *s, std::string *out) {
        while (peek_token(s))
            take_into(s, out);
    };
    auto words = [](src *s, std::string *out) {
        while (word *w = next_word(s)) {
            *out += "[" + show(std::string(word_text(w), w->length)) + "]";
            free_word(w);
        }
    };
    const restore_case cases[] = {
        {"a whole-word token", "a b c\n",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             peek_token(s);
         },
         push_words, tokens, "<a><x><y><b><c><\\n>"},
        {"a piece of a word being cut", "a+b c\n",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             peek_token(s);
         },
         push_words, tokens, "<a><x><y><+><b><c><\\n>"},
        {"pushed-back tokens", "a b c\n",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             token *a = next_token(s);
             token *b = next_token(s);
             unread_token(s, b);
             unread_token(s, a);
         },
         push_words, tokens, "<x><y><a><b><c><\\n>"},
        {"a word", "a b c\n",
         [](src *s, std::string *out) {
             set_level(s, L_words);
             free_word(next_word(s));
             peek_word(s);
         },
         push_words, words, "[x][y][b][c][\\n]"},
        {"a token under a pushed line", "a b c\n",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             peek_token(s);
         },
         [](src *s) { open_string_source(s, "x y\n"); }, tokens, "<a><x><y><\\n><b><c><\\n>"},
        // Read as characters, the pushed text runs on into the lookahead's text.
        {"a token under pushed text", "a b c\n",
         [](src *s, std::string *out) {
             set_level(s, L_tokens);
             take_into(s, out);
             peek_token(s);
         },
         [](src *s) { open_string_source(s, "x y"); }, tokens, "<a><x><yb><c><\\n>"},
    };
    for (const restore_case &c : cases) {
        src_close(&s);
        src_init(&s, &t);
        uint32_t count0 = 0, bytes0 = 0;
        heap_statistics(&count0, &bytes0);
        open_string_source(&s, c.text);
        std::string out;
        c.before(&s, &out);
        c.push(&s);
        c.rest(&s, &out);
        EXPECT_EQ(out, c.expected) << c.name;
        src_close(&s);
        src_init(&s, &t);
        uint32_t count1 = 0, bytes1 = 0;
        heap_statistics(&count1, &bytes1);
        EXPECT_EQ(count1, count0) << c.name;
        EXPECT_EQ(bytes1, bytes0) << c.name;
    }
}

TEST_F(Source, WordListPartlyReadAsCharacters) {
    open_words_source(&s, words_of({"abc", "def"}), L_chars);
    EXPECT_EQ(next_char(&s), 'a');
    set_level(&s, L_words);
    EXPECT_EQ(joined(next_word(&s)), "[bc]");
    EXPECT_EQ(joined(next_word(&s)), "[def]");
    EXPECT_EQ(next_word(&s), nullptr);
}

TEST_F(Source, SetLevelReturnsThePreviousLevel) {
    EXPECT_EQ(set_level(&s, L_tokens), L_chars);
    EXPECT_EQ(set_level(&s, L_lines), L_tokens);
    EXPECT_EQ(set_level(&s, L_words), L_lines);
    EXPECT_EQ(set_level(&s, L_chars), L_words);
}

// ---- Discarding input
// ----------------------------------------------------------------------------------------

TEST_F(Source, DiscardAndResume) {
    open_string_source(&s, "echo a b\nnext\n");
    set_level(&s, L_tokens);
    free_token(next_token(&s));
    peek_token(&s);
    discard_input(&s);
    EXPECT_TRUE(t.garbled);
    EXPECT_TRUE(s.prompt_needed);
    EXPECT_EQ(peek_token(&s), nullptr);
    EXPECT_EQ(peek_token(&s), nullptr);
    EXPECT_FALSE(s.at_end);
    t.garbled = 0;
    resume_after_discard(&s);
    EXPECT_EQ(token_texts(&s), "[next][\\n]");
}

// ---- The prompt
// ---------------------------------------------------------------------------------------------

std::deque<std::string> console_lines;

read_line_result fake_console(src *, line_buffer *line) {
    if (console_lines.empty()) return Line_eof;
    std::string text = console_lines.front();
    console_lines.pop_front();
    line->text = static_cast<char *>(heap_realloc(line->text, text.size() + 1));
    line->capacity = static_cast<uint32_t>(text.size() + 1);
    memcpy(line->text, text.data(), text.size() + 1);
    line->length = static_cast<uint32_t>(text.size());
    return Line_read;
}

TEST_F(Source, PromptBeforeEachConsoleLine) {
    {
        platform::lock_guard g(specials.lock);
        specials.prompt1 = "P1> ";
        specials.prompt2 = "P2> ";
        specials.prompt1_set = specials.prompt2_set = true;
    }
    t.interactive = 1;
    set_console_line_reader_hook(fake_console);
    console_lines = {"a^", "b", "c", "d"};
    open_handle_source(&s, platform::invalid_handle, s_console);
    note_console_output("xyz", 3);
    EXPECT_EQ(joined(read_statement_line(&s)), "[a][b][\\n]");
    show_prompt(&s);
    show_prompt(&s); // once per line
    EXPECT_EQ(joined(read_statement_line(&s)), "[c][\\n]");
    s.continuation = 1;
    EXPECT_EQ(joined(read_statement_line(&s)), "[d][\\n]");
    s.continuation = 0;
    EXPECT_EQ(read_statement_line(&s), nullptr);
    EXPECT_TRUE(s.at_end);
    // End of input holds until it is cleared (ignoreeof); then the console is read again.
    console_lines = {"e"};
    EXPECT_EQ(read_statement_line(&s), nullptr);
    s.at_end = 0;
    EXPECT_EQ(joined(read_statement_line(&s)), "[e][\\n]");
    EXPECT_EQ(output(), std::string(platform::line_end) + "P1> P2> P1> P2> P1> P1> ");
    {
        platform::lock_guard g(specials.lock);
        specials.prompt1_set = specials.prompt2_set = false;
    }
}

TEST_F(Source, DefaultPromptAndNoPromptWhenNotNeeded) {
    t.interactive = 1;
    set_console_line_reader_hook(fake_console);
    console_lines = {"a; b", "c"};
    open_handle_source(&s, platform::invalid_handle, s_console);
    set_level(&s, L_chars);
    EXPECT_EQ(next_char(&s), 'a');
    show_prompt(&s); // the line still has characters
    EXPECT_EQ(output(), "% ");
    open_string_source(&s, "pushed");
    show_prompt(&s);
    EXPECT_EQ(output(), "% ");
    EXPECT_EQ(chars_to_end(&s), "pushed; b\nc\n");
    EXPECT_EQ(output(), "% % % ");
}

TEST_F(Source, NoPromptWhenNotInteractive) {
    set_console_line_reader_hook(fake_console);
    console_lines = {"a"};
    open_handle_source(&s, platform::invalid_handle, s_console);
    EXPECT_EQ(joined(read_statement_line(&s)), "[a][\\n]");
    EXPECT_EQ(output(), "");
}

// ---- Memory
// -----------------------------------------------------------------------------------------------

TEST_F(Source, LexingReturnsEveryBlock) {
    uint32_t count0 = 0, bytes0 = 0;
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "echo a" + std::to_string(i) + " 'q " + std::to_string(i) +
                "' $x[$i + 1]:h ${y} "
                "`date` && b || c | d > f < g >> h << i ; (x) ...\n";
        text += "@ v = 1e-5+2**3 - -$w & ~z ^ 4 != 5\n";
        text += "if (! -e f) x^\ny " + std::string(200, 'L') + " # c 'd\n";
        text += "{ echo hi} " + std::string(i % 7, '.') + "\n";
    }
    heap_statistics(&count0, &bytes0);
    open_string_source(&s, text.data(), static_cast<uint32_t>(text.size()));
    set_level(&s, L_tokens);
    int switches = 0;
    while (token *k = next_token(&s)) {
        free_token(k);
        if (++switches % 5 == 0) {
            set_level(&s, L_words);
            s.brace_mode = switches % 2;
            free_word(next_word(&s));
            set_level(&s, L_tokens);
        }
        if (switches % 11 == 0) unread_token(&s, next_token(&s));
        if (switches % 13 == 0) open_string_source(&s, "pushed ");
    }
    src_close(&s);
    src_init(&s, &t);
    uint32_t count1 = 0, bytes1 = 0;
    heap_statistics(&count1, &bytes1);
    EXPECT_EQ(count1, count0);
    EXPECT_EQ(bytes1, bytes0);
}

TEST_F(Source, ClosingWithEverythingPendingReturnsEveryBlock) {
    uint32_t count0 = 0, bytes0 = 0;
    heap_statistics(&count0, &bytes0);
    open_string_source(&s, "a+b c d\ne f\n");
    set_level(&s, L_tokens);
    free_token(next_token(&s));
    peek_token(&s);
    unread_token(&s, new_atom_token(atom_by_id(A_plus)));
    open_words_source(&s, words_of({"x", "y"}), L_words);
    peek_word(&s);
    open_string_source(&s, "z");
    peek_char(&s);
    discard_input(&s);
    src_close(&s);
    src_init(&s, &t);
    uint32_t count1 = 0, bytes1 = 0;
    heap_statistics(&count1, &bytes1);
    EXPECT_EQ(count1, count0);
    EXPECT_EQ(bytes1, bytes0);
}

TEST_F(Source, TokensAreFreedByTheirRule) {
    uint32_t count0 = 0, bytes0 = 0;
    heap_statistics(&count0, &bytes0);
    free_object(new_word_token(new_word("abc", 3)));
    free_object(new_atom_token(atom_by_id(A_if)));
    uint32_t count1 = 0, bytes1 = 0;
    heap_statistics(&count1, &bytes1);
    EXPECT_EQ(count1, count0);
    EXPECT_EQ(bytes1, bytes0);
}

} // namespace

namespace {

// Released records kept for reuse are still checked: a second release is fatal.
struct KeptRecordDeathTest : ::testing::TestWithParam<int> {};

TEST_P(KeptRecordDeathTest, ASecondReleaseIsFatal) {
    heapstats = false;
    bool kept = heap_keeps_records();
    heapstats = true;
    if (!kept) GTEST_SKIP() << "the sanitizer's heap checks every release itself";
    // The crash report goes to the home directory.
    std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("wex-srcdeath-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    EXPECT_EXIT(
        {
            platform::env_set("HOME", home.c_str());
            heapstats = false;
            if (GetParam() == 0) {
                token *t = new_atom_token(atom_by_id(A_if));
                free_token(t);
                free_token(t);
            } else {
                word *w = new_word("abc", 3);
                free_word(w);
                free_word(w);
            }
        },
        ::testing::ExitedWithCode(Exit_crash & 0xFF),
        ::testing::ContainsRegex("Tried to free memory that was already free\\."));
    std::filesystem::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(TokensAndWords, KeptRecordDeathTest, ::testing::Values(0, 1));

} // namespace
