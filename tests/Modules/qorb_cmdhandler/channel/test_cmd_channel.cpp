/* The command channel served by the module as the daemon runs it: loaded
 * through the module manager, made ready by the state-ready event, talked to
 * over "am_cmd_socket" in a private working folder, then stopped. */
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cmd_channel.h"
#include "cmd_doc_work.h"
#include "cmd_handler_module.h"
#include "cmd_test_util.h"
#include "cmd_watchdog.h"
#include "file_io.h"
#include "unix_socket.h"

namespace {

using cmdtest::Client;
using cmdtest::LogCapture;
using cmdtest::WaitFor;

class CmdChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        qorb_log_set_mask(0xff);   /* before the module's threads run */
        ASSERT_TRUE(server_.Start("custom_ipc_conn_timeout=900"));
    }
    void TearDown() override
    {
        server_.Unload();
        EXPECT_EQ(0, cmd_conn_count()) << "a connection thread outlived stop";
    }

    /* Sends a request and reads its reply on c. */
    static void Roundtrip(Client &c, int32_t code, int32_t seq, ZvAmRspHdr &rsp, std::string &body,
                          const std::string &rq_body = "", const char *vm_id = "")
    {
        ASSERT_TRUE(c.SendRequest(code, seq, rq_body, vm_id));
        ASSERT_TRUE(c.ReadReply(rsp, body));
        EXPECT_EQ(seq, rsp.seq);
    }
    static void ExpectStatusReply(Client &c, int32_t seq)
    {
        ZvAmRspHdr rsp;
        std::string body;
        Roundtrip(c, ZvAmRqHdr::GET_ZVVA_STATUS, seq, rsp, body);
        EXPECT_EQ(0, rsp.result);
        EXPECT_EQ((int32_t)body.size(), rsp.length);
        EXPECT_EQ(0u, body.find("<ZvvaStatus ")) << body;
        EXPECT_NE(std::string::npos, body.find("zvamModulesReady=\"")) << body;
    }

    cmdtest::WorkDir dir_;
    cmdtest::Server server_{get_qorb_operations()};
};

TEST_F(CmdChannel, ManyRequestsOnOneConnection)
{
    LogCapture log(false);
    Client c;
    ASSERT_TRUE(c.Connect());
    ExpectStatusReply(c, 7);

    ZvAmRspHdr rsp;
    std::string body;
    for (int32_t code : {0, 50}) {
        Roundtrip(c, code, 100 + code, rsp, body);
        EXPECT_EQ(-1, rsp.result);
        EXPECT_EQ(0, rsp.length);
        EXPECT_EQ(1, log.Count("[AMCMDIPC] unexpected type code " + std::to_string(code)));
    }
    /* A body is read whole even for a refused code: the next frame stays in step. */
    Roundtrip(c, 50, 8, rsp, body, std::string(10000, 'b'));
    EXPECT_EQ(-1, rsp.result);
    /* A command refused by its row: a configuration that is no document. */
    Roundtrip(c, ZvAmRqHdr::GLOBAL_CONFIG, 9, rsp, body, "<AmGlobalConfig");
    EXPECT_EQ(-1, rsp.result);
    EXPECT_EQ(0, rsp.length);
    ExpectStatusReply(c, 10);
    EXPECT_TRUE(log.HasLine(5, "am_get_zvva_status(master agent) done"));
}

TEST_F(CmdChannel, MachineIdThatCouldLeaveTheGuestFolderIsRefused)
{
    LogCapture log(false);
    Client c;
    ASSERT_TRUE(c.Connect());
    for (const char *id : {"../etc", "a/b", ".."}) {
        ZvAmRspHdr rsp;
        std::string body;
        Roundtrip(c, ZvAmRqHdr::GET_ZVVA_STATUS, 3, rsp, body, "", id);
        EXPECT_EQ(-1, rsp.result) << id;
        EXPECT_EQ(0, rsp.length) << id;
    }
    EXPECT_EQ(0, log.Count("am_get_zvva_status(master agent) doing"));

    /* 48 bytes without a terminator would name the folder of its first 47:
     * refused, and the connection goes on. */
    ZvAmRqHdr h = cmdtest::MakeHeader(ZvAmRqHdr::GET_ZVVA_STATUS, 4, 0);
    memset(h.vm_id, 'A', sizeof(h.vm_id));
    ASSERT_TRUE(c.SendHeader(h));
    ZvAmRspHdr rsp;
    std::string body;
    ASSERT_TRUE(c.ReadReply(rsp, body));
    EXPECT_EQ(-1, rsp.result);
    ExpectStatusReply(c, 5);
}

