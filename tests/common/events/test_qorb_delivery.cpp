/* Delivery of events in one thread-pool mode (QORB_TEST_POOL_MODE). */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "events_test_util.h"
#include "qorb_atomic.h"
#include "qorb_time.h"

using namespace qorb_test;

namespace {

/* The context is built once per process: choose its mode first. */
const bool kModeChosen = (qorb_thread_pool_mode = QORB_TEST_POOL_MODE, true);

const QORB_MODULE_ID kReceiver = 0x47D000;
const QORB_MODULE_ID kStopped = 0x564000;
const QORB_MODULE_ID kUnknown = 0x7FF000;
const QORB_EVENT_ID kPlain = 0x47D001;
const QORB_EVENT_ID kGated = 0x47D002;

std::atomic<int> g_payload_frees{0};
std::atomic<int> g_reply_frees{0};
void CountingPayloadFree(void *p)
{
    g_payload_frees++;
    free(p);
}
void CountingReplyFree(void *p)
{
    g_reply_frees++;
    free(p);
}

qorb_event *NewEvent(QORB_MODULE_ID dest, QORB_EVENT_ID id, uint32_t flags = 0)
{
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = dest;
    ev->source = QORB_MODULE_CMDHANDLER;
    ev->event_id = id;
    ev->flags = flags;
    return ev;
}

int SendAndRelease(QORB_MODULE_ID dest, QORB_EVENT_ID id, uint32_t flags, bool sync)
{
    qorb_event *ev = NewEvent(dest, id, flags);
    int rc = sync ? send_qorb_event_sync(ev) : send_qorb_event_async(ev);
    qorb_event_release(ev);
    return rc;
}

/* One receiver for the whole binary: what it does is chosen per event. */
class DeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kModeChosen);
        ASSERT_NE(nullptr, init_qorb_ctx());
        ASSERT_EQ(QORB_TEST_POOL_MODE, get_qorb_ctx()->mode);
        /* The module that never starts first: none may be registered once
         * one has started. */
        stopped_ = new TestModule();
        ASSERT_TRUE(RegisterTestModule(stopped_, kStopped, false));
        receiver_ = new TestModule();
        receiver_->on_event = [](qorb_event *ev, void **reply, uint64_t *size) {
            return Receive(ev, reply, size);
        };
        ASSERT_TRUE(RegisterTestModule(receiver_, kReceiver));
    }
    static void TearDownTestSuite()
    {
        ModuleMgr::GetInstance()->UnregisterModule(kReceiver);
        ModuleMgr::GetInstance()->UnregisterModule(kStopped);
        delete receiver_;
        delete stopped_;
    }
    void SetUp() override { ASSERT_TRUE(WaitIdle()); }
    void TearDown() override
    {
        qorb_event_thread_resume();
        EXPECT_TRUE(WaitIdle());
        qorb_max_event = 5000;
    }

    static int Receive(qorb_event *ev, void **reply, uint64_t *size)
    {
        if (ev->event_id == kGated)
            gate_->Wait();
        {
            std::lock_guard<std::mutex> guard(seen_mutex_);
            seen_.push_back({ev->flags, ev->payload_size ? *(int *)ev->payload : -1,
                             (long)syscall(SYS_gettid)});
        }
        if (ev->payload_size == sizeof(int) && *(int *)ev->payload == kWantsReply) {
            *reply = strdup("pong");
            *size = 5;
        } else if (ev->payload_size == sizeof(int) && *(int *)ev->payload == kWantsStaticReply) {
            static char mine[] = "mine";
            *reply = mine;
            *size = sizeof(mine);
        }
        return 0;
    }

    struct Seen {
        uint32_t flags;
        int tag;
        long tid;
    };
    static std::vector<Seen> TakeSeen()
    {
        std::lock_guard<std::mutex> guard(seen_mutex_);
        std::vector<Seen> seen;
        seen.swap(seen_);
        return seen;
    }

    static const int kWantsReply = 1;
    static const int kWantsStaticReply = 2;
    static TestModule *receiver_;
    static TestModule *stopped_;
    static std::mutex seen_mutex_;
    static std::vector<Seen> seen_;
    static Gate *gate_;
};

TestModule *DeliveryTest::receiver_;
TestModule *DeliveryTest::stopped_;
std::mutex DeliveryTest::seen_mutex_;
std::vector<DeliveryTest::Seen> DeliveryTest::seen_;
Gate *DeliveryTest::gate_;

