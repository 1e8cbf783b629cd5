/* Module entry of the command handler: argument string, operation table,
 * router and the hang watchdog, without a running server. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "cmd_channel.h"
#include "cmd_handler_module.h"
#include "cmd_ops.h"
#include "cmd_rq.h"
#include "cmd_test_util.h"
#include "cmd_watchdog.h"
#include "module_mgr.h"
#include "qorb_event_dispatch.h"
#include "qorb_time.h"

namespace {

using cmdtest::LogCapture;

// Each case stores start into the global, parses args and expects want; a start of 0 shows that a
// value was written, a want equal to start shows the string changed nothing. From the table, pairs
// are split on commas and a pair lacking "=", a key or a value ends the walk, so a good pair after
// it is ignored. The value must be a decimal or 0x number that fits an int, else the old value
// stays. The key is matched case-sensitively, and "12=34" yields 12.
TEST(CmdModuleArgs, OnlyTheTimeoutKeyIsTakenUntilAPairIsBroken)
{
    struct {
        const char *args;
        unsigned start;
        unsigned want;
    } cases[] = {
        {"custom_ipc_conn_timeout=900", 0, 900},
        {"other=1,custom_ipc_conn_timeout=900", 0, 900},
        {"custom_ipc_conn_timeout", 7, 7},                 /* no "=": stops */
        {"broken,custom_ipc_conn_timeout=900", 7, 7},
        {"custom_ipc_conn_timeout=", 7, 7},                /* no value: stops */
        {"=900,custom_ipc_conn_timeout=5", 7, 7},          /* no key: stops */
        {"custom_ipc_conn_timeout=abc", 7, 7},             /* not a number: kept */
        {"custom_ipc_conn_timeout=12=34", 7, 12},          /* a further "=" ends it */
        {"custom_ipc_conn_timeout=12abc", 7, 7},
        {"custom_ipc_conn_timeout=+5", 7, 7},
        {"custom_ipc_conn_timeout= 5", 7, 7},
        {"custom_ipc_conn_timeout=0x10", 7, 16},
        {"custom_ipc_conn_timeout=2147483647", 7, 2147483647u},
        {"custom_ipc_conn_timeout=2147483648", 7, 7},      /* beyond an int */
        {"custom_ipc_conn_timeout=99999999999", 7, 7},
        {"Custom_ipc_conn_timeout=900", 7, 7},             /* case matters */
        {"", 7, 7},
        {NULL, 7, 7},
    };
    // The timeout is a global that outlives each call, so every case resets it first instead of
    // seeing the previous case's result.
    for (auto &c : cases) {
        custom_ipc_conn_timeout = c.start;
        cmd_handler_parse_args(c.args);
        // A null args is printed as "(null)" because streaming a null char pointer into an ostream
        // is undefined.
        EXPECT_EQ(c.want, custom_ipc_conn_timeout) << (c.args ? c.args : "(null)");
    }
}

// The 600 'x' characters plus the comma put the key at offset 601, past the 511 characters the
// parser keeps, so the pair never reaches the parser and the preset 3 must survive.
TEST(CmdModuleArgs, LongStringIsCutNotOverrun)
{
    std::string args(600, 'x');
    args += ",custom_ipc_conn_timeout=5";
    custom_ipc_conn_timeout = 3;
    cmd_handler_parse_args(args.c_str());
    EXPECT_EQ(3u, custom_ipc_conn_timeout) << "the pair lies beyond the 511 kept characters";
}

// The table's order is fixed and matches the recorder table later in this file: init, destroy,
// start, stop, id, receive_event, interested_event, notify_stop, reserved. id and interested_event
// are functions, and both return 0x132000.
TEST(CmdModule, OperationTableHasNineSlotsInOrder)
{
    qorb_module_operations *ops = get_qorb_operations();
    ASSERT_NE(nullptr, ops);
    EXPECT_EQ(&cmd_handler_module_init, ops->init);
    EXPECT_EQ(&cmd_handler_module_destroy, ops->destroy);
    EXPECT_EQ(&cmd_handler_module_start, ops->start);
    EXPECT_EQ(&cmd_handler_module_stop, ops->stop);
    EXPECT_EQ(&cmd_handler_module_receive_event, ops->receive_event);
    EXPECT_EQ(&cmd_handler_module_notify_stop, ops->notify_stop);
    EXPECT_EQ(nullptr, ops->reserved);
    EXPECT_EQ(0x132000u, ops->id());
    EXPECT_EQ(0x132000u, ops->interested_event());
}

