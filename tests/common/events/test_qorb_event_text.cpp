/*
 * Checks two text helpers. qorb_gen_guid returns a heap string of 36 uppercase hex digits and
 * dashes, with 4 at index 14 and 8, 9, A or B at index 19. qorb_gen_cmdline joins dir and name
 * into one single-quoted path, quotes each argument, appends the extra text unquoted, and returns
 * -1 when the text plus its NUL does not fit. escape_snprintf returns the full escaped length, as
 * snprintf does, even when it cuts the text.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qorb_event.h"

namespace {

TEST(QorbGuid, HasTheVersionFourShape)
{
    srand(7);
    for (int i = 0; i < 200; i++) {
        char *guid = qorb_gen_guid();
        ASSERT_NE(nullptr, guid);
        ASSERT_EQ(36u, strlen(guid));
        for (int p = 0; p < 36; p++) {
            if (p == 8 || p == 13 || p == 18 || p == 23)
                EXPECT_EQ('-', guid[p]) << guid;
            else
                EXPECT_NE(nullptr, strchr("0123456789ABCDEF", guid[p])) << guid;
        }
        EXPECT_EQ('4', guid[14]) << guid;
        EXPECT_NE(nullptr, strchr("89AB", guid[19])) << guid;
        free(guid);
    }
}

// Copies args into a NULL-ended argv and zero-fills a buffer of size bytes. It reads the result up
// to the first NUL or the buffer's end, so an unterminated result is still read safely.
std::string Cmdline(const char *dir, const char *name, std::vector<const char *> args,
                    const char *extra, int *rc, size_t size = 512)
{
    std::vector<char *> argv;
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    std::vector<char> buf(size, '\0');
    *rc = qorb_gen_cmdline(buf.data(), buf.size(), dir, name, argv.data(), extra);
    return std::string(buf.data(), strnlen(buf.data(), buf.size()));
}

TEST(QorbCmdline, QuotesPathAndArgumentsTable)
{
    struct Case {
        const char *dir, *name;
        std::vector<const char *> args;
        const char *extra;
        const char *want;
    } cases[] = {
        {"/opt/zv_agent/bin", "qorb", {"-v", "5"}, nullptr,
         "'/opt/zv_agent/bin/qorb' '-v' '5'"},
        {"/opt/dir", "", {}, "2>&1", "'/opt/dir' 2>&1"},
        {"/opt/dir", nullptr, {"a b"}, "", "'/opt/dir' 'a b'"},
        {"/o'p", "it's", {"x'y"}, "> /dev/null",
         "'/o'\\''p/it'\\''s' 'x'\\''y' > /dev/null"},
    };
    for (const Case &c : cases) {
        int rc = -2;
        EXPECT_EQ(c.want, Cmdline(c.dir, c.name, c.args, c.extra, &rc));
        EXPECT_EQ(0, rc) << c.want;
    }
}

/* The text must leave room for its NUL: exactly its length is too short,
 * and a cut text is still terminated inside the buffer. */
TEST(QorbCmdline, BufferTooSmallIsRefused)
{
    const char *want = "'/d/p' 'a'";
    int rc = 0;
    // Size 11 is the 10 characters plus the NUL, so it fits. Size 10 fails with -1 and leaves the
    // first 9 characters.
    EXPECT_EQ(want, Cmdline("/d", "p", {"a"}, nullptr, &rc, strlen(want) + 1));
    EXPECT_EQ(0, rc);
    std::string cut = Cmdline("/d", "p", {"a"}, nullptr, &rc, strlen(want));
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(std::string(want, strlen(want) - 1), cut);
    Cmdline("/a-long-folder", "prog", {"x", "y"}, "extra", &rc, 3);
    EXPECT_EQ(-1, rc);
    char one[1];
    // A zero-size buffer is refused outright.
    EXPECT_EQ(-1, qorb_gen_cmdline(one, 0, "/d", "p", nullptr, nullptr));
}

TEST(QorbCmdline, EscapeCountsLikeSnprintf)
{
    char buf[64];
    EXPECT_EQ(6, escape_snprintf(buf, sizeof(buf), "a'b"));
    EXPECT_STREQ("a'\\''b", buf);
    // The 3-byte buffer holds "a'" and a NUL, while the return is still the full length of 6.
    EXPECT_EQ(6, escape_snprintf(buf, 3, "a'b"));
    EXPECT_STREQ("a'", buf);
    EXPECT_EQ(0, escape_snprintf(buf, sizeof(buf), ""));
}

} // namespace