qorb_event *TaggedEvent(int tag, uint32_t flags = 0)
{
    qorb_event *ev = qorb_event_alloc(sizeof(int));
    ev->destination = kReceiver;
    ev->event_id = kPlain;
    ev->flags = flags;
    *(int *)ev->payload = tag;
    return ev;
}

TEST_F(DeliveryTest, AllocGivesZeroedEventWithOneReference)
{
    qorb_event *ev = qorb_event_alloc(24);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(1, ev->ref_count);
    EXPECT_EQ(24u, ev->payload_size);
    EXPECT_EQ(nullptr, ev->payload_release);
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(0, ((unsigned char *)ev->payload)[i]);
    EXPECT_EQ(nullptr, ev->reply);
    EXPECT_EQ(0u, ev->flags);
    EXPECT_EQ(0, qorb_event_release(ev));

    ev = qorb_event_alloc(0);
    EXPECT_EQ(nullptr, ev->payload);
    EXPECT_EQ(0u, ev->payload_size);
    EXPECT_EQ(0, qorb_event_release(ev));
}

TEST_F(DeliveryTest, LastReleaseFreesPayloadAndReplyThroughTheirFunctions)
{
    int payload_before = g_payload_frees, reply_before = g_reply_frees;
    qorb_event *ev = qorb_event_alloc(0);
    ev->payload = malloc(8);
    ev->payload_release = CountingPayloadFree;
    ev->reply = malloc(8);
    ev->reply_release = CountingReplyFree;
    qorb_event_retain(ev);
    EXPECT_EQ(1, qorb_event_release(ev));
    EXPECT_EQ(payload_before, g_payload_frees);
    EXPECT_EQ(0, qorb_event_release(ev));
    EXPECT_EQ(payload_before + 1, g_payload_frees);
    EXPECT_EQ(reply_before + 1, g_reply_frees);
}

TEST_F(DeliveryTest, NullEventIsLoggedAndRefused)
{
    LogCapture log;
    EXPECT_EQ(-1, send_qorb_event_sync(nullptr));
    EXPECT_EQ(-1, send_qorb_event_async(nullptr));
    EXPECT_EQ(1, qorb_event_release(nullptr));
    qorb_event_retain(nullptr);
    EXPECT_EQ(-1, qorb_event_submit(nullptr, 1));
    qorb_event_handler(nullptr, nullptr);
    EXPECT_EQ(1u, log.Count("[zv_am/3] | send_qorb_event_sync: null event"));
    EXPECT_EQ(1u, log.Count("[zv_am/3] | send_qorb_event_async: null event"));
    EXPECT_EQ(1u, log.Count("Release of a null event ignored"));
    EXPECT_EQ(0, Pending());
}

/* The receiver's reply is stored only when the sender placed none. */
TEST_F(DeliveryTest, SyncSendRunsInlineAndStoresTheRightReply)
{
    struct Case {
        int tag;
        bool placed;
        const char *want;
        uint64_t want_size;
    } cases[] = {
        {kWantsReply, false, "pong", 5},
        {kWantsStaticReply, true, "placed", 7},
        {0, false, nullptr, 0},
        {0, true, "placed", 7},
    };
    for (const Case &c : cases) {
        TakeSeen();
        qorb_event *ev = TaggedEvent(c.tag);
        if (c.placed) {
            ev->reply = strdup("placed");
            ev->reply_size = 7;
        }
        EXPECT_EQ(0, send_qorb_event_sync(ev));
        std::vector<Seen> seen = TakeSeen();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ((long)syscall(SYS_gettid), seen[0].tid);
        EXPECT_EQ(1, ev->sync);
        if (c.want == nullptr)
            EXPECT_EQ(nullptr, ev->reply);
        else
            EXPECT_STREQ(c.want, (const char *)ev->reply);
        EXPECT_EQ(c.want_size, ev->reply_size);
        EXPECT_EQ(1, ev->ref_count);
        EXPECT_EQ(0, qorb_event_release(ev));
    }
    EXPECT_EQ(0, Pending());
}

