/* Ownership under load: many senders, payloads and replies, nested sends,
 * drops; every payload and reply is freed exactly once. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "events_test_util.h"
#include "qorb_atomic.h"

using namespace qorb_test;

namespace {

// kWork and kNested are sent to the front module and kInner to the back one; Front answers each
// kNested by sending one kInner synchronously to Back.
const QORB_MODULE_ID kFront = 0x47D000;
const QORB_MODULE_ID kBack = 0x132000;
const QORB_EVENT_ID kWork = 0x47D001;
const QORB_EVENT_ID kNested = 0x47D002;
const QORB_EVENT_ID kInner = 0x132001;

// Process-wide counters: the end of the test balances made against freed, and deliveries against
// replies and drops.
std::atomic<long> g_payloads_made{0}, g_payloads_freed{0};
std::atomic<long> g_replies_made{0}, g_replies_freed{0};
std::atomic<long> g_front_seen{0}, g_inner_seen{0};

// Installed as payload_release by NewWork, so a missing or double payload free shows up as a
// mismatch with g_payloads_made.
void FreePayload(void *p)
{
    g_payloads_freed++;
    free(p);
}

// Installed as reply_release by CheckAndReply, right where each reply is allocated, so every reply
// made has this release.
void FreeReply(void *p)
{
    g_replies_freed++;
    free(p);
}

/* Every payload carries its own checksum, so a payload handed to the
 * wrong event or freed early shows up. */
struct Payload {
    long serial;
    long check;
};

// Checks the payload's checksum, then replies with a heap long holding the serial; serial 10007
// replies 10007, which a synchronous sender compares against its own serial.
int CheckAndReply(qorb_event *ev, void **reply, uint64_t *size)
{
    const Payload *p = static_cast<const Payload *>(ev->payload);
    EXPECT_EQ(p->serial ^ 0x5A5A5A5AL, p->check);
    long *r = static_cast<long *>(malloc(sizeof(long)));
    *r = p->serial;
    g_replies_made++;
    ev->reply_release = FreeReply;
    *reply = r;
    *size = sizeof(*r);
    return 0;
}

// Each call adds one to g_payloads_made, so payloads made beyond the sent ones count the inner
// events built in Front.
qorb_event *NewWork(QORB_MODULE_ID dest, QORB_EVENT_ID id, long serial, uint32_t flags)
{
    qorb_event *ev = qorb_event_alloc(0);
    Payload *p = static_cast<Payload *>(malloc(sizeof(Payload)));
    p->serial = serial;
    p->check = serial ^ 0x5A5A5A5AL;
    g_payloads_made++;
    ev->destination = dest;
    ev->source = QORB_MODULE_MAIN;
    ev->event_id = id;
    ev->payload = p;
    ev->payload_size = sizeof(*p);
    ev->payload_release = FreePayload;
    ev->flags = flags;
    return ev;
}

/* A receiver on a pool thread sends a synchronous event of its own. */
int Front(qorb_event *ev, void **reply, uint64_t *size)
{
    g_front_seen++;
    if (ev->event_id == kNested) {
        // Serial -1 marks an inner event; its check is built by the same formula, so CheckAndReply
        // in Back still passes.
        qorb_event *inner = NewWork(kBack, kInner, -1, 0);
        EXPECT_EQ(0, send_qorb_event_sync(inner));
        EXPECT_NE(nullptr, inner->reply);
        qorb_event_release(inner);
    }
    return CheckAndReply(ev, reply, size);
}

int Back(qorb_event *ev, void **reply, uint64_t *size)
{
    g_inner_seen++;
    return CheckAndReply(ev, reply, size);
}

// Handlers paused with a low limit force drops, while nested synchronous sends from pool threads
// run alongside.
TEST(QorbEventStress, EveryPayloadAndReplyFreedOnceAndDropsAccounted)
{
    ASSERT_NE(nullptr, init_qorb_ctx());
    _qorb_ctx *ctx = get_qorb_ctx();
    TestModule front, back;
    front.on_event = Front;
    back.on_event = Back;
    ASSERT_TRUE(RegisterTestModule(&front, kFront, false));   /* both registered, then started */
    ASSERT_TRUE(RegisterTestModule(&back, kBack));
    ASSERT_TRUE(ModuleMgr::GetInstance()->StartModule(kFront));
    qorb_max_event = 300;
    // The drop counter is shared by the whole process, so only the increase during this test is
    // compared.
    const int32_t dropped_before = qorb_atomic_read_32(&ctx->dropped);

    const int senders = 4, per_sender = 5000;
    const uint32_t flag_mix[] = {
        0,
        QORB_EVENT_FLAG_DROPPABLE,
        QORB_EVENT_FLAG_DROPPABLE | QORB_EVENT_FLAG_SINGLE_POOL,
        QORB_EVENT_FLAG_ASYNC_POOL,
        QORB_EVENT_FLAG_DROPPABLE | QORB_EVENT_FLAG_ASYNC_POOL,
    };
    std::atomic<long> sync_sent{0}, nested_sent{0};

    /* Paused handlers let the pending count pass the limit at once, so the
     * drop path is surely taken; the senders go on after the resume. */
    qorb_event_thread_stop();
    // Each sender adds one at its midpoint; synchronous sends start only after all four pass it,
    // which is also when handlers resume.
    std::atomic<int> halfway{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_sender; i++) {
                // Serials are unique across threads, for example t 2 and i 7 give 10007.
                long serial = (long)t * per_sender + i;
                if (i == per_sender / 2)
                    halfway++;
                bool sync = i % 97 == 0 && halfway.load() == senders;
                bool nested = i % 13 == 0;
                qorb_event *ev = NewWork(kFront, nested ? kNested : kWork, serial,
                                         flag_mix[i % 5]);
                if (sync) {
                    EXPECT_EQ(0, send_qorb_event_sync(ev));
                    ASSERT_NE(nullptr, ev->reply);
                    EXPECT_EQ(serial, *static_cast<long *>(ev->reply));
                    sync_sent++;
                } else {
                    EXPECT_EQ(0, send_qorb_event_async(ev));
                }
                if (nested)
                    nested_sent++;
                qorb_event_release(ev);
            }
        });
    // By now each sender has queued 2500 events into paused handlers, far over the limit of 300.
    while (halfway.load() < senders)
        std::this_thread::yield();
    qorb_event_thread_resume();
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(WaitIdle());

    const long sent = (long)senders * per_sender;
    const long dropped = qorb_atomic_read_32(&ctx->dropped) - dropped_before;
    EXPECT_GT(dropped, 0);
    // Every sent event either reached Front or was counted as dropped, never both.
    EXPECT_EQ(sent, g_front_seen.load() + dropped);
    EXPECT_EQ(0, Pending());
    /* Each delivered nested event made exactly one inner event. */
    EXPECT_EQ(g_inner_seen.load(), g_payloads_made.load() - sent);
    EXPECT_EQ(g_payloads_made.load(), g_payloads_freed.load());
    EXPECT_EQ(g_replies_made.load(), g_replies_freed.load());
    // Each call to Front or Back made exactly one reply.
    EXPECT_EQ(g_front_seen.load() + g_inner_seen.load(), g_replies_made.load());

    qorb_max_event = 5000;
    EXPECT_TRUE(ModuleMgr::GetInstance()->UnregisterModule(kFront));
    EXPECT_TRUE(ModuleMgr::GetInstance()->UnregisterModule(kBack));
}

} // namespace
