/* The event channel as the plugin sees it: framing, numbering, the two
 * sockets, the typed senders, failures and many senders at once. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cmd_evt_channel.h"
#include "cmd_evt_senders.h"
#include "cmd_test_util.h"
#include "evt_test_util.h"
#include "file_io.h"
#include "qorb_atomic.h"
#include "qorb_ctx_int.h"
#include "unix_socket.h"

namespace {

using cmdtest::LogCapture;
using evtpeer::Event;
using evttest::SetVm;

/* An integrity-monitoring entity as the plugin's side would declare one. */
class TestEntity : public ZvaPluginIm::CSqlEntity {
public:
    TestEntity()
    {
        AddAttribute("name", &m_name, false);
        m_name = "baseline";
        SetAttributeNull(&m_name, false);
    }
    ZVA_XML_ELEMENT(L"Entity")
    wxString m_name;
};

class EvtChannel : public ::testing::Test {
protected:
    evttest::EventSandbox box_;

    /* Sends one "am" event with body and waits until the peer has it. */
    Event SendAndReceive(evtpeer::Peer &peer, const std::string &body)
    {
        size_t before = peer.Count();
        ZvAm_VmId vm;
        SetVm(vm, "vm-1");
        EXPECT_GT(zvamipc_evt_sync(&vm, 1, body.data(), (int32_t)body.size(), "am"), 0);
        EXPECT_TRUE(peer.WaitCount(before + 1));
        return peer.Events().back();
    }
};

TEST_F(EvtChannel, EventsShareOneConnectionAndCountUp)
{
    evtpeer::Peer &peer = box_.StartPeer();
    ZvAm_VmId vm;
    SetVm(vm, ZVAM_HOST_VM_ID);
    const std::string text = "9001|1|0";
    ASSERT_GT(zvamipc_evt_sync(&vm, 1, text.data(), (int32_t)text.size(), "am"), 0);
    ASSERT_GT(zvamipc_evt_sync(NULL, 1, text.data(), (int32_t)text.size(), "am"), 0);
    ASSERT_GT(zvamipc_evt_sync(&vm, 4, NULL, 0, "am"), 0);
    ASSERT_TRUE(peer.WaitCount(3));
    std::vector<Event> ev = peer.Events();
    ASSERT_EQ(3u, ev.size());
    for (size_t i = 0; i < ev.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ("am", ev[i].socket);
        EXPECT_EQ(ev[0].conn, ev[i].conn) << "one connection";
        EXPECT_EQ(1, ev[i].version);
        EXPECT_EQ(ev[0].seq + (int32_t)i, ev[i].seq);
        EXPECT_EQ((int32_t)ev[i].body.size(), ev[i].data_len);
    }
    EXPECT_EQ(text, ev[0].body);
    EXPECT_EQ(0, ev[0].flags);
    EXPECT_EQ(std::string(vm, sizeof(vm)), ev[0].vm_id) << "48 bytes, zero after the text";
    EXPECT_EQ(1, ev[1].flags) << "global";
    EXPECT_EQ(std::string(ZVAM_VM_ID_SIZE, '\0'), ev[1].vm_id);
    EXPECT_EQ(4, ev[2].code);
    EXPECT_EQ(0, ev[2].data_len);
    EXPECT_TRUE(peer.Errors().empty());
}

