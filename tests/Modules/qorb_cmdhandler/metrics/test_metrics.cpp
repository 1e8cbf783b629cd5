/* The metrics report in this process: the event dispatcher stand-in and
 * the metrics answerer fixture loaded beside it, so that every offset of
 * the statistics block shows in the document (each 64-bit slot holds its
 * own offset), and what the report knows of the process itself. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cmd_metrics.h"
#include "cmd_reply.h"
#include "cmd_test_util.h"
#include "cmd_vm_id.h"
#include "cmd_watchdog.h"
#include "file_io.h"
#include "metrics_pattern.h"
#include "metrics_test_util.h"
#include "partner_modules.h"
#include "qorb_ctx_int.h"
#include "qorb_globals.h"
#include "xml_conforming_reader.h"

namespace {

using cmdtest::LogCapture;
using ZvaPluginAm::CMetricsEvent;

// The module id under which the answerer fixture is loaded, next to the dispatcher.
constexpr QORB_MODULE_ID kAnswererId = 0x600900;

// `args` reaches the answerer unchanged. For example, "answer=wrong_type" makes it return a result
// that is not a metrics block.
std::vector<partnertest::ModuleSpec> DispatcherAndAnswerer(const char *args = "")
{
    return {{"libqorb_evtdispatcher.so", QORB_MODULE_DISPATCHER, ""},
            {"libqorbtest_metrics_answerer.so", kAnswererId, args}};
}

/* The written document, its elements found by path ("MetricsEvent/IM"). */
struct Doc {
    std::vector<ConformingElement> elements;

    // Writes the event into a reply text, then parses that text with the conforming reader. An
    // empty reader result means the text parsed without error, and `elements` then holds every
    // element flat, with its depth.
    explicit Doc(const CMetricsEvent &ev)
    {
        cmd_reply_text text;
        cmd_reply_text_init(&text);
        cmd_reply_put_xml(&text, ev, true);
        EXPECT_FALSE(text.failed);
        std::string xml((const char *)text.data, text.len);
        cmd_reply_text_free(&text);
        EXPECT_EQ("", ReadConforming(xml, &elements));
    }
    /* Index of the element at path; -1 when absent. */
    int Find(const std::string &path) const
    {
        const ConformingElement *e = FindByPath(elements, path);
        if (e == nullptr)
            ADD_FAILURE() << "no element " << path;
        // The pointer difference turns the pointer FindByPath returns into an index into
        // `elements`.
        return e != nullptr ? (int)(e - elements.data()) : -1;
    }
    std::string Attr(const std::string &path, const std::string &name) const
    {
        int i = Find(path);
        if (i < 0)
            return "";
        const std::string *v = elements[(size_t)i].Attr(name);
        EXPECT_NE(nullptr, v) << path << " " << name;
        return v != nullptr ? *v : "";
    }
    /* The direct children of element i, in order. */
    std::vector<size_t> Children(size_t i) const
    {
        std::vector<size_t> out;
        // The scan stops at the first later element that is no deeper than element i. Among the
        // deeper ones, only those exactly one level deeper are kept, which skips grandchildren.
        for (size_t k = i + 1; k < elements.size() && elements[k].depth > elements[i].depth; k++)
            if (elements[k].depth == elements[i].depth + 1)
                out.push_back(k);
        return out;
    }
};

std::string Num(uint64_t v)
{
    return std::to_string(v);
}

class MetricsReport : public ::testing::Test {
protected:
    // CommandAnswersTheDocumentOrRefuses sets the stop flag, so each test clears it first to
    // ensure a request is not refused before it runs.
    void SetUp() override { am_cmd_handler_stop.store(0); }

    cmdtest::WorkDir dir_;
};

/* Each run of 64-bit counters of the block, checked attribute by
 * attribute in document order from its first one. */
