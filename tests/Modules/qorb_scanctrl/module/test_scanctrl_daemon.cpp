/* The whole scan inside the daemon program: qorb in a sandbox with the
 * event dispatcher, the command handler, the on-demand scan stand-in, the
 * test configuration module and scan control scans a folder, quarantines
 * the test file, keeps the clean file, reports the result to the command
 * handler and exits 0 on SIGTERM. */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build_paths.h"
#include "daemon_sandbox.h"
#include "file_io.h"

namespace {

const std::string EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(ScanctrlDaemon, ScansAFolderQuarantinesAndStops)
{
    DaemonSandbox box;
    const std::string build = qorbtest::BuildDir();
    for (const char *lib : {"libqorb_cmdhandler.so", "libqorb_odscan.so", "libqorbtest_scan_fixture.so",
                            "libqorb_scanctrl.so"})
        ASSERT_EQ(0, symlink((build + "/lib/" + lib).c_str(), (box.Root() + "/opt/zv_agent/lib/" + lib).c_str()));
    box.WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorb_cmdhandler.so", 0x132000, "custom_ipc_conn_timeout=900"},
                         {"libqorb_odscan.so", 0x232000, "workers=2"},
                         {"libqorbtest_scan_fixture.so", 0x401000, "scan_dir=./scan"},
                         {"libqorb_scanctrl.so", 0x47D000, ""}});
    const std::string work = box.WorkDir();
    const std::string qtn = work + "../guests/0000-0000-0000/quarantined";
    ASSERT_TRUE(qorbtest::MakeDirs(work + "kxapi/tmp"));
    ASSERT_TRUE(qorbtest::MakeDirs(work + "scan/sub"));
    ASSERT_TRUE(qorbtest::MakeDirs(qtn));
    ASSERT_TRUE(qorbtest::WriteFile(work + "mox$gar.001", "URVO-PATTERN 1\nversion 12345678\n"));
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/eicar.com", EICAR));
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/sub/clean.txt", "quarterly figures\n"));

    pid_t pid = box.Start({"-n", "-v", "7"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitForLog("[ODS] scan of machine 0000-0000-0000 completed")) << box.Log();
    ASSERT_TRUE(box.WaitForLog("scan vm stopped")) << box.Log();
    std::string log = box.Log();
    EXPECT_NE(log.find("./scan/eicar.com: action 3, status 2, detected 1"), std::string::npos) << log;
    EXPECT_NE(log.find("./scan/sub/clean.txt: action 1, status 1, detected 1"), std::string::npos) << log;
    EXPECT_NE(log.find("completed: 2 scanned, 1 infected, 0 not scanned, 0 failed"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "scan vm result"), 1u) << log;
    EXPECT_EQ(Count(log, "scan vm started"), 1u) << log;

    std::vector<std::string> quarantined = Entries(qtn);
    ASSERT_EQ(quarantined.size(), 1u);
    EXPECT_NE(quarantined[0].find(".qtn"), std::string::npos);
    EXPECT_NE(0, access((work + "scan/eicar.com").c_str(), F_OK));
    EXPECT_EQ(0, access((work + "scan/sub/clean.txt").c_str(), F_OK));

    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << box.Log();
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log();
}

}  // namespace
