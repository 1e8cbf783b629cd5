/* The program's command line, run as a process in a sandbox. */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
           "  -v level        debug level 0(off) ~ 8(verbose)\n"
           "  -d workdir      working directory(" + box.WorkDir() + ")\n"
           "  -g logdir\t\t  log directory\n"
           "  -c count        log file count (5)\n"
           "  -M size         log file size\t(10) MB\n"
           "  -q size         log queue size (10000)\n"
           "  -P platform     running platform (0)\n"
           "  -L bytes        memory limit reported (536870912)\n"
           "  -f file         settings file (" + box.WorkDir() + "zv_am.ini)\n"
           "  -o list         settings key=value,... (the settings file's main line wins)\n"
           "  -R              real-time hook support\n"
           "  -V              virtual appliance mode\n"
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
        {"-x"}, {"-n", "--bogus"}, {"-v"}, {"-n", "-d"},
        {"-n", "-g", ""},   /* an empty log folder: the file-system root for the monitor */
    };
    DaemonSandbox box;
    for (const auto &args : cases) {
        std::string out;
        EXPECT_EQ(1, box.Run(args, &out)) << args.back();
        EXPECT_EQ(ExpectedUsage(box), out) << args.back();
    }
}

/* A number option is read whole: anything else is a usage error named on
 * standard error, before anything starts. */
TEST(QorbMainOptions, NumbersThatAreNotNumbersAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-n", "-v", "abc"}, {"-n", "-q", "-5"}, {"-c", "7x"},         {"-M", " 5"},
        {"-P", "1.5"},       {"-L", ""},         {"-v", "2147483648"}, {"-n", "-q", "0x"},
    };
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    for (const auto &args : cases) {
        std::string out, err;
        EXPECT_EQ(1, box.Run(args, &out, &err)) << args.back();
        EXPECT_EQ(ExpectedUsage(box), out) << args.back();
        std::string opt = args[args.size() - 2];
        EXPECT_NE(std::string::npos,
                  err.find("zv_am: option " + opt + ": '" + args.back() + "' is not a number"))
            << err;
        EXPECT_TRUE(box.Daemons().empty());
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

/* -s only reads: a missing file is not made, and a run that printed no
 * state fails; a link in the file's place is not followed. */
TEST(QorbMainOptions, PrintStatesRefusesAMissingShortOrLinkedFile)
{
    DaemonSandbox box;
    std::string shm = box.WorkDir() + "zv_am.shm";
    std::string out;
    EXPECT_EQ(1, box.Run({"-s"}, &out));
    EXPECT_EQ(std::string::npos, out.find("Restart reason"));
    EXPECT_FALSE(qorbtest::Exists(shm));

    ASSERT_TRUE(WriteFile(shm, std::string(10, '\0')));
    pid_t pid = box.Start({"-s"});
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_EQ(std::string::npos, box.Out(pid).find("Restart reason"));

    std::string target = box.Root() + "/states";
    ASSERT_TRUE(WriteFile(target, std::string(164, '\0')));
    ASSERT_EQ(0, unlink(shm.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), shm.c_str()));
    EXPECT_EQ(1, box.Run({"-s"}, &out));
    EXPECT_NE(std::string::npos, out.find("Too many levels of symbolic links")) << out;
}

/* -s takes no argument; the old form with a word after it still works. */
TEST(QorbMainOptions, PrintStatesWithoutAnArgument)
{
    DaemonSandbox box;
    ASSERT_TRUE(WriteFile(box.WorkDir() + "zv_am.shm", std::string(164, '\0')));
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-s"},
                                                 std::vector<std::string>{"-s", "x"}}) {
        std::string out;
        EXPECT_EQ(0, box.Run(args, &out)) << args.size();
        EXPECT_NE(std::string::npos, out.find("Restart reason (0) count:")) << out;
    }
}

} // namespace
