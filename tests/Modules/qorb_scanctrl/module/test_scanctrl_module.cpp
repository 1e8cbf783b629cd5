/* Scan control as a daemon module, in-process: its table and options, the
 * event entry's refusals, configuration handling, the per-file decision,
 * scan requests with their replies and reports, and the process chain. */
#include <dlfcn.h>
#include <time.h>

#include <thread>

#include <cjson/cJSON.h>

#include "module_fixture.h"
#include "sapscan_scan.h"
#include "scanctrl_engine_options.h"
#include "scanctrl_options.h"

using namespace moduletest;

namespace {

/* The process chain the report asks for: a "process_chain_info" array
 * whose printed text has the length the test sets, or none. */
std::atomic<long> chain_length{-1};

}  // namespace

extern "C" cJSON *GetProcessChain(int32_t pid, uint64_t key2, uint64_t key1)
{
    (void)pid;
    (void)key2;
    (void)key1;
    long n = chain_length;
    if (n < 0)
        return nullptr;
    /* ["xxx...x"]: four characters of framing. */
    cJSON *doc = cJSON_CreateObject();
    cJSON *arr = cJSON_AddArrayToObject(doc, "process_chain_info");
    cJSON_AddItemToArray(arr, cJSON_CreateString(std::string((size_t)(n - 4), 'x').c_str()));
    return doc;
}