/* Without the event dispatcher no state-ready event would ever open the
 * channel: the start fails at once and says why, for the daemon's start
 * verdict to show. */
TEST(CmdModule, StartWithoutTheDispatcherFailsNamingIt)
{
    // No dispatcher module exists in this test, so start must fail with -1 and log exactly one
    // level-3 line naming module 0x00119000.
    void *ctx = cmd_handler_module_init("");
    ASSERT_NE(nullptr, ctx);
    LogCapture log;
    EXPECT_EQ(-1, cmd_handler_module_start(ctx));
    EXPECT_EQ(1, log.Count("[zv_am/3] | cmd_handler start failed: the event dispatcher (module 0x00119000) is not loaded"));
    cmd_handler_module_destroy(ctx);
}

// With a dispatcher present, start returns 0, but the main thread waits for a state-ready event
// that never comes. Stop therefore has no thread to join and no connection is counted.
TEST(CmdModule, StopWithoutStateReadyJoinsNothing)
{
    cmdtest::Dispatcher dispatcher;
    void *ctx = cmd_handler_module_init("custom_ipc_conn_timeout=30");
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(0, cmd_handler_module_start(ctx));
    EXPECT_FALSE(cmd_handler_main_thread_started());
    EXPECT_EQ(0, cmd_handler_module_notify_stop(ctx));
    cmd_handler_module_stop(ctx);
    EXPECT_EQ(0, cmd_conn_count());
    cmd_handler_module_destroy(ctx);
}

// Builds an event addressed to the command handler with the given id; each caller releases it with
// qorb_event_release.
qorb_event *NewEvent(QORB_EVENT_ID id)
{
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->event_id = id;
    return ev;
}

// notify_stop comes first, so the later state-ready event is still accepted with 0 but must
// neither start the main thread nor create am_cmd_socket, which stat looks up relative to the
// current folder.
TEST(CmdModule, StateReadyAfterNotifyStopStartsNoServer)
{
    cmdtest::WorkDir dir;
    void *ctx = cmd_handler_module_init("");
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(0, cmd_handler_module_notify_stop(ctx));
    qorb_event *ev = NewEvent(QORB_EVENT_DISPATCHER_STATE_READY);
    EXPECT_EQ(0, cmd_handler_module_receive_event(ctx, ev, NULL, NULL));
    qorb_event_release(ev);
    EXPECT_FALSE(cmd_handler_main_thread_started());
    struct stat st;
    EXPECT_NE(0, stat("am_cmd_socket", &st));
    cmd_handler_module_stop(ctx);
    cmd_handler_module_destroy(ctx);
}

// These ids, including the module's own id 0x132000 and a dispatcher id, have no row in the
// router. Each returns 0 with a NULL context, no router line is logged, and a NULL event returns 0
// as well.
TEST(CmdModuleRouter, IdsWithoutARowAreAcceptedSilently)
{
    LogCapture log;
    for (QORB_EVENT_ID id : {0x132007u, 0x132008u, 0x132000u, 0x13201Au, 0x119001u}) {
        qorb_event *ev = NewEvent(id);
        EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL)) << std::hex << id;
        qorb_event_release(ev);
    }
    EXPECT_EQ(0, log.Count("cmd_handler_module_receive_event"));
    EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, NULL, NULL, NULL));
}

// The router logs each row at its own level: reload-all-config at 5 and scan-result at 6. HasLine
// checks both the level and the text.
TEST(CmdModuleRouter, RowsAreLoggedAtTheirLevel)
{
    LogCapture log;
    qorb_event *ev = NewEvent(QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG);
    EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
    qorb_event_release(ev);
    EXPECT_TRUE(log.HasLine(5, "cmd_handler_module_receive_event() - reload all config: doing"));
    ev = NewEvent(QORB_EVENT_CMDHANDLER_SCAN_RESULT);
    EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
    qorb_event_release(ev);
    EXPECT_TRUE(log.HasLine(6, "cmd_handler_module_receive_event() - scan vm result"));
}

