/* The dispatcher client: registration events and their payloads as the
 * dispatcher module (0x119000) receives them, and dispatch results filled by
 * the handling side and read back by the sender. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "module_mgr.h"
#include "qorb_ctx_int.h"
#include "qorb_event_dispatch.h"
#include "qorb_log_capture.h"

using qorbtest::LogCapture;

namespace {

/* What the fixture dispatcher saw of one event. */
struct Seen {
    QORB_EVENT_ID id;
    QORB_MODULE_ID source;
    int sync;
    // The size as sent, kept even when the payload is decoded as a registration list rather than
    // copied as raw bytes.
    uint64_t payload_size;
    std::vector<unsigned char> payload;
    QORBDispatchEventList list;
    // The entries are copied out during the call because list.entries points into the sender's
    // array, and only the pointer value is kept in list.
    std::vector<QORBDispatchEventEntry> entries;
};

// Guards g_seen, because fx_receive may run on another thread, as it does for the dump event sent
// without waiting.
std::mutex g_mutex;
std::vector<Seen> g_seen;

// Swapping with an empty vector empties g_seen, so each call returns only the events seen since
// the previous call; SetUp calls it to start each test clean.
std::vector<Seen> TakeSeen()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    std::vector<Seen> out;
    out.swap(g_seen);
    return out;
}

extern "C" {
// The module context is g_seen's address; no other hook uses it.
static void *fx_init(const char *) { return &g_seen; }
static void fx_destroy(void *) {}
static int fx_start(void *) { return 0; }
static void fx_stop(void *) {}
static QORB_MODULE_ID fx_id(void) { return QORB_MODULE_DISPATCHER; }

/* Keeps copies of what it is handed, as a dispatcher must; a scan request
 * carrying a dispatch result is answered the way a scanning module would. */
static int fx_receive(void *, qorb_event *ev, void **, uint64_t *)
{
    // Zero-initialized, so fields that a given event does not fill compare as 0 or empty.
    Seen seen = {};
    seen.id = ev->event_id;
    seen.source = ev->source;
    seen.sync = ev->sync;
    seen.payload_size = ev->payload_size;
    bool is_list = ev->event_id == QORB_EVENT_DISPATCHER_REGISTER_EVENTS ||
                   ev->event_id == QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS;
    // A payload is decoded as a list only when the event is a register or unregister and the size
    // matches the list struct exactly; anything else is copied as raw bytes.
    if (is_list && ev->payload != NULL && ev->payload_size == sizeof(QORBDispatchEventList)) {
        memcpy(&seen.list, ev->payload, sizeof(seen.list));
        // A null entries pointer or a count of 0 copies nothing, which is how an unregister of
        // everything arrives.
        for (int i = 0; seen.list.entries != NULL && i < seen.list.count; i++)
            seen.entries.push_back(seen.list.entries[i]);
    } else if (ev->payload != NULL) {
        const unsigned char *p = static_cast<const unsigned char *>(ev->payload);
        seen.payload.assign(p, p + ev->payload_size);
    }
    EventDispatchResult *result = static_cast<EventDispatchResult *>(ev->reply);
    // The reply is only written after IsValidEventDispatchResult confirms that it is a scan
    // result, so other events' replies are left untouched.
    if (ev->event_id == QORB_EVENT_DISPATCHER_SCAN_REQ5 &&
        IsValidEventDispatchResult(result, QORB_DISPATCH_RESULT_TYPE_SCAN)) {
        // A fixed triple and result 2, which the reply test reads back through the sender's
        // pointer.
        int32_t scan[3] = {1, 2, 3};
        memcpy(result->data, scan, sizeof(scan));
        result->result = 2;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    g_seen.push_back(seen);
    return 0;
}
}

// The operations are positional: the NULL slots are hooks these tests never use, and fx_receive is
// where every event sent to the dispatcher ends up.
qorb_module_operations g_ops = {fx_init, fx_destroy, fx_start, fx_stop, NULL,
                                fx_receive, fx_id, NULL, NULL};

class DispatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The context is created once for the whole suite, and the fixture is registered under the
        // dispatcher's id so that dispatcher events reach fx_receive.
        ASSERT_NE(nullptr, init_qorb_ctx());
        ASSERT_TRUE(ModuleMgr::GetInstance()->RegisterModule(QORB_MODULE_DISPATCHER, "dispatcher",
                                                             &g_ops, "", true));
    }
    static void TearDownTestSuite()
    {
        ModuleMgr::GetInstance()->UnregisterModule(QORB_MODULE_DISPATCHER);
    }
    void SetUp() override { TakeSeen(); }
};