TEST_F(MetricsReport, EveryCounterComesFromItsOffset)
{
    partnertest::Modules modules(DispatcherAndAnswerer());
    CMetricsEvent ev;
    ASSERT_EQ(0, am_get_metrics(ev));
    Doc doc(ev);
    struct Run {
        const char *path;
        const char *first;
        size_t count;
        size_t offset;
        // Skipped attributes take no slot: they advance neither n nor the expected offset.
        std::vector<std::string> skip;   /* attributes without a counter */
    } runs[] = {
        {"MetricsEvent/IM", "evtPostClose", 15, 0x148, {}},
        {"MetricsEvent/Dalmet", "numOfCacheQuery", 11, 0x1E8, {}},
        {"MetricsEvent/Dalmet", "numOfProcessClone", 13, 0x260, {}},
        {"MetricsEvent/AC", "inventoryScanTimeStart", 2, 0x44D8, {}},
        {"MetricsEvent/AC", "inventoryDriveVisited", 24, 0x44F0, {"evtPreCreateProcessEx"}},
        {"MetricsEvent/AC", "evtPreCreateProcessWithCmdLine", 4, 0x45B0, {}},
        {"MetricsEvent/AC", "acProcessErrorHash", 4, 0x45D0, {}},
        {"MetricsEvent/AC", "evtFilePreCreate", 2, 0x4610, {}},
        {"MetricsEvent/AC", "evtFilePostClose", 19, 0x4620, {}},
        {"MetricsEvent/AC", "evtFilePreCreateFromContainer", 9, 0x46B8, {}},
        {"MetricsEvent/AC", "engStart", 20, 0x4700, {}},
        {"MetricsEvent/AC", "acScanRetries", 2, 0x47A8, {}},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.first);
        int i = doc.Find(r.path);
        ASSERT_GE(i, 0);
        const auto &attrs = doc.elements[(size_t)i].attrs;
        size_t k = 0;
        // Finds where the run starts among the element's attributes. The ASSERT that follows fails
        // if the name is absent.
        while (k < attrs.size() && attrs[k].first != r.first)
            k++;
        ASSERT_LT(k, attrs.size());
        size_t n = 0;
        for (; k < attrs.size() && n < r.count; k++) {
            bool skipped = false;
            for (const std::string &s : r.skip)
                skipped = skipped || attrs[k].first == s;
            if (skipped)
                continue;
            // The n-th counted attribute must read its own offset. In the AC run from 0x44F0,
            // evtPreCreateProcess is n = 20 and reads 0x44F0 + 160. The skipped
            // evtPreCreateProcessEx follows it, so evtPreCreateProcessHandled is n = 21 at 0x44F0
            // + 168.
            EXPECT_EQ(Num(r.offset + 8 * n), attrs[k].second) << attrs[k].first;
            n++;
        }
        // Fails when the attributes run out before `count` counters have been seen. For the
        // 24-counter AC run, the next run starts at 0x44F0 + 24 × 8 = 0x45B0.
        EXPECT_EQ(r.count, n);
    }
    /* The block keeps these four in an order of its own. */
    const std::pair<const char *, size_t> verdicts[] = {
        {"acProcessAllow", 0x45F0},
        {"acProcessBlock", 0x45F8},
        {"acProcessAllowUnrecognizedDetectOnly", 0x4600},
        {"acProcessBlockUnrecognized", 0x4608},
    };
    for (const auto &v : verdicts)
        EXPECT_EQ(Num(v.second), doc.Attr("MetricsEvent/AC", v.first)) << v.first;
    /* Only the low 32 bits of the build status. */
    EXPECT_EQ(Num(0x44D0), doc.Attr("MetricsEvent/AC", "inventoryBuildStatus"));
    // These slots are never filled, so the attributes keep the "0" their objects write by default.
    for (const char *unfilled : {"evtPreCreateProcessEx", "acProcessHashCount", "acFileHashCount",
                                 "ctrlDropFileEvtReportQueueFull", "ctrlDropProcessEvtReportQueueFull"})
        EXPECT_EQ("0", doc.Attr("MetricsEvent/AC", unfilled)) << unfilled;
}