TEST_F(DeliveryTest, UnknownModuleIsLoggedAndDropped)
{
    LogCapture log;
    int before = receiver_->received;
    EXPECT_EQ(0, SendAndRelease(kUnknown, 0x7FF001, 0, true));
    EXPECT_EQ(0, SendAndRelease(kUnknown, 0x7FF001, 0, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(2u, log.Count("[zv_am/4] | Event to module ID 0x007ff000 is not found, skipped"));
    EXPECT_EQ(before, receiver_->received);
}

TEST_F(DeliveryTest, ModuleNotStartedDropsSilently)
{
    LogCapture log;
    qorb_log_set_mask(0xFF);
    EXPECT_EQ(0, SendAndRelease(kStopped, kStopped + 1, 0, true));
    EXPECT_EQ(0, SendAndRelease(kStopped, kStopped + 1, 0, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(0, stopped_->received);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
}

/* The daemon program is no module: its events reach the main queue without
 * a warning that no module took them. */
TEST_F(DeliveryTest, MainModuleEventsReachTheMainQueueWithoutAWarning)
{
    LogCapture log;
    _qorb_ctx *ctx = get_qorb_ctx();
    qorb_event *ev = NewEvent(QORB_MODULE_MAIN, QORB_EVENT_MAIN_EXIT);
    EXPECT_EQ(0, send_qorb_event_async(ev));
    qorb_event *popped = qorb_event_main_pop(ctx, 60 * G_USEC_PER_SEC);
    ASSERT_EQ(ev, popped);
    ASSERT_TRUE(WaitIdle());
    /* The queue's reference and the sender's. */
    EXPECT_EQ(2, qorb_atomic_read_32(&popped->ref_count));
    EXPECT_EQ(1, qorb_event_release(ev));
    EXPECT_EQ(0, qorb_event_release(popped));
    EXPECT_EQ(0u, log.Count("is not found, skipped"));

    ev = NewEvent(QORB_MODULE_MAIN, QORB_EVENT_MAIN_RELOAD_MODULE);
    EXPECT_EQ(0, send_qorb_event_sync(ev));
    EXPECT_EQ(ev, qorb_event_main_pop(ctx, 0));
    EXPECT_EQ(1, qorb_event_release(ev));
    EXPECT_EQ(0, qorb_event_release(ev));
}

/* An event for the main loop made on another thread, as the signal thread
 * makes the exit event, is seen whole by the loop, which has no other
 * ordering with that thread. */
TEST_F(DeliveryTest, MainModuleEventFromAnotherThreadIsSeenWhole)
{
    LogCapture log;
    _qorb_ctx *ctx = get_qorb_ctx();
    std::thread sender([] {
        qorb_event *ev = NewEvent(QORB_MODULE_MAIN, QORB_EVENT_MAIN_EXIT);
        EXPECT_EQ(0, send_qorb_event_async(ev));
        qorb_event_release(ev);
    });
    qorb_event *popped = qorb_event_main_pop(ctx, 60 * G_USEC_PER_SEC);
    ASSERT_NE(nullptr, popped);
    EXPECT_EQ(QORB_EVENT_MAIN_EXIT, popped->event_id);
    EXPECT_EQ(QORB_MODULE_MAIN, popped->destination);
    qorb_event_release(popped);
    sender.join();
    ASSERT_TRUE(WaitIdle());
}

/* Above the limit only droppable asynchronous events are dropped; the
 * sender's release then frees them. */
TEST_F(DeliveryTest, DropPolicyAtTheLimit)
{
    Gate gate;
    gate_ = &gate;
    _qorb_ctx *ctx = get_qorb_ctx();
    qorb_max_event = 3;
    __atomic_store_n(&ctx->drop_logged_ns, 0, __ATOMIC_RELAXED);   /* as if none dropped yet */
    LogCapture log;
    int dropped_before = qorb_atomic_read_32(&ctx->dropped);
    int frees_before = g_payload_frees;
    int received_before = receiver_->received;

    auto send = [](QORB_EVENT_ID id, uint32_t flags, bool sync) {
        qorb_event *ev = NewEvent(kReceiver, id, flags);
        ev->payload = malloc(4);
        ev->payload_release = CountingPayloadFree;
        EXPECT_EQ(0, sync ? send_qorb_event_sync(ev) : send_qorb_event_async(ev));
        qorb_event_release(ev);
    };
    const uint32_t drop = QORB_EVENT_FLAG_DROPPABLE;
    send(kGated, 0, false);
    send(kGated, 0, false);
    EXPECT_EQ(2, Pending());
    send(kGated, drop, false);          /* pending reaches 3: delivered */
    EXPECT_EQ(3, Pending());
    EXPECT_EQ(dropped_before, qorb_atomic_read_32(&ctx->dropped));
    send(kGated, drop, false);          /* would be 4 > 3: dropped */
    EXPECT_EQ(3, Pending());
    EXPECT_EQ(dropped_before + 1, qorb_atomic_read_32(&ctx->dropped));
    EXPECT_EQ(frees_before + 1, g_payload_frees);
    send(kPlain, drop, true);           /* synchronous: never dropped */
    send(kGated, 0, false);             /* not droppable: delivered */
    EXPECT_EQ(4, Pending());
    send(kGated, drop | QORB_EVENT_FLAG_ASYNC_POOL, false);
    EXPECT_EQ(dropped_before + 2, qorb_atomic_read_32(&ctx->dropped));
    /* The first drop is logged; the second, within the minute, only counted. */
    EXPECT_EQ(1u, log.Count("Dropped event 0x0047d002"));
    EXPECT_EQ(1u, log.Count(": 3 events pending, limit 3; further drops are counted"));
    EXPECT_EQ(0u, log.Count("more events"));

    qorb_max_event = 0;                 /* no limit */
    for (int i = 0; i < 5; i++)
        send(kGated, drop, false);
    EXPECT_EQ(9, Pending());
    EXPECT_EQ(dropped_before + 2, qorb_atomic_read_32(&ctx->dropped));

    gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(received_before + 10, receiver_->received);
    EXPECT_EQ(frees_before + 12, g_payload_frees);
    gate_ = nullptr;
}

/* The checks that nothing happened while paused cannot fail for a correct
 * pause; the short waits only give a wrong one the chance to show. */
TEST_F(DeliveryTest, PausedHandlersWaitForResume)
{
    int before = receiver_->received;
    qorb_event_thread_stop();
    for (int i = 0; i < 3; i++)
        SendAndRelease(kReceiver, kPlain, 0, false);
    std::atomic<bool> sync_done{false};
    std::thread sync_sender([&sync_done] {
        SendAndRelease(kReceiver, kPlain, 0, true);
        sync_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before, receiver_->received);
    EXPECT_FALSE(sync_done);
    EXPECT_EQ(4, Pending());
    qorb_event_thread_resume();
    sync_sender.join();
    EXPECT_TRUE(sync_done);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(before + 4, receiver_->received);
}

struct PoolCase {
    uint32_t flags;
    int cls;
};

std::vector<PoolCase> PoolCases()
{
    if (QORB_TEST_POOL_MODE == 1)
        return {{0, QORB_LATENCY_SYNC},
                {QORB_EVENT_FLAG_DROPPABLE, QORB_LATENCY_SYNC},
                {QORB_EVENT_FLAG_SINGLE_POOL, QORB_LATENCY_SINGLE},
                {QORB_EVENT_FLAG_ASYNC_POOL, QORB_LATENCY_ASYNC},
                {QORB_EVENT_FLAG_SINGLE_POOL | QORB_EVENT_FLAG_ASYNC_POOL, QORB_LATENCY_SINGLE},
                {QORB_EVENT_FLAG_SYNC_PROCESS_POOL, QORB_LATENCY_SYNC},   /* no mode-1 pool */
                {QORB_EVENT_FLAG_SYNC_FILE_POOL, QORB_LATENCY_SYNC}};
    return {{0, QORB_LATENCY_SINGLE},   /* no flag: serial */
            {QORB_EVENT_FLAG_SINGLE_POOL, QORB_LATENCY_SINGLE},
            {QORB_EVENT_FLAG_ASYNC_POOL, QORB_LATENCY_ASYNC_COMMON},
            {QORB_EVENT_FLAG_ASYNC_POOL | QORB_EVENT_FLAG_DROPPABLE, QORB_LATENCY_ASYNC_COMMON},
            {QORB_EVENT_FLAG_SYNC_PROCESS_POOL, QORB_LATENCY_SYNC_PROCESS},
            {QORB_EVENT_FLAG_SYNC_FILE_POOL, QORB_LATENCY_SYNC_FILE},
            {QORB_EVENT_FLAG_SYNC_PROCESS_POOL | QORB_EVENT_FLAG_ASYNC_POOL, QORB_LATENCY_SINGLE}};
}

std::vector<uint64_t> LatencyCounts()
{
    _qorb_ctx *ctx = get_qorb_ctx();
    std::vector<uint64_t> counts;
    for (int i = 0; i < QORB_LATENCY_CLASSES; i++)
        counts.push_back(qorb_atomic_read_u64(&ctx->latency[i].count));
    return counts;
}

/* The latency class of an event is the pool that delivered it. */
TEST_F(DeliveryTest, FlagsChooseThePool)
{
    _qorb_ctx *ctx = get_qorb_ctx();
    if (QORB_TEST_POOL_MODE == 1) {
        EXPECT_NE(nullptr, ctx->sync_pool);
        EXPECT_EQ(nullptr, ctx->async_common_pool);
    } else {
        EXPECT_EQ(nullptr, ctx->sync_pool);
        EXPECT_EQ(8, g_thread_pool_get_max_threads(ctx->sync_process_pool));
        EXPECT_EQ(8, g_thread_pool_get_max_threads(ctx->sync_file_pool));
        EXPECT_EQ(16, g_thread_pool_get_max_threads(ctx->async_common_pool));
    }
    EXPECT_EQ(1, g_thread_pool_get_max_threads(ctx->single_pool));
    for (const PoolCase &c : PoolCases()) {
        std::vector<uint64_t> before = LatencyCounts();
        EXPECT_EQ(0, SendAndRelease(kReceiver, kPlain, c.flags, false));
        ASSERT_TRUE(WaitIdle());
        std::vector<uint64_t> after = LatencyCounts();
        for (int i = 0; i < QORB_LATENCY_CLASSES; i++)
            EXPECT_EQ(before[i] + (i == c.cls ? 1 : 0), after[i])
                << "flags 0x" << std::hex << c.flags << " class " << i;
    }
    std::vector<uint64_t> before = LatencyCounts();
    SendAndRelease(kReceiver, kPlain, QORB_EVENT_FLAG_ASYNC_POOL, true);
    EXPECT_EQ(before, LatencyCounts());   /* synchronous sends have no latency */
}

TEST_F(DeliveryTest, SinglePoolKeepsSubmitOrderOnOneThread)
{
    TakeSeen();
    const int n = 200;
    for (int i = 0; i < n; i++) {
        qorb_event *ev = TaggedEvent(100 + i, QORB_EVENT_FLAG_SINGLE_POOL);
        send_qorb_event_async(ev);
        qorb_event_release(ev);
    }
    ASSERT_TRUE(WaitIdle());
    std::vector<Seen> seen = TakeSeen();
    ASSERT_EQ((size_t)n, seen.size());
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(100 + i, seen[i].tag);
        EXPECT_EQ(seen[0].tid, seen[i].tid);
    }
}

TEST_F(DeliveryTest, SequenceNumbersWrapAt16Bits)
{
    uint16_t last = 0;
    int steps = 0;
    bool wrapped = false;
    while (!wrapped && steps < 70000) {
        qorb_event *ev = NewEvent(kReceiver, kPlain);
        send_qorb_event_sync(ev);
        if (steps > 0) {
            EXPECT_EQ((uint16_t)(last + 1), ev->seq);
            wrapped = last == 65535 && ev->seq == 0;
        }
        last = ev->seq;
        qorb_event_release(ev);
        steps++;
    }
    EXPECT_TRUE(wrapped);
}

/* A handler that starts "before" the submit (the real-time clock stepped
 * back) counts no wait rather than a huge one. */
TEST_F(DeliveryTest, ClockStepBackCountsZeroLatency)
{
    _qorb_ctx *ctx = get_qorb_ctx();
    const int cls = QORB_LATENCY_SINGLE;   /* flag 0x04 in both modes */
    uint64_t total_before = qorb_atomic_read_u64(&ctx->latency[cls].total_us);
    uint64_t count_before = qorb_atomic_read_u64(&ctx->latency[cls].count);

    qorb_event *ev = NewEvent(kReceiver, kPlain, QORB_EVENT_FLAG_SINGLE_POOL);
    ev->sync = 0;
    ev->enqueue_ns = QORBTimeGetTimeStampNS() + 3600ull * 1000000000ull;
    qorb_event_retain(ev);   /* the delivery's reference, as submit takes it */
    __atomic_add_fetch(&ctx->pending, 1, __ATOMIC_ACQ_REL);   /* and its pending count */
    qorb_event_handler(ev, nullptr);
    EXPECT_EQ(0, qorb_event_release(ev));

    EXPECT_EQ(count_before + 1, qorb_atomic_read_u64(&ctx->latency[cls].count));
    EXPECT_EQ(total_before, qorb_atomic_read_u64(&ctx->latency[cls].total_us));
}

TEST_F(DeliveryTest, ReleaseFunctionTable)
{
    const uint32_t id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    EXPECT_EQ(nullptr, get_qorb_event_destructor(id));
    EXPECT_EQ(0, set_qorb_event_destructor(id, CountingPayloadFree, nullptr));
    qorb_event_destructor *entry = get_qorb_event_destructor(id);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(id, entry->event_id);
    EXPECT_EQ(CountingPayloadFree, entry->first);
    EXPECT_EQ(nullptr, entry->second);
    /* A NULL function keeps the stored one. */
    EXPECT_EQ(0, set_qorb_event_destructor(id, nullptr, CountingReplyFree));
    entry = get_qorb_event_destructor(id);
    EXPECT_EQ(CountingPayloadFree, entry->first);
    EXPECT_EQ(CountingReplyFree, entry->second);
    EXPECT_EQ(nullptr, get_qorb_event_destructor(id + 1));
    EXPECT_EQ(0, clear_qorb_event_destructor(id));
    EXPECT_EQ(nullptr, get_qorb_event_destructor(id));
    EXPECT_EQ(0, clear_qorb_event_destructor(id));
}

/* Receivers blocked on a gate are let go however a test ends. */
struct OpenAtExit {
    Gate &gate;
    Gate *&in_use;
    ~OpenAtExit()
    {
        gate.Open();
        EXPECT_TRUE(WaitIdle());
        in_use = nullptr;
    }
};

/* Each test starts from the sync pool as the context made it: maximum 8,
 * GLib's pool at 8 running threads, the default times. */
class SyncPoolSizingTest : public DeliveryTest {
protected:
    void SetUp() override
    {
        if (QORB_TEST_POOL_MODE != 1)
            GTEST_SKIP() << "growable pools exist in mode 1 only";
        DeliveryTest::SetUp();
        sizing_ = &get_qorb_ctx()->sync_sizing;
        ResetPool();
    }
    void TearDown() override
    {
        if (sizing_ == nullptr)
            return;
        DeliveryTest::TearDown();
        ResetPool();
    }
    /* Idle pushes shrink both maximums; a thread above GLib's maximum
     * leaves once it has handled a task. */
    void ResetPool()
    {
        GThreadPool *pool = get_qorb_ctx()->sync_pool;
        SetTimes(0, 0);
        for (int i = 0; i < 200 && (MaxThreads() > 8 || GlibMax() > 8 ||
                                    g_thread_pool_get_num_threads(pool) > 8);
             i++) {
            SendAndRelease(kReceiver, kPlain, 0, false);
            ASSERT_TRUE(WaitIdle());
        }
        ASSERT_EQ(8, MaxThreads());
        ASSERT_EQ(8, GlibMax());
        ASSERT_EQ(8u, g_thread_pool_get_num_threads(pool));
        SetTimes(QORB_POOL_STALL_NS, QORB_POOL_SHRINK_HOLD_NS);
    }
    void SetTimes(int64_t stall_ns, int64_t hold_ns)
    {
        __atomic_store_n(&sizing_->stall_ns, stall_ns, __ATOMIC_RELAXED);
        __atomic_store_n(&sizing_->hold_ns, hold_ns, __ATOMIC_RELAXED);
    }
    /* As a push would find it, without a real push. */
    int AdjustWithQueued(int queued)
    {
        __atomic_store_n(&sizing_->queued, queued, __ATOMIC_RELAXED);
        int rc = qorb_thread_pool_adjust(get_qorb_ctx()->sync_pool, 8, 64);
        __atomic_store_n(&sizing_->queued, 0, __ATOMIC_RELAXED);
        return rc;
    }
    int MaxThreads() { return qorb_thread_pool_max_threads(get_qorb_ctx()->sync_pool); }
    int GlibMax() { return g_thread_pool_get_max_threads(get_qorb_ctx()->sync_pool); }

    qorb_pool_sizing *sizing_ = nullptr;
    static constexpr int64_t kHour = 3600ll * 1000000000ll;
};

/* The context's pool keeps the rule's figures beside GLib's pool; queued
 * work is simulated by the count the pushes keep. */
TEST_F(SyncPoolSizingTest, MaximumFollowsTheResizeRule)
{
    SetTimes(kHour, kHour);   /* GLib's pool is left alone */
    _qorb_ctx *ctx = get_qorb_ctx();
    struct Case {
        int max_before, queued, rc, max_after;
    } cases[] = {{60, 1, 1, 64}, {64, 1, 3, 64}, {12, 0, 2, 8}, {8, 0, 0, 8}, {8, 3, 1, 16},
                 {30, 0, 2, 22}};
    for (const Case &c : cases) {
        __atomic_store_n(&sizing_->max_threads, c.max_before, __ATOMIC_RELAXED);
        __atomic_store_n(&sizing_->queued, c.queued, __ATOMIC_RELAXED);
        EXPECT_EQ(c.rc, qorb_thread_pool_adjust(ctx->sync_pool, 8, 64)) << c.max_before;
        EXPECT_EQ(c.max_after, MaxThreads()) << c.max_before;
        EXPECT_EQ(8, GlibMax()) << c.max_before;
    }
    __atomic_store_n(&sizing_->queued, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&sizing_->max_threads, 8, __ATOMIC_RELAXED);
}

/* While the pool's threads keep taking work, more of them would only fight
 * over the queue; once every one is blocked and work waits for the stall
 * time, the next push starts a step of threads, which take that work. */
TEST_F(SyncPoolSizingTest, ThreadsStartWhenQueuedWorkFindsNoneFree)
{
    Gate gate;
    gate_ = &gate;
    OpenAtExit open_at_exit{gate, gate_};
    SetTimes(kHour, kHour);
    for (int i = 0; i < 8; i++) {   /* each taken before the next push */
        SendAndRelease(kReceiver, kGated, 0, false);
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == i + 1; }));
    }
    for (int i = 0; i < 4; i++)
        SendAndRelease(kReceiver, kGated, 0, false);
    EXPECT_EQ(32, MaxThreads());   /* three pushes found work queued */
    EXPECT_EQ(8, GlibMax());

    SetTimes(0, kHour);            /* the queued work has waited long enough */
    SendAndRelease(kReceiver, kGated, 0, false);
    EXPECT_EQ(40, MaxThreads());
    EXPECT_EQ(16, GlibMax());
    EXPECT_TRUE(WaitFor([&] { return gate.Waiting() == 13; }));
}

/* Events that find every thread busy wait for one, count as the pool's
 * unprocessed tasks (what the metrics show) and all run once the threads
 * are free again. */
TEST_F(SyncPoolSizingTest, EventsWaitingForBusyThreadsCountAsUnprocessedAndAllRun)
{
    Gate gate;
    gate_ = &gate;
    OpenAtExit open_at_exit{gate, gate_};
    SetTimes(kHour, kHour);
    GThreadPool *pool = get_qorb_ctx()->sync_pool;
    TakeSeen();
    for (int i = 0; i < 8; i++) {
        SendAndRelease(kReceiver, kGated, 0, false);
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == i + 1; }));
    }
    const int waiting = 6;
    for (int i = 0; i < waiting; i++) {
        qorb_event *ev = TaggedEvent(300 + i);
        send_qorb_event_async(ev);
        qorb_event_release(ev);
    }
    EXPECT_EQ(waiting, qorb_thread_pool_unprocessed(pool));
    EXPECT_TRUE(TakeSeen().empty());

    gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(0, qorb_thread_pool_unprocessed(pool));
    std::vector<int> tags;
    for (const Seen &s : TakeSeen())
        if (s.tag >= 0)
            tags.push_back(s.tag);
    std::sort(tags.begin(), tags.end());
    ASSERT_EQ((size_t)waiting, tags.size());
    for (int i = 0; i < waiting; i++)
        EXPECT_EQ(300 + i, tags[i]);
}

