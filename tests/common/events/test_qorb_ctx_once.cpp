/* Threads that ask for the context for the first time at once all get the
 * same one, and it has the pools of its mode. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qorb_ctx_int.h"

namespace {

TEST(QorbCtx, FirstUseFromManyThreadsCreatesOne)
{
    const int n = 8;
    std::atomic<int> ready{0};
    std::vector<_qorb_ctx *> seen(n, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            ready++;
            while (ready.load() < n)
                std::this_thread::yield();
            seen[i] = i % 2 ? get_qorb_ctx() : init_qorb_ctx();
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_NE(nullptr, seen[0]);
    for (int i = 1; i < n; i++)
        EXPECT_EQ(seen[0], seen[i]);
    EXPECT_EQ(seen[0], init_qorb_ctx());

    _qorb_ctx *ctx = seen[0];
    EXPECT_EQ(1, ctx->running);
    EXPECT_EQ(1, ctx->mode);
    EXPECT_EQ(8, g_thread_pool_get_max_threads(ctx->sync_pool));
    EXPECT_EQ(8, g_thread_pool_get_max_threads(ctx->async_pool));
    EXPECT_EQ(1, g_thread_pool_get_max_threads(ctx->single_pool));
    EXPECT_EQ(nullptr, ctx->sync_process_pool);
    EXPECT_NE(nullptr, ctx->main_queue);
    EXPECT_EQ(0, ctx->pending);
    EXPECT_EQ(0, ctx->seq);
    /* Threads shed by the growable pools are kept for their next growth. */
    EXPECT_EQ((64 - 8) + (32 - 8), g_thread_pool_get_max_unused_threads());
}

} // namespace
