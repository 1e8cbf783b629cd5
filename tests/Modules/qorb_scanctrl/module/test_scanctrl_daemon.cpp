/* The whole scan inside the daemon program: qorb in a sandbox with the
 * event dispatcher, the command handler, the on-demand scan stand-in, the
 * test configuration module and scan control scans a folder, quarantines
 * the test file, keeps the clean file, reports the result to the command
 * handler, whose event reaches the plugin's event peer with the file's own
 * times, and exits 0 on SIGTERM.  With the SAP scan feature on, script in
 * HTML and PDF files is found as active content. */
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build_paths.h"
#include "daemon_sandbox.h"
#include "evt_peer.h"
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

/* The daemon's modules for a scan of "./scan", the scan fixture with
 * fixture_args besides, and the folders and pattern file the scan needs. */
void PrepareScan(DaemonSandbox &box, const std::string &fixture_args)
{
    const std::string build = qorbtest::BuildDir();
    for (const char *lib : {"libqorb_cmdhandler.so", "libqorb_odscan.so", "libqorbtest_scan_fixture.so",
                            "libqorb_scanctrl.so"})
        ASSERT_EQ(0, symlink((build + "/lib/" + lib).c_str(), (box.Root() + "/opt/zv_agent/lib/" + lib).c_str()));
    const std::string fixture = "scan_dir=./scan" + fixture_args;
    box.WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorb_cmdhandler.so", 0x132000, "custom_ipc_conn_timeout=900"},
                         {"libqorb_odscan.so", 0x232000, "workers=2"},
                         {"libqorbtest_scan_fixture.so", 0x401000, fixture.c_str()},
                         {"libqorb_scanctrl.so", 0x47D000, ""}});
    const std::string work = box.WorkDir();
    ASSERT_TRUE(qorbtest::MakeDirs(work + "kxapi/tmp"));
    ASSERT_TRUE(qorbtest::MakeDirs(work + "scan/sub"));
    ASSERT_TRUE(qorbtest::MakeDirs(work + "../guests/0000-0000-0000/quarantined"));
    ASSERT_TRUE(qorbtest::WriteFile(work + "mox$gar.001", "URVO-PATTERN 1\nversion 12345678\n"));
}

void StopDaemon(DaemonSandbox &box, pid_t pid)
{
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << box.Log();
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log();
}

TEST(ScanctrlDaemon, ScansAFolderQuarantinesAndStops)
{
    DaemonSandbox box;
    ASSERT_NO_FATAL_FAILURE(PrepareScan(box, ""));
    const std::string work = box.WorkDir();
    const std::string qtn = work + "../guests/0000-0000-0000/quarantined";
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/eicar.com", EICAR));
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/sub/clean.txt", "quarterly figures\n"));
    /* The event carries the file's modification time, in milliseconds. */
    const struct timespec when[2] = {{1600000000, 987654321}, {1600000000, 987654321}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (work + "scan/eicar.com").c_str(), when, 0));
    ASSERT_EQ(0, symlink("sub/clean.txt", (work + "scan/link.txt").c_str()));
    evtpeer::Peer peer(box.Root() + "/var/opt/zv_agent");
    std::string err;
    ASSERT_TRUE(peer.Start(&err)) << err;

    pid_t pid = box.Start({"-n", "-v", "7"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitForLog("[ODS] scan of machine 0000-0000-0000 completed")) << box.Log();
    ASSERT_TRUE(box.WaitForLog("scan vm stopped")) << box.Log();
    ASSERT_TRUE(peer.WaitCount(3)) << box.Log();
    std::string log = box.Log();
    EXPECT_NE(log.find("./scan/eicar.com: scan status 2 (virus found), dispatch action 3 (withhold), engine step run"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("./scan/sub/clean.txt: scan status 1 (no threat), dispatch action 1 (allow), engine step run"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("./scan/link.txt: symbolic link, not followed: not scanned"), std::string::npos) << log;
    EXPECT_NE(log.find("completed: 2 scanned, 1 infected, 1 not scanned, 0 failed"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "scan vm result"), 1u) << log;
    EXPECT_EQ(Count(log, "scan vm started"), 1u) << log;

    /* The encoded copy and the ".inf" that keeps the former path. */
    std::vector<std::string> quarantined = Entries(qtn);
    ASSERT_EQ(quarantined.size(), 2u);
    std::sort(quarantined.begin(), quarantined.end());
    EXPECT_EQ(quarantined[0].substr(quarantined[0].size() - 4), ".inf");
    EXPECT_EQ(quarantined[1], quarantined[0].substr(0, quarantined[0].size() - 4) + ".qtn");
    EXPECT_NE(0, access((work + "scan/eicar.com").c_str(), F_OK));
    EXPECT_EQ(0, access((work + "scan/sub/clean.txt").c_str(), F_OK));

    /* Besides the scan's start and end, one anti-malware event. */
    std::vector<std::string> detections;
    for (const evtpeer::Event &e : peer.Events())
        if (e.body.find("<AntiMalwareEvent") != std::string::npos)
            detections.push_back(e.body);
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_NE(detections[0].find("modificationTime=\"1600000000987\""), std::string::npos) << detections[0];
    StopDaemon(box, pid);
}

TEST(ScanctrlDaemon, FindsActiveContentWithTheSapScanFeature)
{
    DaemonSandbox box;
    ASSERT_NO_FATAL_FAILURE(PrepareScan(box, ",sap=1"));
    const std::string work = box.WorkDir();
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/page.html", "<html><body><script>alert(1)</script></body></html>\n"));
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/sub/doc.pdf",
                                    "%PDF-1.4\n1 0 obj << /S /JavaScript /JS (app.alert(1)) >> endobj\n%%EOF\n"));
    ASSERT_TRUE(qorbtest::WriteFile(work + "scan/clean.html", "<html><body><p>hello</p></body></html>\n"));

    pid_t pid = box.Start({"-n", "-v", "7"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitForLog("[ODS] scan of machine 0000-0000-0000 completed")) << box.Log();
    std::string log = box.Log();
    EXPECT_NE(log.find("[ODS] SAP scan feature on: request flags 0x84"), std::string::npos) << log;
    for (const char *found : {"./scan/page.html", "./scan/sub/doc.pdf"})
        EXPECT_NE(log.find(std::string(found) + ": scan status 12 (active content), dispatch action 1 (allow)"),
                  std::string::npos)
            << found << "\n" << log;
    EXPECT_NE(log.find("./scan/clean.html: scan status 1 (no threat)"), std::string::npos) << log;
    EXPECT_EQ(0, access((work + "scan/page.html").c_str(), F_OK));
    EXPECT_EQ(0, access((work + "scan/clean.html").c_str(), F_OK));
    StopDaemon(box, pid);
}

}  // namespace
