/* The daemon end to end: qorb with the dispatcher stand-in, the command
 * handler and a module that reports one scan result; the plugin's event
 * peer, listening beside the working folder, receives its detections. */
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "daemon_sandbox.h"
#include "evt_peer.h"
#include "file_io.h"
#include "text_match.h"
#include "unix_socket.h"
#include "wait_for.h"
#include "scan_result_fixture.h"

namespace {

/* The dispatcher, the command handler and the scan-result sender with
 * its arguments. */
void InstallSender(DaemonSandbox &box, const char *sender_args)
{
    const char *build = getenv("QORB_BUILD_DIR");
    ASSERT_NE(nullptr, build);
    for (const char *lib : {"libqorb_cmdhandler.so", "libqorbtest_scan_result_sender.so"})
        ASSERT_EQ(0, symlink((std::string(build) + "/lib/" + lib).c_str(),
                             (box.Root() + "/opt/zv_agent/lib/" + lib).c_str()));
    box.WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorb_cmdhandler.so", 0x132000, ""},
                         {"libqorbtest_scan_result_sender.so", 0x600800, sender_args}});
}

TEST(EvtDaemon, ScanResultReachesThePluginAsAntiMalwareEvents)
{
    DaemonSandbox box;
    InstallSender(box, "");
    evtpeer::Peer peer(box.Root() + "/var/opt/zv_agent");
    std::string err;
    ASSERT_TRUE(peer.Start(&err)) << err;

    pid_t pid = box.Start({"-n", "-v", "7"});
    ASSERT_TRUE(peer.WaitCount(2)) << box.Log();
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << box.Log();

    std::vector<evtpeer::Event> ev = peer.Events();
    ASSERT_EQ(2u, ev.size()) << "nothing for the PACP_ detection";
    const char *names[] = {"TROJ_ONE", "TROJ_TWO"};
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ("am", ev[i].socket);
        EXPECT_EQ(2, ev[i].code);
        EXPECT_EQ("0000-0000-0000", ev[i].VmText());
        evttest::Attrs a = evttest::ReadAttrs(ev[i].body);
        EXPECT_EQ(names[i], a["malwareName"]);
        EXPECT_EQ("1", a["scanType"]);
        EXPECT_EQ("3", a["scanAction1"]);
        EXPECT_EQ("/srv/share/eicar.com", a["infectedFilePath"]);
        EXPECT_EQ("eicar.com", a["infectedFileBaseName"]);
        EXPECT_EQ("2", a["detectionAggressivenessLevel"]);
    }
    EXPECT_EQ(ev[0].seq + 1, ev[1].seq);
    EXPECT_NE(std::string::npos, box.Log().find("cmd_handler_module_receive_event() - scan vm result"));
}

/* A plugin that accepts and never reads: the scan results pile up behind
 * the blocked send until the event limit drops them, which is logged once
 * and not per drop; a stop then ends the blocked send and the worker stops
 * in order (the exit countdown would end it with status 1).  The stop is
 * sent once the send blocks: on a busy machine the queue can fill before
 * the handler's thread has sent anything, and a stop that finds no send
 * under way has nothing to shut down. */
TEST(EvtDaemon, StalledPluginDropsAreLoggedAndStopIsPrompt)
{
    DaemonSandbox box;
    InstallSender(box, "count=7000");
    std::string path = box.Root() + "/var/opt/zv_agent/event_socket_am";
    int lfd = qorbtest::ListenUnix(path, 4);
    ASSERT_GE(lfd, 0) << strerror(errno);

    pid_t pid = box.Start({"-n"});
    ASSERT_TRUE(box.WaitForLog("Dropped event 0x00132006 (QORB_EVENT_CMDHANDLER_SCAN_RESULT) "
                               "for 0x00132000: 5000 events pending, limit 5000"))
        << box.Log();
    ASSERT_TRUE(qorbtest::WaitFor([&] {
        for (pid_t daemon : box.Daemons())
            if (qorbtest::AnyThreadBlockedInAWrite(daemon))
                return true;
        return false;
    }, 60)) << "no send blocked on the plugin's socket";
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << box.Log();
    std::string log = box.Log();
    EXPECT_EQ(1u, qorbtest::CountOf(log, "Dropped event")) << log;
    /* What was dropped after the first line is told at the stop, and what
     * the stalled plugin never took in one line, not one per event. */
    EXPECT_EQ(1u, qorbtest::CountOf(log, " in all (at stop)")) << log;
    EXPECT_EQ(0u, qorbtest::CountOf(log, "Could not send event - ")) << log;
    EXPECT_EQ(0u, qorbtest::CountOf(log, "Countdown 1/")) << log;
    EXPECT_NE(std::string::npos, log.find("does not take events: shut down")) << log;
    close(lfd);
}

} // namespace