/* Every typed sender: its kind, its socket, its machine and its body. */
TEST_F(EvtChannel, TypedSendersFixKindChannelAndMachine)
{
    evtpeer::Peer &peer = box_.StartPeer();
    ZvAm_VmId vm;
    SetVm(vm, "4c4c4544-0031-3010-8033-b4c04f4e3132");
    const char payload[] = {'\x01', '\0', '\x02', '\xff'};
    ZvaPluginAm::CSqlAmEvent am;
    am.SetMalwareName("TROJ_ONE");
    ZvaPluginAm::CSqlBrivonEvent bm;
    TestEntity entity;

    struct Case {
        const char *what;
        std::function<int32_t()> send;
        int32_t kind;
        const char *socket;
        bool global;
        std::string body;   /* "<" + element: an XML document of that element */
    } cases[] = {
        {"agent event", [&] { return zvam_agentEvent(&vm, "9204|1|vm scan paused", "am"); }, 1, "am",
         false, "9204|1|vm scan paused"},
        {"agent event, global", [&] { return zvam_agentEvent(NULL, "9303|x", "am"); }, 1, "am",
         true, "9303|x"},
        {"system agent event", [&] { return zvam_agentSysEvent("9013|Pravix Server Connected"); },
         1, "am", true, "9013|Pravix Server Connected"},
        {"anti-malware event", [&] { return zvam_amEvent(vm, am); }, 2, "am", false,
         "<AntiMalwareEvent"},
        {"integrity entity", [&] { return zvam_imEvents(vm, entity); }, 3, "am", false, "<Entity"},
        {"integrity scan complete", [&] { return zvam_im_scan_complete(&vm); }, 4, "am", false, ""},
        {"application control", [&] { return zvam_acEvent(&vm, payload, 4); }, 7, "ac", false,
         std::string(payload, 4)},
        {"application control scan complete", [&] { return zvam_ac_scan_complete(&vm); }, 8, "ac",
         false, ""},
        {"inventory report", [&] { return zvam_ac_inv_report(NULL, 12, "2|1|3", 5); }, 12, "am",
         true, "2|1|3"},
        {"inventory report without body", [&] { return zvam_ac_inv_report(NULL, 13, NULL, 0); }, 13,
         "am", true, ""},
        {"real-time integrity", [&] { return zvam_rtimEvent(&vm, payload, 4); }, 15, "am", false,
         std::string(payload, 4)},
        {"behaviour event", [&] { return zvam_bmEvent(vm, bm); }, 17, "am", false,
         "<AntiMalwareBrivonEvent"},
        {"integrity payload 18", [&] { return zvam_imEvent2(&vm, 18, payload, 4); }, 18, "am", false,
         std::string(payload, 4)},
        {"integrity payload 21", [&] { return zvam_imEvent2(&vm, 21, payload, 2); }, 21, "am", false,
         std::string(payload, 2)},
        {"suspicious object", [&] { return zvam_suspiciousEvent(&vm, "{\"a\":1}"); }, 22, "am",
         false, "{\"a\":1}"},
        {"ADC event", [&] { return zvam_adcEvent(&vm, "<AntiMalwareAdcEvent/>"); }, 23, "am", false,
         "<AntiMalwareAdcEvent/>"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        size_t before = peer.Count();
        EXPECT_GT(k.send(), 0);
        ASSERT_TRUE(peer.WaitCount(before + 1));
        Event e = peer.Events().back();
        EXPECT_EQ(k.kind, e.code);
        EXPECT_EQ(k.socket, e.socket);
        EXPECT_EQ(k.global ? 1 : 0, e.flags);
        EXPECT_EQ(k.global ? "" : std::string(vm), e.VmText());
        EXPECT_EQ((int32_t)e.body.size(), e.data_len);
        if (k.body.size() > 1 && k.body[0] == '<' && k.body.back() != '>')
            EXPECT_EQ(0u, e.body.find(k.body)) << e.body;
        else
            EXPECT_EQ(k.body, e.body);
    }
    /* Both sockets share one counter. */
    std::vector<Event> ev = peer.Events();
    for (size_t i = 1; i < ev.size(); i++)
        EXPECT_EQ(ev[i - 1].seq + 1, ev[i].seq) << i;
    EXPECT_EQ(1, peer.Connections("ac"));
}

TEST_F(EvtChannel, NoListenerFailsAtOnceAndTakesNoNumber)
{
    evtpeer::Peer &peer = box_.StartPeer();
    int32_t first = SendAndReceive(peer, "one").seq;
    box_.StopPeer();

    LogCapture log;
    /* The first send still finds the old connection, which fails under it:
     * that attempt took a number.  The rest find no plugin at all.  Each
     * counts among the dropped events; the first has a line, the others
     * are told by the drop lines, not one line each. */
    _qorb_ctx *ctx = get_qorb_ctx();
    __atomic_store_n(&ctx->drop_logged_ns, 0, __ATOMIC_RELEASE);   /* no drop told yet */
    int32_t dropped = qorb_atomic_read_32(&ctx->dropped);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 1, "x", 1, "am"));
    EXPECT_EQ(1, log.Count("[AMEVENTIPC] Could not send event - event_code: 1"));
    EXPECT_EQ(1, log.Count("; further drops are counted and logged at most once a minute"));
    EXPECT_EQ(dropped + 3, qorb_atomic_read_32(&ctx->dropped));
    EXPECT_EQ(0, log.Count("retry connect")) << "a missing plugin is not waited for";
    /* The same failure again is no new error: one line of level 3. */
    EXPECT_EQ(1, log.Count("[zv_am/3] | [AMEVENTIPC] amsocket connect failed errno="));

    evtpeer::Peer &again = box_.StartPeer();
    EXPECT_EQ(first + 2, SendAndReceive(again, "two").seq);
}

