/* The pieces of the agent host that stand on their own: path templates,
 * tokens and the once-only OpenSSL start and stop. */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "agent_app.h"
#include "temp_dir.h"
#include "zva_core/settings_domain.h"
#include "zva_core/sqlite_database.h"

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

namespace {

/* Each of the two acts on its first call only: a second stop must not shut
 * down a SQLite layer started after the first one. */
TEST(OpenSSLStartStop, EachActsOnce)
{
    qorbtest::TempDir work("zv_agent_ssl");
    ZvaCore::CDom *dom = ZvaCore::CDom::New(nullptr, nullptr, nullptr, false);
    dom->SetWx("app.path.work", work.Path().c_str());

    StartOpenSSL();
    StartOpenSSL();
    ASSERT_TRUE(ZvaCore::CSqliteDatabase::InitializeSQLite(*dom));
    StopOpenSSL();
    EXPECT_FALSE(ZvaCore::CSqliteDatabase::IsOpen());
    ASSERT_TRUE(ZvaCore::CSqliteDatabase::InitializeSQLite(*dom));
    StopOpenSSL();
    EXPECT_TRUE(ZvaCore::CSqliteDatabase::IsOpen());
    ZvaCore::CSqliteDatabase::ShutdownSQLite();
    dom->Release();
    EXPECT_EQ(0, qorbtest::RemoveTree(work.Path()));
}

} // namespace