/* Idle pushes shrink the maximum at once; GLib's threads go only after the
 * hold without growth, a step at a time. */
TEST_F(SyncPoolSizingTest, ThreadsEndOnlyAfterTheHold)
{
    SetTimes(0, kHour);
    EXPECT_EQ(1, AdjustWithQueued(1));
    EXPECT_EQ(1, AdjustWithQueued(1));
    EXPECT_EQ(1, AdjustWithQueued(1));
    EXPECT_EQ(32, MaxThreads());
    EXPECT_EQ(32, GlibMax());   /* a step per push that found the threads stalled */

    SetTimes(kHour, kHour);
    EXPECT_EQ(2, AdjustWithQueued(0));
    EXPECT_EQ(24, MaxThreads());
    EXPECT_EQ(32, GlibMax());   /* held */
    EXPECT_EQ(2, AdjustWithQueued(0));
    EXPECT_EQ(16, MaxThreads());
    EXPECT_EQ(32, GlibMax());

    SetTimes(kHour, 0);
    EXPECT_EQ(2, AdjustWithQueued(0));
    EXPECT_EQ(8, MaxThreads());
    EXPECT_EQ(8, GlibMax());    /* down to the maximum once the hold is over */
}

/* Threads the maximum allows but no stall asked for stay unstarted; a
 * step that was started and is no longer needed goes after the hold. */
