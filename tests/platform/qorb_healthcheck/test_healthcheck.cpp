/* The health-check stand-in: a check is recorded only while the engine
 * runs, in the status file that start writes and stop removes. */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "qorb_healthcheck.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

TEST(HealthCheck, ChecksAreRecordedWhileTheEngineRuns)
{
    qorbtest::TempDir dir("qorb_hc");
    qorbtest::WorkingDir here(dir.Path());
    EXPECT_EQ(-1, DoHealthCheck());
    EXPECT_FALSE(qorbtest::Exists(QORB_HC_STATUS_FILE));
    ASSERT_EQ(0, InitHCEngine());
    EXPECT_EQ(std::string::npos, qorbtest::ReadFile(QORB_HC_STATUS_FILE).find("checked="));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([] { EXPECT_EQ(0, DoHealthCheck()); });
    for (std::thread &t : threads)
        t.join();
    std::string status = qorbtest::ReadFile(QORB_HC_STATUS_FILE);
    EXPECT_EQ(0u, status.find("pid="));
    EXPECT_NE(std::string::npos, status.find("\nchecked="));
    EXPECT_TRUE(qorbtest::FolderNames(".") == std::vector<std::string>({QORB_HC_STATUS_FILE}));
    ASSERT_EQ(0, FiniHCEngine());
    EXPECT_FALSE(qorbtest::Exists(QORB_HC_STATUS_FILE));
    EXPECT_EQ(-1, DoHealthCheck());
}

/* Whatever stands at the temporary's name is replaced, never written
 * through: a link there leaves its target as it was; a start that cannot
 * record its status says why in errno. */
TEST(HealthCheck, TemporaryIsMadeAnewAndFailuresTellWhy)
{
    qorbtest::TempDir dir("qorb_hc");
    qorbtest::WorkingDir here(dir.Path());
    ASSERT_TRUE(qorbtest::WriteFile("target", "keep"));
    ASSERT_EQ(0, symlink("target", QORB_HC_STATUS_FILE ".tmp"));
    ASSERT_EQ(0, InitHCEngine());
    EXPECT_EQ("keep", qorbtest::ReadFile("target"));
    EXPECT_EQ(0u, qorbtest::ReadFile(QORB_HC_STATUS_FILE).find("pid="));
    EXPECT_FALSE(qorbtest::Exists(QORB_HC_STATUS_FILE ".tmp"));
    ASSERT_EQ(0, FiniHCEngine());

    ASSERT_EQ(0, mkdir(QORB_HC_STATUS_FILE, 0755));
    errno = 0;
    EXPECT_EQ(-1, InitHCEngine());
    EXPECT_EQ(EISDIR, errno);
    EXPECT_FALSE(qorbtest::Exists(QORB_HC_STATUS_FILE ".tmp"));
    ASSERT_EQ(0, rmdir(QORB_HC_STATUS_FILE));
}

}  // namespace
