/*
 * Checks that QORBPrefix builds each installed path either as a fixed default or as that default
 * under a sandbox root. A table of getter member pointers, each with its default and whether it is
 * rooted, is walked for several root strings, comparing every getter with root plus default.
 * Further tests cover log file placement, UnderRoot, the single level-two log line written on
 * construction, and that GetInstance returns one object whose paths follow ZV_AGENT_ROOT.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorb_log.h"
#include "qorb_prefix.h"
#include "qorb_log_capture.h"

namespace {

// One getter under test: its name for failure messages, a pointer to the const member returning
// the path, the default text, and whether the root is put in front.
struct PathCase {
    const char *getter;
    std::string (QORBPrefix::*get)() const;
    const char *path;   /* the installed default */
    bool rooted;        /* taken under ZV_AGENT_ROOT */
};

const PathCase kPaths[] = {
    {"GetAgentName", &QORBPrefix::GetAgentName, "zv_agent", false},
    {"GetProcessName", &QORBPrefix::GetProcessName, "zv_am", false},
    {"GetQueryName", &QORBPrefix::GetQueryName, "zva_query", false},
    {"GetBaseDir", &QORBPrefix::GetBaseDir, "/var/opt/zv_agent/", true},
    {"GetBinDir", &QORBPrefix::GetBinDir, "/opt/zv_agent/", true},
    {"GetLibDir", &QORBPrefix::GetLibDir, "/opt/zv_agent/lib/", true},
    {"GetWorkDir", &QORBPrefix::GetWorkDir, "/var/opt/zv_agent/am/", true},
    {"GetDiagDir", &QORBPrefix::GetDiagDir, "/var/opt/zv_agent/diag/", true},
    {"GetPatternDir", &QORBPrefix::GetPatternDir, "/var/opt/zv_agent/patterns/", true},
    {"GetAgentVersionFilePath", &QORBPrefix::GetAgentVersionFilePath,
     "/var/opt/zv_agent/am/zv_agent.version", true},
    {"GetAgentServiceDir", &QORBPrefix::GetAgentServiceDir,
     "/etc/systemd/system/zv_agent.service.d/", true},
    {"GetAgentServiceFilePath", &QORBPrefix::GetAgentServiceFilePath,
     "/usr/lib/systemd/system/zv_agent.service", true},
    {"GetAgentPidFilePath", &QORBPrefix::GetAgentPidFilePath, "/var/run/zv_agent.pid", true},
    {"GetLinuxSHMPath", &QORBPrefix::GetLinuxSHMPath, "/dev/shm/zvam", true},
    {"GetUnixSHMPath", &QORBPrefix::GetUnixSHMPath, "/var/opt/zv_agent/am/zv_am.shm", true},
    {"GetConfigIni", &QORBPrefix::GetConfigIni, "/var/opt/zv_agent/am/zv_am.ini", true},
    {"GetPidFile", &QORBPrefix::GetPidFile, "/var/opt/zv_agent/am/zv_am.pid", true},
    {"GetInitFile", &QORBPrefix::GetInitFile, "/opt/zv_agent/zv_am.init", true},
    {"GetBmhookFilename", &QORBPrefix::GetBmhookFilename, "bmhook.ko", false},
    {"GetXqhookFilename", &QORBPrefix::GetXqhookFilename, "xqhook.ko", false},
    {"GetAMCmdLine", &QORBPrefix::GetAMCmdLine, "/opt/zv_agent/zv_am", true},
    {"GetProcExceptWildcardIni", &QORBPrefix::GetProcExceptWildcardIni,
     "/var/opt/zv_agent/am/proc_exception_wildcard.ini", true},
    {"GetExcludeProcImgIni", &QORBPrefix::GetExcludeProcImgIni,
     "/var/opt/zv_agent/am/zv_am-exclude-process_img_path.ini", true},
    {"GetProcExceptionIni", &QORBPrefix::GetProcExceptionIni,
     "/var/opt/zv_agent/am/procexcept.ini", true},
    /* a kernel interface: the sandbox has no kernel of its own */
    {"GetIpv6ConfigDir", &QORBPrefix::GetIpv6ConfigDir, "/proc/sys/net/ipv6/conf/", false},
    {"GetSysLivepatchConfigDir", &QORBPrefix::GetSysLivepatchConfigDir, "", false},
    {"GetDrvLivepatchConfigDir", &QORBPrefix::GetDrvLivepatchConfigDir, "", false},
};

