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

/* The safe walk refuses a step into a folder another user could have put
 * in place: one below a folder a user other than root owns and they do not
 * own, or below a folder anyone may write without a sticky bit; it says
 * where.  A user's own folders below their own folder pass. */
TEST_F(QorbPath, SafeParentRefusesFoldersAnotherUserCouldHavePutThere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const uid_t user = 4321;
    tmp.Write("u/root/f", "x");
    tmp.Write("u/own/f", "x");
    tmp.Write("open/d/f", "x");
    tmp.Write("sticky/d/f", "x");
    ASSERT_EQ(0, chown(tmp.Path("u").c_str(), user, user));
    ASSERT_EQ(0, chown(tmp.Path("u/own").c_str(), user, user));
    ASSERT_EQ(0, chmod(tmp.Path("open").c_str(), 0777));
    ASSERT_EQ(0, chmod(tmp.Path("sticky").c_str(), 01777));
    const struct {
        const char *rel;
        int expect;
        const char *stops;   /* the prefix that failed, below tmp */
    } cases[] = {
        {"u/root/f", -EPERM, "u/root"},
        {"u/own/f", 0, nullptr},
        {"open/d/f", -EPERM, "open/d"},
        {"sticky/d/f", 0, nullptr},
    };
    for (const auto &c : cases) {
        std::string path = tmp.Path(c.rel);
        size_t leaf = 0, failed = 0;
        int fd = qorb_path_open_parent_safe(path.c_str(), &leaf, &failed);
        if (c.expect == 0) {
            EXPECT_GE(fd, 0) << c.rel;
            EXPECT_EQ(path.substr(leaf), "f") << c.rel;
        } else {
            EXPECT_EQ(fd, c.expect) << c.rel;
            EXPECT_EQ(path.substr(0, failed), tmp.Path(c.stops)) << c.rel;
        }
        if (fd >= 0)
            close(fd);
        /* The plain walk asks nothing of owners. */
        fd = qorb_path_open_parent(path.c_str(), &leaf, &failed);
        EXPECT_GE(fd, 0) << c.rel;
        if (fd >= 0)
            close(fd);
    }
}
