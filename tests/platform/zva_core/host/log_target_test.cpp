/* The disk log: records go to standard error until the domain names the
 * work folder and the log, then to "<work>/<name>.log". */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zva_core/log_target.h"
#include "zva_core/settings_domain.h"

using qorbtest::TempDir;

using ::testing::HasSubstr;

namespace {

TEST(CLog2Disk, WritesToTheAgentLogFile)
{
    TempDir dir;
    // The domain is the one whose app.* values point the log at its file below.
    ZvaCore::CDom *dom = ZvaCore::CDom::New(nullptr, nullptr, nullptr, false);
    ZvaCore::CLog2Disk *log = new ZvaCore::CLog2Disk();
    // SetActiveTarget hands back the target it replaces, which is kept so it can be restored at
    // the end.
    wxLog *previous = wxLog::SetActiveTarget(log);
    wxLog::SetLogLevel(10000);

    // With no work folder and log name set yet, GetPath stays empty and this record never reaches
    // the file.
    wxLogWarning("before the work folder");
    EXPECT_TRUE(log->GetPath().empty());

    dom->SetWx("app.path.work", wxString::FromUTF8(dir.Path().c_str()));
    dom->SetWx("app.log.name", "agent");
    // Only the "Test" trace switch is on, so the "Other" trace below is dropped.
    dom->SetWx("app.trace", "Test");
    wxLogError("disk %d", 1);
    ZvaCore::LogTrace("Test", "file.cpp", 12, "Func", "traced text");
    ZvaCore::LogTrace("Other", "file.cpp", 13, "Func", "not traced");
    log->FlushFile();
    EXPECT_EQ(wxString::FromUTF8(dir.Path("agent.log").c_str()), log->GetPath());

    std::string text = dir.Read("agent.log");
    EXPECT_THAT(text, HasSubstr("ERROR"));
    EXPECT_THAT(text, HasSubstr("disk 1\n"));
    EXPECT_THAT(text, HasSubstr("[Test] file.cpp:12 Func(): traced text\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("not traced")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("before the work folder")));

    dom->SetWx("app.trace", "");
    // Restoring the previous target returns this test's log, which is deleted here.
    delete wxLog::SetActiveTarget(previous);
    dom->Release();
}

TEST(TimeNowMillis, IsWallClockMilliseconds)
{
    int64_t now = ZvaCore::TimeNowMillis();
    // 1600000000000 is a bound that only a millisecond count since the epoch passes, not a count
    // of seconds.
    EXPECT_GT(now, int64_t(1600000000000));
    EXPECT_LE(now, ZvaCore::TimeNowMillis());
}

} // namespace