TEST_F(EvtChannel, PeerClosingAfterEachEventStillGetsEveryLaterOne)
{
    evtpeer::Options options;
    options.close_after_each = true;
    evtpeer::Peer &peer = box_.StartPeer(options);
    LogCapture log;
    std::vector<int32_t> seqs;
    for (int i = 0; i < 5; i++)
        seqs.push_back(SendAndReceive(peer, "event " + std::to_string(i)).seq);
    std::vector<Event> ev = peer.Events();
    ASSERT_EQ(5u, ev.size());
    for (int i = 1; i < 5; i++) {
        EXPECT_EQ(seqs[i - 1] + 2, seqs[i]) << "the failed write took a number";
        /* and its line names that number, not the next one */
        EXPECT_EQ(1, log.Count("write evt_hdr failed: seq=" + std::to_string(seqs[i - 1] + 1) + ","));
        EXPECT_EQ(ev[i - 1].conn + 1, ev[i].conn);
        EXPECT_EQ("event " + std::to_string(i), ev[i].body);
    }
    EXPECT_GE(log.Count("[AMEVENTIPC] evt_sync() write evt_hdr failed"), 4);
    EXPECT_TRUE(peer.Errors().empty());
}

/* A connect that is neither accepted nor refused (the plugin's backlog is
 * full) is tried again for a while, then given up. */
TEST_F(EvtChannel, FullBacklogIsRetriedThenGivenUp)
{
    zvamipc_evt_sync(NULL, 1, "x", 1, "am");   /* drop any connection of an earlier test */
    std::string path = box_.Base() + "/event_socket_am";
    int lfd = qorbtest::ListenUnix(path, 0);
    ASSERT_GE(lfd, 0) << strerror(errno);
    /* Fill the backlog with connections nobody accepts; non-blocking, so
     * that a full backlog refuses at once. */
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    std::vector<int> fillers;
    for (int i = 0; i < 8; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());

    LogCapture log;
    EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 1, "x", 1, "am"));
    EXPECT_GE(log.Count("[AMEVENTIPC] retry connect to amsocket"), 1);
    EXPECT_EQ(1, log.Count("[AMEVENTIPC] amsocket connect failed errno=" + std::to_string(EAGAIN)));
    for (int fd : fillers)
        close(fd);
    close(lfd);
}

TEST_F(EvtChannel, UnusableArgumentsSendNothing)
{
    evtpeer::Peer &peer = box_.StartPeer();
    int32_t first = SendAndReceive(peer, "before").seq;
    LogCapture log;
    EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 1, "x", -1, "am"));
    EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 1, NULL, 5, "am"));
    EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 1, "x", 1, NULL));
    EXPECT_EQ(3, log.Count("[AMEVENTIPC] refused event"));
    EXPECT_EQ(first + 1, SendAndReceive(peer, "after").seq) << "no number taken";
}

/* Any other channel name connects by its own path but shares the "am"
 * socket: once connected, "am" events go the same way. */