TEST_F(MetricsReport, EventProviderGroupsAndTheConsumerSwap)
{
    partnertest::Modules modules(DispatcherAndAnswerer());
    CMetricsEvent ev;
    ASSERT_EQ(0, am_get_metrics(ev));
    Doc doc(ev);
    struct Group {
        const char *path;
        size_t offset;
        size_t events;
    } groups[] = {
        {"MetricsEvent/Platform/EventProvider/Sync/FileEvents", 0x2D0, 12},
        {"MetricsEvent/Platform/EventProvider/Sync/ProcessEvents", 0x1070, 13},
        {"MetricsEvent/Platform/EventProvider/Sync/NetworkEvents", 0x1F30, 4},
        {"MetricsEvent/Platform/EventProvider/Async/FileEvents", 0x23D0, 12},
        {"MetricsEvent/Platform/EventProvider/Async/ProcessEvents", 0x3170, 13},
        {"MetricsEvent/Platform/EventProvider/Async/NetworkEvents", 0x4030, 4},
    };
    /* Where each consumer's quadruple lies in an event block. */
    const std::map<std::string, size_t> quad = {{"Am", 0}, {"Ac", 1}, {"Im", 2}, {"Sensor", 3},
                                                {"Dalmet", 4}, {"BmEngine", 5}, {"Pellam", 6},
                                                {"Brask", 7}};
    for (const Group &g : groups) {
        SCOPED_TRACE(g.path);
        // The group's quadruple sits in the group's first 32 bytes, and its events follow from
        // offset + 32.
        EXPECT_EQ(Num(g.offset), doc.Attr(g.path, "totalCount"));
        EXPECT_EQ(Num(g.offset + 8), doc.Attr(g.path, "totalTimeInUs"));
        EXPECT_EQ(Num(g.offset + 16), doc.Attr(g.path, "otherNsTotalCount"));
        EXPECT_EQ(Num(g.offset + 24), doc.Attr(g.path, "otherNsTotalTimeInUs"));
        int gi = doc.Find(g.path);
        ASSERT_GE(gi, 0);
        std::vector<size_t> events = doc.Children((size_t)gi);
        ASSERT_EQ(g.events, events.size());
        for (size_t e = 0; e < events.size(); e++) {
            const ConformingElement &el = doc.elements[events[e]];
            SCOPED_TRACE(el.name);
            // Each event block is 288 bytes: eight 32-byte consumer quadruples, then the event's
            // own quadruple at +256. The groups are contiguous; for example, Sync FileEvents at
            // 0x2D0 + 32 + 12 × 288 ends exactly at 0x1070.
            const size_t block = g.offset + 32 + 288 * e;
            EXPECT_EQ(Num(block + 256), *el.Attr("count"));
            EXPECT_EQ(Num(block + 264), *el.Attr("totalTimeInUs"));
            EXPECT_EQ(Num(block + 272), *el.Attr("otherNsCount"));
            EXPECT_EQ(Num(block + 280), *el.Attr("otherNsTotalTimeInUs"));
            std::vector<size_t> consumers = doc.Children(events[e]);
            ASSERT_EQ(8u, consumers.size());
            for (size_t c : consumers) {
                const ConformingElement &ce = doc.elements[c];
                ASSERT_EQ(1u, quad.count(ce.name)) << ce.name;
                // The consumer's slot comes from the map, not from its place in the document.
                // Dalmet in the first Sync file event is at 0x2D0 + 32 + 4 × 32 = 880, which is
                // the quadruple written before BmEngine's.
                const size_t q = block + 32 * quad.at(ce.name);
                EXPECT_EQ(Num(q), *ce.Attr("count")) << ce.name;
                EXPECT_EQ(Num(q + 8), *ce.Attr("totalTimeInUs")) << ce.name;
                EXPECT_EQ(Num(q + 16), *ce.Attr("otherNsCount")) << ce.name;
                EXPECT_EQ(Num(q + 24), *ce.Attr("otherNsTotalTimeInUs")) << ce.name;
            }
        }
    }
}

/* A block whose only values are in the fifth quadruple: Dalmet's. */
TEST_F(MetricsReport, FifthQuadrupleIsDalmet)
{
    // Only bytes 128 and 152 are set: the count and the fourth counter of quadruple 4. BmEngine's
    // quadruple and the event's own counters stay zero.
    uint8_t block[CMD_METRICS_PROVIDER_EVENT_BLOCK] = {};
    metricspattern::PutU64(block, 4 * 32, 11);
    metricspattern::PutU64(block, 4 * 32 + 24, 14);
    ZvaPluginAm::CProviderLinuxPluginMetricsEvent el;
    fill_provider_event(block, el);
    EXPECT_EQ(11, el.m_dalmet.m_count);
    EXPECT_EQ(14, el.m_dalmet.m_otherNsTotalTimeInUs);
    EXPECT_EQ(0, el.m_bmEngine.m_count);
    EXPECT_EQ(0, el.m_count);
}

