/* The daemon program end to end: qorb started in a sandbox with the event
 * dispatcher stand-in and the command handler in its feature map opens
 * "am_cmd_socket" after start-up, serves a client, and exits 0 on SIGTERM
 * while clients are still connected. */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd_test_util.h"
#include "daemon_sandbox.h"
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

}  // namespace