namespace {

TEST(ScanctrlModuleTable, ExportsAndSlots)
{
    for (const char *name : {"get_qorb_operations", "sctrl_is_going_to_stop", "generate_rtscan_filter",
                             "generate_rtscan_config", "rtscan_filter_delete", "rtscan_config_delete"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    qorb_module_operations *ops = get_qorb_operations();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->interested_event(), 0x47D000u);
    EXPECT_EQ(ops->id(), 0x47D000u);
    EXPECT_EQ(ops->reserved, nullptr);
    EXPECT_NE(ops->notify_stop, nullptr);
    EXPECT_EQ(ops->receive_event, scanctrl_qorb_module_receive_event);
}

TEST(ScanctrlModuleOptions, ValuesAndBounds)
{
    struct Case {
        const char *args;
        int max_objs, audit, ipresolve;
    } cases[] = {
        {"max_objs=0", 8, 0, 0},
        {"max_objs=9", 8, 0, 0},
        {"max_objs=abc", 8, 0, 0},
        {"max_objs=1", 1, 0, 0},
        {"max_objs=2,debug,audit_performance=1", 2, 0, 0},   /* an item without "=" ends the parsing */
        {"audit_performance=1,nebu_ipresolve_mode=3", 8, 1, 0},
        {"nebu_ipresolve_mode=2,,unknown=5", 8, 0, 2},
        {nullptr, 8, 0, 0},
    };
    for (const Case &c : cases) {
        scanctrl_parse_args(c.args);
        EXPECT_EQ(max_objs, c.max_objs) << (c.args ? c.args : "NULL");
        EXPECT_EQ(audit_performance, c.audit) << (c.args ? c.args : "NULL");
        EXPECT_EQ(nebu_ipresolve_mode, c.ipresolve) << (c.args ? c.args : "NULL");
    }
    scanctrl_parse_args("debug_read_unit=4096,virus_info_count=3");
    EXPECT_EQ(sctrl_debug_read_unit, 4096);
    EXPECT_EQ(virus_info_count, 3);
    scanctrl_parse_args(nullptr);
    EXPECT_EQ(sctrl_debug_read_unit, 2147483647);
}

/* A value is the whole text, in its option's range, or the default stays:
 * a count of 0 or below would keep no detection record at all. */
TEST(ScanctrlModuleOptions, WholeNumbersInRange)
{
    struct Case {
        const char *args;
        int *value;
        int expected;
    } cases[] = {
        {"virus_info_count=abc", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
        {"virus_info_count=-1", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
        {"virus_info_count=0", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
        {"virus_info_count=4294967297", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
        {"virus_info_count=5abc", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
        {"virus_info_count=+5", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
        {"virus_info_count=0x10", &virus_info_count, 16},
        {"error_info_count=7", &error_info_count, 7},
        {"kxapix_enable=-1", &kxapix_enable, -1},
        {"kxapix_enable=1", &kxapix_enable, 1},
        {"kxapix_enable=-2", &kxapix_enable, -1},
        {"kxapix_enable=2", &kxapix_enable, -1},
        {"extract_file_size=2147483648", &extract_file_size, -1},
        {"mmap_threshold=-1", &mmap_threshold, 4096},
    };
    for (const Case &c : cases) {
        scanctrl_parse_args(c.args);
        EXPECT_EQ(*c.value, c.expected) << c.args;
    }
    scanctrl_parse_args(nullptr);
}

class ScanctrlModule : public ModuleTest {};

/* Init clears the stop flag a former load left; the slot count follows
 * max_objs; no generation exists yet. */
TEST_F(ScanctrlModule, InitStartStop)
{
    sctrl_is_going_to_stop = 1;
    Init("max_objs=3");
    EXPECT_EQ(sctrl_is_going_to_stop, 0);
    EXPECT_EQ(M()->m_max_objs, 3);
    EXPECT_EQ(M()->m_cur_obj, SCTRL_NO_OBJ);
    EXPECT_EQ(M()->m_pconfig_manager->module, module);
    EXPECT_EQ(scanctrl_qorb_module_start(nullptr), 3);
    EXPECT_EQ(scanctrl_qorb_module_start(module), 0);
    /* The reload request reaches the dispatcher. */
    EXPECT_TRUE(qorbtest::WaitFor([] { return !Outbox::Get().Of(QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG).empty(); }));
    /* A stop right after the start ends the scheduler at once: it never
     * waits out its period. */
    EXPECT_EQ(scanctrl_qorb_module_stop(module), 0);
    EXPECT_EQ(sctrl_is_going_to_stop, 1);
    EXPECT_TRUE(Outbox::Get().Of(QORB_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC).empty());
    EXPECT_TRUE(qorbtest::WaitFor([] { return !Outbox::Get().Of(QORB_EVENT_COMMON_SCANCTRL_UNLOADED).empty(); }));
    EXPECT_EQ(scanctrl_qorb_module_stop(nullptr), 3);
}

/* Before the first global configuration only the global configuration,
 * the restart and the pattern update are served. */
TEST_F(ScanctrlModule, RefusedBeforeTheFirstGeneration)
{
    Init();
    void *reply = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(scanctrl_qorb_module_receive_event(module, nullptr, &reply, &size), 8);
    qorb_event *probe = Event(QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG);
    EXPECT_EQ(scanctrl_qorb_module_receive_event(nullptr, probe, &reply, &size), 3);
    qorb_event_release(probe);
    for (QORB_EVENT_ID id :
         {QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG, QORB_EVENT_SCANENGINE_GET_DUP_MS_CONFIG,
          QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE,
          QORB_EVENT_SCANENGINE_GET_ENGINE_VER, QORB_EVENT_SCANENGINE_GET_PATTERNS_VER, QORB_EVENT_DISPATCHER_GET_METRICS,
          QORB_EVENT_DISPATCHER_VM_CONFIG, QORB_EVENT_DISPATCHER_DELETE_VM, QORB_EVENT_SCANENGINE_SCAN_REQC,
          QORB_EVENT_COMMON_SCAN_SYNC, QORB_EVENT_COMMON_START_ODS, QORB_EVENT_SCANENGINE_CLONE_KXC,
          QORB_EVENT_DISPATCHER_QUERY_VM}) {
        qorb_event *ev = Event(id);
        reply = nullptr;
        size = 0;
        EXPECT_EQ(scanctrl_qorb_module_receive_event(module, ev, &reply, &size), 3) << std::hex << id;
        EXPECT_EQ(reply, nullptr);
        /* A quarantine request is answered -1, so that its sender never
         * takes it for done; the others get no answer. */
        if (id == QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE || id == QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE) {
            ASSERT_NE(ev->reply, nullptr) << std::hex << id;
            ASSERT_EQ(ev->reply_size, sizeof(int32_t));
            EXPECT_EQ(*(const int32_t *)ev->reply, -1);
        } else {
            EXPECT_EQ(ev->reply, nullptr) << std::hex << id;
        }
        qorb_event_release(ev);
    }
    /* The restart without a generation asks for the configuration again. */
    qorb_event *restart = Event(QORB_EVENT_SCANENGINE_RESTART);
    EXPECT_EQ(Send(restart), 0);
    qorb_event_release(restart);
    EXPECT_TRUE(qorbtest::WaitFor([] { return !Outbox::Get().Of(QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG).empty(); }));
    EXPECT_EQ(M()->m_cur_obj, SCTRL_NO_OBJ);
}

/* The first global configuration starts a generation; the same one again
 * starts none, but its scan size limit takes effect at once; one without
 * agent origin after one with it is ignored. */
TEST_F(ScanctrlModule, GlobalConfigurationAndStickyOrigin)
{
    Init();
    ASSERT_EQ(ApplyGlobal(Global(0, 10)), 0);
    EXPECT_EQ(M()->m_working, 1);
    EXPECT_EQ(sctrl_get_max_file_scan_size(), 10u);
    ASSERT_EQ(ApplyGlobal(Global(0, 20)), 0);
    EXPECT_EQ(M()->m_working, 1);
    EXPECT_EQ(sctrl_get_max_file_scan_size(), 20u);
    ASSERT_EQ(ApplyGlobal(Global(1, 30)), 0);
    EXPECT_EQ(M()->m_conf_from_agent, 1);
    ASSERT_EQ(ApplyGlobal(Global(0, 40)), 0);
    EXPECT_EQ(sctrl_get_max_file_scan_size(), 30u);
    EXPECT_TRUE(log.Has("is configured by agent, so skip the configuration"));
    /* A NULL payload is logged and changes nothing. */
    EXPECT_EQ(ApplyGlobal(nullptr), 0);
    EXPECT_EQ(sctrl_get_max_file_scan_size(), 30u);
}

/* The dump of the global configuration never shows the proxy password. */
TEST_F(ScanctrlModule, DumpHidesTheProxyPassword)
{
    qorb_global_config *g = Global();
    g->proxy_auth_pass = strdup("s3cret-word");
    g->proxy_auth_user = strdup("proxyuser");
    scanctrl_dump_global_config(g);
    EXPECT_TRUE(log.Has("proxy_auth_pass = ******"));
    EXPECT_TRUE(log.Has("proxy_auth_user = proxyuser"));
    EXPECT_FALSE(log.Has("s3cret-word"));
    qorb_event_free_global_config(g);
}

/* Assignment indexes: past the count rejects the whole assignment with the
 * line naming the index; below -1 counts as none; 1024 configurations are
 * taken, 1025 are not. */
TEST_F(ScanctrlModule, AssignmentIndexes)
{
    Init();
    ASSERT_EQ(ApplyGlobal(Global()), 0);
    struct Case {
        const char *name;
        int n;
        int manual, schedule, hour0;
        int rc;
        const char *line;
    } cases[] = {
        {"manual past the count", 5, 5, 0, -1, -1, "ERROR manual_scan_index >= pset_am_vm_config->n_am_config index[5] [5]"},
        {"schedule past the count", 2, 0, 2, -1, -1, "ERROR schedule_scan_index >= pset_am_vm_config->n_am_config index[2] [2]"},
        {"hour past the count", 1, 0, 0, 1, -1, "ERROR realtime_scan_index >= pset_am_vm_config->n_am_config"},
        {"below -1 is none", 1, -5, 0, -2, 0, nullptr},
        {"1025 configurations", 1025, 0, 0, -1, -1, nullptr},
        {"1024 configurations", 1024, 0, 0, -1, 0, nullptr},
    };
    for (const Case &c : cases) {
        log.Clear();
        int rc = Assign(c.n, [&](qorb_vm_config *v) {
            if (c.n > 1024)
                v->n_am_config = c.n;
            v->assignment.manual_scan_index = (int8_t)c.manual;
            v->assignment.schedule_scan_index = (int8_t)c.schedule;
            v->assignment.realtime_scan_index[0] = (int8_t)c.hour0;
        });
        EXPECT_EQ(rc, c.rc) << c.name;
        if (c.line)
            EXPECT_TRUE(log.Has(c.line)) << c.name;
        if (c.rc != 0)
            EXPECT_TRUE(log.Has("ERROR scanctrl_qorb_module_handle_am_assignment_event()")) << c.name;
    }
    /* The accepted "below -1" case left manual scans without configuration. */
    EXPECT_EQ(QueryConfig(3), 100);
}

/* Real-time lookups use the hour of the week: Sunday 00:xx the first slot,
 * Saturday 23:xx the 168th. */
time_t clock_value;
time_t test_clock()
{
    return clock_value;
}

time_t local_time(int wday_from_sunday_jan_4_2026, int hour)
{
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 4 + wday_from_sunday_jan_4_2026;   /* 2026-01-04 is a Sunday */
    t.tm_hour = hour;
    t.tm_min = 30;
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST_F(ScanctrlModule, HourOfTheWeek)
{
    Init();
    ASSERT_EQ(ApplyGlobal(Global()), 0);
    ASSERT_EQ(Assign(3, [](qorb_vm_config *v) {
                  for (int i = 0; i < 168; i++)
                      v->assignment.realtime_scan_index[i] = 2;
                  v->assignment.realtime_scan_index[0] = 0;
                  v->assignment.realtime_scan_index[167] = 1;
              }),
              0);
    sctrl_set_clock(test_clock);
    struct Case {
        int day, hour;
        int32_t id;
    } cases[] = {{0, 0, 100}, {6, 23, 101}, {0, 1, 102}, {6, 22, 102}};
    for (const Case &c : cases) {
        clock_value = local_time(c.day, c.hour);
        EXPECT_EQ(QueryConfig(1), c.id) << c.day << " " << c.hour;
    }
    sctrl_set_clock(nullptr);
    /* An identifier equal up to its NUL but not after it finds no machine. */
    char *p = (char *)calloc(1, 52);
    snprintf(p, 48, "%s", HOST);
    p[40] = 'x';
    int32_t two = 2;
    memcpy(p + 48, &two, 4);
    qorb_event *ev = Event(QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG, p, 52);
    Send(ev);
    ASSERT_NE(ev->reply, nullptr);
    EXPECT_EQ(*(int32_t *)ev->reply, -2);
    qorb_event_release(ev);
}

/* Queries read the identifier and profile only from a payload that holds
 * them: a size below 52 gets the "none" answer, a size of 0 is a sender
 * that sets none. */
TEST_F(ScanctrlModule, ShortQueryPayloads)
{
    Init();
    Configure();
    EXPECT_EQ(QueryConfig(2, HOST, 0), 100);
    EXPECT_EQ(QueryConfig(2, HOST, 52), 100);
    EXPECT_EQ(QueryConfig(2, HOST, 51), -2);
    EXPECT_EQ(QueryConfig(2, HOST, 4), -2);
    qorb_event *none = Event(QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG);
    Send(none);
    ASSERT_NE(none->reply, nullptr);
    EXPECT_EQ(*(int32_t *)none->reply, -2);
    qorb_event_release(none);

    char *p = (char *)calloc(1, 52);
    snprintf(p, 48, "%s", HOST);
    qorb_event *dup = Event(QORB_EVENT_SCANENGINE_GET_DUP_MS_CONFIG, p, 40);
    EXPECT_EQ(Send(dup), -2);
    EXPECT_EQ(dup->reply, nullptr);
    qorb_event_release(dup);

    p = (char *)calloc(1, 52);
    snprintf(p, 48, "%s", HOST);
    int32_t two = 2;
    memcpy(p + 48, &two, 4);
    qorb_event *start = Event(QORB_EVENT_COMMON_START_ODS, p, 52);
    EXPECT_EQ(Send(start), 0);
    ASSERT_NE(start->reply, nullptr);
    qorb_event_release(start);
    p = (char *)calloc(1, 52);
    qorb_event *short_start = Event(QORB_EVENT_COMMON_START_ODS, p, 20);
    EXPECT_EQ(Send(short_start), 0);
    EXPECT_EQ(short_start->reply, nullptr);
    qorb_event_release(short_start);

    /* The clone event leaves the payload with its sender. */
    char *id = strdup(HOST);
    qorb_event *clone = Event(QORB_EVENT_SCANENGINE_CLONE_KXC, id, 8);
    KXHANDLE handle = 0;
    clone->reply = &handle;
    EXPECT_NE(Send(clone), 0);
    EXPECT_EQ(clone->payload, nullptr);
    EXPECT_EQ(handle, (KXHANDLE)0);
    clone->reply = nullptr;
    qorb_event_release(clone);
    free(id);
}

/* A NULL payload on the events that read one is logged; nothing is done. */
TEST_F(ScanctrlModule, NullPayloads)
{
    Init();
    Configure();
    for (QORB_EVENT_ID id : {QORB_EVENT_DISPATCHER_DELETE_VM, QORB_EVENT_COMMON_DELETE_VM,
                             QORB_EVENT_DISPATCHER_VM_CONFIG, QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES}) {
        qorb_event *ev = Event(id);
        Send(ev);
        EXPECT_EQ(ev->reply, nullptr) << std::hex << id;
        qorb_event_release(ev);
    }
    EXPECT_EQ(QueryConfig(2), 100);
    qorb_event *restore = Event(QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE);
    EXPECT_EQ(Send(restore), 0);
    ASSERT_NE(restore->reply, nullptr);
    EXPECT_EQ(restore->reply_size, 4u);
    EXPECT_EQ(*(int32_t *)restore->reply, -1);
    qorb_event_release(restore);
}

/* A reply the sender placed is kept. */
TEST_F(ScanctrlModule, PlacedRepliesAreKept)
{
    Init();
    Configure();
    char *p = (char *)calloc(1, 52);
    snprintf(p, 48, "%s", HOST);
    int32_t two = 2;
    memcpy(p + 48, &two, 4);
    qorb_event *ev = Event(QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG, p, 52);
    int32_t *mine = (int32_t *)malloc(4);
    *mine = 77;
    ev->reply = mine;
    ev->reply_size = 4;
    Send(ev);
    EXPECT_EQ(ev->reply, mine);
    EXPECT_EQ(*mine, 77);
    qorb_event_release(ev);
}

/* The dispatch decision: the action rule and the report flag. */
TEST(ScanctrlDispatchDecision, Table)
{
    struct Case {
        int status, a1, a2, a1_result, file_event;
        int action, send;
    } cases[] = {
        {2, 2, 25, 0, 0, 3, 1},   {2, 0, 25, 0, 0, 3, 1},  {2, 1, 3, 0, 0, 3, 1},   {2, 4, 3, 0, 0, 3, 1},
        {2, 2, 25, -5, 0, 1, 1},  {2, 2, 3, -5, 0, 3, 1},  {2, 3, 25, 0, 0, 1, 1},  {2, 3, 25, -9, 0, 1, 1},
        {2, 3, 2, -9, 0, 3, 1},   {2, 3, 0, -9, 0, 3, 1},  {2, 3, 3, -9, 0, 1, 1},  {2, 3, 7, -9, 0, 1, 1},
        {2, 25, 2, 0, 0, 1, 1},   {2, 9, 2, 0, 0, 1, 1},   {4, 0, 25, 0, 0, 3, 1},  {4, 2, 25, 0, 0, 3, 1},
        {4, 25, 2, 0, 0, 1, 0},   {4, 3, 2, 0, 0, 1, 0},   {3, 2, 25, 0, 0, 2, 0},  {0, 2, 25, 0, 0, 2, 0},
        {5, 2, 25, 0, 0, 1, 0},   {6, 2, 25, 0, 0, 1, 0},  {7, 2, 25, 0, 0, 1, 0},  {14, 2, 25, 0, 2, 2, 0},
        {14, 2, 25, 0, 1, 1, 0},  {1, 2, 25, 0, 0, 1, 0},  {8, 2, 25, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        qorb_scan_result r = {};
        r.virus_found = c.status;
        r.action_1st = (uint8_t)c.a1;
        r.action_2nd = (uint8_t)c.a2;
        r.action_result_1st = c.a1_result;
        r.file_event = (uint16_t)c.file_event;
        int action = 1;
        uint8_t send = scanctrl_determine_send_dispatch_result(&r, &action);
        EXPECT_EQ(action, c.action) << c.status << " " << c.a1 << " " << c.a2 << " " << c.a1_result;
        EXPECT_EQ(send, c.send) << c.status << " " << c.a1 << " " << c.a2 << " " << c.a1_result;
        EXPECT_EQ(r.send_flag, c.send);
    }
}

/* A dispatched request: the test file is withheld and reported from the
 * on-demand scan's ID with flags 6; a clean file passes unreported. */
TEST_F(ScanctrlModule, DispatchedRequests)
{
    Init();
    Configure();
    Scan bad = Request(enginetest::EICAR, "/scan/eicar.com");
    EXPECT_EQ(bad.action, 3);
    EXPECT_EQ(bad.data[0], 2);
    EXPECT_EQ(bad.data[1], 0);
    EXPECT_EQ(bad.data[2], 1);
    ASSERT_TRUE(qorbtest::WaitFor([] { return !Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT).empty(); }));
    std::vector<Sent> reports = Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].source, 0x232000u);
    EXPECT_EQ(reports[0].destination, 0x132000u);
    EXPECT_EQ(reports[0].flags, 6u);
    EXPECT_EQ(reports[0].virus_found, 2);
    EXPECT_EQ(reports[0].target, "/scan/eicar.com");

    Scan clean = Request("quarterly figures", "/scan/clean.txt");
    EXPECT_EQ(clean.action, 1);
    EXPECT_EQ(clean.data[0], 1);
    EXPECT_EQ(clean.data[1], 0);
    EXPECT_EQ(clean.data[2], 1);
    /* A request without a dispatch result is reported all the same. */
    Scan bare = Request("quarterly figures", "/scan/bare.txt", QORB_EVENT_SCANENGINE_SCAN_REQC, false);
    EXPECT_FALSE(bare.had_reply);
    ASSERT_TRUE(qorbtest::WaitFor([] { return Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT).size() == 2; }));
    EXPECT_EQ(Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT)[1].target, "/scan/bare.txt");

    /* After notify-stop a request is neither answered nor reported. */
    EXPECT_EQ(scanctrl_qorb_module_notify_stop(module), 0);
    Scan late = Request(enginetest::EICAR, "/scan/late.com");
    EXPECT_EQ(late.rc, 0);
    EXPECT_EQ(late.action, -1);
    EXPECT_EQ(late.data[0], 0);
    usleep(200 * 1000);
    EXPECT_EQ(Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT).size(), 2u);
}

/* Replies by kind: the synchronous kinds get the result, the asynchronous
 * one nothing; an asynchronous file event is skipped. */
TEST_F(ScanctrlModule, RepliesByKind)
{
    Init();
    Configure();
    struct Case {
        QORB_EVENT_ID id;
        bool reply;
    } cases[] = {
        {QORB_EVENT_SCANENGINE_SCAN_SYNC, true},
        {QORB_EVENT_COMMON_SCAN_SYNC, true},
        {QORB_EVENT_COMMON_SCAN_ASYNC, false},
    };
    for (const Case &c : cases) {
        Scan s = Request(enginetest::EICAR, "/scan/eicar.com", c.id, false);
        EXPECT_EQ(s.had_reply, c.reply) << std::hex << c.id;
    }
    usleep(200 * 1000);
    EXPECT_TRUE(Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT).empty());
}

/* Size limits: 0 means no limit below 2 GB; 2047 MB limits at 2047 MiB;
 * one byte over is not scanned (status 8, error -89), and so is a file of
 * size 0. */
TEST_F(ScanctrlModule, SizeLimits)
{
    Init();
    Configure();
    const uint64_t mb = 1048576;
    struct Case {
        uint32_t limit_mb;
        uint64_t size;
        int status;
    } cases[] = {
        {0, 2147483647u, 1}, {0, 2147483648u, 8}, {2047, 2047 * mb, 1}, {2047, 2047 * mb + 1, 8},
        {2048, 2147483647u, 1}, {1, mb + 1, 8},
    };
    for (const Case &c : cases) {
        sctrl_set_max_file_scan_size(c.limit_mb);
        Scan s = Request("small content", "/scan/f.bin", QORB_EVENT_SCANENGINE_SCAN_REQC, true, c.size);
        EXPECT_EQ(s.data[0], c.status) << c.limit_mb << " " << c.size;
    }
    sctrl_set_max_file_scan_size(0);
    Scan empty = Request("", "/scan/empty.bin");
    EXPECT_EQ(empty.data[0], 8);
}

/* No plug-in and no size: the file is not scanned rather than read through
 * a missing plug-in. */
TEST_F(ScanctrlModule, NoPluginNoSize)
{
    Init();
    Configure();
    qorb_scan_result *r = qorb_event_new_scan_result();
    snprintf(r->vm_uuid, sizeof r->vm_uuid, "%s", HOST);
    r->profile = 2;
    r->target = strdup("/scan/none");
    sctrl_obj_t *g = sctrl_obj_take(M());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(sctrl_do_scan(nullptr, g, nullptr, r), 0);
    sctrl_obj_put(g);
    EXPECT_EQ(r->virus_found, 8);
    ASSERT_EQ(r->n_error_info, 1);
    EXPECT_EQ(r->error_info->code, -89);
    EXPECT_EQ(r->nr_scan_error, 1);
    EXPECT_EQ(sctrl_do_scan(nullptr, nullptr, nullptr, r), 3);
    qorb_event_free_scan_result(r);
}

/* The process chain goes with the report within its size limit: with the
 * start value 128 KB a text of 131072 bytes is kept, 131073 dropped. */
TEST_F(ScanctrlModule, ProcessChainLimit)
{
    Init();
    Configure();
    ASSERT_EQ(Assign(1, [](qorb_vm_config *v) { v->xdrWaveFieldsEnabled = 1; }), 0);
    ASSERT_EQ(final_process_chain_info_size_threshold_kb, 128u);
    struct Case {
        long length;
        bool kept;
        const char *line;
    } cases[] = {
        {131072, true, nullptr},
        {131073, false, "[CmdHdlr] Process chain size exceeds threshold, dropping it"},
        {-1, false, "[CmdHdlr] Failed to get process chain"},
    };
    size_t reports = 0;
    for (const Case &c : cases) {
        log.Clear();
        chain_length = c.length;
        Request(enginetest::EICAR, "/scan/eicar.com", QORB_EVENT_SCANENGINE_SCAN_REQC, true, 0, 1234);
        reports++;
        ASSERT_TRUE(qorbtest::WaitFor(
            [&] { return Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT).size() == reports; }));
        Sent s = Outbox::Get().Of(QORB_EVENT_CMDHANDLER_SCAN_RESULT).back();
        EXPECT_EQ(s.has_chain, c.kept) << c.length;
        if (c.kept)
            EXPECT_EQ(s.chain.size(), (size_t)c.length);
        if (c.line)
            EXPECT_TRUE(log.Has(c.line)) << c.length;
    }
    chain_length = -1;
}

/* Destroy waits for a request that still holds a generation. */
TEST_F(ScanctrlModule, DestroyWaitsForBusyGenerations)
{
    Init();
    Configure();
    sctrl_obj_t *g = sctrl_obj_take(M());
    ASSERT_NE(g, nullptr);
    std::atomic<bool> destroyed{false};
    void *m = module;
    Detach();
    std::thread t([&] {
        scanctrl_qorb_module_stop(m);
        scanctrl_qorb_module_destroy(m);
        destroyed = true;
    });
    usleep(300 * 1000);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(g->m_busy, 1u);   /* still there to be put back */
    sctrl_obj_put(g);
    t.join();
    EXPECT_TRUE(destroyed);
    module = nullptr;
}

/* Metrics: only into a valid type-6 dispatch result the sender placed;
 * the telemetry values at their offsets. */
TEST_F(ScanctrlModule, Metrics)
{
    Init();
    qorb_event *early = Event(QORB_EVENT_DISPATCHER_GET_METRICS);
    EventDispatchResult *dr = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_METRICS);
    early->reply = dr;
    early->reply_release = EventDispatchResultRelease;
    EXPECT_EQ(Send(early), 3);   /* no generation yet */
    qorb_event_release(early);

    Configure();
    qorb_event *wrong = Event(QORB_EVENT_DISPATCHER_GET_METRICS);
    wrong->reply = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_SCAN);
    wrong->reply_release = EventDispatchResultRelease;
    EXPECT_EQ(Send(wrong), 15);
    qorb_event_release(wrong);
    qorb_event *none = Event(QORB_EVENT_DISPATCHER_GET_METRICS);
    EXPECT_EQ(Send(none), 15);
    EXPECT_EQ(none->reply, nullptr);
    qorb_event_release(none);

