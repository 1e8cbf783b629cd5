/* zvc with a digest that fails: every reader refuses a blob without its
 * digest, so the compile fails and leaves no output, or the old one. */
#include <gtest/gtest.h>

#include "driver_test_util.h"

using namespace drvtest;

namespace {

const char *const document = "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/></fset>\n";

class ZvcDigestFailure : public ::testing::Test {
protected:
    std::string dir, out; /* the run's scratch files stay out of the output folder */
    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        out = dir + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        write_file(out + "/a.xml", document);
    }
    void TearDown() override { remove_tree(dir); }

    /* zvc in the folder, with the fixture failing the named step ("" none). */
    run_result zvc(const std::string &step)
    {
        std::string pre = asan_runtime();
        pre += (pre.empty() ? "" : ":") + build_dir() + "/tests/libzvc_digest_failure_fixture.so";
        std::vector<std::string> env = {"LD_PRELOAD=" + pre, "ZVX_TEST_FAIL_DIGEST=" + step};
        return run(build_dir() + "/bin/zvc", {"-r", "-c", out + "/a.xml", "-o", out + "/a.vqf"}, env, dir,
                   "zvc");
    }
    std::string listing() { return run("/bin/ls", {"-A", out}, {}, dir).out; }
};

TEST_F(ZvcDigestFailure, FixtureAloneChangesNothing)
{
    run_result r = zvc("");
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
    const std::string deleting = "zvx_write_filters failed, deleting " + out + "/a.vqf\n";
    for (const auto &c : cases) {
        unlink((out + "/a.vqf").c_str());
        run_result r = zvc(c.step);
        EXPECT_EQ(r.status, 1) << c.step;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.step << "\n" << r.err;
        EXPECT_NE(r.err.find(deleting), std::string::npos) << c.step << "\n" << r.err;
        EXPECT_EQ(r.out.find("hash: "), std::string::npos) << c.step << "\n" << r.out;
        EXPECT_EQ(listing(), "a.xml\n") << c.step;

        write_file(out + "/a.vqf", "old");
        r = zvc(c.step);
        EXPECT_EQ(r.status, 1) << c.step;
        EXPECT_EQ(read_file(out + "/a.vqf"), "old") << c.step;
        EXPECT_EQ(listing(), "a.vqf\na.xml\n") << c.step;
    }
}

} // namespace