TEST_F(MetricsReport, FlagsTextsAndBoundedVersions)
{
    partnertest::Modules modules(DispatcherAndAnswerer());
    CMetricsEvent ev;
    LogCapture log;
    ASSERT_EQ(0, am_get_metrics(ev));
    Doc doc(ev);
    using namespace metricspattern;
    // The realtimeScan path is shared by four of the rows below.
    const std::string rt = "MetricsEvent/AM/scanConfiguration/realtimeScan";
    struct Want {
        std::string path;
        const char *attr;
        std::string value;
    } wants[] = {
        {"MetricsEvent/Platform/AM/OdsScan", "mtOdsEnabled", "true"},
        {"MetricsEvent/Platform/AM/OdsScan", "numOfThreadScanCount", Num(0x13C)},
        {"MetricsEvent/Platform/AM/OdsScan", "numOfQueuedTask", Num(0x140)},
        {"MetricsEvent/Platform/AM/OdsScan", "numOfBypassScan", Num(0x144)},
        {"MetricsEvent/IM", "imengine", kImEngine},
        {"MetricsEvent/Dalmet", "engineVersion", std::string(kDalmetVersionLen, 'D')},
        {"MetricsEvent/Dalmet", "processTableVersion", kProcessTableVersion},
        {"MetricsEvent/Sensor", "metricsReport", kSensorReport},
        {"MetricsEvent/AC", "acengine", kAcEngine},
        {"MetricsEvent/AC", "acScanSuccess", "true"},
        {rt + "/machineLearning", "velmorexFileScanEnabled", "true"},
        {rt + "/behaviorMonitor", "tuvoEnabled", "false"},
        {rt + "/behaviorMonitor", "tuvoReportEnabled", "true"},
        {rt, "scanEnabled", "true"},
        {rt, "scanSchedule", std::string(kScheduleLen, 'S')},
        {"MetricsEvent/AM/scanConfiguration/patternVersion", "xqcprVer", std::string(kXqcprLen, 'X')},
        {"MetricsEvent/AM/scanConfiguration/patternVersion", "xqbmfLocalVer", kBmfLocalVer},
        {"MetricsEvent/Platform/Telemetry", "topNScannedFiles", kTopNFiles},
        {"MetricsEvent/Platform/Telemetry", "topNBusyProcess", kTopNProcess},
        {"MetricsEvent/Platform/Telemetry", "topNDirPath", kTopNDir},
        {"MetricsEvent/AM/kxapi/kxapiEngine", "scanFlag", Num(0x4918)},
        {"MetricsEvent/AM/kxapi/kxapiEngine", "disableReason", Num(0x491C)},
        {"MetricsEvent/AM/kxapi/kxapiEngine", "telemetryEnable", "1"},
        {"MetricsEvent/AM/kxapi/kxapiEngine", "metrics", kKxMetrics},
        {"MetricsEvent/AM/kxapi/kxapiEngine", "telemetry", kKxTelemetry},
        {"MetricsEvent", "ZvspState", "0"},
        {"MetricsEvent", "startTimeInUs", Num(qorb_started_time_us)},
        {"MetricsEvent/Platform/IPCStatus", "numOfActiveCmdThreads", "0"},
    };
    for (const Want &w : wants)
        EXPECT_EQ(w.value, doc.Attr(w.path, w.attr)) << w.path << " " << w.attr;
    // The current time is taken at the call, so only "not zero" can be checked.
    EXPECT_NE("0", doc.Attr("MetricsEvent", "currentTimeInUs"));
    EXPECT_TRUE(log.HasLine(6, "Got Sensor Metrics"));
    EXPECT_TRUE(log.HasLine(6, std::string("sensor_metrics_data: ") + kSensorReport));
}

TEST_F(MetricsReport, ProcessStatusOfThisProcess)
{
    partnertest::Modules modules(DispatcherAndAnswerer());
    LogCapture log;
    CMetricsEvent first, second;
    // Threads are sampled before and after the first call, which brackets the count that the
    // report reads during it.
    const long long threads_before = qorbtest::ProcStatusValue(0, "Threads");
    ASSERT_EQ(0, am_get_metrics(first));
    const long long threads_after = qorbtest::ProcStatusValue(0, "Threads");
    ASSERT_EQ(0, am_get_metrics(second));
    const ZvaPluginAm::CPlatformSpecifiedProcessStatusMetricsEvent &a = first.m_platform.m_processStatus;
    const ZvaPluginAm::CPlatformSpecifiedProcessStatusMetricsEvent &b = second.m_platform.m_processStatus;
    EXPECT_EQ(getpid(), a.m_pid);
    EXPECT_EQ(getppid(), a.m_ppid);
    EXPECT_GT(a.m_virtualMemSizeInKb, 0);
    EXPECT_GT(a.m_physicalMemSizeInKb, 0);
    EXPECT_GE(a.m_virtualMemMaxSizeInKb, a.m_virtualMemSizeInKb);
    EXPECT_GE(a.m_physicalMemMaxSizeInKb, a.m_physicalMemSizeInKb);
    EXPECT_GE(b.m_virtualMemMaxSizeInKb, a.m_virtualMemMaxSizeInKb);
    EXPECT_GE(b.m_physicalMemMaxSizeInKb, a.m_physicalMemMaxSizeInKb);
    // The process memory limit is reported in KiB.
    EXPECT_EQ(qorb_mem_limit / 1024, a.m_heapMemLimitSizeInKb);
    /* The process's own count, as the kernel shows it. */
    EXPECT_GE(a.m_threads, std::min(threads_before, threads_after));
    EXPECT_LE(a.m_threads, std::max(threads_before, threads_after));
    EXPECT_GT(a.m_threads, 1);
    /* This process has no shared states: the counters read as zero. */
    EXPECT_TRUE(log.HasLine(3, "Get restart reason count failed"));
    EXPECT_EQ(0, a.m_outOfMemRestartCount);
    EXPECT_EQ(0, a.m_fdLeaksRestartCount);
    // Each of the two am_get_metrics calls logs one status line that starts with these values.
    EXPECT_EQ(2, log.Count("[zv_am/7] | [QORB_PROC_STATUS] 0, 0, 0, 0, " +
                           std::to_string(qorb_mem_limit / 1024) + ", "));
}

