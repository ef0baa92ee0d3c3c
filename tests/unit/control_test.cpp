// The control statements' helpers that stand alone: the elapsed-time text.
#include "shell/control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(FormatElapsed, HoursMinutesSecondsAndHundredths) {
    struct elapsed_case {
        int64_t ms;
        const char *text;
    } cases[] = {
        {0, "0:00:00.00"},          {61500, "0:01:01.50"},   {999, "0:00:00.99"},
        {3600000 * 2 + 5, "2:00:00.00"}, {-1500, "-0:00:01.50"}, {59999, "0:00:59.99"},
    };
    for (const elapsed_case &c : cases) {
        char text[32];
        uint32_t n = format_elapsed(c.ms, text, sizeof text);
        EXPECT_EQ(std::string(text, n), c.text) << c.ms;
    }
}

} // namespace