TEST_F(DispatchTest, RegistrationListReachesTheDispatcher)
{
    // Each entry holds an event id followed by three integers; the second entry's last two are
    // read back below as mode 1 and flag 4.
    QORBDispatchEventEntry entries[] = {{0x119009, 2, 0, 0}, {0x11900D, 2, 1, 4}};
    // The registration is sent synchronously. The 16-byte payload carries the module id, the count
    // and a pointer to the caller's array; the array itself is not copied, as the entries pointer
    // equality check shows.
    EXPECT_EQ(0, QORBDispatchEventRegister(QORB_MODULE_SCANENGINE, 2, entries));
    std::vector<Seen> seen = TakeSeen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ((QORB_EVENT_ID)QORB_EVENT_DISPATCHER_REGISTER_EVENTS, seen[0].id);
    EXPECT_EQ((QORB_MODULE_ID)QORB_MODULE_SCANENGINE, seen[0].source);
    EXPECT_EQ(1, seen[0].sync);
    EXPECT_EQ(16u, seen[0].payload_size);
    EXPECT_EQ((uint32_t)QORB_MODULE_SCANENGINE, seen[0].list.module_id);
    EXPECT_EQ(2, seen[0].list.count);
    EXPECT_EQ(entries, seen[0].list.entries);
    ASSERT_EQ(2u, seen[0].entries.size());
    EXPECT_EQ(0x11900Du, seen[0].entries[1].event_id);
    EXPECT_EQ(1, seen[0].entries[1].mode);
    EXPECT_EQ(4, seen[0].entries[1].flag);

    /* Bad arguments send nothing. */
    LogCapture log;
    // Four rejected calls (a zero count, module 0, a null array, and an unregister from module 0)
    // each log one line naming their module id: two lines for the scan engine's id and two for 0.
    EXPECT_EQ(-1, QORBDispatchEventRegister(QORB_MODULE_SCANENGINE, 0, entries));
    EXPECT_EQ(-1, QORBDispatchEventRegister(0, 2, entries));
    EXPECT_EQ(-1, QORBDispatchEventRegister(QORB_MODULE_SCANENGINE, 2, nullptr));
    // Module 0 is rejected even with the count 0 and null array that a valid module may use to
    // withdraw everything.
    EXPECT_EQ(-1, QORBDispatchEventUnregister(0, 0, nullptr));
    EXPECT_EQ(2, log.Count("[zv_am/3] | Invalid parameter, moduleID=0x0047d000 |"));
    EXPECT_EQ(2, log.Count("[zv_am/3] | Invalid parameter, moduleID=0x00000000 |"));
    EXPECT_TRUE(TakeSeen().empty());

    /* Withdrawing everything: 0 and NULL. */
    EXPECT_EQ(0, QORBDispatchEventUnregister(QORB_MODULE_SCANENGINE, 0, nullptr));
    seen = TakeSeen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ((QORB_EVENT_ID)QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS, seen[0].id);
    // The count of 0 and the null pointer arrive unchanged.
    EXPECT_EQ(0, seen[0].list.count);
    EXPECT_EQ(nullptr, seen[0].list.entries);
    EXPECT_EQ(1, log.Count("[zv_am/7] | Send unregister event to Event Dispatcher successfully: "
                           "moduleID=0x0047d000 |"));
}

TEST_F(DispatchTest, SingleRegistrationAndDump)
{
    // The registration sends a 20-byte flat payload; the unregister sends 4 bytes.
    EXPECT_EQ(0, EventDispatchRegister(QORB_MODULE_CMDHANDLER, 0x11900C, 2, 1, 0));
    EXPECT_EQ(0, EventDispatchUnregister(QORB_MODULE_CMDHANDLER));
    std::vector<Seen> seen = TakeSeen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ((QORB_EVENT_ID)QORB_EVENT_DISPATCHER_REGISTER, seen[0].id);
    ASSERT_EQ(20u, seen[0].payload.size());
    const unsigned char expected[20] = {0x0C, 0x90, 0x11, 0, 0x00, 0x20, 0x13, 0, 2, 0,
                                        0,    0,    1,    0, 0,    0,    0,    0, 0, 0};
    // The payload is compared byte for byte with the fixed table above.
    EXPECT_EQ(0, memcmp(expected, seen[0].payload.data(), 20));
    EXPECT_EQ((QORB_EVENT_ID)QORB_EVENT_DISPATCHER_UNREGISTER, seen[1].id);
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x20, 0x13, 0x00}), seen[1].payload);

    EventDispatchDump();   /* asynchronous */
    // The dump is not waited for, so the test polls every millisecond for up to 120 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The comma operator takes the events first and then tests the condition, so the loop ends as
    // soon as any event arrives or the deadline passes.
    while (seen = TakeSeen(), seen.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ((QORB_EVENT_ID)QORB_EVENT_DISPATCHER_DUMP, seen[0].id);
    EXPECT_EQ((QORB_MODULE_ID)QORB_MODULE_MAIN, seen[0].source);
    // A dump is sent from the main module's id with sync 0.
    EXPECT_EQ(0, seen[0].sync);
}

