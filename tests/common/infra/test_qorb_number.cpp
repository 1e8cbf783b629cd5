/* The whole-text number reader of module options and command-line
 * arguments. */
#include <gtest/gtest.h>

#include <climits>

#include "qorb_number.h"

namespace {

// Each case pairs a text and a limit with whether qorb_parse_ulong must accept it. Only bare
// decimal or 0x/0X hex digits that span the whole text pass, with no sign, space or trailing
// character, and only when the value is at most max.
TEST(QorbNumber, ReadsTheWholeTextAsDecimalOrHexadecimal)
{
    const struct Case {
        const char *text;
        unsigned long max;
        bool ok;
        unsigned long want;
    } cases[] = {
        {"0", 10, true, 0},
        {"132", 1000, true, 132},
        {"0x84", UINT_MAX, true, 0x84},
        {"0XfF", UINT_MAX, true, 0xff},
        {"4294967295", UINT_MAX, true, 4294967295ul},
        {"4294967296", UINT_MAX, false, 0},
        {"0x100000000", UINT_MAX, false, 0},
        {"257", 256, false, 0},
        {"18446744073709551616", ULONG_MAX, false, 0},
        {"", 10, false, 0},
        {"0x", 10, false, 0},
        {"-1", ULONG_MAX, false, 0},
        {"+1", 10, false, 0},
        {" 1", 10, false, 0},
        {"\t1", 10, false, 0},
        {"0x-1", ULONG_MAX, false, 0},
        {"1 ", 10, false, 0},
        {"12a", 1000, false, 0},
        {"a", 1000, false, 0},
        {"0x1g", 1000, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // got starts at 77 so a rejected text is seen to leave the output untouched, while an
        // accepted one must return 1 and store want.
        unsigned long got = 77;
        EXPECT_EQ(c.ok ? 1 : 0, qorb_parse_ulong(c.text, c.max, &got));
        EXPECT_EQ(c.ok ? c.want : 77ul, got);
    }
}

} // namespace
