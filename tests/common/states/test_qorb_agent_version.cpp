/* The agent version: parsing, the version file and the stored value. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "file_io.h"
#include "qorb_agent_version.h"
#include "qorb_log_capture.h"
#include "sandbox_env.h"

using qorbtest::LogCapture;
using qorbtest::WriteFile;

namespace {

const bool kSandbox = qorbtest::AddSandbox();

std::string Stored(AgentVersion &v)
{
    std::string text;
    EXPECT_TRUE(v.GetAgentFullVersionString(text));
    uint32_t a, b, c, d;
    EXPECT_TRUE(v.GetAgentVersionIntegers(a, b, c, d));
    return text + " " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
           "," + std::to_string(d);
}

TEST(AgentVersion, VersionFile)
{
    ASSERT_TRUE(kSandbox);
    std::string path = QORBPrefix::GetInstance()->GetAgentVersionFilePath();
    struct Case {
        const char *content;   /* NULL: no file */
        bool ok;
        const char *stored;
        int logged;            /* lines of the bad-format message */
    } cases[] = {
        {NULL, false, "0.0.0.0 0,0,0,0", 0},
        {"", false, "0.0.0.0 0,0,0,0", 0},
        {"  \n\t ", false, "0.0.0.0 0,0,0,0", 0},
        {"20.0", false, "0.0.0.0 0,0,0,0", 1},
        {"20.0.0.1234\n", true, "20.0.0.1234 20,0,0,1234", 0},
        {"  12.6.0.3333 trailing words\n", true, "12.6.0.3333 12,6,0,3333", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        unlink(path.c_str());
        if (c.content != NULL)
            WriteFile(path, c.content);
        AgentVersion version;
        LogCapture log;
        EXPECT_EQ(c.ok, version.ReadAgentVersionFromFile());
        EXPECT_EQ(c.stored, Stored(version));
        EXPECT_EQ(c.logged, log.Count("[zv_am/3] | Inavlid agent version string format: 20.0 |"));
        EXPECT_EQ(c.logged, (int)log.Lines().size());
    }
    /* a FIFO in the file's place is passed over, not waited on */
    unlink(path.c_str());
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    EXPECT_FALSE(AgentVersion().ReadAgentVersionFromFile());
    unlink(path.c_str());
}

TEST(AgentVersion, SetAndParse)
{
    AgentVersion version;
    LogCapture log;
    EXPECT_TRUE(version.SetAgentVersion("20.0.0.1234"));
    EXPECT_EQ("20.0.0.1234 20,0,0,1234", Stored(version));
    EXPECT_TRUE(version.SetAgentVersion("1.2.3.4-beta"));   /* the whole text is kept */
    EXPECT_EQ("1.2.3.4-beta 1,2,3,4", Stored(version));
    EXPECT_FALSE(version.SetAgentVersion("1.2.x.4"));
    EXPECT_FALSE(version.SetAgentVersion(nullptr));
    EXPECT_EQ("1.2.3.4-beta 1,2,3,4", Stored(version));
    EXPECT_EQ(1, log.Count("[zv_am/3] | Inavlid agent version string format: 1.2.x.4 |"));
    EXPECT_EQ(1, log.Count("[zv_am/3] | Invalid agent version string format: empty string |"));

    uint32_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_FALSE(AgentVersion::TearDownVersionString(nullptr, a, b, c, d));
    EXPECT_TRUE(a == 9 && b == 9 && c == 9 && d == 9);   /* untouched */
    EXPECT_FALSE(AgentVersion::TearDownVersionString("7.7", a, b, c, d));
    EXPECT_EQ(0u, a | b | c | d);

    version.DumpAgentVersion();
    EXPECT_EQ(1, log.Count("[zv_am/5] | Agent Version is 1.2.3.4-beta |"));
    EXPECT_EQ(AgentVersion::GetInstance(), AgentVersion::GetInstance());
}

} // namespace
