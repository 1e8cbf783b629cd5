/* The metrics report's thread pools when the event context runs the three
 * pools of mode 2 (a process of its own: the context is made once). */
#include <gtest/gtest.h>

#include "cmd_metrics.h"
#include "cmd_test_util.h"
#include "qorb_ctx_int.h"

namespace {

TEST(MetricsModeTwo, PoolsOfTheirConfiguredSize)
{
    cmdtest::WorkDir dir;
    qorb_thread_pool_mode = 2;
    ASSERT_NE(nullptr, init_qorb_ctx());
    ZvaPluginAm::CMetricsEvent ev;
    ASSERT_EQ(0, am_get_metrics(ev));
    const ZvaPluginAm::CPlatformSpecifiedThreadPoolEvent &t = ev.m_platform.m_threadPoolEvent;
    EXPECT_EQ(2, t.m_mode);
    struct Pool {
        const ZvaPluginAm::CPlatformSpecifiedThreadPoolObject *p;
        int size;
    } pools[] = {{&t.m_syncProcessThreadPool, 8}, {&t.m_syncFileThreadPool, 8},
                 {&t.m_asyncCommonThreadPool, 16}, {&t.m_singleThreadPool, 1}};
    for (const Pool &p : pools) {
        EXPECT_EQ(p.size, p.p->m_minAllowedThreads);
        EXPECT_EQ(p.size, p.p->m_maxAllowedThreads);
        EXPECT_FALSE(p.p->IsAttributeNull(&p.p->m_totalDequeueCount));
    }
    for (const auto *p : {&t.m_syncThreadPool, &t.m_asyncThreadPool})
        EXPECT_TRUE(p->IsAttributeNull(&p->m_minAllowedThreads));
}

} // namespace
