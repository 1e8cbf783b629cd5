/* zvfc as a program: its command line, the size and header checks, how a
 * driver refusal is reported, and loading and clearing through the driver
 * stand-in in a private sandbox. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver_test_util.h"
#include "zva_driver_standin.h"

using namespace drvtest;
using namespace qorbtest;

namespace {

std::string help_text(const std::string &prog)
{
    return prog + " - Corvane Filter Control\n\n" + prog +
           " [-h | -c | -l <file.bin>]\n\n"
           "  -h               print this help\n"
           "  -c               clear configuration\n"
           "  -l               load configuration file\n\n"
           "Example:\n  " +
           prog + " -l  /var/opt/zv_agent/config.bin\n";
}

void put_u32le(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (char)(v >> (8 * i));
}

/* A blob header alone: the revision word and the four version words. */
std::string header(uint32_t revision, uint32_t a, uint32_t b, uint32_t c, uint32_t d, size_t size = 4344)
{
    std::string h(size, '\0');
    uint32_t words[] = {revision, 0, a, b, c, d};
    for (size_t i = 0; i < 6 && 4 * i + 4 <= size; i++)
        put_u32le(h, 4 * i, words[i]);
    return h;
}


class Zvfc : public DriverSandbox {
protected:
    std::string file(const std::string &name, const std::string &data)
    {
        WriteFile(root + "/" + name, data);
        return root + "/" + name;
    }

    /* noisy: a preloaded library leaves errno set after calls that succeed.
     * driver false: nothing answers the device's requests. */
    ProgramResult zvfc(const std::vector<std::string> &args, bool noisy = false, bool driver = true,
                       const std::string &argv0 = "zvfc")
    {
        ProgramOptions options;
        options.argv0 = argv0;
        options.agent_root = root;
        if (noisy)
            options.preload.push_back(BuildDir() + "/tests/libzvfc_stale_errno_fixture.so");
        if (driver)
            options.preload.push_back(standin_path());
        return RunProgram(BuildDir() + "/bin/zvfc", args, options);
    }
};

/* Each case also runs with errno left set by succeeding library calls:
 * refusals that no system call reported carry no error text. */
TEST_F(Zvfc, CommandLine)
{
    const std::string help = help_text("zvfc");
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "", help},
        {{"-"}, 1, "", help},
        {{"-hx"}, 1, "", help},
        {{"word"}, 1, "", help},
        {{""}, 1, "", help},
        {{"-h"}, 0, help, ""},
        {{"-h", "-q"}, 0, help, ""},
        {{"-q"}, 255, "", "ERROR: unknown option -q; try -h\n"},
        {{"-l"}, 255, "", "ERROR: need to specify a file to load\n"},
    };
    for (bool noisy : {false, true}) {
        for (const auto &c : cases) {
            std::string what = (c.args.empty() ? "(none)" : c.args[0]) + (noisy ? " noisy" : "");
            ProgramResult r = zvfc(c.args, noisy);
            EXPECT_EQ(r.status, c.status) << what;
            EXPECT_EQ(r.out, c.out) << what;
            EXPECT_EQ(r.err, c.err) << what;
        }
    }
}

TEST_F(Zvfc, NamesItselfByTheLastPathComponent)
{
    ProgramResult r = zvfc({"-h"}, false, true, "/opt/zv_agent/bin/fctl");
    EXPECT_EQ(r.out, help_text("fctl"));
}

/* The size check comes before the device is opened: without a device the
 * refusal is still about the size. */
TEST_F(Zvfc, RefusesAFileShorterThanTheHeaderWithoutTouchingTheDevice)
{
    ASSERT_EQ(unlink(device().c_str()), 0);
    std::string small = file("small.bin", header(5063, 12, 6, 0, 5801, 4343));
    std::string empty = file("empty.bin", "");
    /* a FIFO would hold the open for good; a folder has no bytes to map */
    std::string fifo = root + "/fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool noisy : {false, true}) {
        ProgramResult r = zvfc({"-l", small}, noisy);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: " + small + " seems too small, 4343 bytes\n");
        r = zvfc({"-l", empty}, noisy);
        EXPECT_EQ(r.err, "ERROR: " + empty + " seems too small, 0 bytes\n");
        for (const std::string &odd : {fifo, root}) {
            r = zvfc({"-l", odd}, noisy);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, "ERROR: " + odd + " is not a regular file\n");
        }
    }
    EXPECT_FALSE(Exists(state()));
}

/* The request carries the size in 32 bits: a file of 4 GiB or more is
 * refused before the device is opened, never handed over cut. */
TEST_F(Zvfc, RefusesAFileOf4GiBOrMore)
{
    for (off_t size : {(off_t)1 << 32, ((off_t)1 << 32) + 4344}) {
        std::string big = file("big.bin", header(5063, 12, 6, 0, 5801));
        ASSERT_EQ(truncate(big.c_str(), size), 0); /* sparse: no disk used */
        ProgramResult r = zvfc({"-l", big});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: " + big + " is too large, " + std::to_string(size) + " bytes, more than 4294967295\n");
    }
    EXPECT_FALSE(Exists(state()));
}