TEST_F(MetricsReport, ThreadPoolsOfModeOne)
{
    // Both the pool mode and a context are required before the dispatcher is loaded.
    ASSERT_EQ(1, qorb_thread_pool_mode);
    ASSERT_NE(nullptr, init_qorb_ctx());
    partnertest::Modules modules(DispatcherAndAnswerer());
    CMetricsEvent ev;
    ASSERT_EQ(0, am_get_metrics(ev));
    const ZvaPluginAm::CPlatformSpecifiedThreadPoolEvent &t = ev.m_platform.m_threadPoolEvent;
    EXPECT_EQ(1, t.m_mode);
    struct Pool {
        const ZvaPluginAm::CPlatformSpecifiedThreadPoolObject *p;
        int least, greatest;
    } pools[] = {{&t.m_syncThreadPool, 8, 64}, {&t.m_asyncThreadPool, 8, 32}, {&t.m_singleThreadPool, 1, 1}};
    for (const Pool &p : pools) {
        EXPECT_EQ(p.least, p.p->m_minAllowedThreads);
        EXPECT_EQ(p.greatest, p.p->m_maxAllowedThreads);
        EXPECT_FALSE(p.p->IsAttributeNull(&p.p->m_currentThreads));
    }
    // The other three pools are left unset in mode one, so their attributes stay null.
    for (const auto *p : {&t.m_syncProcessThreadPool, &t.m_syncFileThreadPool, &t.m_asyncCommonThreadPool}) {
        EXPECT_TRUE(p->IsAttributeNull(&p->m_minAllowedThreads));
        EXPECT_TRUE(p->IsAttributeNull(&p->m_totalDequeueCount));
    }
}

/* A result that is not a whole metrics block is not read: the document
 * stays as constructed. */
TEST_F(MetricsReport, ResultOfAnotherTypeIsNotRead)
{
    partnertest::Modules modules(DispatcherAndAnswerer("answer=wrong_type"));
    CMetricsEvent ev;
    LogCapture log;
    EXPECT_EQ(0, am_get_metrics(ev));
    // The attributes stay null, so the result was never copied into the event, even though the
    // call still returns 0.
    EXPECT_TRUE(ev.IsAttributeNull(&ev.m_zvspState));
    EXPECT_TRUE(ev.m_im.IsAttributeNull(&ev.m_im.m_evtPostClose));
    EXPECT_TRUE(ev.m_platform.m_processStatus.IsAttributeNull(&ev.m_platform.m_processStatus.m_pid));
    EXPECT_EQ(1, log.Count("metrics result of type 5 and 18776 bytes ignored"));
}

TEST_F(MetricsReport, CommandAnswersTheDocumentOrRefuses)
{
    partnertest::Modules modules(DispatcherAndAnswerer());
    cmdtest::DirectAnswer a = cmdtest::RunDirect(ZvAmRqHdr::GET_METRICS, "", ZVAM_HOST_VM_ID);
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(0u, a.text.find("<MetricsEvent ")) << a.text.substr(0, 80);
    // Setting the stop flag makes the command refuse with -1 and no text. The flag is cleared
    // right after that request so it does not outlast it.
    am_cmd_handler_stop.store(1);
    LogCapture log;
    a = cmdtest::RunDirect(ZvAmRqHdr::GET_METRICS, "", ZVAM_HOST_VM_ID);
    am_cmd_handler_stop.store(0);
    EXPECT_EQ(-1, a.rc);
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(1, log.Count("cmd_handler - Ingore am_get_metrics() since"));
}

} // namespace
