/* The metrics command end to end: qorb with the dispatcher stand-in, the
 * command handler and the metrics answerer; "GET_METRICS" over
 * "am_cmd_socket" answers the daemon worker's own document. */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "cmd_test_util.h"
#include "daemon_sandbox.h"
#include "file_io.h"
#include "qorb_time.h"
#include "xml_conforming_reader.h"

namespace {

// Returns the first element of that name in document order. When there is none, it records a
// non-fatal failure and returns null so the test can go on.
const ConformingElement *Element(const std::vector<ConformingElement> &doc, const std::string &name)
{
    for (const ConformingElement &e : doc)
        if (e.name == name)
            return &e;
    ADD_FAILURE() << "no element " << name;
    return nullptr;
}

// Gives the attribute's value, or an empty string after a recorded failure when the element or the
// attribute is missing, so the caller's comparison fails without dereferencing null.
std::string Attr(const std::vector<ConformingElement> &doc, const std::string &element,
                 const std::string &attr)
{
    const ConformingElement *e = Element(doc, element);
    const std::string *v = e != nullptr ? e->Attr(attr) : nullptr;
    EXPECT_NE(nullptr, v) << element << " " << attr;
    return v != nullptr ? *v : "";
}

/* The dispatcher, the command handler and the metrics answerer. */
void InstallMetricsDaemon(DaemonSandbox &box)
{
    // QORB_BUILD_DIR must point at the build tree; both libraries are symlinked from its lib
    // directory into the sandbox's agent lib directory.
    const char *build = getenv("QORB_BUILD_DIR");
    ASSERT_NE(nullptr, build);
    for (const char *lib : {"libqorb_cmdhandler.so", "libqorbtest_metrics_answerer.so"})
        ASSERT_EQ(0, symlink((std::string(build) + "/lib/" + lib).c_str(),
                             (box.Root() + "/opt/zv_agent/lib/" + lib).c_str()));
    // The feature map lists the dispatcher, command handler and answerer libraries, each with its
    // own feature number.
    box.WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorb_cmdhandler.so", 0x132000, ""},
                         {"libqorbtest_metrics_answerer.so", 0x600900, ""}});
}

/* One "GET_METRICS" over a new connection. */
void QueryMetrics(DaemonSandbox &box, int32_t seq, std::vector<ConformingElement> *doc)
{
    cmdtest::Client client;
    // WaitFor retries Connect until the command socket in the work directory accepts, since the
    // daemon creates that socket only after starting.
    ASSERT_TRUE(cmdtest::WaitFor([&] { return client.Connect(box.WorkDir() + "am_cmd_socket"); }))
        << box.Log();
    ASSERT_TRUE(client.SendRequest(ZvAmRqHdr::GET_METRICS, seq));
    ZvAmRspHdr rsp;
    std::string body;
    ASSERT_TRUE(client.ReadReply(rsp, body));
    // The reply must carry back the request's seq and a zero result, and its body must read as
    // conforming XML whose first element is MetricsEvent.
    EXPECT_EQ(seq, rsp.seq);
    ASSERT_EQ(0, rsp.result) << box.Log();
    // ReadConforming returns an empty string on success and its error message otherwise.
    ASSERT_EQ("", ReadConforming(body, doc));
    ASSERT_FALSE(doc->empty());
    EXPECT_EQ("MetricsEvent", (*doc)[0].name);
}

