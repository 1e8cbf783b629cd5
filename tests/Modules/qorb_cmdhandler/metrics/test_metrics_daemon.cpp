/* The metrics command end to end: qorb with the dispatcher stand-in, the
 * command handler and the metrics answerer; "GET_METRICS" over
 * "am_cmd_socket" answers the daemon worker's own document. */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd_test_util.h"
#include "daemon_sandbox.h"
#include "xml_conforming_reader.h"

namespace {

const ConformingElement *Element(const std::vector<ConformingElement> &doc, const std::string &name)
{
    for (const ConformingElement &e : doc)
        if (e.name == name)
            return &e;
    ADD_FAILURE() << "no element " << name;
    return nullptr;
}

std::string Attr(const std::vector<ConformingElement> &doc, const std::string &element,
                 const std::string &attr)
{
    const ConformingElement *e = Element(doc, element);
    const std::string *v = e != nullptr ? e->Attr(attr) : nullptr;
    EXPECT_NE(nullptr, v) << element << " " << attr;
    return v != nullptr ? *v : "";
}

TEST(MetricsDaemon, MetricsCommandAnswersTheWorkersDocument)
{
    DaemonSandbox box;
    const char *build = getenv("QORB_BUILD_DIR");
    ASSERT_NE(nullptr, build);
    for (const char *lib : {"libqorb_cmdhandler.so", "libqorbtest_metrics_answerer.so"})
        ASSERT_EQ(0, symlink((std::string(build) + "/lib/" + lib).c_str(),
                             (box.Root() + "/opt/zv_agent/lib/" + lib).c_str()));
    box.WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorb_cmdhandler.so", 0x132000, ""},
                         {"libqorbtest_metrics_answerer.so", 0x600900, ""}});
    pid_t pid = box.Start({"-n", "-v", "6"});
    ASSERT_TRUE(box.WaitForLog("Create cmd_handler_main_thread")) << box.Log();
    const std::string socket = box.WorkDir() + "am_cmd_socket";
    cmdtest::Client client;
    ASSERT_TRUE(cmdtest::WaitFor([&] { return client.Connect(socket); })) << box.Log();

    std::vector<std::vector<ConformingElement>> docs;
    for (int32_t seq = 1; seq <= 2; seq++) {
        ASSERT_TRUE(client.SendRequest(ZvAmRqHdr::GET_METRICS, seq));
        ZvAmRspHdr rsp;
        std::string body;
        ASSERT_TRUE(client.ReadReply(rsp, body));
        EXPECT_EQ(seq, rsp.seq);
        ASSERT_EQ(0, rsp.result) << box.Log();
        std::vector<ConformingElement> doc;
        ASSERT_EQ("", ReadConforming(body, &doc));
        ASSERT_FALSE(doc.empty());
        EXPECT_EQ("MetricsEvent", doc[0].name);
        docs.push_back(doc);
    }
    client.Close();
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
    EXPECT_LE(std::stol(Attr(doc, "ProcessStatus", "virtualMemMaxSizeInKb")),
              std::stol(Attr(docs[1], "ProcessStatus", "virtualMemMaxSizeInKb")));
}

} // namespace
