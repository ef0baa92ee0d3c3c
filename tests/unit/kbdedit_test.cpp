// The key decoder (terminal bytes to key events), key normalisation, the editor's word
// moves, completion quoting and the layout of text after a prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/kbdedit.h"

namespace {

using platform::key_record;
constexpr uint32_t Ctrl = platform::Key_left_ctrl, Alt = platform::Key_left_alt,
                   Shift = platform::Key_shift;

std::vector<key_record> decode(const std::string &bytes, bool utf8 = true, bool pause = true) {
    platform::key_decoder d;
    d.utf8 = utf8;
    std::vector<key_record> out;
    key_record k;
    for (char c : bytes) {
        platform::key_decode_byte(&d, uint8_t(c));
        while (platform::key_decode_take(&d, &k))
            out.push_back(k);
    }
    if (pause) platform::key_decode_timeout(&d);
    while (platform::key_decode_take(&d, &k))
        out.push_back(k);
    return out;
}

struct key_case {
    const char *bytes;
    uint32_t vk, ch, state;
};

TEST(KeyDecoder, OneKeyPerSequence) {
    const key_case cases[] = {
        {"a", 'A', 'a', 0},
        {"Z", 'Z', 'Z', Shift},
        {"\r", Key_enter, '\r', 0},
        {"\n", 10, '\n', Ctrl},
        {"\t", Key_tab, '\t', 0},
        {"\x7f", Key_back, 8, 0},
        {"\x08", Key_back, 8, 0},
        {"\x04", 'D', 4, Ctrl},
        {"\x1a", 'Z', 26, Ctrl},
        {"\x1b", Key_escape, 27, 0},
        {"\x1b" "d", 'D', 'd', Alt},
        {"\x1b\r", Key_enter, '\r', Alt},
        {"\x1b\x7f", Key_back, 8, Alt},
        {"\x1b[A", Key_up, 0, 0},
        {"\x1b[1;5D", Key_left, 0, Ctrl},
        {"\x1b[1;3C", Key_right, 0, Alt},
        {"\x1b[1;2B", Key_down, 0, Shift},
        {"\x1b[1;6A", Key_up, 0, Ctrl | Shift},
        {"\x1b[H", Key_home, 0, 0},
        {"\x1b[F", Key_end, 0, 0},
        {"\x1bOH", Key_home, 0, 0},
        {"\x1bOF", Key_end, 0, 0},
        {"\x1b[1~", Key_home, 0, 0},
        {"\x1b[4~", Key_end, 0, 0},
        {"\x1b[7~", Key_home, 0, 0},
        {"\x1b[8~", Key_end, 0, 0},
        {"\x1b[2~", Key_insert, 0, 0},
        {"\x1b[2;3~", Key_insert, 0, Alt},
        {"\x1b[3~", Key_delete, 0, 0},
        {"\x1b[5~", Key_pgup, 0, 0},
        {"\x1b[6;5~", Key_pgdn, 0, Ctrl},
        {"\x1b[Z", Key_tab, '\t', Shift},
        {"\x1bOP", Key_F1, 0, 0},
        {"\x1bOS", Key_F1 + 3, 0, 0},
        {"\x1b[1;3P", Key_F1, 0, Alt},
        {"\x1b[11~", Key_F1, 0, 0},
        {"\x1b[15~", Key_F1 + 4, 0, 0},
        {"\x1b[17~", Key_F1 + 5, 0, 0},
        {"\x1b[24;5~", Key_F12, 0, Ctrl},
        {"\x1b[[A", Key_F1, 0, 0},
        {"\x1b[27;5;13~", Key_enter, '\r', Ctrl},
        {"\x1b[27;5;9~", Key_tab, '\t', Ctrl},
        {"\x1b[13;5u", Key_enter, '\r', Ctrl},
        {"\x1b[97;5u", 'A', 1, Ctrl},
        {"\x1b[5^", Key_pgup, 0, Ctrl},
        {"\x1bOd", Key_left, 0, Ctrl},
        {"\x1b\x1b[A", Key_up, 0, Alt},
        {"\xc3\xa9", 0, 0xE9, 0},
        {"\xe6\x97\xa5", 0, 0x65E5, 0},
        {"\xf0\x9f\x98\x80", 0, 0x1F600, 0},
    };
    for (const key_case &c : cases) {
        std::vector<key_record> keys = decode(c.bytes);
        ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].virtual_key, c.vk) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].character, c.ch) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].control_state, c.state) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, WhatIsNotAKey) {
    // Unknown sequences, cursor reports and private reports are dropped whole.
    for (const char *bytes : {"\x1b[99;99X", "\x1b[12;40R", "\x1b[?1;2c", "\x1b[>0;1u"})
        EXPECT_TRUE(decode(bytes).empty()) << testing::PrintToString(std::string(bytes));
    // A control byte breaks off a sequence and counts by itself.
    std::vector<key_record> keys = decode("\x1b[1;\r");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].virtual_key, uint32_t(Key_enter));
}

