#include <gtest/gtest.h>

#include <string>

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
    int saved = qorb_log_mask;

    qorb_log_mask = 31;
    g_last.clear();
    QORB_LOG(5, "hidden %d", 1);
    EXPECT_TRUE(g_last.empty());

    QORB_LOG(4, "shown %d", 2);
    EXPECT_EQ(0u, g_last.rfind("[zv_am/4] | shown 2 | test_qorb_log.cpp:", 0)) << g_last;
    EXPECT_NE(std::string::npos, g_last.find(":TestBody"));

    qorb_log_mask = saved;
    g_log_set_default_handler(old, nullptr);
}

} // namespace
