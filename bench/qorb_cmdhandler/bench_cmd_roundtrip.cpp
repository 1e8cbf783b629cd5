/* Request round trips per second on "am_cmd_socket": a status request and
 * its reply, on one connection and on 16 concurrent ones.  The module runs
 * in this process as the daemon runs it, in a private working folder.
 * Next to it the same requests go to a minimal server on a Unix socket that
 * answers with a reply of the same bytes (peer_server.h), and to a second
 * such server that also builds the status reply through the command table
 * before it answers, and to a twin of the bare server.  The ratio lines
 * come from rounds that take turns over the four servers with the same
 * client code, so that a swing of the machine's load falls on all of them;
 * each gives the medians of the rounds (below 1: the command handler is
 * slower).  The first line is the channel and the reply's work against a
 * bare socket, the second the channel alone, the third the twin against
 * the bare server: what the measurement itself reads for two servers that
 * are the same. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd_handler_module.h"
#include "cmd_reply.h"
#include "cmd_rq.h"
#include "cmd_wire.h"
#include "module_mgr.h"
#include "peer_server.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

const char kCmdSocket[] = "am_cmd_socket";
const char kPeerSocket[] = "peer_socket";
const char kPeerWorkSocket[] = "peer_work_socket";
const char kPeerTwinSocket[] = "peer_twin_socket";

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

/* The event dispatcher the command handler needs to start, as the tests'
 * server registers it: a module that takes every event and passes none on;
 * registered here, started with the command handler. */
bool RegisterDispatcher(ModuleMgr *mgr)
{
    static qorb_module_operations ops = {
        [](const char *) -> void * { return calloc(1, 1); }, [](void *c) { free(c); },
        [](void *) { return 0; }, [](void *) {}, NULL,
        [](void *, qorb_event *, void **, uint64_t *) { return 0; },
        []() -> QORB_MODULE_ID { return QORB_MODULE_DISPATCHER; }, NULL, NULL};
    return mgr->RegisterModule(QORB_MODULE_DISPATCHER, "bench dispatcher", &ops, "", false);
}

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

/* The command handler's own work for a request, done and dropped: what the
 * second peer adds to the bare one, so that the two ratios tell the
 * channel's cost from the reply's. */
void BuildStatusReply(const ZvAmRqHdr &rq)
{
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    void *bin = NULL;
    int32_t bin_len = 0;
    benchmark::DoNotOptimize(do_rq(&rq, NULL, 0, &text, &bin, &bin_len));
    cmd_reply_text_free(&text);
    free(bin);
}

/* The reply's own work alone, without a socket: what separates the two
 * peers per round trip. */
void BM_StatusReplyWork(benchmark::State &state)
{
    ZvAmRqHdr h;
    memset(&h, 0, sizeof(h));
    h.code = ZvAmRqHdr::GET_ZVVA_STATUS;
    for (auto _ : state)
        BuildStatusReply(h);
}
BENCHMARK(BM_StatusReplyWork);

/* Rounds of each pairing, and how long each side of a round runs. */
const int kRounds = 9;
const std::chrono::milliseconds kRoundTime(200);

using Clock = std::chrono::steady_clock;

/* Round trips per second of `connections` clients on path, each on its own
 * connection and thread; all are connected before the clock starts.  0
 * when a connection or a round trip fails. */
double MeasureRate(const char *path, int connections)
{
    std::vector<int> fds;
    for (int i = 0; i < connections; i++) {
        int fd = Connect(path);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    std::atomic<bool> go{false}, stop{false}, failed{false};
    std::vector<long> counts(fds.size(), 0);
    std::vector<std::thread> clients;
    if ((int)fds.size() == connections) {
        for (size_t i = 0; i < fds.size(); i++)
            clients.emplace_back([&, i] {
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                int32_t seq = 0;
                long n = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    if (!RoundTrip(fds[i], ++seq)) {
                        failed.store(true);
                        break;
                    }
                    n++;
                }
                counts[i] = n;
            });
    }
    auto t0 = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kRoundTime);
    stop.store(true);
    for (std::thread &t : clients)
        t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (int fd : fds)
        close(fd);
    if (clients.empty() || failed.load())
        return 0;
    long total = 0;
    for (long n : counts)
        total += n;
    return (double)total / seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* The servers a round measures, in the order of its first round; each
 * later round starts one further on, so that none is always first. */
const char *const kServers[] = {kCmdSocket, kPeerSocket, kPeerWorkSocket, kPeerTwinSocket};
const int kServerCount = 4;

void PrintLine(const char *connections_label, const char *who, const char *peer,
               const std::vector<double> &ours, const std::vector<double> &theirs)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); i++)
        ratios.push_back(ours[i] / theirs[i]);
    auto range = std::minmax_element(ratios.begin(), ratios.end());
    printf("%s, %s: %.0f/s vs %s %.0f/s, ratio %.2f (medians of %d "
           "alternating rounds; round ratios %.2f-%.2f)\n",
           who, connections_label, Median(ours), peer, Median(theirs), Median(ratios), kRounds,
           *range.first, *range.second);
}

/* kRounds rounds of our server and the peers with the same client code,
 * and the lines of their medians.  False when a server failed. */
bool ComparePaired(const char *connections_label, int connections)
{
    std::vector<double> rates[kServerCount];
    for (int round = 0; round < kRounds; round++) {
        for (int k = 0; k < kServerCount; k++) {
            int server = (round + k) % kServerCount;
            double rate = MeasureRate(kServers[server], connections);
            if (rate <= 0)
                return false;
            rates[server].push_back(rate);
        }
    }
    PrintLine(connections_label, "command round trips",
              "a bare server (one thread per connection, the same socket time-outs, one "
              "receive of each request header and one send of the same reply bytes, nothing "
              "else)",
              rates[0], rates[1]);
    PrintLine(connections_label, "command round trips",
              "the same bare server that also builds the status reply through the command "
              "table and drops it",
              rates[0], rates[2]);
    PrintLine(connections_label, "a twin of the bare server (the measurement's own spread)",
              "the bare server", rates[3], rates[1]);
    return true;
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
    if (!RegisterDispatcher(mgr)) {
        fprintf(stderr, "the event dispatcher could not be registered\n");
        return 1;
    }
    /* Both registered before either runs (registering is refused while
     * modules run), the dispatcher started first. */
    if (!mgr->RegisterModule(QORB_MODULE_CMDHANDLER, "libqorb_cmdhandler", get_qorb_operations(), "", false) ||
        !mgr->StartModule(QORB_MODULE_DISPATCHER) || !mgr->StartModule(QORB_MODULE_CMDHANDLER)) {
        fprintf(stderr, "the command handler did not start\n");
        mgr->UnregisterModule(QORB_MODULE_DISPATCHER);
        return 1;
    }
    SendStateReady();
    int rc = 1;
    std::string body;
    PeerServer peer, peer_work, peer_twin;
    if (WaitListening() && StatusReplyBody(&body) && peer.Start(kPeerSocket, body) &&
        peer_work.Start(kPeerWorkSocket, body, BuildStatusReply) &&
        peer_twin.Start(kPeerTwinSocket, body)) {
        benchmark::RunSpecifiedBenchmarks();
        if (ComparePaired("1 connection", 1) && ComparePaired("16 connections", 16))
            rc = 0;
    }
    peer.Stop();
    peer_work.Stop();
    peer_twin.Stop();
    mgr->UnregisterModule(QORB_MODULE_CMDHANDLER);
    mgr->UnregisterModule(QORB_MODULE_DISPATCHER);
    benchmark::Shutdown();
    return rc;
}