/* A header of this build alone is handed on; the driver finds it bad. */
TEST_F(Zvfc, ReportsARefusedBlobOfThisBuildAsCorrupt)
{
    std::string blob = file("hdr.bin", header(5063, 12, 6, 0, 5801));
    for (bool noisy : {false, true}) {
        ProgramResult r = zvfc({"-l", blob}, noisy);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "R12.6.0.5801 (5063)\n");
        EXPECT_EQ(r.err, "ERROR: ioctl(ZVA_IOCTL_SET_FILTER_CONFIG) returned error -10022.\n"
                         "ERROR: driver R12.6.0.5801 didn't accept configuration.\n"
                         "       The file " + blob + " could be corrupt.\n\n");
    }
    EXPECT_FALSE(Exists(state()));
}

/* Started with its standard streams closed, the blob and the device would
 * take descriptors 0 and 1 and the version line would be written into the
 * device: its lines go nowhere, and neither the device node nor the blob
 * changes. */
TEST_F(Zvfc, ClosedStandardStreamsLeaveTheDeviceAndTheBlobAlone)
{
    std::string refused = header(5063, 12, 6, 0, 5801);
    std::string blob = file("hdr.bin", refused);
    ProgramOptions options;
    options.agent_root = root;
    options.closed_streams = true;
    options.preload.push_back(standin_path());
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-l", blob}, {"-c"}, {"-h"}}) {
        SCOPED_TRACE(args[0]);
        ProgramResult r = RunProgram(BuildDir() + "/bin/zvfc", args, options);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, args[0] == "-l" ? 255 : 0);
        EXPECT_EQ(ReadFile(device()), "");
        EXPECT_EQ(ReadFile(blob), refused);
    }
    EXPECT_FALSE(Exists(state()));
}

/* A blob of another build is handed on all the same; its refusal is the
 * expected state while upgrading. */
TEST_F(Zvfc, WarnsWhenTheDriverRefusesABlobOfAnotherBuild)
{
    struct {
        uint32_t revision, v[4];
    } cases[] = {
        {5000, {12, 5, 0, 5000}},
        {5063, {12, 6, 0, 5800}},
        {5063, {13, 6, 0, 5801}},
        {0xFFFFFFFFu, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        std::string blob = file("other.bin", header(c.revision, c.v[0], c.v[1], c.v[2], c.v[3]));
        std::string ver = std::to_string(c.v[0]) + "." + std::to_string(c.v[1]) + "." + std::to_string(c.v[2]) +
                          "." + std::to_string(c.v[3]);
        ProgramResult r = zvfc({"-l", blob});
        EXPECT_EQ(r.status, 0) << ver;
        EXPECT_EQ(r.out, "config revision " + std::to_string((int)c.revision) + " (expected 5063)\n") << ver;
        EXPECT_EQ(r.err, "WARNING: driver R12.6.0.5801 didn't accept R" + ver +
                             " configuration.\n"
                             "         It's normal to see this when upgrading ZVA.  The ZV Agent will\n"
                             "         start shortly and configure the driver.\n")
            << ver;
    }
    EXPECT_FALSE(Exists(state()));
}

TEST_F(Zvfc, LoadsACompiledBlobKeepsItAndClearsIt)
{
    std::string blob = compiled_blob();
    ProgramResult r = zvfc({"-l", blob});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "R12.6.0.5801 (5063)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(state()), ReadFile(blob));

    /* A refused load leaves the kept configuration alone. */
    r = zvfc({"-l", file("hdr.bin", header(5063, 12, 6, 0, 5801))});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(ReadFile(state()), ReadFile(blob));

    for (int round = 0; round < 2; round++) { /* the second finds nothing to clear */
        r = zvfc({"-c"});
        EXPECT_EQ(r.status, 0) << round;
        EXPECT_EQ(r.out, "success.\n") << round;
        EXPECT_EQ(r.err, "") << round;
        EXPECT_FALSE(Exists(state()));
    }
}

/* Failed system calls add their error text: a missing device or file, and
 * a device whose requests nothing answers. */
TEST_F(Zvfc, FailedSystemCallsCarryTheirErrorText)
{
    std::string blob = file("hdr.bin", header(5063, 12, 6, 0, 5801));
    ProgramResult r = zvfc({"-l", root + "/missing.bin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ERROR: open " + root + "/missing.bin failed\nERROR: No such file or directory\n");

    r = zvfc({"-c"}, false, false);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ERROR: ioctl ZVA_IOCTL_CLR_FILTER_CONFIG, rc=25\nERROR: Inappropriate ioctl for device\n");
    r = zvfc({"-l", blob}, false, false);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ERROR: ioctl(ZVA_IOCTL_SET_FILTER_CONFIG) returned error 25.\n"
                     "ERROR: driver R12.6.0.5801 didn't accept configuration.\n"
                     "       The file " + blob + " could be corrupt.\n\n"
                     "ERROR: Inappropriate ioctl for device\n");

    ASSERT_EQ(unlink(device().c_str()), 0);
    /* The device is named by the path opened, under ZV_AGENT_ROOT too. */
    const std::string no_device = "ERROR: open " + device() + " failed\nERROR: No such file or directory\n";
    for (bool noisy : {false, true}) {
        r = zvfc({"-c"}, noisy);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, no_device);
        r = zvfc({"-l", blob}, noisy);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "R12.6.0.5801 (5063)\n");
        EXPECT_EQ(r.err, no_device);
    }
}

} // namespace
