#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/allocate.h"
#include "shell/printf.h"

namespace {

// Arguments written as texts; a leading '#' makes an integer, '~' a double.
value_list *arguments(const std::vector<std::string> &texts) {
    value_list *head = nullptr, **tail = &head;
    for (const std::string &s : texts) {
        auto *cell = static_cast<value_list *>(heap_alloc_wait(sizeof(value_list)));
        cell->next = nullptr;
        if (!s.empty() && s[0] == '#')
            cell->v = value_int(std::stoi(s.substr(1)));
        else if (!s.empty() && s[0] == '~')
            cell->v = value_float(std::stod(s.substr(1)));
        else
            cell->v = value_copy_text(s.data(), uint32_t(s.size()));
        *tail = cell;
        tail = &cell->next;
    }
    return head;
}

struct format_case {
    std::vector<std::string> args;
    const char *expected; // null: a failure with `message`
    const char *message;
};

TEST(PrintfTest, Conversions) {
    const format_case cases[] = {
        {{"[%5d]", "#42"}, "[   42]", nullptr},
        {{"[%-5d]", "#42"}, "[42   ]", nullptr},
        {{"[%05d]", "#42"}, "[00042]", nullptr},
        {{"[%05d]", "#-42"}, "[-0042]", nullptr},
        {{"%d", "-17"}, "-17", nullptr},
        {{"%x", "#-1"}, "ffffffff", nullptr},
        {{"%o", "#8"}, "10", nullptr},
        {{"%x", "0x1F"}, "1f", nullptr},
        {{"%.2s", "hello"}, "he", nullptr},
        {{"[%8.3f]", "~3.14159"}, "[   3.142]", nullptr},
        {{"%f", "~1e31"}, "1.000000e+31", nullptr},
        {{"%.0f", "~2.5"}, "2", nullptr},
        {{"%e", "#5"}, "5.000000e+00", nullptr},
        {{"%g", "~0.0001"}, "0.0001", nullptr},
        {{"%.3g", "~3.14159"}, "3.14", nullptr},
        {{"[%3c]", "x"}, "[  x]", nullptr},
        {{"[%-3c]", "x"}, "[x  ]", nullptr},
        {{"%c", "#7"}, "7", nullptr},
        {{"100%%"}, "100%", nullptr},
        {{"end %"}, "end %", nullptr},
        {{"%s and %s", "a", "b", "c"}, "a and b", nullptr},
        {{"[%6s]", "ab"}, "[    ab]", nullptr},
        {{"[%-6s]", "ab"}, "[ab    ]", nullptr},
        {{"%s", "#12"}, "12", nullptr},
        {{"plain"}, "plain", nullptr},
        {{"%q", "1"}, nullptr,
         "An unsupported format character was encountered by printf following a %% character."},
        {{"%d", "abc"}, nullptr,
         "An argument corresponding to a printf %%d, %%o or %%x format item could not be "
         "coerced to an integer."},
        {{"%d", "~1.5"}, nullptr,
         "An argument corresponding to a printf %%d, %%o or %%x format item could not be "
         "coerced to an integer."},
        {{"%f", "x"}, nullptr,
         "An argument corresponding to a printf %%e, %%f or %%g format item could not be "
         "coerced to a floating point value."},
        {{"%c", "xy"}, nullptr,
         "An argument corresponding to a printf %%c format item could not be coerced to a "
         "single character."},
        {{"%d %d", "#1"}, nullptr, "Missing integer operand."},
        {{"%c"}, nullptr, "Missing integer operand."},
        {{"%g"}, nullptr, "Missing floating point operand."},
        {{"%s"}, nullptr, "Missing string operand."},
    };
    for (const format_case &c : cases) {
        value_list *args = arguments(c.args);
        value result;
        const char *message = format_printf(args, 6, &result);
        if (c.expected) {
            ASSERT_EQ(message, nullptr) << c.args[0] << ": " << message;
            EXPECT_EQ(std::string(result.s, result.length), c.expected) << c.args[0];
            EXPECT_EQ(result.s[result.length], '\0');
        } else {
            ASSERT_NE(message, nullptr) << c.args[0];
            EXPECT_STREQ(message, c.message) << c.args[0];
            EXPECT_EQ(result.kind, V_null);
        }
        value_release(&result);
        free_value_list(args);
    }
}

TEST(PrintfTest, DefaultPrecisionAndEmptyArguments) {
    value result;
    EXPECT_EQ(format_printf(nullptr, 6, &result), nullptr);
    EXPECT_EQ(result.length, 0u);
    value_release(&result);

    value_list *args = arguments({"%f|%.1f", "~0.5", "~0.25"});
    EXPECT_EQ(format_printf(args, 2, &result), nullptr);
    EXPECT_EQ(std::string(result.s, result.length), "0.50|0.2");
    value_release(&result);
    free_value_list(args);
}

// Only large positive values switch to the exponent form.
TEST(PrintfTest, NegativeHugeValueStaysFixed) {
    value_list *args = arguments({"%.0f", "~-1e31"});
    value result;
    ASSERT_EQ(format_printf(args, 6, &result), nullptr);
    std::string s(result.s, result.length);
    EXPECT_EQ(s.find('e'), std::string::npos) << s;
    EXPECT_EQ(s.size(), 32u) << s;
    value_release(&result);
    free_value_list(args);
}

TEST(PrintfTest, LongOutputGrows) {
    std::string big(5000, 'z');
    value_list *args = arguments({"<%s>%s", big, "!"});
    value result;
    ASSERT_EQ(format_printf(args, 6, &result), nullptr);
    EXPECT_EQ(std::string(result.s, result.length), "<" + big + ">!");
    value_release(&result);
    free_value_list(args);
}

// A refused growth waits for memory instead of writing through a null buffer.
TEST(PrintfTest, RefusedGrowthStillFormats) {
    std::string big(200, 'q');
    value_list *args = arguments({"ab%s|%d", big, "#7"});
    value result;
    heap_refuse_next(1);
    ASSERT_EQ(format_printf(args, 6, &result), nullptr);
    heap_refuse_next(0);
    EXPECT_EQ(std::string(result.s, result.length), "ab" + big + "|7");
    value_release(&result);
    free_value_list(args);
}

} // namespace
