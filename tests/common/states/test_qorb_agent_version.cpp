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

// Registering the sandbox at namespace scope adds it before main runs. Its SetUp therefore sets
// ZV_AGENT_ROOT and makes the work folder before any test here asks the path service for the
// version file path.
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
    // 245 spaces plus the 11-byte version make 256 bytes. substr(1) drops one leading space to
    // give the 255-byte case, which is still accepted, so leading blanks before the version are
    // skipped.
    const std::string cut = std::string(245, ' ') + "20.0.1.1000";   /* 256 bytes */
    const std::string refused_line = "[zv_am/3] | Agent version file " + path + " refused: ";
    struct Case {
        std::string content;   /* "-": no file */
        bool ok;
        const char *stored;
        std::string line;      /* the one line logged, "" none */
    } cases[] = {
        {"-", false, "0.0.0.0 0,0,0,0", ""},
        {"", false, "0.0.0.0 0,0,0,0", ""},
        {"  \n\t ", false, "0.0.0.0 0,0,0,0", ""},
        {"20.0", false, "0.0.0.0 0,0,0,0", "[zv_am/3] | Inavlid agent version string format: 20.0 |"},
        {"20.0.0.1234\n", true, "20.0.0.1234 20,0,0,1234", ""},
        {"  12.6.0.3333 trailing words\n", true, "12.6.0.3333 12,6,0,3333", ""},
        {cut.substr(1), true, "20.0.1.1000 20,0,1,1000", ""},   /* 255 bytes */
        {cut, false, "0.0.0.0 0,0,0,0", refused_line + "longer than 255 bytes |"},
        {std::string("20.0.0.1\0" "9", 10), false, "0.0.0.0 0,0,0,0", refused_line + "holds a NUL byte |"},
        {std::string("20.0.1.1000\0", 12), true, "20.0.1.1000 20,0,1,1000", ""},   /* as the daemon writes it */
        {cut.substr(1) + '\0', true, "20.0.1.1000 20,0,1,1000", ""},   /* the longest, as written */
        {cut + '\0', false, "0.0.0.0 0,0,0,0", refused_line + "longer than 255 bytes |"},
        {std::string("20.0.1.1000\n\0", 13), true, "20.0.1.1000 20,0,1,1000", ""},
        {std::string("20.0.1.1000\0\0", 13), false, "0.0.0.0 0,0,0,0", refused_line + "holds a NUL byte |"},
        {"20.0.1.1000abc", false, "0.0.0.0 0,0,0,0",
         "[zv_am/3] | Inavlid agent version string format: 20.0.1.1000abc |"},
        {"-1.0.0.99999999999", false, "0.0.0.0 0,0,0,0",
         "[zv_am/3] | Inavlid agent version string format: -1.0.0.99999999999 |"},
        {"1.0.0.4294967296", false, "0.0.0.0 0,0,0,0",
         "[zv_am/3] | Inavlid agent version string format: 1.0.0.4294967296 |"},
    };
    // Each case first removes the file, so a previous case's content never carries over. "-" then
    // leaves it absent to exercise the missing-file path.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        unlink(path.c_str());
        if (c.content != "-")
            WriteFile(path, c.content);
        // A fresh AgentVersion and a fresh log capture per case keep both the stored value and the
        // logged lines local to that case.
        AgentVersion version;
        LogCapture log;
        EXPECT_EQ(c.ok, version.ReadAgentVersionFromFile());
        EXPECT_EQ(c.stored, Stored(version));
        if (!c.line.empty()) {
            EXPECT_EQ(1, log.Count(c.line));
        }
        // Together with the count above, this requires that a case logs exactly its named line and
        // nothing else. Cases with no line, the empty and blank files included, must log nothing
        // at all.
        EXPECT_EQ(c.line.empty() ? 0 : 1, (int)log.Lines().size());
    }
    /* a FIFO in the file's place is passed over, not waited on */
    unlink(path.c_str());
    // Opening a FIFO for reading blocks until a writer appears, so this test finishing at all
    // shows the reader does not open it that way. It simply returns false.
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
    // A suffix after the fourth number, introduced by a dash, is accepted. The integers come from
    // the four numbers alone.
    EXPECT_TRUE(version.SetAgentVersion("1.2.3.4-beta"));   /* the whole text is kept */
    EXPECT_EQ("1.2.3.4-beta 1,2,3,4", Stored(version));
    EXPECT_FALSE(version.SetAgentVersion("1.2.x.4"));
    // These cover trailing letters, signs, empty fields, leading and trailing blanks, a trailing
    // dot or dash, a plus, and a blank or tab inside the suffix.
    for (const char *bad : {"1.2.3.4abc", "1.2.3.-4", " 1.2.3.4", "1.2.3.4.", "1.+2.3.4", "1..3.4", "1.2.3.4 ", "21.0.0.1-", "1.2.3.4+",
                            "1.2.3.4-beta 2", "1.2.3.4-a\tb"})
        EXPECT_FALSE(version.SetAgentVersion(bad)) << bad;
    /* The version file keeps 255 bytes and one word: nothing longer is a
     * version, so what is set is what the next start reads back. */
    const std::string longest = "1.2.3.4-" + std::string(255 - 8, 'b');
    EXPECT_TRUE(version.SetAgentVersion(longest.c_str()));
    EXPECT_FALSE(version.SetAgentVersion((longest + "b").c_str()));
    EXPECT_TRUE(version.SetAgentVersion("1.2.3.4-beta"));
    EXPECT_FALSE(version.SetAgentVersion(nullptr));
    // The refused calls, nullptr included, leave the last accepted value in place.
    EXPECT_EQ("1.2.3.4-beta 1,2,3,4", Stored(version));
    EXPECT_EQ(1, log.Count("[zv_am/3] | Inavlid agent version string format: 1.2.x.4 |"));
    EXPECT_EQ(1, log.Count("[zv_am/3] | Invalid agent version string format: empty string |"));

    // The outputs are seeded with 9 to show that a null string returns before touching them. A
    // malformed "7.7" instead zeroes all four, which the OR below checks in one expression.
    uint32_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_FALSE(AgentVersion::TearDownVersionString(nullptr, a, b, c, d));
    EXPECT_TRUE(a == 9 && b == 9 && c == 9 && d == 9);   /* untouched */
    EXPECT_FALSE(AgentVersion::TearDownVersionString("7.7", a, b, c, d));
    EXPECT_EQ(0u, a | b | c | d);

    version.DumpAgentVersion();
    EXPECT_EQ(1, log.Count("[zv_am/5] | Agent Version is 1.2.3.4-beta |"));
    // GetInstance hands back the same object on every call.
    EXPECT_EQ(AgentVersion::GetInstance(), AgentVersion::GetInstance());
}

} // namespace
