/* Pattern links: the working folder's links into "../patterns" are made
 * anew, other links and files are left alone, a clash stops the run. */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd_config_apply.h"
#include "file_io.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

class PatternLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("am")));
        here_ = new qorbtest::WorkingDir(dir_.Path("am"));
    }
    void TearDown() override { delete here_; }

    static std::string Target(const std::string &link)
    {
        char buf[PATH_MAX];
        ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
        return n < 0 ? std::string() : std::string(buf, (size_t)n);
    }

    qorbtest::TempDir dir_{"qorb_cmd_links"};
    qorbtest::WorkingDir *here_ = nullptr;
};

TEST_F(PatternLinks, LinksIntoThePatternFolderAreMadeAnew)
{
    dir_.Write("patterns/mox$gar.123", "p");
    dir_.Write("patterns/xqblack.7", "p");
    ASSERT_EQ(0, symlink("../patterns/old.1", "old.1"));       /* a stale link of ours */
    ASSERT_EQ(0, symlink("/etc/hostname", "elsewhere"));        /* not ours */
    qorbtest::WriteFile("plain", "x");
    EXPECT_EQ(0, build_pattern_softlinks());
    EXPECT_TRUE(qorbtest::FolderNames(".") ==
                std::vector<std::string>({"elsewhere", "mox$gar.123", "plain", "xqblack.7"}));
    EXPECT_EQ("../patterns/mox$gar.123", Target("mox$gar.123"));
    EXPECT_EQ("/etc/hostname", Target("elsewhere"));
    EXPECT_EQ("p", qorbtest::ReadFile("xqblack.7"));
    /* Again: the same links, nothing piles up. */
    EXPECT_EQ(0, build_pattern_softlinks());
    EXPECT_EQ(4u, qorbtest::FolderNames(".").size());
}

TEST_F(PatternLinks, PlainFileNamedLikeAPatternStopsTheRun)
{
    dir_.Write("patterns/clash", "p");
    qorbtest::WriteFile("clash", "mine");
    EXPECT_NE(0, build_pattern_softlinks());
    EXPECT_EQ("mine", qorbtest::ReadFile("clash"));
}

/* An update whose links cannot all be made keeps the links there were: the
 * engine's next start still finds a pattern under every name it knew.  A
 * link not ours in a pattern's place is no link to replace either. */
TEST_F(PatternLinks, OldLinksStayUntilTheNewSetIsWhole)
{
    dir_.Write("patterns/a.1", "p");
    ASSERT_EQ(0, build_pattern_softlinks());
    ASSERT_EQ(0, rename(dir_.Path("patterns").c_str(), dir_.Path("patterns.old").c_str()));
    dir_.Write("patterns/b.2", "p");
    dir_.Write("patterns/c.3", "p");
    ASSERT_EQ(0, symlink("/etc/hostname", "c.3"));
    EXPECT_NE(0, build_pattern_softlinks());
    EXPECT_EQ("../patterns/a.1", Target("a.1"));
    EXPECT_EQ("/etc/hostname", Target("c.3"));
    ASSERT_EQ(0, unlink("c.3"));
    EXPECT_EQ(0, build_pattern_softlinks());
    EXPECT_TRUE(qorbtest::FolderNames(".") == std::vector<std::string>({"b.2", "c.3"}));
}

TEST_F(PatternLinks, EmptyOrMissingPatternFolderMakesNoLinks)
{
    EXPECT_EQ(0, build_pattern_softlinks());
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("patterns")));
    EXPECT_EQ(0, build_pattern_softlinks());
    EXPECT_TRUE(qorbtest::FolderNames(".").empty());
}

}  // namespace
