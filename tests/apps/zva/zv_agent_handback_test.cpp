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
    /* The worker hands its status to the monitor, whose exit status it is. */
    box.WriteModule(GetParam(), "return {\n"
                                " main = function()\n"
                                "   io.open(os.getenv('ZV_AGENT_ROOT') .. '/main-done', 'w'):close() return 0 end,\n"
                                " shutdown = function() return 4 end }\n");
    box.Write("var/run/.keep", "");
    std::vector<std::string> args = {"-b", "-w", box.WorkDir(), "-l", box.LuaPath()};
    for (const std::string &a : Args())
        args.push_back(a);
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), args, GetParam());
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    ASSERT_TRUE(box.WaitForFile("main-done"));
    kill(monitor.Pid(), SIGTERM);
    int status = -1;
    bool signaled = true;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled));
    EXPECT_FALSE(signaled);
    EXPECT_EQ(4, status);
}

INSTANTIATE_TEST_SUITE_P(Names, Handback, ::testing::Values("zv_agent", "other_app"));

} // namespace