/* Each hostile peer loses its own connection, without a reply; a peer
 * connected beforehand is served meanwhile, a new one afterwards. */
TEST_F(CmdChannel, HostileRequestsEndOnlyTheirConnection)
{
    /* refused: a whole header whose length is out of range is answered -1
     * before the connection ends; a request cut short has no answer. */
    struct Case {
        const char *name;
        std::function<void(Client &)> act;
        bool refused;
    } cases[] = {
        {"short header", [](Client &c) {
             uint8_t raw[30] = {0};
             ASSERT_TRUE(c.SendRaw(raw, sizeof(raw)));
             shutdown(c.fd(), SHUT_WR);
         }, false},
        {"negative length", [](Client &c) { ASSERT_TRUE(c.SendHeader(cmdtest::MakeHeader(10, 1, -1))); }, true},
        {"huge length", [](Client &c) {
             ASSERT_TRUE(c.SendHeader(cmdtest::MakeHeader(10, 1, ZVAM_RQ_BODY_MAX + 1)));
         }, true},
        {"closes mid-body", [](Client &c) {
             ASSERT_TRUE(c.SendHeader(cmdtest::MakeHeader(10, 1, ZVAM_RQ_BODY_MAX)));
             ASSERT_TRUE(c.SendRaw("0123456789", 10));
             shutdown(c.fd(), SHUT_WR);
         }, false},
        {"stalls mid-body", [](Client &c) {
             /* The server's 3-second receive time-out ends it. */
             ASSERT_TRUE(c.SendHeader(cmdtest::MakeHeader(10, 1, 100)));
             ASSERT_TRUE(c.SendRaw("0123456789", 10));
         }, false},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        Client keeper, c;
        ASSERT_TRUE(keeper.Connect());
        ASSERT_TRUE(c.Connect());
        k.act(c);
        ExpectStatusReply(keeper, 1);
        EXPECT_TRUE(k.refused ? c.RefusedThenClosed(1) : c.ClosedByServer());
        /* The keeper may have timed out meanwhile: a new peer is served. */
        Client next;
        ASSERT_TRUE(next.Connect());
        ExpectStatusReply(next, 2);
    }
    Client keeper, early;
    ASSERT_TRUE(keeper.Connect());
    ASSERT_TRUE(early.Connect());
    early.Close();
    ExpectStatusReply(keeper, 3);
}

TEST_F(CmdChannel, SilentPeerLosesItsConnectionAndLeavesTheRegistry)
{
    Client c;
    ASSERT_TRUE(c.Connect());
    ExpectStatusReply(c, 1);
    ASSERT_TRUE(WaitFor([] { return cmd_conn_count() == 1; }));
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_TRUE(WaitFor([] { return cmd_conn_count() == 0; }));
}

TEST_F(CmdChannel, WatchdogSeesLiveConnections)
{
    Client c;
    ASSERT_TRUE(c.Connect());
    ExpectStatusReply(c, 1);
    cmd_handler_ipc_info_t info;
    get_qorb_ipc_cmd_thread_info(info);
    EXPECT_EQ(1, info.numOfActiveCmdThreads);
    EXPECT_EQ(0, info.shouldRestart);

    int32_t *answer = (int32_t *)malloc(sizeof(int32_t));
    *answer = 5;
    cmdtest::Server::SendEvent(QORB_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS, answer,
                               sizeof(int32_t));
    EXPECT_EQ(0, *answer);
    free(answer);
}