TEST_F(EvtChannel, OtherChannelNameSharesTheAmSocket)
{
    zvamipc_evt_sync(NULL, 1, "x", 1, "am");   /* drop any connection of an earlier test */
    {
        LogCapture log;
        std::string longname(200, 'n');
        EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 1, "x", 1, longname.c_str()));
        EXPECT_EQ(1, log.Count("event socket name too long"));
    }
    qorbtest::TempDir other("qorb_evt_xy");
    evtpeer::Peer xy(other.Path());
    ASSERT_TRUE(xy.Start());
    std::string link = box_.Base() + "/event_socket_xy";
    ASSERT_EQ(0, symlink((other.Path() + "/event_socket_am").c_str(), link.c_str()));
    evtpeer::Peer &am = box_.StartPeer();

    ASSERT_GT(zvamipc_evt_sync(NULL, 1, "a", 1, "xy"), 0);
    ASSERT_GT(zvamipc_evt_sync(NULL, 1, "b", 1, "am"), 0);
    ASSERT_TRUE(xy.WaitCount(2));
    EXPECT_EQ(0u, am.Count());
    EXPECT_EQ(1, xy.Connections("am"));
}

/* Many senders at once: every event arrives whole, on one connection, in
 * the order of its number, none lost, none interleaved. */
