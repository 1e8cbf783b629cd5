/* The pieces of the command-line step that stand on their own. */
#include <gtest/gtest.h>

#include "agent_app.h"

namespace {

TEST(ExpandPluginPathTemplate, RepeatsEveryPartPerPlugin)
{
    struct Case {
        const char *pathTemplate, *plugins, *expected;
    };
    const Case cases[] = {
        {"a/@/?.lua;b/?.lua", "", "a/@/?.lua;b/?.lua"},
        {"a/@/?.lua;b/?.lua", "x,y", "a/x/?.lua;a/y/?.lua;b/?.lua;b/?.lua"},
        {"@;;@@", "p", "p;;pp"},
        {"a;", "p,q", "a;a"},
        {"", "p", ""},
        {"@", "p,,q", "p;;q"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxString(c.expected), ExpandPluginPathTemplate(c.pathTemplate, c.plugins))
            << c.pathTemplate << " with " << c.plugins;
}

TEST(Tokenize, AppendsNonEmptyTokens)
{
    wxArrayString list;
    list.Add("kept");
    CAgentApp::Tokenize(list, ";;a;b c;;d;", ";");
    CAgentApp::Tokenize(list, "e,f g", ", ");
    ASSERT_EQ(7u, list.size());
    EXPECT_EQ("kept", list[0]);
    EXPECT_EQ("a", list[1]);
    EXPECT_EQ("b c", list[2]);
    EXPECT_EQ("d", list[3]);
    EXPECT_EQ("e", list[4]);
    EXPECT_EQ("f", list[5]);
    EXPECT_EQ("g", list[6]);
}

} // namespace
