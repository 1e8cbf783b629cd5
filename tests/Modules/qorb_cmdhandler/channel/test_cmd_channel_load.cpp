/* The command channel under hostile load: many peers that send a byte a
 * second, and many peers that send the largest bodies at once.  The channel
 * must keep its threads, its time and its memory within bounds and go on
 * serving well-behaved clients. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "cmd_channel.h"
#include "cmd_handler_module.h"
#include "cmd_request_read.h"
#include "cmd_test_util.h"
#include "cmd_vm_id.h"
#include "cmd_watchdog.h"
#include "file_io.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "working_dir.h"

namespace {

using cmdtest::Client;
using cmdtest::LogCapture;
using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

/* A sanitizer's allocator keeps freed memory and adds shadow memory: the
 * process's size then says nothing about what the channel holds. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainBuild = false;
#else
constexpr bool kPlainBuild = true;
#endif

class CmdChannelLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        qorb_log_set_mask(0xff); /* before the module's threads run */
        ASSERT_TRUE(server_.Start("custom_ipc_conn_timeout=900"));
    }
    void TearDown() override
    {
        server_.Unload();
        EXPECT_EQ(0, cmd_conn_count()) << "a connection thread outlived stop";
    }

    /* A status request answered on a new connection, and how long it took. */
    static void ExpectStatusAnswered(int32_t seq, double *seconds)
    {
        Clock::time_point start = Clock::now();
        Client c;
        ASSERT_TRUE(c.Connect());
        ASSERT_TRUE(c.SendRequest(ZvAmRqHdr::GET_ZVVA_STATUS, seq));
        ZvAmRspHdr rsp;
        std::string body;
        ASSERT_TRUE(c.ReadReply(rsp, body));
        *seconds = SecondsBetween(start, Clock::now());
        EXPECT_EQ(seq, rsp.seq);
        EXPECT_EQ(0, rsp.result);
        EXPECT_EQ(0u, body.find("<ZvvaStatus ")) << body;
    }

    qorbtest::TempDir dir_{"qorb_cmd_load"};
    qorbtest::WorkingDir in_dir_{dir_.Path()};
    cmdtest::Server server_{get_qorb_operations()};
};

/* One peer that sends half a header at once and then a byte a second. */
struct SlowPeer {
    int fd = -1;
    size_t sent = 0;
    bool closed = false;
    bool answered = false; /* the server sent something: it must not */
    Clock::time_point first_byte, next_byte, closed_at;
};

/* Connects without waiting: false while the listen backlog is full. */
bool ConnectNow(SlowPeer *p)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", CMD_SOCKET_NAME);
    if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return false;
    }
    p->fd = fd;
    return true;
}

