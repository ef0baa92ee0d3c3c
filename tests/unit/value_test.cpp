#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/allocate.h"
#include "shell/value.h"

namespace {

struct integer_case {
    const char *text;
    bool ok;
    int32_t value;
};

TEST(ValueTest, IntegerSyntaxOfTexts) {
    const integer_case cases[] = {
        {"", true, 0},
        {"   \t ", true, 0},
        {"0", true, 0},
        {" 42 ", true, 42},
        {"+7", true, 7},
        {"-7", true, -7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"0xFFFFFFFF", true, -1},
        {"0x7fffffff", true, 2147483647},
        {"0x123456789", false, 0},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"010", true, 8},
        {"08", false, 0},
        {"037777777777", true, -1},
        {"0377777777777", false, 0},
        {"-010", true, -8},
        {"0.", false, 0},
        {"1.5", false, 0},
        {"12x", false, 0},
        {"1 2", false, 0},
        {"- 1", false, 0},
        {"abc", false, 0},
    };
    for (const integer_case &c : cases) {
        int32_t v = 12345;
        bool ok = text_to_integer(c.text, std::strlen(c.text), &v);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ValueTest, FloatSyntaxOfTexts) {
    double d = 0;
    EXPECT_TRUE(text_to_float(" 1.5 ", 5, &d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(text_to_float("1e3", 3, &d));
    EXPECT_EQ(d, 1000.0);
    EXPECT_TRUE(text_to_float("-.25", 4, &d));
    EXPECT_EQ(d, -0.25);
    // A text too large for a double would otherwise read as an infinity.
    for (const char *bad : {"inf", "nan", "0x1p3", "1.5x", "1..2", "e5", "abc", "1e999", "-1e400"})
        EXPECT_FALSE(text_to_float(bad, std::strlen(bad), &d)) << bad;
}

TEST(ValueTest, ConversionsBetweenKinds) {
    int32_t i;
    EXPECT_TRUE(to_integer(value_null(), &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(to_integer(value_float(4.0), &i));
    EXPECT_EQ(i, 4);
    EXPECT_FALSE(to_integer(value_float(4.5), &i));
    EXPECT_FALSE(to_integer(value_float(2147483648.0), &i));
    EXPECT_TRUE(to_integer(value_float(-2147483648.0), &i));

    value n;
    EXPECT_TRUE(to_number(value_text("12", 2), &n));
    EXPECT_EQ(n.kind, V_int);
    EXPECT_TRUE(to_number(value_text("1.5", 3), &n));
    EXPECT_EQ(n.kind, V_float);
    // Too big for an integer: still a number.
    EXPECT_TRUE(to_number(value_text("3000000000", 10), &n));
    EXPECT_EQ(n.kind, V_float);
    EXPECT_FALSE(to_number(value_text("9x", 2), &n));
    EXPECT_TRUE(to_number(value_text("  ", 2), &n));
    EXPECT_EQ(n.kind, V_int);
    EXPECT_EQ(n.i, 0);

    bool b;
    EXPECT_TRUE(to_truth(value_float(-0.0), &b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(to_truth(value_text("3", 1), &b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(to_truth(value_text("yes", 3), &b));
}

std::string text(const value &v, int precision) {
    value t = to_text(v, precision);
    std::string s(t.s, t.length);
    value_release(&t);
    return s;
}

TEST(ValueTest, TextForms) {
    EXPECT_EQ(text(value_int(-42), 6), "-42");
    EXPECT_EQ(text(value_int(INT32_MIN), 6), "-2147483648");
    EXPECT_EQ(text(value_null(), 6), "");
    EXPECT_EQ(text(value_float(1.0 / 3), 3), "0.333");
    EXPECT_EQ(text(value_float(3.5), 6), "3.500000");
    EXPECT_EQ(text(value_float(2.5), 0), "2");
    EXPECT_EQ(text(value_float(1e13), 6), "1.00000000e+13");
    EXPECT_EQ(text(value_float(-1e12), 6), "-1.00000000e+12");
    EXPECT_EQ(text(value_float(999999999999.0), 1), "999999999999.0");
    // The precision is clamped to 0..17.
    EXPECT_EQ(text(value_float(0.5), 40), "0.50000000000000000");
    EXPECT_EQ(text(value_text("abc", 3), 6), "abc");
}

TEST(ValueTest, OwnedTextsAreReleased) {
    value v = value_copy_text("hello", 5);
    EXPECT_TRUE(v.owned);
    value d = value_duplicate(v);
    EXPECT_NE(d.s, v.s);
    value_release(&v);
    EXPECT_EQ(v.kind, V_null);
    EXPECT_EQ(std::string(d.s, d.length), "hello");
    value_release(&d);
    value b = value_text("x", 1);
    value_own(&b);
    EXPECT_TRUE(b.owned);
    value_release(&b);
}

} // namespace