    qorb_event *ev = Event(QORB_EVENT_DISPATCHER_GET_METRICS);
    dr = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_METRICS);
    ev->reply = dr;
    ev->reply_release = EventDispatchResultRelease;
    EXPECT_EQ(Send(ev), 0);
    const unsigned char *data = (const unsigned char *)dr->data;
    uint32_t flag = 0;
    memcpy(&flag, data + 18712, 4);
    uint32_t expect_flag = 0;
    sctrl_get_telemetry(&expect_flag, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(flag, expect_flag);
    char *topn = nullptr;
    memcpy(&topn, data + 18680, sizeof topn);
    EXPECT_NE(topn, nullptr);
    EXPECT_EQ(data[18613], '\0');   /* no "KXAPI Xqcpr Pattern" loaded */
    qorb_event_release(ev);
}

/* The real-time scan filter of a configuration info. */
TEST_F(ScanctrlModule, RealtimeFilter)
{
    qorb_am_config *c = qorb_event_new_am_config();
    c->scan_dir_list = strdup("/srv,/home");
    c->exception_dir_list = strdup("/srv/tmp");
    c->extlist_ProcessExclude = strdup("log");
    c->scan_network_dir = 0;
    scanctrl_am_config_info_t *info = am_config_info_new(c);
    ASSERT_NE(info, nullptr);
    qorb_rtscan_filter *f = generate_rtscan_filter(info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->n_scan_dir, 2);
    EXPECT_STREQ(f->scan_dir[1], "/home");
    ASSERT_EQ(f->n_exception_dir, 1);
    EXPECT_STREQ(f->exception_dir[0], "/srv/tmp");
    EXPECT_EQ(f->n_ext_exclude, 1);
    EXPECT_EQ(f->n_ext_process, 0);
    EXPECT_EQ(f->n_extra, 0);
    EXPECT_EQ(f->skip_network, 1);
    rtscan_filter_delete(f);

    qorb_vm_config *vm = qorb_event_new_vm_config(HOST, 1);
    vm->assignment.realtime_scan_index[5] = 0;
    scanctrl_am_config_info_t *infos[1] = {info};
    qorb_rtscan_config *rc = generate_rtscan_config(vm, infos);
    ASSERT_NE(rc, nullptr);
    EXPECT_STREQ(rc->vm_uuid, HOST);
    EXPECT_EQ(rc->n_filter, 1);
    ASSERT_NE(rc->filters[0], nullptr);
    EXPECT_EQ(rc->realtime_index[5], 0);
    EXPECT_EQ(rc->realtime_index[4], -1);
    EXPECT_EQ(rc->flags & QORB_RTSCAN_HAS_REALTIME, QORB_RTSCAN_HAS_REALTIME);
    rtscan_config_delete(rc);
    qorb_event_free_vm_config(vm);
    am_config_info_delete(info);
}

}  // namespace