// The answer goes into the event's reply buffer, which must hold an int32_t. Without a reply, or
// with reply_size 2, the result is -1 and the 77 already there is not overwritten. With four bytes
// the result is 0 and 0 is written.
TEST(CmdModuleRouter, WatchdogEventAnswersInTheSendersReply)
{
    LogCapture log;
    qorb_event *ev = NewEvent(QORB_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS);
    EXPECT_EQ(-1, cmd_handler_module_receive_event(NULL, ev, NULL, NULL)) << "no reply placed";

    int32_t *answer = (int32_t *)malloc(sizeof(int32_t));
    *answer = 77;
    ev->reply = answer;
    ev->reply_size = 2;
    EXPECT_EQ(-1, cmd_handler_module_receive_event(NULL, ev, NULL, NULL)) << "reply too small";
    EXPECT_EQ(77, *answer);

    ev->reply_size = sizeof(int32_t);
    EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
    EXPECT_EQ(0, *answer);
    qorb_event_release(ev);   /* frees the reply */
}

/* A registry entry as a connection thread makes it, on this thread; with a
 * code, a command of that code runs since now. */
class FakeConnection {
public:
    // Reopens the registry, then reserves a slot and enters info_ with -1. The && skips enter when
    // the reserve fails, and ok_ records whether both succeeded. A nonzero code stamps the start
    // time from the nanosecond clock, so the watchdog sees a running command.
    explicit FakeConnection(int32_t code)
    {
        cmd_conn_reopen();
        ok_ = cmd_conn_reserve() && cmd_conn_enter(&info_, -1);
        info_.code = code;
        if (code != 0)
            info_.command_started_ns = QORBTimeGetTimeStampNS();
    }
    // Leaves the registry only after a successful enter, so a failed construction never removes an
    // entry it did not make.
    ~FakeConnection()
    {
        if (ok_)
            cmd_conn_leave(&info_);
    }
    bool ok() const { return ok_; }
    // The watchdog tests add a chosen age to this start time to build the scan's "now".
    uint64_t created() const { return info_.command_started_ns; }
    // Zeroing the start time makes the connection look as if it sits between commands.
    void Idle() { info_.command_started_ns = 0; }

private:
    cmd_thread_info info_;
    bool ok_;
};

// Timeout and age are in seconds. From the table, a command is over only when its age exceeds the
// timeout (601 against 600 is over, 600 is not). Code 0 is never over. Codes 30 and 18 count as
// over without asking for a restart, while code 9 over time does ask.
TEST(CmdWatchdog, ConnectionsOverTheTimeoutAskForARestartUnlessExempt)
{
    const uint64_t s = 1000000000ull;
    struct {
        int timeout;
        int32_t code;
        uint64_t age_s;
        int over;
        int restart;
    } cases[] = {
        {600, 30, 601, 1, 0}, {600, 18, 601, 1, 0}, {600, 9, 601, 1, 1},
        {600, 9, 600, 0, 0},  {600, 0, 5, 0, 0},    {900, 9, 601, 0, 0},
    };
    for (auto &c : cases) {
        FakeConnection conn(c.code);
        ASSERT_TRUE(conn.ok());
        // A global read by the scan; it is put back to 600 after the loop so later tests do not
        // inherit a case's timeout.
        qorb_ipc_conn_timeout = c.timeout;
        LogCapture log;
        cmd_handler_ipc_info_t info;
        // The scan's clock is passed in. For an age of 601 s, now is created + 601 * 1000000000
        // ns, so the result does not depend on real time.
        cmd_watchdog_scan(info, conn.created() + c.age_s * s);
        EXPECT_EQ(1, info.numOfActiveCmdThreads);
        EXPECT_EQ(c.over, info.numOfActiveCmdThreadsOverTimeout) << c.code << " " << c.age_s;
        EXPECT_EQ(c.restart, info.shouldRestart) << c.code << " " << c.age_s;
        // The summary level follows the verdict: a restart logs at 2, over-time without a restart
        // at 4, otherwise 5. For example, {600, 30, 601, 1, 0} must log at level 4.
        int level = c.restart ? 2 : c.over ? 4 : 5;
        EXPECT_EQ(1, log.Count("[zv_am/" + std::to_string(level) +
                               "] | [CmdHandler] IPC info summary: conn_timeout=" +
                               std::to_string(c.timeout)));
    }
    qorb_ipc_conn_timeout = 600;
}

/* Age counts from the moment a command began: a connection that waits for
 * (or slowly receives) its next request is not hung, however old. */
