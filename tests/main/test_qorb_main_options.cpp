/* The program's command line, run as a process in a sandbox. */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "daemon_sandbox.h"
#include "file_io.h"

using qorbtest::WriteFile;

namespace {

std::string ExpectedUsage(const DaemonSandbox &box)
{
    return "Options(default)\n"
           "  -h              print help\n"
           "  -n              no daemon\n"
           "  -s              print stats\n"
           "  -v              debug level 0(off) ~ 8(verbose)\n"
           "  -d workdir      working directory(" + box.WorkDir() + ")\n"
           "  -g logdir\t\t  log directory\n"
           "  -c              log file count (5)\n"
           "  -M              log file size\t(10) MB\n"
           "  -q              log queue size (10000)\n"
           "  -F              enable FIPS mode.\n";
}

TEST(QorbMainOptions, HelpPrintsUsageAndSucceeds)
{
    DaemonSandbox box;
    std::string out;
    /* Later options do not matter: -h ends the run where it stands. */
    EXPECT_EQ(0, box.Run({"-c", "7", "-h", "-n"}, &out));
    EXPECT_EQ(ExpectedUsage(box), out);
}

TEST(QorbMainOptions, BadOptionsPrintUsageAndFail)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-n", "--bogus"}, {"-s"}, {"-v"}, {"-n", "-d"},
    };
    DaemonSandbox box;
    for (const auto &args : cases) {
        std::string out;
        EXPECT_EQ(1, box.Run(args, &out)) << args.back();
        EXPECT_EQ(ExpectedUsage(box), out) << args.back();
    }
}

/* A folder that cannot be made (its parent is a file), root or not. */
TEST(QorbMainOptions, UnwritableWorkDirEndsTheRun)
{
    DaemonSandbox box;
    std::string file = box.Root() + "/plain";
    ASSERT_TRUE(WriteFile(file, "x"));
    std::string folder = file + "/work";
    std::string out;
    EXPECT_EQ(1, box.Run({"-n", "-d", folder}, &out));
    EXPECT_EQ("fail to write directory " + folder + ", exit.\n", out);
}

TEST(QorbMainOptions, PrintStatesRefusesAMissingOrShortFile)
{
    DaemonSandbox box;
    std::string out;
    EXPECT_EQ(0, box.Run({"-s", "x"}, &out));
    EXPECT_EQ(std::string::npos, out.find("Restart reason"));

    ASSERT_TRUE(WriteFile(box.WorkDir() + "zv_am.shm", std::string(10, '\0')));
    pid_t pid = box.Start({"-s", "x"});
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(std::string::npos, box.Out(pid).find("Restart reason"));
}

} // namespace