/* One peer's mix of well-formed and hostile requests, chosen by n. */
void Peer(int n, std::atomic<int> &failures)
{
    Client c;
    if (!c.Connect()) {
        failures++;
        return;
    }
    ZvAmRspHdr rsp;
    std::string body;
    bool ok = true;
    switch (n % 7) {
    case 0:   /* two good requests */
        ok = c.SendRequest(10, n, "") && c.ReadReply(rsp, body) && rsp.result == 0 &&
             rsp.seq == n && c.SendRequest(10, n + 1, "") && c.ReadReply(rsp, body) &&
             rsp.result == 0 && rsp.seq == n + 1;
        break;
    case 1:   /* unknown code with a body */
        ok = c.SendRequest(99, n, std::string(5000, 'x')) && c.ReadReply(rsp, body) &&
             rsp.result == -1;
        break;
    case 2: { /* short header */
        uint8_t raw[20] = {0};
        ok = c.SendRaw(raw, sizeof(raw)) && shutdown(c.fd(), SHUT_WR) == 0 && c.ClosedByServer();
        break;
    }
    case 3:
        ok = c.SendHeader(cmdtest::MakeHeader(10, n, -5)) && c.RefusedThenClosed(n);
        break;
    case 4:
        ok = c.SendHeader(cmdtest::MakeHeader(10, n, INT32_MAX)) && c.RefusedThenClosed(n);
        break;
    case 5:   /* gone at once */
        break;
    case 6:
        ok = c.SendRequest(10, n, "", "../x") && c.ReadReply(rsp, body) && rsp.result == -1;
        break;
    }
    if (!ok)
        failures++;
}

TEST_F(CmdChannel, ThousandConnectionsLeakNoThreadOrDescriptor)
{
    LogCapture quiet(false);   /* thousands of expected error lines */
    Client probe;
    ASSERT_TRUE(probe.Connect());
    ExpectStatusReply(probe, 1);
    probe.Close();
    ASSERT_TRUE(WaitFor([] { return cmd_conn_count() == 0; }));
    const int fds = cmdtest::OpenFds();
    const int threads = cmdtest::Threads();

    std::atomic<int> failures(0);
    std::atomic<int> next(0);
    std::vector<std::thread> peers;
    for (int t = 0; t < 16; t++)
        peers.emplace_back([&] {
            for (int n; (n = next++) < 1000;)
                Peer(n, failures);
        });
    for (std::thread &t : peers)
        t.join();
    EXPECT_EQ(0, failures.load());

    EXPECT_TRUE(WaitFor([] { return cmd_conn_count() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return cmdtest::OpenFds() == fds; }))
        << cmdtest::OpenFds() << " descriptors, " << fds << " before";
    /* Threads of the process that were winding down before (an idle pool
     * thread, an earlier test's connection) may end meanwhile: a leak is
     * only ever more threads than before. */
    EXPECT_TRUE(WaitFor([&] { return cmdtest::Threads() <= threads; }))
        << cmdtest::Threads() << " threads, " << threads << " before";
    Client after;
    ASSERT_TRUE(after.Connect());
    ExpectStatusReply(after, 2);
}

TEST_F(CmdChannel, SecondStateReadyIsIgnored)
{
    LogCapture log(false);
    cmdtest::Server::SendEvent(QORB_EVENT_DISPATCHER_STATE_READY);
    EXPECT_EQ(1, log.Count("already runs; state ready ignored"));
    Client c;
    ASSERT_TRUE(c.Connect());
    ExpectStatusReply(c, 1);
}