TEST(CmdWatchdog, ConnectionBetweenCommandsIsNeverOverTime)
{
    // After Idle the start time is 0. Even 100000 s later, the summary shows createdTime=0 and
    // liveTime=0, with no timeout and no restart.
    FakeConnection conn(9);
    ASSERT_TRUE(conn.ok());
    uint64_t began = conn.created();
    conn.Idle();
    LogCapture log;
    cmd_handler_ipc_info_t info;
    cmd_watchdog_scan(info, began + 100000ull * 1000000000ull);
    EXPECT_EQ(1, info.numOfActiveCmdThreads);
    EXPECT_EQ(0, info.numOfActiveCmdThreadsOverTimeout);
    EXPECT_EQ(0, info.shouldRestart);
    EXPECT_EQ(1, log.Count("createdTime=0 (ns), liveTime=0 (ns), timedout=0, shouldRestart=0"));
}

// now is 1000 ns before the start time. A plain uint64_t subtraction would wrap to an age near
// 1.8e19 ns, so the scan must log the warning and count nothing as over or to restart.
TEST(CmdWatchdog, ClockSteppedBackNeverMakesAConnectionOld)
{
    FakeConnection conn(9);
    ASSERT_TRUE(conn.ok());
    LogCapture log;
    cmd_handler_ipc_info_t info;
    /* A scan that starts before the connection's creation time. */
    cmd_watchdog_scan(info, conn.created() - 1000);
    EXPECT_EQ(0, info.numOfActiveCmdThreadsOverTimeout);
    EXPECT_EQ(0, info.shouldRestart);
    EXPECT_EQ(1, log.Count("Warning: Get a new currentTime."));
}

// With no registered connection, the count is 0 and no summary line is logged at all.
TEST(CmdWatchdog, EmptyRegistryLogsNoSummary)
{
    LogCapture log;
    cmd_handler_ipc_info_t info;
    get_qorb_ipc_cmd_thread_info(info);
    EXPECT_EQ(0, info.numOfActiveCmdThreads);
    EXPECT_EQ(0, log.Count("IPC info summary"));
}

// Every field is logged at level 3 on its own line. The flag bit shows as is_global=1, and vm_id
// is printed byte by byte in hex, so "AZ" becomes 415A.
TEST(CmdRq, PrintRqWritesEachFieldAndTheIdInHex)
{
    LogCapture log;
    ZvAmRqHdr h = cmdtest::MakeHeader(10, 5, 0, "AZ");
    h.flags = 1;
    printRQ(&h);
    EXPECT_TRUE(log.HasLine(3, "[AMCMDIPC] --------------------code=10"));
    EXPECT_TRUE(log.HasLine(3, "[AMCMDIPC] --------------------seq=5"));
    EXPECT_TRUE(log.HasLine(3, "[AMCMDIPC] --------------------is_global=1"));
    EXPECT_TRUE(log.HasLine(3, "[AMCMDIPC] --------------------vm_id=415A"));
}

// Codes 0, 21, 50 and -3 have no row, so do_rq returns -1, writes no text and no binary, and logs
// the code exactly once. A fresh LogCapture per code keeps each count separate.
TEST(CmdRq, CodesWithoutARowAreRefusedAndLoggedOnce)
{
    for (int32_t code : {0, 21, 50, -3}) {
        LogCapture log;
        ZvAmRqHdr h = cmdtest::MakeHeader(code, 1, 0);
        cmd_reply_text text;
        cmd_reply_text_init(&text);
        void *bin = NULL;
        int32_t bin_len = 0;
        EXPECT_EQ(-1, do_rq(&h, NULL, 0, &text, &bin, &bin_len)) << code;
        EXPECT_EQ(0u, text.len);
        cmd_reply_text_free(&text);
        EXPECT_EQ(nullptr, bin);
        EXPECT_EQ(1, log.Count("[AMCMDIPC] unexpected type code " + std::to_string(code)));
    }
}

// After a reset, the status fills m_zvamModulesReady. Once notify_stop is seen, the call returns
// -1, logs at level 4 and leaves the attribute null. A final reset keeps the stopping state from
// leaking into later tests.
TEST(CmdOps, StatusIsRefusedOnceStopping)
{
    cmd_channel_reset();
    ZvaPluginAm::CZvvaStatus status;
    EXPECT_EQ(0, am_get_zvva_status(status));
    EXPECT_FALSE(status.IsAttributeNull(&status.m_zvamModulesReady));

    cmd_channel_notify_stop();
    LogCapture log;
    ZvaPluginAm::CZvvaStatus refused;
    EXPECT_EQ(-1, am_get_zvva_status(refused));
    EXPECT_TRUE(log.HasLine(4, "cmd_handler - Ingore am_get_zvva_status() since QORB is not at ready state"));
    EXPECT_TRUE(refused.IsAttributeNull(&refused.m_zvamModulesReady));
    cmd_channel_reset();
}

}  // namespace