TEST_F(EvtChannel, ConcurrentSendersNeverInterleave)
{
    evtpeer::Options options;
    evtpeer::Peer &peer = box_.StartPeer(options);
    SendAndReceive(peer, "primer");
    const size_t start = peer.Count();
    const int kThreads = 8, kEach = 1000;
    std::atomic<int> failed(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([t, &failed] {
            ZvAm_VmId vm;
            SetVm(vm, ("vm-" + std::to_string(t)).c_str());
            for (int i = 0; i < kEach; i++) {
                /* Body: thread, index, then filler up to a size that varies. */
                std::string body = std::to_string(t) + ":" + std::to_string(i) + ":";
                body.append((size_t)(i * 37 % 3000), (char)('a' + t));
                if (zvamipc_evt_sync(&vm, 22, body.data(), (int32_t)body.size(), "am") <= 0)
                    failed++;
            }
        });
    for (std::thread &s : senders)
        s.join();
    EXPECT_EQ(0, failed.load());
    ASSERT_TRUE(peer.WaitCount(start + kThreads * kEach));
    std::vector<Event> ev = peer.Events();
    ev.erase(ev.begin(), ev.begin() + (long)start);
    ASSERT_EQ((size_t)(kThreads * kEach), ev.size());
    std::vector<int> next(kThreads, 0);
    for (size_t k = 0; k < ev.size(); k++) {
        const Event &e = ev[k];
        ASSERT_EQ(ev[0].conn, e.conn);
        if (k > 0) {
            ASSERT_EQ(ev[k - 1].seq + 1, e.seq) << k;
        }
        int t = -1, i = -1;
        ASSERT_EQ(2, sscanf(e.body.c_str(), "%d:%d:", &t, &i)) << k;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        ASSERT_EQ(next[t]++, i) << "thread " << t;
        ASSERT_EQ("vm-" + std::to_string(t), e.VmText());
        std::string head = std::to_string(t) + ":" + std::to_string(i) + ":";
        ASSERT_EQ(head.size() + (size_t)(i * 37 % 3000), e.body.size());
        ASSERT_EQ(std::string::npos, e.body.find_first_not_of((char)('a' + t), head.size()));
    }
    EXPECT_TRUE(peer.Errors().empty());
}

/* A plugin that accepts connections and never reads: a send blocks once
 * the socket is full.  Stop ends it instead of waiting out the send
 * time-out, and no later event waits: none is sent until the module starts
 * again. */
TEST_F(EvtChannel, StopEndsASendThatAStalledPeerBlocks)
{
    /* Drop any connection of an earlier test. */
    zvamipc_evt_sync(NULL, 1, "x", 1, "am");
    zvamipc_evt_sync(NULL, 1, "x", 1, "ac");
    std::string path = box_.Base() + "/event_socket_am";
    int lfd = qorbtest::ListenUnix(path, 4);
    ASSERT_GE(lfd, 0) << strerror(errno);

    /* Far more than a socket holds. */
    const std::string body(8 << 20, 'b');
    std::atomic<pid_t> tid(0);
    std::atomic<int32_t> result(1);
    LogCapture log;
    std::thread sender([&] {
        tid = (pid_t)syscall(SYS_gettid);
        result = zvamipc_evt_sync(NULL, 2, body.data(), (int32_t)body.size(), "am");
    });
    ASSERT_TRUE(cmdtest::WaitFor([&] { return tid != 0 && qorbtest::BlockedInAWrite(tid); }));

    zvam_evt_channels_stop();
    sender.join();
    EXPECT_LE(result.load(), 0);
    EXPECT_EQ(1, log.Count("does not take events: shut down"));
    /* The second attempt made no new connection. */
    EXPECT_EQ(1, log.Count("[AMEVENTIPC] 2 connect to amsocket"));

    /* Later events fail at once, with no connection tried.  What is lost
     * while stopping counts among the dropped events and makes one line
     * at the end of the stop, not one line each. */
    _qorb_ctx *ctx = get_qorb_ctx();
    int32_t dropped = qorb_atomic_read_32(&ctx->dropped);
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(-1, zvamipc_evt_sync(NULL, 3, "y", 1, "am"));
    EXPECT_EQ(1, log.Count("[AMEVENTIPC] 2 connect to amsocket"));
    EXPECT_EQ(dropped + 300, qorb_atomic_read_32(&ctx->dropped));
    EXPECT_EQ(0, log.Count("[AMEVENTIPC] Could not send event - "));
    zvam_evt_report_lost_at_stop();
    EXPECT_EQ(1, log.Count("[AMEVENTIPC] Could not send 301 events while stopping: the plugin did not take them"));
    zvam_evt_report_lost_at_stop();
    EXPECT_EQ(1, log.Count("events while stopping"));
    close(lfd);
    unlink(path.c_str());

    /* Started again: events flow to a plugin that reads. */
    zvam_evt_channels_resume();
    evtpeer::Peer &peer = box_.StartPeer();
    Event e = SendAndReceive(peer, "after");
    EXPECT_EQ("after", e.body);
}

/* A stop while the plugin reads loses nothing: an event that needs a new
 * connection gets one, and the connection keeps working. */
TEST_F(EvtChannel, StopKeepsAPluginThatTakesEvents)
{
    /* No connection yet: any of an earlier test fails and is dropped. */
    zvamipc_evt_sync(NULL, 1, "x", 1, "am");
    LogCapture log;
    zvam_evt_channels_stop();
    evtpeer::Peer &peer = box_.StartPeer();
    EXPECT_EQ("during", SendAndReceive(peer, "during").body);
    EXPECT_EQ("more", SendAndReceive(peer, "more").body);
    EXPECT_EQ(0, log.Count("does not take events"));
    zvam_evt_channels_resume();
    EXPECT_EQ("after", SendAndReceive(peer, "after").body);
}

TEST(EvtChannelIo, ReadStopsAtTheEndOfTheStream)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    ASSERT_EQ(10, do_write(sv[0], "0123456789", 10));
    EXPECT_EQ(0, do_write(sv[0], "", 0));
    close(sv[0]);
    char buf[20] = {0};
    EXPECT_EQ(0, do_read(sv[1], buf, sizeof(buf)));
    EXPECT_STREQ("0123456789", buf);
    close(sv[1]);
}

TEST(EvtChannelIo, WriteToAClosedPeerFailsWithoutASignal)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    close(sv[1]);
    errno = 0;
    EXPECT_LT(do_write(sv[0], "x", 1), 0);
    EXPECT_EQ(EPIPE, errno);
    close(sv[0]);
}

/* Header and body leave in one send; a send cut short is logged and the
 * rest follows, so the plugin reads the same bytes as from two writes. */
TEST(EvtChannelIo, ShortSendOfHeaderAndBodyStillCompletes)
{
    LogCapture log;
    std::string head(ZVAM_EVT_HDR_SIZE, 'h');
    std::string body(1 << 20, 'b');
    int rc = 0;
    size_t written = 0;
    std::string got = cmdtest::ShortSendThrough([&](int fd) {
        struct iovec iov[2] = {{&head[0], head.size()}, {&body[0], body.size()}};
        rc = do_writev(fd, iov, 2, &written);
    });
    EXPECT_GT(rc, 0);
    EXPECT_EQ(head.size() + body.size(), written);
    ASSERT_EQ(head.size() + body.size(), got.size());
    EXPECT_TRUE(head + body == got);
    EXPECT_GE(log.Count("[AMEVENTIPC] evt_sync() write: "), 1);
}

} // namespace