TEST_F(CmdChannel, NotifyStopClosesTheDoorAndStopEndsEveryConnection)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; i++) {
        clients.emplace_back(new Client);
        ASSERT_TRUE(clients.back()->Connect());
        ExpectStatusReply(*clients.back(), i);
    }
    /* One more waits in the middle of a body. */
    Client stalled;
    ASSERT_TRUE(stalled.Connect());
    ASSERT_TRUE(stalled.SendHeader(cmdtest::MakeHeader(10, 1, 100)));
    ASSERT_TRUE(WaitFor([] { return cmd_conn_count() == 9; }));

    server_.NotifyStop();
    EXPECT_TRUE(WaitFor([] { return !cmdtest::Server::Connectable(); }));
    struct stat st;
    EXPECT_EQ(0, stat("am_cmd_socket", &st)) << "the socket file stays";
    for (auto &c : clients)
        EXPECT_TRUE(c->ClosedByServer());
    EXPECT_TRUE(stalled.ClosedByServer());

    server_.Unload();
    EXPECT_EQ(0, cmd_conn_count());
}

TEST(CmdChannelBind, UnbindablePathIsLoggedOnceAndStopStillWorks)
{
    cmdtest::WorkDir dir;
    ASSERT_EQ(0, mkdir("am_cmd_socket", 0700));
    qorb_log_set_mask(0xff);
    {
        LogCapture log(false);
        cmdtest::Server server(get_qorb_operations());
        ASSERT_TRUE(server.Load());
        cmdtest::Server::SendEvent(QORB_EVENT_DISPATCHER_STATE_READY);
        EXPECT_TRUE(WaitFor([&] { return log.Count("[AMCMDIPC] Error on socket bind: ") > 0; }));
        /* Spinning on the failed socket would log again within this step. */
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(1, log.Count("[AMCMDIPC] Error on socket"));
        EXPECT_EQ(0, log.Count("accept()"));
        server.Unload();
    }
    rmdir("am_cmd_socket");
}

/* The start's reload of the stored documents does not hold the start: it
 * runs once the channel listens (and the daemon was told so). */
TEST(CmdChannelStart, ReloadBeforeTheChannelListensWaitsForIt)
{
    cmdtest::WorkDir dir;
    qorb_log_set_mask(0xff);
    LogCapture log(false);
    cmdtest::Server server(get_qorb_operations());
    ASSERT_TRUE(server.Load());
    cmdtest::Server::SendEvent(QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG);
    EXPECT_EQ(1, log.Count("reload all config: once the command channel listens"));
    EXPECT_EQ(0, log.Count("no stored global configuration yet"));
    cmdtest::Server::SendEvent(QORB_EVENT_DISPATCHER_STATE_READY);
    EXPECT_TRUE(WaitFor([&] { return log.Count("no stored global configuration yet") == 1; }));
    EXPECT_EQ(1, log.Count("cmd_run_deferred_reload() - reload all config: doing"));
    /* Once the channel listens, a reload runs where it is asked. */
    cmdtest::Server::SendEvent(QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG);
    EXPECT_EQ(2, log.Count("no stored global configuration yet"));
    server.Unload();
}

/* While the start's reload of the stored documents runs (held here at the
 * work budget), commands are served; a configuration command is refused as
 * busy at once, so that none is applied before the stored documents and
 * none holds its connection for the whole reload. */
