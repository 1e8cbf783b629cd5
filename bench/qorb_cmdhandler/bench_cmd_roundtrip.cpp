/* Request round trips per second on "am_cmd_socket": a status request and
 * its reply, on one connection and on 16 concurrent ones.  The module runs
 * in this process as the daemon runs it, in a private working folder.
 * Next to it the same requests go to a minimal server on a Unix socket that
 * answers with a reply of the same bytes (peer_server.h); after the runs
 * one line per pair gives the ratio of the two rates (below 1: the command
 * handler is slower). */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "cmd_handler_module.h"
#include "cmd_wire.h"
#include "module_mgr.h"
#include "peer_reporter.h"
#include "peer_server.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

const char kCmdSocket[] = "am_cmd_socket";
const char kPeerSocket[] = "peer_socket";

int Connect(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path);
    if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* One status request and its whole reply; the reply's body goes to
 * *body_out when given. */
bool RoundTrip(int fd, int32_t seq, std::string *body_out = nullptr)
{
    ZvAmRqHdr h;
    memset(&h, 0, sizeof(h));
    h.seq = seq;
    h.code = ZvAmRqHdr::GET_ZVVA_STATUS;
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    zvam_rq_hdr_encode(&h, raw);
    if (!SocketWriteAll(fd, raw, sizeof(raw)))
        return false;
    uint8_t rsp_raw[ZVAM_RSP_HDR_SIZE];
    if (!SocketReadAll(fd, rsp_raw, sizeof(rsp_raw)))
        return false;
    cmd_reader rd;
    cmd_reader_init(&rd, rsp_raw, sizeof(rsp_raw));
    ZvAmRspHdr rsp;
    zvam_rsp_hdr_decode(&rd, &rsp);
    char body[4096];
    if (rsp.result != 0 || rsp.length < 0 || rsp.length > (int32_t)sizeof(body))
        return false;
    if (!SocketReadAll(fd, body, (size_t)rsp.length) || rsp.seq != seq)
        return false;
    if (body_out != nullptr)
        body_out->assign(body, (size_t)rsp.length);
    return true;
}

void RoundTrips(benchmark::State &state, const char *path)
{
    int fd = Connect(path);
    if (fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    int32_t seq = 0;
    for (auto _ : state) {
        if (!RoundTrip(fd, ++seq)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_CmdRoundTrip(benchmark::State &state)
{
    RoundTrips(state, kCmdSocket);
}
BENCHMARK(BM_CmdRoundTrip)->Name("BM_CmdRoundTrip/connections:1")->UseRealTime();
BENCHMARK(BM_CmdRoundTrip)->Name("BM_CmdRoundTrip/connections")->Threads(16)->UseRealTime();

void BM_PeerRoundTrip(benchmark::State &state)
{
    RoundTrips(state, kPeerSocket);
}
BENCHMARK(BM_PeerRoundTrip)->Name("BM_PeerRoundTrip/connections:1")->UseRealTime();
BENCHMARK(BM_PeerRoundTrip)->Name("BM_PeerRoundTrip/connections")->Threads(16)->UseRealTime();

void SendStateReady()
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL)
        return;
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->source = QORB_MODULE_DISPATCHER;
    ev->event_id = QORB_EVENT_DISPATCHER_STATE_READY;
    send_qorb_event_sync(ev);
    qorb_event_release(ev);
}

bool WaitListening()
{
    for (int i = 0; i < 3000; i++) {
        int fd = Connect(kCmdSocket);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* The body of the command handler's status reply, for the peer to send. */
bool StatusReplyBody(std::string *body)
{
    int fd = Connect(kCmdSocket);
    if (fd < 0)
        return false;
    bool ok = RoundTrip(fd, 1, body);
    close(fd);
    return ok;
}

/* The peer reads the same request and answers with the same reply bytes
 * in one send, one thread per connection, and does nothing else. */
std::function<void(double, double)> RoundTripLine(const char *connections)
{
    return [connections](double ours, double peer) {
        printf("command round trips, %s: %.0f/s vs a bare server sending the same reply %.0f/s, "
               "ratio %.4f\n",
               connections, ours, peer, ours / peer);
    };
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    qorb_log_set_mask(0);
    qorbtest::TempDir dir("qorb_cmd_bench");
    qorbtest::WorkingDir here(dir.Path());
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    if (!mgr->RegisterModule(QORB_MODULE_CMDHANDLER, "libqorb_cmdhandler", get_qorb_operations(),
                             "", true))
        return 1;
    SendStateReady();
    int rc = 1;
    std::string body;
    PeerServer peer;
    if (WaitListening() && StatusReplyBody(&body) && peer.Start(kPeerSocket, body)) {
        qorbbench::PeerReporter reporter("items_per_second");
        reporter.Compare("BM_CmdRoundTrip/connections:1/real_time",
                         "BM_PeerRoundTrip/connections:1/real_time", RoundTripLine("1 connection"));
        reporter.Compare("BM_CmdRoundTrip/connections/real_time/threads:16",
                         "BM_PeerRoundTrip/connections/real_time/threads:16",
                         RoundTripLine("16 connections"));
        benchmark::RunSpecifiedBenchmarks(&reporter);
        rc = 0;
    }
    peer.Stop();
    mgr->UnregisterModule(QORB_MODULE_CMDHANDLER);
    benchmark::Shutdown();
    return rc;
}
