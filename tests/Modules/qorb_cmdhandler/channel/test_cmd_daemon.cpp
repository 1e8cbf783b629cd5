/* The daemon program end to end: qorb started in a sandbox with the event
 * dispatcher stand-in and the command handler in its feature map opens
 * "am_cmd_socket" after start-up, serves a client, and exits 0 on SIGTERM
 * while clients are still connected; only the daemon's own user is served. */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd_test_util.h"
#include "daemon_sandbox.h"
#include "file_io.h"
#include "wait_for.h"

namespace {

TEST(CmdDaemon, ServesTheCommandSocketAndStopsWithClientsConnected)
{
    DaemonSandbox box;
    const char *build = getenv("QORB_BUILD_DIR");
    ASSERT_NE(nullptr, build);
    std::string lib = box.Root() + "/opt/zv_agent/lib/libqorb_cmdhandler.so";
    ASSERT_EQ(0, symlink((std::string(build) + "/lib/libqorb_cmdhandler.so").c_str(), lib.c_str()));
    box.WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorb_cmdhandler.so", 0x132000, "custom_ipc_conn_timeout=900"}});

    pid_t pid = box.Start({"-n", "-v", "7"});
    const std::string sock = box.WorkDir() + "am_cmd_socket";
    auto connectable = [&] {
        cmdtest::Client c;
        return c.Connect(sock);
    };
    ASSERT_TRUE(qorbtest::WaitFor(connectable)) << box.Log();
    EXPECT_TRUE(box.WaitForLog("Create cmd_handler_main_thread to accept IPC commands")) << box.Log();

    std::vector<std::unique_ptr<cmdtest::Client>> clients;
    for (int i = 0; i < 4; i++) {
        clients.emplace_back(new cmdtest::Client);
        cmdtest::Client &c = *clients.back();
        ASSERT_TRUE(c.Connect(sock));
        ASSERT_TRUE(c.SendRequest(ZvAmRqHdr::GET_ZVVA_STATUS, 40 + i, "", "0000-0000-0000"));
        ZvAmRspHdr rsp;
        std::string body;
        ASSERT_TRUE(c.ReadReply(rsp, body));
        EXPECT_EQ(40 + i, rsp.seq);
        EXPECT_EQ(0, rsp.result);
        EXPECT_EQ((int32_t)body.size(), rsp.length);
        EXPECT_EQ(0u, body.find("<ZvvaStatus zvamModulesReady=\"true\"")) << body;
    }
    /* Unknown code: -1, and the connection stays. */
    ZvAmRspHdr rsp;
    std::string body;
    ASSERT_TRUE(clients[0]->SendRequest(50, 7));
    ASSERT_TRUE(clients[0]->ReadReply(rsp, body));
    EXPECT_EQ(-1, rsp.result);
    /* One more client waits in the middle of a body. */
    ASSERT_TRUE(clients[1]->SendHeader(cmdtest::MakeHeader(10, 8, 100)));

    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << box.Log();
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log();
    for (auto &c : clients)
        EXPECT_TRUE(c->ClosedByServer());
    EXPECT_EQ(0, access(sock.c_str(), F_OK)) << "the socket file stays";
    EXPECT_NE(std::string::npos, box.Out(pid).find("cmd_handler_module_stop()"));
}

/* A status request from a process of user nobody: 0 when the daemon
 * closed the connection without an answer, 1 when it could not connect,
 * 2 when it answered. */
int StatusAsNobody(const std::string &sock)
{
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    ZvAmRqHdr h = cmdtest::MakeHeader(ZvAmRqHdr::GET_ZVVA_STATUS, 5, 0);
    zvam_rq_hdr_encode(&h, raw);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, NULL) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0)
            _exit(1);
        if (send(fd, raw, sizeof raw, MSG_NOSIGNAL) != (ssize_t)sizeof raw)
            _exit(0);   /* closed already */
        char c;
        _exit(read(fd, &c, 1) > 0 ? 2 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Started under umask 000: the socket is its owner's only and nothing the
 * daemon makes is writable by others; a peer of another user that reaches
 * the socket all the same (its mode widened here) is closed unanswered. */
TEST(CmdDaemon, OnlyTheDaemonsUserIsServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's peer needs root to be played";
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    mode_t old_mask = umask(0);
    pid_t pid = box.Start({"-n", "-v", "7"});
    umask(old_mask);
    const std::string sock = box.WorkDir() + "am_cmd_socket";
    ASSERT_TRUE(qorbtest::WaitFor([&] { return box.StatusAnswered(); })) << box.Log();

    struct stat st;
    ASSERT_EQ(0, lstat(sock.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    for (const std::string &name : qorbtest::FolderNames(box.WorkDir())) {
        ASSERT_EQ(0, lstat((box.WorkDir() + name).c_str(), &st)) << name;
        EXPECT_EQ(0u, st.st_mode & 022) << name << " is writable by others";
    }
    EXPECT_EQ(1, StatusAsNobody(sock)) << "the socket's mode lets nobody connect";
    /* Every folder of the sandbox on the way and the socket opened to
     * everyone (TMPDIR itself must let others pass). */
    for (std::string dir = box.WorkDir(); dir.size() >= box.Root().size();
         dir = dir.substr(0, dir.rfind('/', dir.size() - 2) + 1))
        chmod(dir.c_str(), 0755);
    ASSERT_EQ(0, chmod(sock.c_str(), 0777));
    EXPECT_EQ(0, StatusAsNobody(sock)) << box.Log();
    EXPECT_TRUE(box.WaitForLog("of user 65534 refused: only user 0 is served")) << box.Log();
    EXPECT_TRUE(box.StatusAnswered()) << "the owner is served still";

    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log();
}

}  // namespace
