/*
 * Checks that the shared PellamUtil instance has a version, that SetVersion(nullptr) withdraws it,
 * and that a new one replaces it.
 */
#include <gtest/gtest.h>

#include "PellamUtil.h"

TEST(Pellam, VersionCanBeWithdrawn)
{
    std::string v;
    EXPECT_TRUE(PellamUtil::GetInstance().GetVersion(v));
    EXPECT_FALSE(v.empty());
    PellamUtil::GetInstance().SetVersion(nullptr);
    EXPECT_FALSE(PellamUtil::GetInstance().GetVersion(v));
    PellamUtil::GetInstance().SetVersion("9.9");
    ASSERT_TRUE(PellamUtil::GetInstance().GetVersion(v));
    EXPECT_EQ(v, "9.9");
}