TEST_F(SyncPoolSizingTest, ThreadsFollowTheNeedWithinTheMaximum)
{
    SetTimes(kHour, kHour);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(1, AdjustWithQueued(1));
    EXPECT_EQ(3, AdjustWithQueued(1));
    EXPECT_EQ(64, MaxThreads());
    EXPECT_EQ(8, GlibMax());

    SetTimes(0, kHour);
    EXPECT_EQ(3, AdjustWithQueued(1));
    EXPECT_EQ(16, GlibMax());
    SetTimes(kHour, 0);
    EXPECT_EQ(2, AdjustWithQueued(0));
    EXPECT_EQ(56, MaxThreads());
    EXPECT_EQ(8, GlibMax());
}

/* Tasks that block until released, so a pool can be made busy.  The gate
 * is handed over through an atomic as well: a thread GLib reuses from
 * another pool gets the task through GLib's queue, which ThreadSanitizer
 * cannot see. */
std::atomic<Gate *> g_blocking_gate{nullptr};

void BlockingTask(gpointer data, gpointer)
{
    Gate *gate = g_blocking_gate.load(std::memory_order_acquire);
    EXPECT_EQ(data, gate);
    gate->Wait();
}

TEST(QorbThreadPoolAdjust, GrowsShrinksAndStopsAtItsBounds)
{
    Gate gate;
    g_blocking_gate.store(&gate, std::memory_order_release);
    GThreadPool *pool = g_thread_pool_new(BlockingTask, nullptr, 3, FALSE, nullptr);
    for (int i = 0; i < 4; i++)
        g_thread_pool_push(pool, &gate, nullptr);
    /* Three run and block; the fourth stays queued. */
    while (g_thread_pool_unprocessed(pool) != 1 || g_thread_pool_get_num_threads(pool) != 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(3, qorb_thread_pool_adjust(pool, 1, 3));   /* busy at its maximum */
    EXPECT_EQ(3, g_thread_pool_get_max_threads(pool));
    EXPECT_EQ(1, qorb_thread_pool_adjust(pool, 1, 6));   /* grows by 8, capped at 6 */
    EXPECT_EQ(6, g_thread_pool_get_max_threads(pool));
    gate.Open();
    g_thread_pool_free(pool, FALSE, TRUE);
    /* The free waited for the tasks, but through GLib, which ThreadSanitizer
     * cannot see: the gate's own lock orders this thread after their last
     * touch of the gate, which lives on this stack. */
    EXPECT_EQ(0, gate.Waiting());

    struct Case {
        int max_before, min, max, rc, max_after;
    } idle[] = {{12, 8, 64, 2, 8}, {8, 8, 64, 0, 8}, {30, 8, 64, 2, 22}};
    for (const Case &c : idle) {
        pool = g_thread_pool_new(BlockingTask, nullptr, c.max_before, FALSE, nullptr);
        EXPECT_EQ(c.rc, qorb_thread_pool_adjust(pool, c.min, c.max)) << c.max_before;
        EXPECT_EQ(c.max_after, g_thread_pool_get_max_threads(pool)) << c.max_before;
        g_thread_pool_free(pool, FALSE, TRUE);
    }
}

} // namespace
