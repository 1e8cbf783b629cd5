#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qorb_log.h"

namespace {

std::string g_last;

void capture(const gchar *, GLogLevelFlags, const gchar *msg, gpointer)
{
    g_last = msg;
}

TEST(QorbLog, MaskGatesLevelsAndFrameCarriesPlace)
{
    GLogFunc old = g_log_set_default_handler(capture, nullptr);
    int saved = qorb_log_get_mask();

    qorb_log_set_mask(31);
    g_last.clear();
    QORB_LOG(5, "hidden %d", 1);
    EXPECT_TRUE(g_last.empty());

    QORB_LOG(4, "shown %d", 2);
    EXPECT_EQ(0u, g_last.rfind("[zv_am/4] | shown 2 | test_qorb_log.cpp:", 0)) << g_last;
    EXPECT_NE(std::string::npos, g_last.find(":TestBody"));

    qorb_log_set_mask(saved);
    g_log_set_default_handler(old, nullptr);
}

/* Every thread checks the level while another changes it, as the debug-level
 * signals do: each check sees one of the masks set. */
TEST(QorbLog, LevelChangesWhileThreadsCheckIt)
{
    int saved = qorb_log_get_mask();
    qorb_log_set_mask(31);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            started++;
            while (!stop.load()) {
                EXPECT_TRUE(QORB_LOG_ENABLED(QORB_LOG_WARNING));   /* on in both */
                int mask = qorb_log_get_mask();
                EXPECT_TRUE(mask == 31 || mask == 255) << mask;
            }
        });
    while (started.load() < 4)
        std::this_thread::yield();
    for (int i = 0; i < 2000; i++)
        qorb_log_set_mask(i % 2 ? 31 : 255);
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(31, qorb_log_get_mask());
    qorb_log_set_mask(saved);
}

} // namespace
