/* zvc with a digest that fails: every reader refuses a blob without its
 * digest, so the compile fails and leaves no output, or the old one. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "build_paths.h"
#include "file_io.h"
#include "program_runner.h"
#include "temp_dir.h"

using qorbtest::ProgramResult;

namespace {

const char *const document = "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/></fset>\n";

class ZvcDigestFailure : public ::testing::Test {
protected:
    qorbtest::TempDir dir{"zvc_digest"}; /* the run's scratch files stay out of the output folder */
    std::string out = dir.Path("out");
    void SetUp() override { dir.Write("out/a.xml", document); }

    /* zvc in the folder, with the fixture failing the named step ("" none). */
    ProgramResult zvc(const std::string &step)
    {
        qorbtest::ProgramOptions o;
        o.argv0 = "zvc";
        o.cwd = dir.Path();
        o.preload = {qorbtest::BuildDir() + "/tests/libzvc_digest_failure_fixture.so"};
        o.env = {"ZVX_TEST_FAIL_DIGEST=" + step};
        return qorbtest::RunProgram(qorbtest::BuildDir() + "/bin/zvc",
                                    {"-r", "-c", out + "/a.xml", "-o", out + "/a.vqf"}, o);
    }
    std::string listing() { return qorbtest::RunProgram("/bin/ls", {"-A", out}).out; }
};

TEST_F(ZvcDigestFailure, FixtureAloneChangesNothing)
{
    ProgramResult r = zvc("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hash: "), std::string::npos) << r.out;
    EXPECT_EQ(listing(), "a.vqf\na.xml\n");
}

TEST_F(ZvcDigestFailure, FailedDigestFailsTheCompileAndKeepsWhatWasThere)
{
    struct {
        const char *step, *message;
    } cases[] = {
        {"init", "failed to initialize sha\n"},
        {"update", "failed to finalize sha\n"},
        {"final", "failed to finalize sha\n"},
    };
    const std::string deleting = "zvx_write_filters failed, " + out + "/a.vqf left as it was\n";
    for (const auto &c : cases) {
        unlink((out + "/a.vqf").c_str());
        ProgramResult r = zvc(c.step);
        EXPECT_EQ(r.status, 1) << c.step;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.step << "\n" << r.err;
        EXPECT_NE(r.err.find(deleting), std::string::npos) << c.step << "\n" << r.err;
        EXPECT_EQ(r.out.find("hash: "), std::string::npos) << c.step << "\n" << r.out;
        EXPECT_EQ(listing(), "a.xml\n") << c.step;

        qorbtest::WriteFile(out + "/a.vqf", "old");
        r = zvc(c.step);
        EXPECT_EQ(r.status, 1) << c.step;
        EXPECT_EQ(qorbtest::ReadFile(out + "/a.vqf"), "old") << c.step;
        EXPECT_EQ(listing(), "a.vqf\na.xml\n") << c.step;
    }
}

} // namespace
