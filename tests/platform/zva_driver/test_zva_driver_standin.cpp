/* The kernel filter driver stand-in: which descriptors it answers, how it
 * checks a handed-in blob, and that the kept configuration is replaced only
 * by an accepted one. */
#include <errno.h>

#include <gtest/gtest.h>

#include "driver_test_util.h"
#include "zva_driver_standin.h"
#include "zva_ioctl.h"

using namespace drvtest;
using namespace qorbtest;

namespace {

class DriverStandin : public DriverSandbox {
protected:
    /* "<result> <errno>" of one request; the probe sets errno to EDOM. */
    std::string probe(const std::vector<std::string> &args, bool with_root = true, std::string dev = "")
    {
        std::vector<std::string> a = {dev.empty() ? device() : dev};
        a.insert(a.end(), args.begin(), args.end());
        ProgramOptions options;
        options.preload = {standin_path()};
        if (with_root)
            options.agent_root = root;
        ProgramResult r = RunProgram(BuildDir() + "/tests/driver_request_probe", a, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
    }
};

std::string answer(int rc, int err) { return std::to_string(rc) + " " + std::to_string(err); }

TEST_F(DriverStandin, KeepsAnAcceptedBlobAsHandedIn)
{
    std::string blob = compiled_blob();
    EXPECT_EQ(probe({"set", blob}), answer(0, EDOM));
    EXPECT_EQ(ReadFile(state()), ReadFile(blob));
    struct stat st;
    ASSERT_EQ(stat(state().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

/* Any damage fails the header, a mark or the digest; the configuration
 * kept before stays. */
TEST_F(DriverStandin, RefusesDamagedBlobsAndKeepsThePreviousOne)
{
    std::string good = compiled_blob();
    ASSERT_EQ(probe({"set", good}), answer(0, EDOM));
    std::string bytes = ReadFile(good);
    ASSERT_GT(bytes.size(), 4344u + 64u);

    auto flip = [&](size_t at) {
        std::string b = bytes;
        b[at] ^= 0x01;
        return b;
    };
    struct {
        const char *what;
        std::string data;
    } cases[] = {
        {"header only", bytes.substr(0, 4344)},
        {"trailing magic cut off", bytes.substr(0, bytes.size() - 4)},
        {"one byte short", bytes.substr(0, bytes.size() - 1)},
        {"revision word", flip(0)},
        {"digest", flip(30)},
        {"a setting", flip(56 + 4 * 7)},
        {"header mark", flip(4344 + 4)},
        {"first scrambled byte", flip(4344 + 8)},
        {"middle", flip(bytes.size() / 2)},
        {"last digested byte", flip(bytes.size() - 5)},
        {"all zero", std::string(bytes.size(), '\0')},
    };
    for (const auto &c : cases) {
        std::string path = root + "/damaged.bin";
        WriteFile(path, c.data);
        EXPECT_EQ(probe({"set", path}), answer(ZVA_RC_BLOB_REFUSED, EDOM)) << c.what;
        EXPECT_EQ(ReadFile(state()), bytes) << c.what;
    }
}

/* Requests a driver refuses before looking at the blob fail like a system
 * call, with errno, and change nothing. */
TEST_F(DriverStandin, MalformedRequestsFailWithErrno)
{
    struct {
        const char *cmd;
        int err;
    } cases[] = {
        {"set-arg-fault", EFAULT},
        {"set-blob-fault", EFAULT},
        {"set-reserved", EINVAL},
        {"set-size0", EINVAL},
        {"other", ENOTTY},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(probe({c.cmd}), answer(-1, c.err)) << c.cmd;
        EXPECT_FALSE(Exists(state())) << c.cmd;
    }
}

TEST_F(DriverStandin, ClearDropsTheConfigurationAndSaysWhenThereWasNone)
{
    EXPECT_EQ(probe({"set", compiled_blob()}), answer(0, EDOM));
    EXPECT_EQ(probe({"clear"}), answer(0, EDOM));
    EXPECT_FALSE(Exists(state()));
    EXPECT_EQ(probe({"clear"}), answer(ZVA_RC_NO_CONFIG, EDOM));
}

/* The state file is written beside itself and renamed: when the rename
 * fails, no temporary file is left and the request fails. */
TEST_F(DriverStandin, FailedStateWriteLeavesNothingBehind)
{
    ASSERT_EQ(mkdir(state().c_str(), 0755), 0);
    WriteFile(state() + "/keep", "x");
    EXPECT_EQ(probe({"set", compiled_blob()}), answer(-1, EISDIR));
    std::string listing = RunProgram("/bin/ls", {"-A", root + "/dev"}).out;
    EXPECT_EQ(listing, "zva\n" ZVA_STANDIN_STATE_NAME "\n");
}

TEST_F(DriverStandin, AnswersOnlyTheSandboxDevice)
{
    /* The device under another spelling of its path is still the device. */
    EXPECT_EQ(probe({"clear"}, true, root + "/dev/../dev/zva"), answer(ZVA_RC_NO_CONFIG, EDOM));
    /* A file of the same name elsewhere is a plain file to the kernel. */
    ASSERT_EQ(mkdir((root + "/other").c_str(), 0755), 0);
    WriteFile(root + "/other/zva", "");
    EXPECT_EQ(probe({"clear"}, true, root + "/other/zva"), answer(-1, ENOTTY));
    /* Without ZV_AGENT_ROOT the stand-in answers nothing. */
    EXPECT_EQ(probe({"clear"}, false), answer(-1, ENOTTY));
    /* Other descriptors' requests reach the kernel. */
    EXPECT_EQ(probe({"pipe"}), "0 3");
}

} // namespace
