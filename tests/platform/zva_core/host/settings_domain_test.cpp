/* The settings domain: typed variables, child views and the persistent
 * settings of the SQLite layer. */
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zva_core/settings_domain.h"
#include "zva_core/sqlite_database.h"

using qorbtest::TempDir;

using ZvaCore::CDom;
using ZvaCore::CSqliteDatabase;

namespace {

// The fixture's pointer gives up its reference through Release instead of deleting, so a child
// domain made from the root can keep the root alive after the fixture lets go.
struct DomDeleter {
    void operator()(CDom *d) const { d->Release(); }
};
using DomPtr = std::unique_ptr<CDom, DomDeleter>;

class SettingsDomain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A root domain has no parent and no prefix, and it is writable (the last argument false).
        dom.reset(CDom::New(nullptr, nullptr, nullptr, false));
        // Plugin folders are built under the scratch folder, and so is the SQLite database, as the
        // refusal test shows by putting a plain file where its folder goes; this way each test has
        // its own files.
        dom->SetWx("app.path.work", wxString::FromUTF8(scratch.Path().c_str()));
    }
    // Run after every test, including tests that never open the database, so no open database
    // carries over into the next test.
    void TearDown() override { CSqliteDatabase::ShutdownSQLite(); }
    TempDir scratch;
    DomPtr dom;
};

TEST_F(SettingsDomain, VariablesConvertBetweenKinds)
{
    dom->Set("b", true);
    dom->Set("i", int64_t(-42));
    dom->Set("s", "17");
    dom->Set("t", "yes");
    // 1 << 40 is 1099511627776, which does not fit in 32 bits, so reading it back checks that a
    // 64-bit value survives the wxLongLong setter.
    dom->SetWx("w", wxLongLong(1) << 40);
    dom->SetWx("u", wxString::FromUTF8("gr\xc3\xbc\xc3\x9f"));

    EXPECT_EQ(CDom::VAR_BOOL, dom->KindOf("b"));
    EXPECT_EQ(CDom::VAR_INT, dom->KindOf("i"));
    EXPECT_EQ(CDom::VAR_STRING, dom->KindOf("s"));
    EXPECT_EQ(CDom::VAR_NONE, dom->KindOf("missing"));

    // Each read asks for a different kind than the one stored: a bool read as text gives "true",
    // an int gives "-42", the text "17" reads as the number 17, and "yes" reads as a true bool.
    EXPECT_EQ("true", dom->Get("b", std::string()));
    EXPECT_EQ(-42, dom->Get("i", int64_t(0)));
    EXPECT_EQ("-42", dom->Get("i", std::string()));
    EXPECT_EQ(17, dom->Get("s", int64_t(0)));
    EXPECT_TRUE(dom->Get("t", false));
    EXPECT_EQ(int64_t(1) << 40, dom->Get("w", int64_t(0)));
    EXPECT_EQ(wxString::FromUTF8("gr\xc3\xbc\xc3\x9f"), dom->GetWxString("u"));
    /* Text that is not a whole number keeps the default. */
    EXPECT_EQ(5, dom->Get("t", int64_t(5)));
    dom->Set("partial", "12abc");
    // "12abc" starts with digits, yet the default 5 is returned and not 12, so the whole text must
    // be a number.
    EXPECT_EQ(5, dom->Get("partial", int64_t(5)));
    EXPECT_EQ("dflt", dom->Get("missing", std::string("dflt")));
    EXPECT_EQ(wxString("d"), dom->GetWxString("missing", "d"));
}

TEST_F(SettingsDomain, ChildrenSeeTheRootUnderTheirPrefix)
{
    DomPtr child(CDom::New(dom.get(), "plugin", nullptr, false));
    DomPtr readOnly(CDom::New(dom.get(), "plugin", nullptr, true));
    child->Set("x", "1");
    EXPECT_EQ("1", dom->Get("plugin.x", std::string()));
    // The write through the read-only view has no effect, so the value set through the writable
    // child ("1") is still read.
    readOnly->Set("x", "2");
    EXPECT_EQ("1", readOnly->Get("x", std::string()));
    /* The child keeps its parent alive. */
    CDom *root = dom.release();
    root->Release();
    EXPECT_EQ("1", child->Get("x", std::string()));
}

TEST_F(SettingsDomain, PluginFilesLiveInOwnerOnlyFolders)
{
    wxString file = dom->GetPluginFile("zva_core", "zv_agent.db");
    EXPECT_EQ(wxString::FromUTF8((scratch.Path() + "/zva_core/zv_agent.db").c_str()), file);
    struct stat st;
    ASSERT_EQ(0, stat(scratch.Path("zva_core").c_str(), &st));
    // Masking with 07777 drops the file-type bits, leaving only the permission bits, which must be
    // exactly owner-only.
    EXPECT_EQ(0700u, st.st_mode & 07777);

    DomPtr bare(CDom::New(nullptr, nullptr, nullptr, false));
    // Without "app.path.work" no plugin path can be built, so the result is empty.
    EXPECT_TRUE(bare->GetPluginFile("zva_core", "x").empty());
}

TEST_F(SettingsDomain, SettingsSurviveARestartOfTheSqliteLayer)
{
    std::string value;
    EXPECT_FALSE(dom->SettingStore("k", "v")) << "stored without a database";
    EXPECT_FALSE(dom->SettingRetrieve("k", &value));

    ASSERT_TRUE(CSqliteDatabase::InitializeSQLite(*dom));
    ASSERT_TRUE(dom->SettingStore("k", "first"));
    // A second store under the same key replaces the first, so after the restart the key reads
    // "second".
    ASSERT_TRUE(dom->SettingStore("k", "second"));
    ASSERT_TRUE(dom->SettingStore("quote'd", "a\"b'c"));
    ASSERT_TRUE(dom->AgentEventWrite(5101, 9, "installed"));
    CSqliteDatabase::ShutdownSQLite();
    // After shutdown, reads fail even though the data is still on disk; they work again only after
    // InitializeSQLite.
    EXPECT_FALSE(dom->SettingRetrieve("k", &value));

    ASSERT_TRUE(CSqliteDatabase::InitializeSQLite(*dom));
    ASSERT_TRUE(dom->SettingRetrieve("k", &value));
    EXPECT_EQ("second", value);
    ASSERT_TRUE(dom->SettingRetrieve("quote'd", &value));
    EXPECT_EQ("a\"b'c", value);
    // found starts out true so that the test shows the retrieve itself sets it to false for a key
    // that is absent.
    bool found = true;
    EXPECT_FALSE(dom->SettingRetrieve("none", &value, &found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(dom->SettingDelete("k"));
    EXPECT_FALSE(dom->SettingRetrieve("k", &value));
    // The one event written before the restart is still counted after the database is opened
    // again.
    EXPECT_EQ(1, CSqliteDatabase::AgentEventCount());
}

TEST_F(SettingsDomain, UnusableDatabaseFileIsRefused)
{
    // A plain file named zva_core stands where the database folder has to be made, so
    // initialization must fail and leave nothing open.
    scratch.Write("zva_core", "not a folder");
    EXPECT_FALSE(CSqliteDatabase::InitializeSQLite(*dom));
    EXPECT_FALSE(CSqliteDatabase::IsOpen());
}

} // namespace