TEST(KeyDecoder, SequencesSplitAcrossReadsAndPauses) {
    platform::key_decoder d;
    key_record k;
    for (char c : std::string("\x1b[1;"))
        platform::key_decode_byte(&d, uint8_t(c));
    EXPECT_TRUE(platform::key_decode_pending(&d));
    EXPECT_FALSE(platform::key_decode_take(&d, &k));
    platform::key_decode_byte(&d, '5');
    platform::key_decode_byte(&d, 'C');
    ASSERT_TRUE(platform::key_decode_take(&d, &k));
    EXPECT_EQ(k.virtual_key, uint32_t(Key_right));
    // Esc [ cut off by a pause: Alt-[ then nothing more.
    std::vector<key_record> keys = decode("\x1b[");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].character, uint32_t('['));
    EXPECT_EQ(keys[0].control_state, Alt);
}

TEST(KeyDecoder, BytesThatAreNotUtf8StandForThemselves) {
    std::vector<key_record> keys = decode("\xff\xc3(");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].character, platform::key_raw_byte_base + 0xFF);
    EXPECT_EQ(keys[1].character, platform::key_raw_byte_base + 0xC3);
    EXPECT_EQ(keys[2].character, uint32_t('('));
    // Overlong forms are not characters.
    EXPECT_EQ(decode("\xc0\xaf").size(), 2u);
    // Without UTF-8 every byte is a character of the code page.
    keys = decode("\xc3\xa9", false);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].character, 0xC3u);
}

TEST(KeyDecoder, ABracketedPasteIsOneEvent) {
    platform::key_decoder d;
    key_record k;
    std::string bytes = "x\x1b[200~line 1\r\x1b[Aline 2\x1b[201~y";
    std::vector<key_record> keys;
    for (char c : bytes) {
        platform::key_decode_byte(&d, uint8_t(c));
        while (platform::key_decode_take(&d, &k))
            keys.push_back(k);
    }
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].kind, uint32_t(platform::Key_kind_paste));
    EXPECT_EQ(d.paste, "line 1\r\x1b[Aline 2");
    EXPECT_EQ(keys[2].character, uint32_t('y'));
}

TEST(KeyNormalisation, ControlCodesAndCtrlShift) {
    struct norm_case {
        key_input in, out;
        bool kept;
    };
    const norm_case cases[] = {
        {{'A', 'a', Ctrl}, {'A', 1, Ctrl}, true},
        {{'H', 'h', Ctrl}, {Key_back, 8, 0}, true},
        {{'M', 'm', Ctrl}, {Key_enter, 13, 0}, true},
        {{219, '[', Ctrl}, {Key_escape, 27, 0}, true},
        {{'J', 'j', Ctrl}, {Key_newline, 10, Ctrl}, true},
        {{Key_home, 0, Ctrl | Shift}, {Key_home, 0, 3}, true},
        {{Key_enter, '\r', Ctrl | Shift}, {Key_enter, '\r', 3}, true},
        {{Key_shift, 0, Shift}, {Key_shift, 0, Shift}, false},
        {{Key_ctrl, 0, Ctrl}, {Key_ctrl, 0, Ctrl}, false},
    };
    for (const norm_case &c : cases) {
        key_input k = c.in;
        EXPECT_EQ(normalise_key(&k), c.kept) << c.in.vk;
        if (!c.kept) continue;
        EXPECT_EQ(k.vk, c.out.vk) << c.in.vk;
        EXPECT_EQ(k.ch, c.out.ch) << c.in.vk;
        EXPECT_EQ(k.state, c.out.state) << c.in.vk;
    }
}