/* Whether the server closed p (or sent it something, which is noted). */
bool SeenClosed(SlowPeer *p)
{
    char c;
    ssize_t r = recv(p->fd, &c, 1, MSG_DONTWAIT);
    if (r > 0)
        p->answered = true;
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

/* 200 peers send half a header and then a byte a second, each a request
 * that would take more than half a minute to arrive.  The channel serves at
 * most 64 at once (the rest wait in the backlog), closes each about ten
 * seconds after it saw the request's first byte, without a reply, and never
 * takes a slow request for a hung command.  Once they have gone, a client is
 * answered at once. */
TEST_F(CmdChannelLoad, SlowPeersAreServedSixtyFourAtATimeAndClosedAtTheDeadline)
{
    LogCapture quiet(false); /* hundreds of expected error lines */
    double seconds = 0;
    ExpectStatusAnswered(1, &seconds);
    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 0; }));
    const int threads_before = cmdtest::Threads();
    const int saved_timeout = qorb_ipc_conn_timeout.load();
    qorb_ipc_conn_timeout = 1; /* a slow peer must still never look hung */

    /* At a byte a second the request would take 17 minutes to arrive. */
    std::string request(ZVAM_RQ_HDR_SIZE, '\0');
    ZvAmRqHdr h = cmdtest::MakeHeader(ZvAmRqHdr::GET_ZVVA_STATUS, 5, 1000);
    zvam_rq_hdr_encode(&h, (uint8_t *)&request[0]);
    request += std::string(1000, 'x');
    const size_t half = ZVAM_RQ_HDR_SIZE / 2;

    std::vector<SlowPeer> peers(200);
    size_t next_to_connect = 0, open_or_waiting = peers.size();
    int most_connections = 0, most_threads = 0, restarts = 0;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(300);
    while (open_or_waiting > 0 && Clock::now() < give_up) {
        /* Connections are made in order, so the backlog serves them in order. */
        while (next_to_connect < peers.size() && ConnectNow(&peers[next_to_connect])) {
            SlowPeer &p = peers[next_to_connect++];
            ASSERT_EQ((ssize_t)half, send(p.fd, request.data(), half, MSG_NOSIGNAL));
            p.sent = half;
            p.first_byte = Clock::now();
            p.next_byte = p.first_byte + std::chrono::seconds(1);
        }
        Clock::time_point now = Clock::now();
        for (SlowPeer &p : peers) {
            if (p.fd < 0 || p.closed)
                continue;
            if (SeenClosed(&p)) {
                p.closed = true;
                p.closed_at = now;
                open_or_waiting--;
                continue;
            }
            if (now >= p.next_byte && p.sent < request.size()) {
                if (send(p.fd, request.data() + p.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    p.sent++;
                p.next_byte += std::chrono::seconds(1);
            }
        }
        most_connections = std::max(most_connections, cmd_conn_count());
        most_threads = std::max(most_threads, cmdtest::Threads());
        cmd_handler_ipc_info_t info;
        get_qorb_ipc_cmd_thread_info(info);
        restarts += info.shouldRestart;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    qorb_ipc_conn_timeout = saved_timeout;

    ASSERT_EQ(0u, open_or_waiting) << "peers still open after five minutes";
    EXPECT_EQ(CMD_MAX_CONNECTIONS, most_connections);
    /* A connection thread that has left the registry holds nothing but may
     * still be ending: when a wave of connections reaches its deadline
     * together, a few of them overlap the next wave, more so under a
     * sanitizer or a loaded machine.  A channel without the cap would have
     * run a thread for each of the 200 peers. */
    EXPECT_LE(most_threads, threads_before + CMD_MAX_CONNECTIONS + CMD_MAX_CONNECTIONS / 4);
    EXPECT_EQ(0, restarts);
    double earliest = 1e9, first_wave_latest = 0;
    for (size_t i = 0; i < peers.size(); i++) {
        const SlowPeer &p = peers[i];
        EXPECT_FALSE(p.answered) << i;
        double held = SecondsBetween(p.first_byte, p.closed_at);
        earliest = std::min(earliest, held);
        if (i < (size_t)CMD_MAX_CONNECTIONS)
            first_wave_latest = std::max(first_wave_latest, held);
        close(p.fd);
    }
    /* Never before the deadline (the idle close would have come after 3 s);
     * the first 64 were taken at once, so they end soon after it. */
    EXPECT_GE(earliest, CMD_REQUEST_DEADLINE_S - 0.5);
    EXPECT_LT(first_wave_latest, CMD_REQUEST_DEADLINE_S + 20.0);

    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 0; }));
    ExpectStatusAnswered(2, &seconds);
    EXPECT_LT(seconds, 5.0) << "a client waited after the slow peers had gone";
}

/* A peer that sends request after request but never reads a reply: once
 * the replies fill the socket, the channel waits the deadline for the peer
 * to take one, then ends the connection and frees its place. */
TEST_F(CmdChannelLoad, PeerThatNeverReadsItsRepliesLosesItsConnection)
{
    LogCapture log(false);
    Client c;
    ASSERT_TRUE(c.Connect());
    ZvAmRqHdr h = cmdtest::MakeHeader(ZvAmRqHdr::GET_ZVVA_STATUS, 1, 0);
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    zvam_rq_hdr_encode(&h, raw);
    std::string requests;
    for (int i = 0; i < 20000; i++)
        requests.append((const char *)raw, sizeof(raw));
    /* As much as the sockets take; the rest would wait for the server. */
    size_t sent = 0;
    while (sent < requests.size()) {
        ssize_t w = send(c.fd(), requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0)
            break;
        sent += (size_t)w;
    }
    ASSERT_LT(sent, requests.size()) << "the replies never filled the socket";
    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 1; }));
    Clock::time_point stuck = Clock::now();
    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 0; }));
    EXPECT_LT(SecondsBetween(stuck, Clock::now()), 2 * CMD_REQUEST_DEADLINE_S + 20.0);
    EXPECT_GE(log.Count("[AMCMDIPC] write rsp"), 1);
    double seconds = 0;
    ExpectStatusAnswered(2, &seconds);
}

/* A gate that lets every peer send its body at the same moment. */
class Gate {
public:
    explicit Gate(int parties) : left_(parties) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--left_ <= 0)
            open_.notify_all();
        open_.wait(lock, [this] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int left_;
};

/* 40 peers each announce and send a body of 64 MB.  No more than 256 MB of
 * bodies is ever buffered: the requests beyond it are closed without a
 * reply before their memory is taken, the others are answered.  In a plain
 * build the process itself stays under 300 MB all along; under a sanitizer
 * only the channel's own count of buffered bytes means anything. */
