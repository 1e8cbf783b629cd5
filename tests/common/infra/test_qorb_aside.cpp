/* A file set aside by a removal is told by its content only where a
 * regular file of that size and SHA-1 stands at the name: never through a
 * link, a FIFO (which would hold the start) or a folder. */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <string>

#include "file_io.h"
#include "qorb_aside.h"
#include "temp_dir.h"

TEST(QorbAside, TellsTheFileByItsContentAtARegularFileOnly)
{
    qorbtest::TempDir dir("qorb_aside");
    const std::string bytes = "infected bytes";
    uint8_t sha1[20];
    SHA1((const unsigned char *)bytes.data(), bytes.size(), sha1);
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("same"), bytes));
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("other"), "infected bytez"));
    ASSERT_EQ(symlink(dir.Path("same").c_str(), dir.Path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0700), 0);
    int fd = open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct { const char *name; uint64_t size; int same; } cases[] = {
        {"same", bytes.size(), 1}, {"same", bytes.size() + 1, 0}, {"other", bytes.size(), 0},
        {"link", bytes.size(), 0}, {"fifo", 0, 0}, {"folder", 0, 0}, {"missing", bytes.size(), 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(qorb_aside_same_content(fd, k.name, k.size, sha1), k.same) << k.name;
    close(fd);

    char name[QORB_ASIDE_NAME_MAX], again[QORB_ASIDE_NAME_MAX];
    ASSERT_EQ(qorb_aside_name(name), 0);
    ASSERT_EQ(qorb_aside_name(again), 0);
    EXPECT_TRUE(qorb_aside_is_name(name)) << name;
    EXPECT_STRNE(name, again);
    for (const char *other : {".qorb-aside.", ".qorb-aside.abcdefghijk", ".qorb-aside.abcdefghijklm",
                              ".qorb-aside.ABCDEFGHIJKL", ".odscan.abcdefgh", "x.qorb-aside.abcdefghijkl"})
        EXPECT_FALSE(qorb_aside_is_name(other)) << other;
}

/* A move to an aside name never replaces what stands there: a taken name
 * answers -EEXIST and both files stay as they were. */
TEST(QorbAside, AMoveAsideNeverReplaces)
{
    qorbtest::TempDir dir("qorb_aside");
    char aside[QORB_ASIDE_NAME_MAX];
    ASSERT_EQ(qorb_aside_name(aside), 0);
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a.com"), "scanned"));
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("b.com"), "other"));
    int fd = open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qorb_move_aside(fd, "a.com", aside), 0);
    EXPECT_FALSE(qorbtest::Exists(dir.Path("a.com")));
    EXPECT_EQ(qorb_move_aside(fd, "b.com", aside), -EEXIST);
    EXPECT_EQ(qorbtest::ReadFile(dir.Path(aside)), "scanned");
    EXPECT_EQ(qorbtest::ReadFile(dir.Path("b.com")), "other");
    close(fd);
}