// Rooted entries are plain concatenation, so root "/tmp/sandbox" and "/opt/zv_agent/" give
// "/tmp/sandbox/opt/zv_agent/"; the root is therefore expected without a trailing slash.
std::string Expected(const PathCase &c, const std::string &root)
{
    return c.rooted ? root + c.path : std::string(c.path);
}

// Calls every getter through its member pointer and also requires the running mode to be
// QORB_ZVA_MODE, whatever the root.
void ExpectAllPaths(const QORBPrefix &prefix, const std::string &root)
{
    for (const PathCase &c : kPaths)
        EXPECT_EQ(Expected(c, root), (prefix.*c.get)()) << c.getter << " under '" << root << "'";
    EXPECT_EQ(QORB_ZVA_MODE, prefix.GetRunningMode());
}

TEST(QorbPrefix, EveryPathWithAndWithoutRoot)
{
    // Pins the table at 27 rows, so adding or dropping a row fails here until the count is changed
    // too.
    EXPECT_EQ(27u, sizeof(kPaths) / sizeof(kPaths[0]));
    /* {root given, root expected}: "" and "/" mean no sandbox; trailing
     * slashes are not doubled. */
    const struct {
        const char *given;
        const char *root;
    } roots[] = {
        {nullptr, ""}, {"", ""}, {"/", ""}, {"/tmp/sandbox", "/tmp/sandbox"},
        {"/tmp/sandbox//", "/tmp/sandbox"}, {"rel/box", "rel/box"},
    };
    // Each root is checked through GetAgentRoot and through all getters; "/" must come back empty
    // and "/tmp/sandbox//" as "/tmp/sandbox".
    for (const auto &r : roots) {
        QORBPrefix prefix(r.given);
        EXPECT_EQ(r.root, prefix.GetAgentRoot());
        ExpectAllPaths(prefix, r.root);
    }
}

TEST(QorbPrefix, LogFileInFolderOrWorkFolder)
{
    QORBPrefix plain(nullptr);
    // Given a folder, the log file is that folder, a slash and zv_am.log; given nullptr, it lies
    // in the work folder, which is rooted when a root is set.
    EXPECT_EQ("./zv_am.log", plain.GetLogFile("."));
    EXPECT_EQ("/var/opt/zv_agent/am/zv_am.log", plain.GetLogFile(nullptr));

    QORBPrefix boxed("/srv/box");
    EXPECT_EQ("./zv_am.log", boxed.GetLogFile("."));
    EXPECT_EQ("/srv/box/var/opt/zv_agent/am/zv_am.log", boxed.GetLogFile(nullptr));
    // Only absolute paths get the root in front; a relative path is returned unchanged, and
    // without a root absolute paths are unchanged too.
    EXPECT_EQ("/srv/box/dev/zva", boxed.UnderRoot("/dev/zva"));
    EXPECT_EQ("relative/file", boxed.UnderRoot("relative/file"));
    EXPECT_EQ("/dev/zva", plain.UnderRoot("/dev/zva"));
}

TEST(QorbPrefix, ConstructionLogsModeAtLevelTwoOnly)
{
    {
        // The mask 1 << 2 captures level-two messages only; rfind with position 0 tests that the
        // single line starts with the tag, the mode and the source file name.
        qorbtest::LogCapture cap(1 << 2);
        QORBPrefix prefix(nullptr);
        ASSERT_EQ(1u, cap.Lines().size());
        EXPECT_EQ(0u, cap.Lines()[0].rfind("[zv_am/2] | [QORBPrefix] Mode -> QORB_ZVA_MODE | "
                                           "qorb_prefix.cpp:", 0))
            << cap.Lines()[0];
        EXPECT_NE(std::string::npos, cap.Lines()[0].find(":QORBPrefix"));
    }
    // With an empty mask nothing may be captured while another instance is built.
    qorbtest::LogCapture quiet(0);
    QORBPrefix prefix(nullptr);
    EXPECT_TRUE(quiet.Lines().empty());
}

/* The singleton reads ZV_AGENT_ROOT: ctest runs this suite once without
 * and once with it set. */
TEST(QorbPrefix, SingletonFollowsEnvironment)
{
    const char *env = getenv("ZV_AGENT_ROOT");
    std::string root = env ? env : "";
    // Strips trailing slashes the way the constructor is expected to, so "/x//" compares as "/x".
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    QORBPrefix *prefix = QORBPrefix::GetInstance();
    // Two calls must hand back the same object.
    EXPECT_EQ(prefix, QORBPrefix::GetInstance());
    ExpectAllPaths(*prefix, root);
}

} // namespace
