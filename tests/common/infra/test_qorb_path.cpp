/* The link-refusing walk: every folder of the way and the last component
 * are reached without following a link, and a relative walk stays below
 * the folder it starts from. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qorb_path.h"
#include "temp_dir.h"

namespace {

struct PathCase {
    const char *rel;
    int flags;
    int expect;  /* 0: a descriptor */
};

class QorbPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmp.Write("a/b/file", "x");
        tmp.Write("outside/secret", "s");
        ASSERT_EQ(0, symlink(tmp.Path("outside").c_str(), tmp.Path("a/link").c_str()));
        ASSERT_EQ(0, symlink(tmp.Path("outside/secret").c_str(), tmp.Path("a/b/filelink").c_str()));
        ASSERT_EQ(0, mkfifo(tmp.Path("a/fifo").c_str(), 0600));
        base = open(tmp.Path("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(base, 0);
    }
    void TearDown() override { close(base); }

    qorbtest::TempDir tmp;
    int base = -1;
};

TEST_F(QorbPath, BeneathRefusesLinksAndEscapes)
{
    const PathCase cases[] = {
        {"b/file", O_RDONLY, 0},
        {"./b//file", O_RDONLY, 0},
        {"b", O_RDONLY | O_DIRECTORY, 0},
        {"", O_RDONLY | O_DIRECTORY, 0},
        {"link/secret", O_RDONLY, -ELOOP},
        {"link", O_RDONLY | O_DIRECTORY, -ELOOP},
        {"b/filelink", O_RDONLY, -ELOOP},
        {"../outside/secret", O_RDONLY, -EXDEV},
        {"b/../../outside/secret", O_RDONLY, -EXDEV},
        {"b/..", O_RDONLY | O_DIRECTORY, -EXDEV},
        {"/etc/passwd", O_RDONLY, -EXDEV},
        {"b/file/x", O_RDONLY, -ENOTDIR},
        {"missing/x", O_RDONLY, -ENOENT},
        {"fifo", O_RDONLY | O_DIRECTORY, -ENOTDIR},
    };
    for (const PathCase &c : cases) {
        int fd = qorb_path_open_beneath(base, c.rel, c.flags, 0);
        if (c.expect == 0) {
            EXPECT_GE(fd, 0) << c.rel << ": " << strerror(-fd);
            if (fd >= 0)
                close(fd);
        } else {
            EXPECT_EQ(c.expect, fd) << c.rel;
        }
    }
}

TEST_F(QorbPath, ParentAndFolderNameWhereTheWalkStopped)
{
    size_t leaf = 0, failed = 0;
    std::string good = tmp.Path("a/b/file");
    int fd = qorb_path_open_parent(good.c_str(), &leaf, &failed);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ("file", good.c_str() + leaf);
    struct stat st;
    EXPECT_EQ(0, fstatat(fd, "file", &st, AT_SYMLINK_NOFOLLOW));
    close(fd);

    std::string through = tmp.Path("a/link/secret");
    EXPECT_EQ(-ELOOP, qorb_path_open_parent(through.c_str(), &leaf, &failed));
    EXPECT_EQ(tmp.Path("a/link"), through.substr(0, failed));

    std::string folder_link = tmp.Path("a/link");
    EXPECT_EQ(-ELOOP, qorb_path_open_folder(folder_link.c_str(), &failed));
    fd = qorb_path_open_folder(tmp.Path("a/b").c_str(), &failed);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);

    for (const char *bad : {"", "/", "x/", "x/.", "x/.."})
        EXPECT_EQ(-EINVAL, qorb_path_open_parent(bad, &leaf, &failed)) << bad;
}

} // namespace