TEST_F(CmdChannelLoad, LargeBodiesStayWithinTheBudget)
{
    LogCapture quiet(false);
    const int kPeers = 40;
    const std::string piece(1024 * 1024, 'b');
    const int pieces = ZVAM_RQ_BODY_MAX / (int)piece.size();
    ASSERT_EQ(ZVAM_RQ_BODY_MAX, pieces * (int)piece.size());

    bool peak_reset = false;
    if (kPlainBuild) {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; /* the peak size starts again from the present one */
        clear.flush();
        peak_reset = clear.good();
    }
    /* The process's sizes in bytes; /proc gives them in kB. */
    const long long size_before = qorbtest::ProcStatusValue(0, "VmRSS") * 1024;

    std::atomic<bool> storm(true);
    std::atomic<long long> most_buffered(0), most_size(0);
    std::thread sampler([&] {
        while (storm.load()) {
            long long b = cmd_body_buffered();
            if (b > most_buffered.load())
                most_buffered = b;
            long long size = qorbtest::ProcStatusValue(0, "VmRSS") * 1024;
            if (size > most_size.load())
                most_size = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::atomic<int> answered(0), refused(0), broken(0);
    Gate gate(kPeers);
    std::vector<std::thread> senders;
    for (int n = 0; n < kPeers; n++)
        senders.emplace_back([&, n] {
            Client c;
            bool up = c.Connect() && c.SendHeader(cmdtest::MakeHeader(99, n, ZVAM_RQ_BODY_MAX));
            gate.Arrive();
            if (!up) {
                broken++;
                return;
            }
            bool whole = true;
            for (int i = 0; i < pieces && whole; i++)
                whole = c.SendRaw(piece.data(), piece.size());
            ZvAmRspHdr rsp;
            std::string body;
            if (whole && c.ReadReply(rsp, body) && rsp.seq == n && rsp.result == -1)
                answered++;
            else if (!whole && c.RefusedThenClosed(n))
                refused++;
            else
                broken++;
        });
    for (std::thread &t : senders)
        t.join();
    storm = false;
    sampler.join();

    EXPECT_EQ(0, broken.load());
    EXPECT_EQ(kPeers, answered.load() + refused.load());
    EXPECT_GE(answered.load(), 1);
    EXPECT_GE(refused.load(), 1);
    EXPECT_GT(most_buffered.load(), 0);
    EXPECT_LE(most_buffered.load(), CMD_BODY_BUDGET);
    if (kPlainBuild) {
        const long long limit = 300ll * 1024 * 1024;
        EXPECT_LT(most_size.load(), limit) << "sampled, from " << size_before;
        if (peak_reset) {
            EXPECT_LT(qorbtest::ProcStatusValue(0, "VmHWM") * 1024, limit)
                << "peak, from " << size_before;
        }
    }
    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 0; }));
    EXPECT_EQ(0, cmd_body_buffered()) << "a reservation outlived its request";
    double seconds = 0;
    ExpectStatusAnswered(1, &seconds);
}

/* With wxWidgets running, as in the daemon, a connection leaves nothing
 * behind in the worker: 8000 status requests, each on a fresh connection
 * and so on a fresh thread.  The growth goes to the output; it is bounded
 * only in a plain build, where the process's size says what is kept. */
TEST(CmdChannelConnections, FreshConnectionsLeaveNothingBehind)
{
    wxInitializer wx;
    ASSERT_TRUE(wx.IsOk());
    qorbtest::TempDir dir("qorb_cmd_conn");
    qorbtest::WorkingDir here(dir.Path());
    cmdtest::Server server(get_qorb_operations());
    ASSERT_TRUE(server.Start());
    LogCapture quiet(false);
    auto status = [](int32_t seq) {
        Client c;
        ZvAmRspHdr rsp;
        std::string body;
        return c.Connect() && c.SendRequest(ZvAmRqHdr::GET_ZVVA_STATUS, seq, "", ZVAM_HOST_VM_ID) &&
               c.ReadReply(rsp, body) && rsp.result == 0;
    };
    /* The first connections fill the allocator's caches. */
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(status(i));
    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 0; }));
    const long long before_kb = qorbtest::ProcStatusValue(0, "VmRSS");
    int served = 0;
    for (int i = 0; i < 8000; i++)
        served += status(i) ? 1 : 0;
    ASSERT_TRUE(qorbtest::WaitFor([] { return cmd_conn_count() == 0; }));
    const long long after_kb = qorbtest::ProcStatusValue(0, "VmRSS");
    printf("8000 status requests on fresh connections: RSS %lld kB -> %lld kB (%+lld kB)\n", before_kb, after_kb,
           after_kb - before_kb);
    EXPECT_EQ(8000, served);
    if (kPlainBuild)
        EXPECT_LT(after_kb - before_kb, 2048);
    server.Unload();
}

} // namespace