/* The sender's calling order: create, place as reply, send, check, read. */
TEST_F(DispatchTest, ResultPlacedInTheReplyIsReadBack)
{
    EventDispatchResult *result = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_SCAN);
    ASSERT_NE(nullptr, result);
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = QORB_MODULE_DISPATCHER;
    ev->source = QORB_MODULE_ODSCAN;
    ev->event_id = QORB_EVENT_DISPATCHER_SCAN_REQ5;
    ev->reply = result;
    // With reply_release set, releasing the event also frees the result.
    ev->reply_release = EventDispatchResultRelease;
    // Because the send is synchronous, fx_receive has already filled the result when it returns,
    // and the reply pointer is still the same object.
    ASSERT_EQ(0, send_qorb_event_sync(ev));
    ASSERT_EQ(result, ev->reply);
    ASSERT_TRUE(IsValidEventDispatchResult(result, QORB_DISPATCH_RESULT_TYPE_SCAN));
    EXPECT_EQ(2, result->result);
    int32_t scan[3];
    memcpy(scan, result->data, sizeof(scan));
    EXPECT_EQ(1, scan[0]);
    EXPECT_EQ(3, scan[2]);
    qorb_event_release(ev);   /* frees the result */
}

TEST(DispatchResult, Validation)
{
    struct Case {
        int type;
        uint32_t size;
        bool has_data;
    } cases[] = {{0, 0, false}, {1, 12, true}, {2, 0, false}, {3, 0, false},
                 {4, 0, false}, {5, 36, true}, {6, 18776, true}, {7, 0, false}};
    for (const Case &c : cases) {
        EventDispatchResult *r = EventDispatchResultCreate(c.type);
        ASSERT_NE(nullptr, r) << c.type;
        EXPECT_EQ((uint32_t)c.type, r->type);
        EXPECT_EQ(c.size, r->size);
        EXPECT_EQ(c.has_data, r->data != nullptr);
        EXPECT_EQ(c.type <= 6, IsValidEventDispatchResult(r, c.type)) << c.type;
        // Checking a result against another type always fails: type 1 is checked as 2, every other
        // type as 1.
        EXPECT_FALSE(IsValidEventDispatchResult(r, c.type == 1 ? 2 : 1)) << c.type;
        if (c.has_data) {
            std::vector<unsigned char> zero(c.size, 0);
            EXPECT_EQ(0, memcmp(zero.data(), r->data, c.size));
        }
        EventDispatchResultFree(r);
    }
    EventDispatchResult *r = EventDispatchResultCreate(1);
    // For type 1 a size of 13 is rejected, while QORB_DISPATCH_SCAN_ACTION_DATA_SIZE is accepted,
    // though only as type 1 and not as type 5.
    r->size = 13;
    EXPECT_FALSE(IsValidEventDispatchResult(r, 1));
    r->size = QORB_DISPATCH_SCAN_ACTION_DATA_SIZE;   /* room for the action's result */
    EXPECT_TRUE(IsValidEventDispatchResult(r, 1));
    EXPECT_FALSE(IsValidEventDispatchResult(r, 5));
    r->size = 12;
    void *data = r->data;
    // A null data pointer fails validation even at the right size; the pointer is put back so that
    // the free releases the buffer.
    r->data = nullptr;
    EXPECT_FALSE(IsValidEventDispatchResult(r, 1));
    r->data = data;
    EventDispatchResultFree(r);
    // A null result is invalid, and freeing it returns without a crash.
    EXPECT_FALSE(IsValidEventDispatchResult(nullptr, 1));
    EventDispatchResultFree(nullptr);
}

/* The metrics release frees the eleven texts (the leak checker watches). */
TEST(DispatchResult, MetricsTexts)
{
    EventDispatchResult *r = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_METRICS);
    ASSERT_NE(nullptr, r);
    // Metrics results carry EventDispatchMetricsFree as their release hook.
    EXPECT_EQ((void (*)(void *))EventDispatchMetricsFree, r->release);
    unsigned char *base = static_cast<unsigned char *>(r->data);
    // Each listed byte offset into data holds a char pointer, written with memcpy so the release
    // has an allocated text to free at every one.
    for (size_t offset : qorb_dispatch_metrics_text_offsets) {
        char *text = strdup("metrics text");
        memcpy(base + offset, &text, sizeof(text));
    }
    EventDispatchResultFree(r);
    // A metrics result that never had its texts set can be freed too, as can a null pointer.
    EventDispatchResultFree(EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_METRICS));
    EventDispatchMetricsFree(nullptr);

    EventDispatchNotifyData *n = EventDispatchNotifyDataAlloc();
    ASSERT_NE(nullptr, n);
    // A new notify structure starts with null data; a buffer placed in it afterwards is freed
    // together with the structure.
    EXPECT_EQ(nullptr, n->data);
    n->data = malloc(10);
    EventDispatchNotifyDataFree(n);
    EventDispatchNotifyDataFree(nullptr);
}

} // namespace