TEST(CmdChannelStart, CommandsAreServedWhileTheStoredDocumentsReload)
{
    cmdtest::WorkDir dir;
    ASSERT_TRUE(qorbtest::WriteFile("amgblcfg.xml", "<AmGlobalConfig agentVersion=\"1\"/>"));
    qorb_log_set_mask(0xff);
    LogCapture log(false);
    cmdtest::Server server(get_qorb_operations());
    ASSERT_TRUE(server.Load());
    cmdtest::Client status, config;
    {
        cmd_doc_work budget("test", CMD_DOC_WORK_BUDGET);
        ASSERT_TRUE(budget.held());
        cmdtest::Server::SendEvent(QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG);
        cmdtest::Server::SendEvent(QORB_EVENT_DISPATCHER_STATE_READY);
        ASSERT_TRUE(WaitFor([&] { return log.Count("cmd_run_deferred_reload() - reload all config: doing") == 1; }));
        ASSERT_TRUE(status.Connect());
        ASSERT_TRUE(status.SendRequest(ZvAmRqHdr::GET_ZVVA_STATUS, 1));
        ZvAmRspHdr rsp;
        std::string body;
        EXPECT_TRUE(status.ReadReply(rsp, body)) << "a status request waited for the reload";
        for (auto type : {ZvAmRqHdr::GLOBAL_CONFIG, ZvAmRqHdr::VM_CONFIG, ZvAmRqHdr::DELETE_VM}) {
            cmdtest::Client refused;
            ASSERT_TRUE(refused.Connect());
            ASSERT_TRUE(refused.SendRequest(type, 2, "<AmGlobalConfig agentVersion=\"2\"/>", "vm-a"));
            ASSERT_TRUE(refused.ReadReply(rsp, body)) << "a configuration waited for the reload";
            EXPECT_EQ(-1, rsp.result) << "a configuration was applied before the stored one";
        }
        EXPECT_TRUE(WaitFor([&] { return log.Count("refused: busy reloading the stored configuration") == 3; }));
    }
    /* Once the stored documents are applied, a configuration is. */
    ASSERT_TRUE(WaitFor([&] { return log.Count("cmd_handler - am_set_global_config()") == 1; }));
    ASSERT_TRUE(config.Connect());
    ASSERT_TRUE(config.SendRequest(ZvAmRqHdr::GLOBAL_CONFIG, 3, "<AmGlobalConfig agentVersion=\"2.0.0.0\"/>"));
    ZvAmRspHdr rsp;
    std::string body;
    ASSERT_TRUE(config.ReadReply(rsp, body));
    EXPECT_EQ(3, rsp.seq);
    EXPECT_EQ(0, rsp.result);
    server.Unload();
}

/* A socket file whose server still answers belongs to another daemon: the
 * channel says so and leaves it, and that server keeps its peers. */
TEST(CmdChannelBind, LiveSocketOfAnotherDaemonIsNotTaken)
{
    cmdtest::WorkDir dir;
    int other = qorbtest::ListenUnix("am_cmd_socket", 4);
    ASSERT_GE(other, 0);
    qorb_log_set_mask(0xff);
    {
        LogCapture log(false);
        cmdtest::Server server(get_qorb_operations());
        ASSERT_TRUE(server.Load());
        cmdtest::Server::SendEvent(QORB_EVENT_DISPATCHER_STATE_READY);
        EXPECT_TRUE(WaitFor([&] { return log.Count("[AMCMDIPC] another daemon answers on ") > 0; }));
        EXPECT_EQ(1, log.Count("/am_cmd_socket"));
        EXPECT_EQ(0, log.Count("[AMCMDIPC] Error on socket"));
        server.Unload();
    }
    /* The probe's own connection waits in the other server's backlog, and
     * a new peer still reaches that server. */
    int peer = qorbtest::ConnectUnix("am_cmd_socket");
    EXPECT_GE(peer, 0) << strerror(errno);
    if (peer >= 0)
        close(peer);
    close(other);
    unlink("am_cmd_socket");
}

/* A reply goes out as one send of header and body; a send cut short goes on
 * from where it stopped, and the peer reads exactly the header and the
 * body, whichever kind the body is. */
TEST(CmdChannelReply, ShortSendStillDeliversTheWholeReply)
{
    const std::string big(1 << 20, 'r');
    for (bool as_text : {true, false}) {
        SCOPED_TRACE(as_text ? "text" : "binary");
        ZvAmRspHdr rsp = {7, 0, (int32_t)big.size()};
        bool sent = false;
        std::string got = cmdtest::ShortSendThrough([&](int fd) {
            sent = as_text ? cmd_write_reply(fd, &rsp, big.data(), big.size(), nullptr, 0)
                           : cmd_write_reply(fd, &rsp, nullptr, 0, big.data(), (int32_t)big.size());
        });
        EXPECT_TRUE(sent);
        uint8_t raw[ZVAM_RSP_HDR_SIZE];
        zvam_rsp_hdr_encode(&rsp, raw);
        std::string want = std::string((const char *)raw, sizeof(raw)) + big;
        ASSERT_EQ(want.size(), got.size());
        EXPECT_TRUE(want == got);
    }
}

}  // namespace
