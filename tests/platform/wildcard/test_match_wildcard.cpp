/*
 * Checks match_wildcard_utf8: letters match regardless of ASCII case, '*' spans any run including
 * '/', '?' takes one UTF-8 character, and null arguments never match.
 */
#include <gtest/gtest.h>

#include <string>

#include "match_wildcard.h"

TEST(MatchWildcard, Table)
{
    struct { const char *pattern, *text; int match; } cases[] = {
        {"*", "", 1},
        {"*", "/any/path", 1},
        {"", "", 1},
        {"", "a", 0},
        {"a.txt", "a.txt", 1},
        {"A.TXT", "a.txt", 1},           /* ASCII letters without regard to case */
        {"a.txt", "a.txt2", 0},
        {"*.log", "/var/log/x.log", 1},
        {"*.log", "/var/log/x.log.1", 0},
        {"/tmp/*/", "/tmp/a/b/", 1},      /* '*' crosses separators */
        {"?.c", "x.c", 1},
        {"?.c", "xy.c", 0},
        {"?.c", "\xc3\xa9.c", 1},         /* '?' is one UTF-8 character */
        {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", 1},
        {"a*b*c", "aXXbYYc", 1},
        {"a*b*c", "aXXbYY", 0},
        {"**a", "bbba", 1},
        {"*a*", "bbb", 0},
    };
    // Results are compared as truth values, so any non-zero return counts as a match.
    for (const auto &c : cases)
        EXPECT_EQ(match_wildcard_utf8(c.pattern, c.text) != 0, c.match != 0) << c.pattern << " vs " << c.text;
    EXPECT_EQ(match_wildcard_utf8(nullptr, "a"), 0);
    EXPECT_EQ(match_wildcard_utf8("a", nullptr), 0);
}

TEST(MatchWildcard, ManyStarsStayLinear)
{
    // With 200 stars and a final 'b' that 20000 'a's never supply, every star placement fails; the
    // test finishes promptly only if failed stars are not retried combinatorially.
    std::string pattern, text(20000, 'a');
    for (int i = 0; i < 200; i++)
        pattern += "*a";
    pattern += "b";
    EXPECT_EQ(match_wildcard_utf8(pattern.c_str(), text.c_str()), 0);
}