TEST(EditorWords, MovesOverWordsAndSeparators) {
    const std::string t = "cat a.c && ls  >>out";
    EXPECT_EQ(word_left(t, t.size()), 17u);    // out
    EXPECT_EQ(word_left(t, 17), 15u);          // >>
    EXPECT_EQ(word_left(t, 15), 11u);          // ls
    EXPECT_EQ(word_left(t, 11), 8u);           // &&
    EXPECT_EQ(word_right(t, 0), 4u);
    EXPECT_EQ(word_right(t, 8), 11u);
    EXPECT_EQ(word_right(t, 11), 15u);
    EXPECT_EQ(word_start(t, 7), 4u);
    EXPECT_EQ(word_start(t, 4), 4u);
}

TEST(EditorCompletion, QuotingOfNames) {
    struct quote_case {
        const char *name, *quoted;
    };
    const quote_case cases[] = {
        {"plain.c", "plain.c"},     {"my file", "'my file'"}, {"a(b", "'a(b'"},
        {"x&y", "x^&y"},            {"a$b", "a^$b"},          {"it's", "it^'s"},
        {"a!b", "a^!b"},            {"50%", "50^%"},          {"x^y", "x^^y"},
        {"a&b;c$d", "'a&b;c$d'"},   {"it's here", "'it^'s here'"},
    };
    for (const quote_case &c : cases)
        EXPECT_EQ(quote_name(c.name, '^', '!', '%'), c.quoted) << c.name;
}

TEST(EditorLayout, WrapsTabsWideCharactersAndNewlines) {
    // After a 3-column prompt on a 10-column screen.
    std::vector<text_position> p = layout_text("abcdefghij", 3, 10, true);
    EXPECT_EQ(p[6].row, 0);
    EXPECT_EQ(p[6].column, 9);
    EXPECT_EQ(p[7].row, 1);
    EXPECT_EQ(p[7].column, 0);
    // Tabs stop at multiples of 8.
    p = layout_text("a\tb", 0, 20, true);
    EXPECT_EQ(p[2].column, 8);
    // A wide character that does not fit goes to the next row whole; in a single-byte
    // code page its bytes are three characters of one column each.
    std::string wide = "abcdefgh\xe6\x97\xa5";
    p = layout_text(wide, 1, 10, true);
    if (platform::console_code_page() == 65001) {
        EXPECT_EQ(p[8].row, 1);
        EXPECT_EQ(p[8].column, 0);
        EXPECT_EQ(p[wide.size()].column, 2);
    } else {
        EXPECT_EQ(p[8].row, 0);
        EXPECT_EQ(p[8].column, 9);
        EXPECT_EQ(p[9].row, 1);
        EXPECT_EQ(p[wide.size()].column, 2);
    }
    // A newline starts the next row at column 0.
    p = layout_text("ab\ncd", 5, 80, true);
    EXPECT_EQ(p[3].row, 1);
    EXPECT_EQ(p[3].column, 0);
    // Control characters take two columns (^X).
    p = layout_text("\x01z", 0, 80, true);
    EXPECT_EQ(p[1].column, 2);
}

TEST(EditorLayout, PromptColourSequencesTakeNoRoom) {
    int rows = -1;
    EXPECT_EQ(prompt_width("\x1b[1;32mgo\x1b[0m> ", 80, &rows), 4);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(prompt_width("line one\nab", 80, &rows), 2);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(prompt_width(std::string(85, 'p'), 80, &rows), 5);
    EXPECT_EQ(rows, 1);
}

TEST(EditorLayout, CharacterWidths) {
    EXPECT_EQ(char_width('a'), 1);
    EXPECT_EQ(char_width(0xE9), 1);
    EXPECT_EQ(char_width(0x65E5), 2);
    EXPECT_EQ(char_width(0x1F600), 2);
    EXPECT_EQ(char_width(0x0301), 0);
}

} // namespace
