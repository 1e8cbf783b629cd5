/* Rule exclusions read back through KXGetConfigEx, by index in name order,
 * and are inherited by handles made from a parent. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urvo.h"

// Reads entries at index 0, 1, and so on until KXGetConfigEx returns anything other than 0, so any
// error ends the list.
static std::vector<std::string> Exclusions(KXHANDLE h)
{
    std::vector<std::string> names;
    char buf[KX_VIRUS_NAME_MAX];
    for (int32_t i = 0; KXGetConfigEx(h, KXCFG_RULE_EXCLUSION, buf, &i) == 0; i++)
        names.push_back(buf);
    return names;
}

TEST(UrvoRuleExclusion, ReadsBackByIndex)
{
    KXHANDLE h;
    ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
    EXPECT_TRUE(Exclusions(h).empty());
    ASSERT_EQ(KXSetConfigEx(h, KXCFG_RULE_EXCLUSION, "Rule.B", nullptr), 0);
    ASSERT_EQ(KXSetConfigEx(h, KXCFG_RULE_EXCLUSION, "Rule.A", nullptr), 0);
    // Rule.A is added a second time. It appears only once in the result, and the order is by name,
    // not by when it was added.
    ASSERT_EQ(KXSetConfigEx(h, KXCFG_RULE_EXCLUSION, "Rule.A", nullptr), 0);
    EXPECT_EQ(Exclusions(h), (std::vector<std::string>{"Rule.A", "Rule.B"}));

    char buf[KX_VIRUS_NAME_MAX];
    // Index 2 is one past the two stored entries and gives NOT_FOUND. A negative index or a null
    // index pointer gives INVALID_PARAM instead.
    int32_t past = 2, negative = -1;
    EXPECT_EQ(KXGetConfigEx(h, KXCFG_RULE_EXCLUSION, buf, &past), KX_RC_NOT_FOUND);
    EXPECT_EQ(KXGetConfigEx(h, KXCFG_RULE_EXCLUSION, buf, &negative), KX_RC_INVALID_PARAM);
    EXPECT_EQ(KXGetConfigEx(h, KXCFG_RULE_EXCLUSION, buf, nullptr), KX_RC_INVALID_PARAM);

    KXHANDLE child;
    // A handle made with h as its parent starts with the same exclusions.
    ASSERT_EQ(KXInit(0, "QRB", h, &child), 0);
    EXPECT_EQ(Exclusions(child), Exclusions(h));
    KXQuit(child);
    KXQuit(h);
}
