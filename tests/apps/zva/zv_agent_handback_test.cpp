/* The script thread hands its status to the main loop (or ends the process
 * itself for names other than "zv_agent"); run also under ThreadSanitizer. */
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_runner.h"

namespace {

class Handback : public ::testing::TestWithParam<std::string> {
protected:
    std::vector<std::string> Args() const
    {
        if (GetParam() == "zv_agent")
            return {};
        return {"-a", GetParam()};
    }
    AgentSandbox box;
};

TEST_P(Handback, StatusReachesTheProcessExitEveryTime)
{
    for (int i = 0; i < 12; i++) {
        int status = i % 3 == 0 ? 0 : i;
        box.WriteModule(GetParam(), "return { main = function() return " + std::to_string(status) + " end }\n");
        AgentRun run = box.RunModule(Args(), 120);
        ASSERT_TRUE(run.finished) << "run " << i << " hung";
        ASSERT_FALSE(run.signaled) << run.err;
        ASSERT_EQ(status, run.status) << run.err;
    }
}

TEST_P(Handback, ServiceModeWaitsForSigterm)
{
    box.WriteModule(GetParam(), "return {\n"
                                " main = function()\n"
                                "   io.open(os.getenv('ZV_AGENT_ROOT') .. '/main-done', 'w'):close() return 0 end,\n"
                                " shutdown = function() return 4 end }\n");
    std::vector<std::string> args = {"-b", "-w", box.WorkDir(), "-l", box.LuaPath()};
    for (const std::string &a : Args())
        args.push_back(a);
    AgentRun run = box.Run(args, [&](pid_t pid) {
        box.WaitForFile("main-done");
        kill(pid, SIGTERM);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.signaled) << run.err;
    EXPECT_EQ(4, run.status) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Names, Handback, ::testing::Values("zv_agent", "other_app"));

} // namespace