TEST(MetricsDaemon, MetricsCommandAnswersTheWorkersDocument)
{
    DaemonSandbox box;
    InstallMetricsDaemon(box);
    pid_t pid = box.Start({"-n", "-v", "6"});
    // Queries are sent only once the log shows the command handler thread has been created.
    ASSERT_TRUE(box.WaitForLog("Create cmd_handler_main_thread")) << box.Log();

    // Two queries on separate connections, so the memory maximum can be compared between them.
    std::vector<std::vector<ConformingElement>> docs(2);
    for (int32_t seq = 1; seq <= 2; seq++)
        QueryMetrics(box, seq, &docs[seq - 1]);
    // SIGTERM must make the daemon exit normally with status 0.
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << box.Log();

    const std::vector<ConformingElement> &doc = docs[0];
    EXPECT_EQ(std::to_string(pid), Attr(doc, "ProcessStatus", "pid"));
    EXPECT_NE("0", Attr(doc, "ProcessStatus", "virtualMemSizeInKb"));
    EXPECT_NE("0", Attr(doc, "ProcessStatus", "physicalMemSizeInKb"));
    EXPECT_EQ("524288", Attr(doc, "ProcessStatus", "heapMemLimitSizeInKb"));
    EXPECT_EQ("0", Attr(doc, "MetricsEvent", "ZvspState"));
    EXPECT_EQ("1", Attr(doc, "ThreadPoolEvent", "mode"));
    const char *pools[][3] = {{"syncThreadPool", "8", "64"}, {"asyncThreadPool", "8", "32"},
                              {"singleThreadPool", "1", "1"}};
    for (const auto &p : pools) {
        EXPECT_EQ(p[1], Attr(doc, p[0], "minAllowedThreads")) << p[0];
        EXPECT_EQ(p[2], Attr(doc, p[0], "maxAllowedThreads")) << p[0];
    }
    /* The modules' part came through the dispatcher from the answerer. */
    EXPECT_EQ(std::to_string(0x148), Attr(doc, "IM", "evtPostClose"));
    // virtualMemMaxSizeInKb must not fall between the first and second query.
    EXPECT_LE(std::stol(Attr(doc, "ProcessStatus", "virtualMemMaxSizeInKb")),
              std::stol(Attr(docs[1], "ProcessStatus", "virtualMemMaxSizeInKb")));
}

/* A worker that the monitor started again reports its own start and its
 * own threads. */
TEST(MetricsDaemon, RestartedWorkerReportsItsOwnStartAndThreads)
{
    DaemonSandbox box;
    InstallMetricsDaemon(box);
    const char kReady[] = "Create cmd_handler_main_thread";
    // Started through Run, the daemon has a monitor process that starts exactly one worker.
    ASSERT_EQ(0, box.Run({"-v", "6"})) << box.Log();
    ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
    pid_t monitor = box.MonitorPid();
    ASSERT_NE(0, monitor) << box.Log();
    std::vector<pid_t> workers = box.Daemons(monitor);
    ASSERT_EQ(1u, workers.size()) << box.Log();
    std::vector<ConformingElement> first;
    QueryMetrics(box, 1, &first);

    // A microsecond timestamp taken before the crash: the first document's start time must come
    // before it and the second's after it.
    const int64_t before_crash = (int64_t)QORBTimeNsToUs(QORBTimeGetTimeStampNS());
    ASSERT_EQ(0, kill(workers[0], SIGSEGV));
    // The monitor restarts the worker after SIGSEGV; WaitForLog(kReady, 2) waits for the ready
    // line to appear a second time.
    ASSERT_TRUE(box.WaitForLog(kReady, 2)) << box.Log();
    workers = box.Daemons(monitor);
    ASSERT_EQ(1u, workers.size()) << box.Log();
    // Thread counts read from the worker's proc status just before and just after the query
    // bracket the count the worker reports.
    const long long threads_before = qorbtest::ProcStatusValue(workers[0], "Threads");
    std::vector<ConformingElement> second;
    QueryMetrics(box, 2, &second);
    const long long threads_after = qorbtest::ProcStatusValue(workers[0], "Threads");

    EXPECT_LT(std::stoll(Attr(first, "MetricsEvent", "startTimeInUs")), before_crash);
    EXPECT_GT(std::stoll(Attr(second, "MetricsEvent", "startTimeInUs")), before_crash);
    EXPECT_EQ(std::to_string(workers[0]), Attr(second, "ProcessStatus", "pid"));
    long long threads = std::stoll(Attr(second, "ProcessStatus", "threads"));
    /* The query itself may wake a pool thread that serves it and leaves
     * again, so the count it reports may pass both looks by a few. */
    EXPECT_GE(threads, std::min(threads_before, threads_after));
    // For example, reads of 20 and 22 accept a reported count from 20 to 26.
    EXPECT_LE(threads, std::max(threads_before, threads_after) + 4);
    EXPECT_GT(threads, 1);

    // Stopping the monitor must take it away entirely; Gone is polled until it holds.
    ASSERT_EQ(0, kill(monitor, SIGTERM));
    EXPECT_TRUE(cmdtest::WaitFor([&] { return DaemonSandbox::Gone(monitor); })) << box.Log();
}

} // namespace
