/* The command handler loaded from its library by path, served, stopped with
 * connections open, and unloaded: no thread of it may outlive the unload. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmd_test_util.h"
#include "qorb_ctx_int.h"

namespace {

TEST(CmdModuleLoad, ServesFromItsLibraryAndUnloadsWithPeersConnected)
{
    const char *path = getenv("QORB_CMDHANDLER_LIB");
    ASSERT_NE(nullptr, path);
    cmdtest::WorkDir dir;
    ASSERT_FALSE(dir.path().empty());

    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    auto get_ops = (qorb_get_operations_fn)dlsym(lib, QORB_GET_OPERATIONS_SYMBOL);
    ASSERT_NE(nullptr, get_ops);

    ASSERT_NE(nullptr, init_qorb_ctx());   /* its pools are not the module's */
    const int threads = cmdtest::Threads();
    {
        cmdtest::Server server(get_ops());
        ASSERT_TRUE(server.Start());
        cmdtest::Client peers[4];
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(peers[i].Connect());
            ASSERT_TRUE(peers[i].SendRequest(10, i));
            ZvAmRspHdr rsp;
            std::string body;
            ASSERT_TRUE(peers[i].ReadReply(rsp, body));
            EXPECT_EQ(0, rsp.result);
            EXPECT_EQ(i, rsp.seq);
        }
        server.NotifyStop();
        server.Unload();
        for (cmdtest::Client &p : peers)
            EXPECT_TRUE(p.ClosedByServer());
    }
    EXPECT_EQ(0, dlclose(lib));
    EXPECT_TRUE(cmdtest::WaitFor([&] { return cmdtest::Threads() <= threads; }))
        << cmdtest::Threads() << " threads, " << threads << " before";
}

}  // namespace
