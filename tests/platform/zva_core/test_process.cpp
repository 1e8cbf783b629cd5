/* Running the driver-stop script as a root-run script is run: who may
 * have written it, what it sees, and how long it may run. */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_io.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "zva_core/process.h"

namespace {

static bool s_stop;
static bool StopAsked()
{
    return s_stop;
}

class ExecuteChecked : public ::testing::Test {
protected:
    std::string Script(const std::string &body, mode_t mode = 0755)
    {
        std::string path = dir.Path() + "/script";
        unlink(path.c_str());
        EXPECT_TRUE(qorbtest::WriteFile(path, "#!/bin/sh\n" + body));
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    }
    int Run(const std::string &path, int seconds, int *status)
    {
        const char *argv[] = {path.c_str(), "stopmod", nullptr};
        return ZvaCore::ExecuteChecked(argv, seconds, StopAsked, status);
    }
    qorbtest::TempDir dir{"zva_process"};
};

TEST_F(ExecuteChecked, RunsOnlyAScriptNoOneElseMayWrite)
{
    std::string out = dir.Path() + "/ran";
    for (mode_t mode : {0777, 0775, 0757}) {
        SCOPED_TRACE(mode);
        std::string path = Script("touch '" + out + "'\n", mode);
        int status = -1;
        errno = 0;
        EXPECT_EQ(-1, Run(path, 10, &status));
        EXPECT_EQ(EPERM, errno);
        EXPECT_FALSE(qorbtest::Exists(out));
    }
    int status = -1;
    EXPECT_EQ(0, Run(Script("touch '" + out + "'\nexit 7\n"), 10, &status));
    EXPECT_EQ(7, status);
    EXPECT_TRUE(qorbtest::Exists(out));
}

TEST_F(ExecuteChecked, SeesOnlyItsOwnEnvironmentAndItsArguments)
{
    std::string out = dir.Path() + "/env";
    setenv("ZVA_PROCESS_TEST_LEAK", "1", 1);
    int status = -1;
    ASSERT_EQ(0, Run(Script("echo \"$1 ${ZVA_PROCESS_TEST_LEAK-unset} $PATH\" > '" + out + "'\n"), 10, &status));
    unsetenv("ZVA_PROCESS_TEST_LEAK");
    EXPECT_EQ(0, status);
    EXPECT_EQ("stopmod unset /usr/sbin:/usr/bin:/sbin:/bin\n", qorbtest::ReadFile(out));
}

/* One that runs past its time, or when a stop comes, is killed with what it
 * started. */
TEST_F(ExecuteChecked, EndsALongScriptWithItsGroup)
{
    std::string child = dir.Path() + "/child";
    std::string path = Script("sleep 300 &\necho $! > '" + child + "'\nwait\n");
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        unlink(child.c_str());
        s_stop = stop;
        int status = -1;
        errno = 0;
        EXPECT_EQ(-1, Run(path, stop ? 300 : 1, &status));
        EXPECT_EQ(stop ? ECANCELED : ETIMEDOUT, errno);
        pid_t pid = static_cast<pid_t>(atol(qorbtest::ReadFile(child).c_str()));
        if (pid > 0) {
            EXPECT_TRUE(qorbtest::WaitFor([&] { return kill(pid, 0) != 0; }, 30))
                << "the script's child outlived it";
        }
    }
    s_stop = false;
}

/* Whoever may change the script's path chooses what runs: a link (to a
 * sound script, or on the way to one), or a folder on the way that others
 * may write (sticky too, unless root's), is refused; the file reached is
 * what runs, a #! script included. */
TEST_F(ExecuteChecked, RefusesAPathAnotherUserMayChange)
{
    std::string out = dir.Path() + "/ran";
    std::string good = Script("touch '" + out + "'\n");
    std::string sub = dir.Path() + "/sub";
    struct Case {
        const char *what;
        mode_t subMode;
        bool linkScript;
        bool linkFolder;
        int expect;
    } cases[] = {
        {"sound folder", 0755, false, false, 0},
        {"folder writable by others", 0777, false, false, EPERM},
        {"folder writable by its group", 0775, false, false, EPERM},
        {"sticky folder not root's", 01777, false, false, EPERM},
        {"script a link to a sound script", 0755, true, false, EPERM},
        {"folder on the way a link", 0755, false, true, EPERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(out.c_str());
        unlink((sub + "/script").c_str());
        rmdir(sub.c_str());
        unlink((dir.Path() + "/via").c_str());
        ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
        std::string path = sub + "/script";
        if (c.linkScript)
            ASSERT_EQ(0, symlink(good.c_str(), path.c_str()));
        else
            ASSERT_EQ(0, link(good.c_str(), path.c_str()));
        ASSERT_EQ(0, chmod(sub.c_str(), c.subMode));
        /* Sticky and root's is sound: run as root, the folder is made
         * another user's. */
        if ((c.subMode & S_ISVTX) != 0 && geteuid() == 0) {
            ASSERT_EQ(0, chown(sub.c_str(), 65534, 65534));
        }
        if (c.linkFolder) {
            ASSERT_EQ(0, symlink(sub.c_str(), (dir.Path() + "/via").c_str()));
            path = dir.Path() + "/via/script";
        }
        int status = -1;
        errno = 0;
        int rc = Run(path, 10, &status);
        if (c.expect == 0) {
            EXPECT_EQ(0, rc) << strerror(errno);
            EXPECT_EQ(0, status);
            EXPECT_TRUE(qorbtest::Exists(out));
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(c.expect, errno);
            EXPECT_FALSE(qorbtest::Exists(out));
        }
        chmod(sub.c_str(), 0700);
    }
}

} // namespace
