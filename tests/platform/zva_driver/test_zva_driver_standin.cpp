/* The kernel filter driver stand-in: which descriptors it answers, how it
 * checks a handed-in blob, and that the kept configuration is replaced only
 * by an accepted one. */
#include <errno.h>
#include <openssl/evp.h>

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
        /* The payload and packet records are not digested, and the running
         * sum can resynchronise within them: the flips stay in digested
         * bytes (a micro table, the tables after the records). */
        {"micro table", flip(4344 + 8 + 16416 / 2)},
        {"three quarters in", flip(bytes.size() * 3 / 4)},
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

/* What a hand-made blob holds: one instruction and the automaton of one
 * pattern tag, everything else empty, unless a case says otherwise. */
struct blob_recipe {
    uint32_t revision = 5063;
    uint32_t mid_magic = 0xACFEEDACu;
    uint32_t op_count = 1; /* as the payload record says; one is written */
    int32_t state_count = 2;
    uint32_t pattern_tags = 1;
    size_t stray = 0; /* bytes between the last table and the trailing magic */
};

std::string u32le(uint32_t v)
{
    std::string b(4, '\0');
    for (int i = 0; i < 4; i++)
        b[i] = (char)(v >> (8 * i));
    return b;
}

void put32(std::string &b, size_t at, uint32_t v) { b.replace(at, 4, u32le(v)); }

/* A blob made from the layout alone, neither written by the compiler nor
 * read by its reader: each block padded to 8 and closed by its mark, the
 * digest over the plain bytes but for the two records, and everything after
 * the header's mark scrambled by the running sum keyed with "RidiVidiv". */
std::string hand_made_blob(const blob_recipe &recipe)
{
    std::string out, digested;
    bool hashing = true;
    uint32_t tag = 1;
    auto put = [&](const std::string &b) {
        out += b;
        if (hashing)
            digested += b;
    };
    auto pad = [&] { put(std::string((8 - out.size() % 8) % 8, '\0')); };
    auto block = [&](const std::string &data) {
        put(data);
        pad();
        put(u32le(0xACFEEDACu) + u32le(tag++));
    };

    std::string header(4344, '\0');
    put32(header, 0, recipe.revision);
    const uint32_t version[] = {12, 6, 0, 5801};
    for (size_t i = 0; i < 4; i++)
        put32(header, 8 + 4 * i, version[i]);
    put32(header, 52, 1024);
    block(header);
    for (int t = 2; t <= 4; t++) /* no micro tables, no logging rules */
        block("");
    std::string payload(3152, '\0'), packet(160, '\0');
    put32(payload, 0, 0xACFEEDACu);
    put32(payload, 4, recipe.pattern_tags);
    put32(payload, 3064, recipe.op_count);
    /* pattern tag 0: 1 full state of 2, 3 sparse entries, 1 rule, 2 counters */
    put32(payload, 8 + 108, 1);
    put32(payload, 8 + 96, 2);
    put32(payload, 8 + 24, 3);
    put32(payload, 8 + 40, (uint32_t)recipe.state_count);
    put32(payload, 8 + 84, 1);
    put32(payload, 8 + 80, 2);
    hashing = false;
    block(payload);
    block(packet);
    hashing = true;
    for (int t = 7; t <= 20; t++)
        block("");
    block(std::string(8192, '\x01'));
    block(std::string(8192, '\x02'));
    put(u32le(recipe.mid_magic));
    pad(); /* empty packet pool */
    block("");
    block("");
    pad(); /* empty payload pool, no options */
    block("");
    block("");
    block(std::string(12, '\x05')); /* the instruction */
    for (int t = 28; t <= 32; t++)
        block("");
    put(std::string(1024 + 2 * 4 + 3 * 4 + 2 * 4 + 2 * 4 + 2 * 44 + 2 * 16 + 3 * 4, '\x07'));
    put(std::string(recipe.stray, '\0'));

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_Digest(digested.data(), digested.size(), md, &mdlen, EVP_sha1(), nullptr);
    out.replace(28, 20, std::string((const char *)md, 20));
    static const int32_t key[9] = {'R', 'i', 'd', 'i', 'V', 'i', 'd', 'i', 'v'};
    uint32_t sum = 0;
    for (size_t i = 4344 + 8; i < out.size(); i++) {
        uint8_t x = (uint8_t)out[i];
        sum += (uint32_t)key[(i - 4352) % 9];
        out[i] = (char)(uint8_t)(sum ^ x);
        sum += x;
    }
    return out + u32le(0xACFEEDACu);
}

/* The driver reads the layout itself: a well-formed blob made without the
 * compiler is kept, and one whose digest is right but whose revision, mid
 * magic or sizes are not is refused. */
TEST_F(DriverStandin, ChecksTheLayoutOnItsOwn)
{
    std::string good = root + "/good.bin";
    WriteFile(good, hand_made_blob(blob_recipe()));
    ASSERT_EQ(probe({"set", good}), answer(0, EDOM));
    const std::string kept = ReadFile(state());

    struct {
        const char *what;
        blob_recipe recipe;
    } cases[] = {
        {"another revision", blob_recipe()},
        {"mid magic", blob_recipe()},
        {"more instructions than the blob holds", blob_recipe()},
        {"fewer instructions than the blob holds", blob_recipe()},
        {"bytes after the last table", blob_recipe()},
        {"negative state count", blob_recipe()},
        {"too many pattern tags", blob_recipe()},
    };
    cases[0].recipe.revision = 5064;
    cases[1].recipe.mid_magic = 0xACFEEDADu;
    cases[2].recipe.op_count = 2;
    cases[3].recipe.op_count = 0;
    cases[4].recipe.stray = 8;
    cases[5].recipe.state_count = -2;
    cases[6].recipe.pattern_tags = 17;
    for (const auto &c : cases) {
        std::string path = root + "/bad.bin";
        WriteFile(path, hand_made_blob(c.recipe));
        EXPECT_EQ(probe({"set", path}), answer(ZVA_RC_BLOB_REFUSED, EDOM)) << c.what;
        EXPECT_TRUE(ReadFile(state()) == kept) << c.what; /* no dump of the whole blob */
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