namespace {

/* A dispatcher that records the registration lists sent to it. */
struct SeenList {
    // Copied from the payload list: the event id tells register from unregister, module_id names
    // the sender, and entries are kept in list order.
    QORB_EVENT_ID event_id;
    uint32_t module_id;
    std::vector<QORBDispatchEventEntry> entries;
};
// Shared by the recorder and the test. It is cleared once the recorder has started, so only lists
// sent by the command handler are counted.
std::vector<SeenList> seen_lists;

// Returns a one-byte, non-null context that RecorderDestroy frees.
void *RecorderInit(const char *) { return calloc(1, 1); }
void RecorderDestroy(void *ctx) { free(ctx); }
int RecorderStart(void *) { return 0; }
void RecorderStop(void *) {}
QORB_MODULE_ID RecorderId(void) { return QORB_MODULE_DISPATCHER; }
// Only register and unregister events are recorded; any other id is ignored with 0. The list's
// count entries are copied out of the payload.
int RecorderReceive(void *, qorb_event *ev, void **, uint64_t *)
{
    if (ev->event_id != QORB_EVENT_DISPATCHER_REGISTER_EVENTS &&
        ev->event_id != QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS)
        return 0;
    const QORBDispatchEventList *list = (const QORBDispatchEventList *)ev->payload;
    SeenList seen{ev->event_id, list->module_id, {}};
    for (int i = 0; i < list->count; i++)
        seen.entries.push_back(list->entries[i]);
    seen_lists.push_back(seen);
    return 0;
}

TEST(CmdModuleDispatcher, StartRegistersBothEventsAndStopWithdrawsAll)
{
    // Positional fill following the slot order checked above. RecorderId serves both as id and as
    // interested_event, and the last two slots stay NULL.
    static qorb_module_operations recorder = {RecorderInit, RecorderDestroy, RecorderStart,
                                              RecorderStop, RecorderId, RecorderReceive,
                                              RecorderId, NULL, NULL};
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    /* Both registered before either starts; the recorder starts first. */
    ASSERT_TRUE(mgr->RegisterModule(QORB_MODULE_DISPATCHER, "recorder", &recorder, "", false));
    ASSERT_TRUE(mgr->RegisterModule(QORB_MODULE_CMDHANDLER, "libqorb_cmdhandler",
                                    get_qorb_operations(), "", false));
    ASSERT_TRUE(mgr->StartModule(QORB_MODULE_DISPATCHER));
    // Anything sent while the recorder itself started is dropped here, leaving exactly what the
    // command handler sends.
    seen_lists.clear();
    ASSERT_TRUE(mgr->StartModule(QORB_MODULE_CMDHANDLER));
    ASSERT_TRUE(mgr->UnregisterModule(QORB_MODULE_CMDHANDLER));
    ASSERT_TRUE(mgr->UnregisterModule(QORB_MODULE_DISPATCHER));

    // Exactly two lists must arrive. Start registers two entries, given as event id, priority,
    // mode and flag, in this order: 0x11900C (priority 2) then 0x119016 (priority 1).
    // Unregistering later withdraws everything with an empty list.
    ASSERT_EQ(2u, seen_lists.size());
    EXPECT_EQ(QORB_EVENT_DISPATCHER_REGISTER_EVENTS, seen_lists[0].event_id);
    EXPECT_EQ(0x132000u, seen_lists[0].module_id);
    ASSERT_EQ(2u, seen_lists[0].entries.size());
    const QORBDispatchEventEntry want[] = {{0x11900C, 2, 1, 0}, {0x119016, 1, 1, 0}};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(want[i].event_id, seen_lists[0].entries[i].event_id);
        EXPECT_EQ(want[i].priority, seen_lists[0].entries[i].priority);
        EXPECT_EQ(want[i].mode, seen_lists[0].entries[i].mode);
        EXPECT_EQ(want[i].flag, seen_lists[0].entries[i].flag);
    }
    EXPECT_EQ(QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS, seen_lists[1].event_id);
    EXPECT_EQ(0x132000u, seen_lists[1].module_id);
    EXPECT_TRUE(seen_lists[1].entries.empty());
}

}  // namespace
