/* Engine stand-in: patterns, scanning through the plug-in, inheritance of
 * settings and callbacks, custom lists, cleaning, backups and telemetry. */
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <zip.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "mem_plugin.h"
#include "temp_dir.h"
#include "urvo.h"

namespace fs = std::filesystem;

// The engine's built-in test signature. The tests below expect it to be reported as
// Eicar_test_file at level 0, with one pattern entry, and only when the string starts the object:
// a single byte in front of it gives no detection.
static const std::string EICAR =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

/* What the process-file callback saw. */
struct Seen {
    // Counts every callback call for one scan; a plain file scanned once gives exactly one call.
    int calls = 0;
    int status = 0;
    int time = 0;
    int layer = -1;
    std::string name;
    // Grows with each detection entry on every call, while the scalar fields above keep only the
    // last call's values.
    std::vector<std::pair<int, std::string>> entries;   /* source, long name */
    // -99 stands for "no detection seen", so a reported level of 0 can be told apart from no
    // report at all.
    int level = -99;
    int16_t type = 0;
    void *user = nullptr;
};

// Process-file callback for the Urvo fixture. The scan passes a Seen through the third argument of
// KXScanResource, and it comes back here as pfcb_UserData. Each call overwrites the scalar fields
// and appends the entries. It also checks that the engine always offers -1 in *action before the
// callback answers.
static int record_cb(void *handle, KXPFCB *pfcb, int time, int *action)
{
    Seen *s = static_cast<Seen *>(pfcb->pfcb_UserData);
    s->calls++;
    s->status = pfcb->pfcb_Status;
    s->time = time;
    s->layer = pfcb->pfcb_CompressLayer;
    s->type = pfcb->pfcb_Type[0];
    s->user = pfcb->pfcb_UserData;
    if (pfcb->pfcb_VirusInfo) {
        KXVIRUS_INFO *vi = pfcb->pfcb_VirusInfo;
        // The virus record reports its own size; anything under 28 bytes would make the fields
        // read below suspect.
        EXPECT_GE(vi->vi_Size, 28u);
        s->name = vi->vi_VirusName;
        s->level = vi->vi_Level;
        for (KXDETECTION_ENTRY *e = vi->vi_Entries; e; e = e->de_Next)
            s->entries.push_back({e->de_Source, e->de_LongName});
    }
    EXPECT_EQ(*action, -1);
    return 0;
}

// Each test gets a fresh temporary folder as the pattern path and a fresh handle that reports
// through record_cb. box must stay declared before dir: members initialize in declaration order,
// and dir is taken from box.Path().
class Urvo : public ::testing::Test {
protected:
    qorbtest::TempDir box{"urvo_test"};
    fs::path dir = box.Path();
    KXHANDLE h = 0;

    void SetUp() override
    {
        // A parent handle of 0 makes a stand-alone handle; HandlesInheritSettings… passes a real
        // handle here to get a child.
        ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
        // Pattern files written by write() land in this folder, which is where KXReadVirusPattern
        // looks for a family by its prefix.
        ASSERT_EQ(KXSetPatternPath(h, dir.c_str()), 0);
        ASSERT_EQ(KXSetProcessFileCallBackFunc(h, record_cb), 0);
    }
    // Tests that quit h themselves set it to 0 first, so teardown does not quit the same handle
    // twice.
    void TearDown() override { KXQuit(h); }
    void write(const std::string &name, const std::string &text)
    {
        ASSERT_TRUE(qorbtest::WriteFile((dir / name).string(), text)) << name;
    }
    std::string read(const fs::path &p) { return qorbtest::ReadFile(p.string()); }
    // Opens a resource over the plug-in, scans it with a new Seen as user data, and closes the
    // resource again. The scan's return code goes to rc_out when that is given. Returning a new
    // Seen on every call means counters and entries never carry over between scans.
    Seen scan(KXHANDLE with, MemFile &f, int *rc_out = nullptr)
    {
        Seen s;
        RESOURCE *res = nullptr;
        EXPECT_EQ(KXOpenResource(f.plugin(), KX_RES_PLUGIN, 1, 0, 0, &res), 0);
        KXRESOURCE_DESC d = {"/x/file", "/x/file", res, KX_RES_PLUGIN};
        int rc = KXScanResource(with, &d, &s);
        KXCloseResource(res);
        if (rc_out)
            *rc_out = rc;
        return s;
    }
};

TEST_F(Urvo, TestFileIsFoundAndCleanFileIsNot)
{
    MemFile bad(EICAR), clean("just some text\n");
    int rc = -1;
    Seen s = scan(h, bad, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.time, 1);
    EXPECT_EQ(s.layer, 0);
    EXPECT_EQ(s.status, KX_RC_VIRUS_FOUND);
    EXPECT_EQ(s.name, "Eicar_test_file");
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].first, KX_SRC_PATTERN);
    EXPECT_EQ(s.level, 0);

    s = scan(h, clean, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.status, KX_RC_NO_ERROR);
    EXPECT_TRUE(s.entries.empty());
    // Kept here as the value later type checks compare against.
    EXPECT_EQ(s.type, 18);   /* plain text */

    /* The test string counts only at the start of the file. */
    MemFile later("x" + EICAR);
    EXPECT_EQ(scan(h, later).status, KX_RC_NO_ERROR);

    KXVIRUS_PROPERTY p;
    ASSERT_EQ(KXGetVirusPropertyByName(h, "Eicar_test_file", KXVPN_QUERY_MAJOR, 0, &p), 0);
    EXPECT_STREQ(p.type_name, "Test_Virus");
}

TEST_F(Urvo, ShortReadsAndChunkBoundariesDoNotHideAPattern)
{
    // Pattern file syntax: a header line "URVO-PATTERN 1", then one "sig NAME hex=…" line per
    // rule. The file name is the family prefix followed by a number.
    write("mox$gar.001", "URVO-PATTERN 1\nsig Boundary.A hex=" + HexOf("NEEDLE-IN-HAYSTACK") + "\n");
    ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    // 262137 'a' bytes put the 18-byte needle at offsets 262137 to 262154, so it crosses the 256
    // KiB mark (262144) by 11 bytes.
    std::string data(256 * 1024 - 7, 'a');
    data += "NEEDLE-IN-HAYSTACK";
    data += std::string(1000, 'b');
    MemFile f(data);
    EXPECT_EQ(scan(h, f).name, "Boundary.A");
    MemFile slow(data);
    // Each read returns at most 5 bytes, so the needle is spread over several reads and the
    // matcher must carry its state across them.
    slow.max_chunk = 5;
    EXPECT_EQ(scan(h, slow).name, "Boundary.A");
}

TEST_F(Urvo, NewestPatternFileOfAFamilyIsLoaded)
{
    // Only the newest family file is loaded: Old.A, in the .007 file, is expected never to match.
    write("mox$gar.007", "URVO-PATTERN 1\nversion 123400702\nsig Old.A hex=4f4c44\n");
    write("mox$gar.012", "URVO-PATTERN 1\nsig New.A hex=4e4557 type=Trojan action=2,0\n");
    // These names hold text that is not a pattern file, and .1234 is still not taken as newest. So
    // only suffixes of this form (three digits, as in .007 and .012) are candidates.
    write("mox$gar.99", "not a pattern file");
    write("mox$gar.1234", "not a pattern file");
    KXPATTERN_FILE pf;
    // With a last argument of 1, pf.status tells whether the file parses;
    // MalformedPatternFilesAreRefused relies on this to see KX_RC_BAD_PATTERN.
    ASSERT_EQ(KXGetLastPattern(dir.c_str(), "mox$gar.", &pf, 1), 0);
    EXPECT_STREQ(pf.name, "mox$gar.012");
    EXPECT_EQ(pf.number, 12);
    EXPECT_EQ(pf.status, 0);
    char name[KX_PATTERN_NAME_MAX];
    EXPECT_EQ(KXFindNewestPattern(h, dir.c_str(), "mox$gar.", name), 12);
    EXPECT_EQ(KXFindNewestPattern(h, dir.c_str(), "xqblack.", name), KX_RC_NOT_FOUND);
    EXPECT_EQ(KXGetLastPattern(dir.c_str(), "xqblack.", &pf, 0), KX_RC_NOT_FOUND);

    int32_t count = 0;
    ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", &count), 0);
    // The built-in test signature always counts, on top of the rules read from the file.
    EXPECT_EQ(count, 2);   /* the built-in test signature and New.A */
    MemFile n("..NEW.."), o("..OLD..");
    EXPECT_EQ(scan(h, n).name, "New.A");
    EXPECT_EQ(scan(h, o).status, 0);
    uint32_t v = 0;
    ASSERT_EQ(KXGetPatternProperty(h, KXPP_QUERY_VERSION, "mox$gar.", &v), 0);
    // Worked number: file number 12 with no version line reads back as 1200.
    EXPECT_EQ(v, 1200u);   /* no version line: the number as minor */
    KXVIRUS_PROPERTY p;
    ASSERT_EQ(KXGetVirusPropertyByName(h, "New.A", KXVPN_QUERY_MAJOR, 0, &p), 0);
    EXPECT_EQ(p.action, 2);
    EXPECT_EQ(p.action2, 0);
    EXPECT_STREQ(p.type_name, "Trojan");

    // Two-call query. With a count of 0 and a null buffer, the call returns how many types there
    // are. The second call fills a buffer of that many KX_MAJOR_ENTRY_SIZE entries, each with its
    // name text starting at byte 4.
    KXMAJOR_QUERY q = {0, nullptr};
    int n_types = KXGetPatternProperty(h, KXPP_QUERY_MAJOR, nullptr, &q);
    ASSERT_GT(n_types, 0);
    std::vector<uint8_t> buf((size_t)n_types * KX_MAJOR_ENTRY_SIZE);
    q = {n_types, buf.data()};
    ASSERT_EQ(KXGetPatternProperty(h, KXPP_QUERY_MAJOR, nullptr, &q), n_types);
    EXPECT_STREQ((const char *)buf.data() + 4, "Joke");
    EXPECT_STREQ((const char *)buf.data() + 3 * KX_MAJOR_ENTRY_SIZE + 4, "Test_Virus");
}

TEST_F(Urvo, MalformedPatternFilesAreRefused)
{
    // One text per kind of refusal: an unknown format version, an odd number of hex digits,
    // non-hex digits, a sig without bytes, a negative offset, an offset too big to hold, a short
    // SHA-1, a hash rule without a digest, a single action value (the pair form action=2,0 is
    // accepted elsewhere), a non-numeric level, an unknown key, an unknown directive, and an empty
    // file.
    const char *bad[] = {
        "URVO-PATTERN 2\nsig A hex=41\n",
        "URVO-PATTERN 1\nsig A hex=4\n",
        "URVO-PATTERN 1\nsig A hex=zz\n",
        "URVO-PATTERN 1\nsig A\n",
        "URVO-PATTERN 1\nsig A hex=41 at=-1\n",
        "URVO-PATTERN 1\nsig A hex=41 at=9999999999999999990\n",
        "URVO-PATTERN 1\nhash A sha1=00\n",
        "URVO-PATTERN 1\nhash A size=3\n",
        "URVO-PATTERN 1\nsig A hex=41 action=2\n",
        "URVO-PATTERN 1\nsig A hex=41 level=x\n",
        "URVO-PATTERN 1\nsig A hex=41 colour=red\n",
        "URVO-PATTERN 1\nvirus A 41\n",
        "",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        // The same file name is rewritten each round, so the text under test is always the
        // family's only candidate.
        write("xqblack.001", text);
        EXPECT_EQ(KXReadVirusPattern(h, 0, "xqblack.", nullptr), KX_RC_BAD_PATTERN);
        KXPATTERN_FILE pf;
        ASSERT_EQ(KXGetLastPattern(dir.c_str(), "xqblack.", &pf, 1), 0);
        EXPECT_EQ(pf.status, KX_RC_BAD_PATTERN);
    }
    /* The handle keeps working with what it had. */
    MemFile f(EICAR);
    // A refused load leaves the handle with the patterns it already had, including the built-in
    // one.
    EXPECT_EQ(scan(h, f).name, "Eicar_test_file");
}

TEST_F(Urvo, HashAnchorLevelAndExclusionRules)
{
    std::string body = "hash-me-please";
    unsigned char md[32];
    unsigned int l;
    // The hash rule checks both the SHA-256 digest and the exact size of the whole object, so one
    // extra byte defeats both.
    EVP_Digest(body.data(), body.size(), md, &l, EVP_sha256(), nullptr);
    // Comment lines and blank lines are skipped by the parser and do not count as rules.
    write("mox$gar.001", "URVO-PATTERN 1\n# comment\n\nhash Hash.A sha256=" + HexOf(std::string((char *)md, 32)) +
                             " size=" + std::to_string(body.size()) + "\n"
                             "sig Anchor.A hex=4d5a at=0\n"
                             "sig Level.A hex=4c4556454c level=2\n"
                             "sig Excl.A hex=4558434c\n");
    ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    // Each case is scanned with the rules as loaded; an empty "found" means no detection, since
    // Seen's name stays empty.
    struct Case { std::string data; std::string found; } cases[] = {
        {body, "Hash.A"},
        {body + " ", ""},
        {"MZ....", "Anchor.A"},
        {".MZ...", ""},
        {"..LEVEL..", ""},     /* level 2 needs aggressive level 2 */
        {"..EXCL..", "Excl.A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        MemFile f(c.data);
        EXPECT_EQ(scan(h, f).name, c.found);
    }
    // Raising the aggressive level to 2 lets the level-2 rule fire, and the reported level follows
    // the rule's level.
    ASSERT_EQ(KXSetConfig(h, KXCFG_URVO_AGGRESSIVE_LEVEL, 2, nullptr), 0);
    // The exclusion names a rule, and the rule stops reporting, though it is still loaded.
    ASSERT_EQ(KXSetConfigEx(h, KXCFG_RULE_EXCLUSION, "Excl.A", nullptr), 0);
    MemFile lv("..LEVEL.."), ex("..EXCL..");
    Seen s = scan(h, lv);
    EXPECT_EQ(s.name, "Level.A");
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(scan(h, ex).status, 0);
}

TEST_F(Urvo, HandlesInheritSettingsCallbacksAndSharePatterns)
{
    write("mox$gar.001", "URVO-PATTERN 1\nsig Shared.A hex=534841524544\n");
    ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    ASSERT_EQ(KXSetDecompressLayer(h, 7), 0);
    ASSERT_EQ(KXSetConfig(h, KXCFG_PRODUCT_ID, 42, nullptr), 0);

    /* A child of the handle: its settings and callbacks, and with the
     * patterns shared, the patterns. */
    KXHANDLE child = 0;
    // Passing h as the parent copies its settings and callbacks into the child, as the layer check
    // that follows shows.
    ASSERT_EQ(KXInit(0, "QRB", h, &child), 0);
    EXPECT_EQ(KXGetDecompressLayer(child), 7);
    // The second argument names a handle whose loaded patterns are shared; the prefix is null
    // because no files are read.
    ASSERT_EQ(KXReadVirusPattern(child, h, nullptr, nullptr), 0);
    MemFile f("..SHARED..");
    EXPECT_EQ(scan(child, f).name, "Shared.A");

    /* A fresh handle sharing patterns takes the callbacks and the settings
     * it has not set, keeping its own. */
    KXHANDLE other = 0;
    ASSERT_EQ(KXInit(0, "QRB", 0, &other), 0);
    ASSERT_EQ(KXSetDecompressLayer(other, 3), 0);
    // Sharing patterns also fills in the settings "other" has not set itself (the product id)
    // while keeping the one it has (layer 3).
    ASSERT_EQ(KXReadVirusPattern(other, h, nullptr, nullptr), 0);
    EXPECT_EQ(KXGetDecompressLayer(other), 3);
    uint32_t v = 0;
    ASSERT_EQ(KXGetConfig(other, KXCFG_PRODUCT_ID, &v, nullptr), 0);
    EXPECT_EQ(v, 42u);
    MemFile g("..SHARED..");
    EXPECT_EQ(scan(other, g).name, "Shared.A");

    /* Quitting the source leaves the sharers working. */
    KXQuit(h);
    h = 0;
    MemFile k("..SHARED..");
    EXPECT_EQ(scan(child, k).name, "Shared.A");
    EXPECT_EQ(KXQuit(child), 0);
    EXPECT_EQ(KXQuit(other), 0);
    // A second quit of the same handle is refused, as is an unknown handle given as parent below.
    EXPECT_EQ(KXQuit(other), KX_RC_BAD_HANDLE);
    EXPECT_EQ(KXInit(0, "QRB", 999999, &child), KX_RC_BAD_HANDLE);
}

TEST_F(Urvo, SettingsAreCheckedAndReadBack)
{
    // The accepted decompress layer range is 1 through 20: 0 and 21 are refused, 20 is taken.
    EXPECT_EQ(KXSetDecompressLayer(h, 0), KX_RC_INVALID_PARAM);
    EXPECT_EQ(KXSetDecompressLayer(h, 21), KX_RC_INVALID_PARAM);
    EXPECT_EQ(KXSetDecompressLayer(h, 20), 0);
    EXPECT_EQ(KXSetKeepDecompressFileFlag(h, 1), 0);
    EXPECT_EQ(KXGetKeepDecompressFileFlag(h), 1);
    EXPECT_EQ(KXSetExtractFileCountLimit(h, 100, nullptr), 0);
    EXPECT_EQ(KXGetExtractFileCountLimit(h), 100);
    // An unknown configuration id is refused rather than ignored.
    EXPECT_EQ(KXSetConfig(h, 0x7777, 1, nullptr), KX_RC_INVALID_PARAM);
    EXPECT_EQ(KXAddArchProcessExtName(h, "zip"), 0);
    char ext[16];
    // Extensions are read back by index in the order they were added; with one added, index 1 is
    // not found.
    EXPECT_EQ(KXGetArchProcessExtName(h, 0, ext, sizeof ext), 0);
    EXPECT_STREQ(ext, "zip");
    EXPECT_EQ(KXGetArchProcessExtName(h, 1, ext, sizeof ext), KX_RC_NOT_FOUND);
    EXPECT_EQ(KXSetTempPath(h, "./kxapi/tmp"), 0);
    char path[64];
    EXPECT_EQ(KXGetTempPath(h, path, sizeof path), 0);
    EXPECT_STREQ(path, "./kxapi/tmp");

    // The record starts with 20, the record's size. Byte 4 carries 13 and is zeroed before the
    // read-back, so a 13 seen afterwards must come from the engine.
    uint8_t rec[20] = {20, 0, 0, 0, 13, 0, 0, 0};
    ASSERT_EQ(KXSetConfigEx(h, KXCFG_PLATFORM_INFO, rec, nullptr), 0);
    rec[4] = 0;
    ASSERT_EQ(KXGetConfigEx(h, KXCFG_PLATFORM_INFO, rec, nullptr), 0);
    EXPECT_EQ(rec[4], 13);

    // Handle 0 takes this setting, so the telemetry flag is stored apart from any one handle.
    ASSERT_EQ(KXSetConfig(0, KXCFG_ENGINE_TLM_CFG, 1, nullptr), 0);
    uint32_t v = 0;
    ASSERT_EQ(KXGetConfig(0, KXCFG_ENGINE_TLM_CFG, &v, nullptr), 0);
    EXPECT_EQ(v, 1u);
}

/* Builds the engine's list block for one entry. */
static std::vector<uint8_t> list_block(int type, const uint8_t sha1[20], uint32_t action, const char *name)
{
    std::vector<uint8_t> b(12 + 48, 0);
    b[0] = 12;
    b[4] = 1;
    b[8] = 1;
    b[10] = (uint8_t)type;
    memcpy(&b[12 + 4], sha1, 20);
    b[12 + 24] = (uint8_t)action;
    snprintf((char *)&b[12 + 28], 17, "%s", name);
    return b;
}

TEST_F(Urvo, CustomListsMatchTheFileSha1WhenEnabled)
{
    std::string body = "suspicious object";
    uint8_t sha1[20];
    unsigned int l;
    EVP_Digest(body.data(), body.size(), sha1, &l, EVP_sha1(), nullptr);
    auto block = list_block(2, sha1, 4, "UDF_RULE");
    ASSERT_EQ(KXLoadTavrinList(h, (uint32_t)block.size(), block.data()), 0);
    // A block one byte short of its layout is refused.
    EXPECT_EQ(KXLoadTavrinList(h, (uint32_t)block.size() - 1, block.data()), KX_RC_INVALID_PARAM);
    MemFile f(body);
    // Loaded entries do not match until KXCFG_TAVRIN_FLAG is switched on.
    EXPECT_EQ(scan(h, f).status, 0);
    ASSERT_EQ(KXSetConfig(h, KXCFG_TAVRIN_FLAG, 1, nullptr), 0);
    MemFile g(body);
    Seen s = scan(h, g);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].first, KX_SRC_UDF);
    EXPECT_EQ(s.entries[0].second, "UDF_RULE");
}

TEST_F(Urvo, PlugInFailuresAreReportedAsUnscannable)
{
    // Over 600000 bytes, the file needs more than one read, so read number 1 (the second) is the
    // one that fails, after the first read has succeeded.
    MemFile r(EICAR + std::string(600000, ' '));
    r.fail_read_at = 1;
    int rc = 0;
    Seen s = scan(h, r, &rc);
    EXPECT_EQ(rc, KX_RC_READ_FAIL);
    EXPECT_EQ(s.status, KX_RC_READ_FAIL);
    MemFile k(EICAR);
    k.fail_seek = 1;
    // A seek failure surfaces in both the return code and the status the callback sees, as the
    // read failure did.
    s = scan(h, k, &rc);
    EXPECT_EQ(rc, KX_RC_SEEK_FAIL);
    EXPECT_EQ(s.status, KX_RC_SEEK_FAIL);
}

/* The engine reads what the size query measured, with a margin for a file
 * that grows: a pseudo-file that reports 0 bytes and reads on is answered
 * as changed once past the margin, whether reached through a plug-in or by
 * its path. */
TEST_F(Urvo, ReadsStopAtTheMeasuredSizeAndItsMargin)
{
    // reported is what the size query answers (-1: the true size); rc is the expected scan result.
    struct {
        const char *what;
        size_t bytes;
        int32_t reported;
        int rc;
    } cases[] = {
        {"as measured", 1000, -1, 0},
        {"grown within the margin", 1000, 0, 0},
        {"grown just to the margin", KX_READ_GROWTH_MARGIN + 10, 10, 0},
        {"grown past the margin", KX_READ_GROWTH_MARGIN + 11, 10, KX_RC_CHANGED},
        {"reports 0, reads on", 6 * KX_READ_GROWTH_MARGIN, 0, KX_RC_CHANGED},
    };
    for (const auto &k : cases) {
        MemFile f(EICAR + std::string(k.bytes - EICAR.size(), ' '));
        f.reported_size = k.reported;
        int rc = 1;
        Seen s = scan(h, f, &rc);
        EXPECT_EQ(rc, k.rc) << k.what;
        if (k.rc == 0)
            EXPECT_EQ(s.name, "Eicar_test_file") << k.what;
        // However the file behaves, reading stops at most one byte past the measured size plus the
        // margin; that one byte is enough to see that the file went on.
        EXPECT_LE(f.pos, (uint64_t)(k.reported < 0 ? k.bytes : k.reported) + KX_READ_GROWTH_MARGIN + 1) << k.what;
    }
    Seen s;
    // /dev/zero never ends, so a scan by path has to stop at the margin and report a change.
    KXRESOURCE_DESC endless = {"/dev/zero", nullptr, nullptr, KX_RES_PATH};
    EXPECT_EQ(KXScanResource(h, &endless, &s), KX_RC_CHANGED);
}

TEST_F(Urvo, LocalPathsAreScannedAndTyped)
{
    write("eicar.com", EICAR);
    Seen s;
    std::string path = (dir / "eicar.com").string(), none = (dir / "none").string();
    KXRESOURCE_DESC d = {path.c_str(), nullptr, nullptr, KX_RES_PATH};
    ASSERT_EQ(KXScanResource(h, &d, &s), 0);
    EXPECT_EQ(s.name, "Eicar_test_file");
    KXRESOURCE_DESC missing = {none.c_str(), nullptr, nullptr, KX_RES_PATH};
    // A path that does not exist fails at opening, before any callback.
    EXPECT_EQ(KXScanResource(h, &missing, &s), KX_RC_OPEN_FAIL);

    // A ZIP local file header naming an entry, with no data.
    auto zip_entry = [](const std::string &name) {
        std::string h("PK\x03\x04", 4);
        h += std::string(22, '\0');
        h += char(name.size() & 0xff);
        h += char(name.size() >> 8);
        h += std::string(2, '\0');
        return h + name;
    };
    // Each case gives the expected type and subtype. An entry named META-INF/MANIFEST.MF, or a
    // META-INF/ entry after other entries, gives 4049, the type the JAR test below expects. A bare
    // "META-INF" without the slash stays 4003. XML types as plain text, and UTF-16 markup, empty
    // data and binary bytes all share 117.
    struct { std::string data; int16_t type, sub; } types[] = {
        {"%PDF-1.4", 6015, -1}, {"<!DOCTYPE html><p>", 28, 1}, {"PK\x03\x04zz", 4003, -1},
        {zip_entry("a.txt"), 4003, -1}, {zip_entry("META-INF/MANIFEST.MF"), 4049, -1},
        {zip_entry("a.class") + zip_entry("META-INF/"), 4049, -1}, {zip_entry("META-INF"), 4003, -1},
        {std::string("\x7f" "ELF\x02\x01", 6), 8, -1}, {"plain\n", 18, -1}, {"<?xml version=\"1.0\"?><a/>", 18, -1},
        {std::string("\x01\x02\x00", 3), 117, -1}, {"", 117, -1},
        {std::string("<\0h\0t\0m\0l\0>\0", 12), 117, -1},
    };
    for (const auto &t : types) {
        MemFile f(t.data);
        int16_t out[2];
        // out[0] receives the type and out[1] the subtype; only the HTML case has a subtype other
        // than -1.
        ASSERT_EQ(KXResourceDataType(h, f.plugin(), KX_RES_PLUGIN, 0, 0, out), 0);
        EXPECT_EQ(out[0], t.type) << t.data;
        EXPECT_EQ(out[1], t.sub) << t.data;
    }
}

TEST_F(Urvo, CleanRepairsWhatItCanAndRefusesTheRest)
{
    // clean=fill overwrites each match in place with zero bytes of the same length; clean=cut
    // truncates the file where the match begins.
    write("mox$gar.001", "URVO-PATTERN 1\nsig Fill.A hex=" + HexOf("BADBYTES") + " clean=fill\n"
                         "sig Cut.A hex=" + HexOf("TAILVIRUS") + " clean=cut\n");
    ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    write("fill", "head BADBYTES tail BADBYTES");
    ASSERT_EQ(KXCleanVirus(h, (dir / "fill").c_str(), 0, 0, 0), 0);
    // Both occurrences are filled and the file keeps its length.
    EXPECT_EQ(read(dir / "fill"), std::string("head ") + std::string(8, '\0') + " tail " + std::string(8, '\0'));
    write("cut", "program TAILVIRUS payload");
    ASSERT_EQ(KXCleanVirus(h, (dir / "cut").c_str(), 0, 0, 0), 0);
    EXPECT_EQ(read(dir / "cut"), "program ");
    write("eicar", EICAR);
    // The test signature has no clean rule, so cleaning fails and the file is left byte for byte
    // as it was.
    EXPECT_EQ(KXCleanVirus(h, (dir / "eicar").c_str(), 0, 0, 0), KX_RC_ERROR);
    EXPECT_EQ(read(dir / "eicar"), EICAR);
    EXPECT_EQ(KXCleanVirus(h, (dir / "none").c_str(), 0, 0, 0), KX_RC_ERROR);
    size_t files = 0;
    for (auto &e : fs::directory_iterator(dir)) { (void)e; files++; }
    // Counting the folder's entries shows that cleaning left no temporary files behind.
    EXPECT_EQ(files, 4u);   /* the pattern file and three scanned files: no leftovers */
}

TEST_F(Urvo, BackupDiffersFromSourceAndRestoresExactly)
{
    std::string data = EICAR;
    // 70000 bytes of a repeating byte sequence follow the test string, so the backup covers many
    // buffers of data.
    for (int i = 0; i < 70000; i++)
        data += (char)(i * 7);
    write("src", data);
    chmod((dir / "src").c_str(), 0640);
    ASSERT_EQ(KXEncBackupFile((dir / "src").c_str(), (dir / "q.qtn").c_str()), 0);
    std::string enc = read(dir / "q.qtn");
    // Neither the test string nor a 64-byte run of the plain data may appear in the backup.
    EXPECT_EQ(enc.find(EICAR), std::string::npos);
    EXPECT_EQ(enc.find(data.substr(100, 64)), std::string::npos);

    KXBACKUP_INFO info;
    ASSERT_EQ(KXGetBackupFileInfo((dir / "q.qtn").c_str(), &info), 0);
    EXPECT_EQ(std::string(info.FileName), (dir / "src").string());
    EXPECT_EQ(info.FileSize, data.size());
    // The backup keeps the source's path, size and permission bits, and restoring gives those bits
    // back.
    EXPECT_EQ(info.FileAttrib, 0640u);
    EXPECT_STREQ(info.PlatformName, "Linux");
    EXPECT_GT(info.backupTime, 0);

    ASSERT_EQ(KXRestoreFile((dir / "q.qtn").c_str(), (dir / "back").c_str()), 0);
    EXPECT_EQ(read(dir / "back"), data);
    struct stat st;
    ASSERT_EQ(stat((dir / "back").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    /* A damaged copy restores nothing and leaves the target alone. */
    enc[enc.size() - 10] ^= 1;
    write("bad.qtn", enc);
    write("target", "keep");
    EXPECT_EQ(KXRestoreFile((dir / "bad.qtn").c_str(), (dir / "target").c_str()), KX_RC_BAD_BACKUP);
    EXPECT_EQ(read(dir / "target"), "keep");
    // A copy cut to 100 bytes is refused even for reading the header information.
    write("short.qtn", enc.substr(0, 100));
    EXPECT_EQ(KXGetBackupFileInfo((dir / "short.qtn").c_str(), &info), KX_RC_BAD_BACKUP);
    /* A sound copy never takes the place of a file now at the target. */
    EXPECT_EQ(KXRestoreFile((dir / "q.qtn").c_str(), (dir / "target").c_str()), KX_RC_WRITE_FAIL);
    EXPECT_EQ(read(dir / "target"), "keep");
    // A dangling symlink as the target is not followed: the file it names must not appear.
    ASSERT_EQ(symlink("absent", (dir / "dangling").c_str()), 0);
    EXPECT_EQ(KXRestoreFile((dir / "q.qtn").c_str(), (dir / "dangling").c_str()), KX_RC_WRITE_FAIL);
    EXPECT_FALSE(fs::exists(dir / "absent"));
    for (auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    /* A failed encoding leaves errno telling why. */
    errno = 0;
    // Each failure code is paired with errno: a missing source gives ENOENT, a folder as source
    // EINVAL, and a destination in a missing folder ENOENT.
    EXPECT_EQ(KXEncBackupFile((dir / "none").c_str(), (dir / "n.qtn").c_str()), KX_BK_OPEN_SOURCE);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(KXEncBackupFile(dir.c_str(), (dir / "n.qtn").c_str()), KX_BK_OPEN_SOURCE);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(KXEncBackupFile((dir / "src").c_str(), (dir / "no/such/dir.qtn").c_str()), KX_BK_CREATE_DEST);
    EXPECT_EQ(errno, ENOENT);
}

/* A restore's temporary has a short name of its own, so that a target
 * whose name is as long as a name can be is restored; names that would
 * leave the folder are refused. */
TEST_F(Urvo, RestoreReachesTheLongestNamesAndStaysInItsFolder)
{
    write("src", "restored bytes");
    ASSERT_EQ(KXEncBackupFile((dir / "src").c_str(), (dir / "q.qtn").c_str()), 0);
    // 255 bytes is the usual name limit of Linux file systems, so a temporary made by adding to
    // the target's name could not exist.
    std::string longest(255, 'l');
    ASSERT_EQ(KXRestoreFile((dir / "q.qtn").c_str(), (dir / longest).c_str()), 0);
    EXPECT_EQ(read(dir / longest), "restored bytes");
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // (uid_t)-1 and (gid_t)-1 leave the owner as it is, in the manner of chown. A ".." in either
    // the target or the temporary name is refused.
    EXPECT_EQ(KXRestoreFileAt((dir / "q.qtn").c_str(), folder, "../out", ".t1", (uid_t)-1, (gid_t)-1),
              KX_RC_INVALID_PARAM);
    EXPECT_EQ(KXRestoreFileAt((dir / "q.qtn").c_str(), folder, "out", "../t1", (uid_t)-1, (gid_t)-1),
              KX_RC_INVALID_PARAM);
    /* A temporary name already taken is never written through. */
    write(".t2", "someone else's");
    EXPECT_EQ(KXRestoreFileAt((dir / "q.qtn").c_str(), folder, "out", ".t2", (uid_t)-1, (gid_t)-1), KX_RC_WRITE_FAIL);
    EXPECT_EQ(read(dir / ".t2"), "someone else's");
    EXPECT_FALSE(fs::exists(dir / "out"));
    ASSERT_EQ(KXRestoreFileAt((dir / "q.qtn").c_str(), folder, "out", ".t3", (uid_t)-1, (gid_t)-1), 0);
    EXPECT_EQ(read(dir / "out"), "restored bytes");
    // On success the temporary is renamed away, so it no longer exists.
    EXPECT_FALSE(fs::exists(dir / ".t3"));
    close(folder);
}

/* An owner that cannot be given fails the restore before a byte is
 * written, and the temporary goes. */
TEST_F(Urvo, ARestoreThatCannotGiveItsOwnerLeavesNothing)
{
    // Root may assign any owner, so the failure cannot happen there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may give any owner: the failure needs another user";
    write("src", "owned bytes");
    ASSERT_EQ(KXEncBackupFile((dir / "src").c_str(), (dir / "q.qtn").c_str()), 0);
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    errno = 0;
    // Assigning owner 4321 fails with EPERM for an unprivileged user, and neither the target nor
    // the temporary may remain.
    EXPECT_EQ(KXRestoreFileAt((dir / "q.qtn").c_str(), folder, "out", ".t4", 4321, 4321), KX_RC_WRITE_FAIL);
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / ".t4"));
    close(folder);
}

TEST(UrvoService, VersionAndTelemetry)
{
    uint32_t v[4];
    ASSERT_EQ(KXGetVersion(v), 0);
    EXPECT_GT(v[0], 0u);
    EXPECT_EQ(KXStartService(3, 1), 3);
    char buf[512];
    // The fields are read back as a length and a buffer; after the call the length equals the
    // text's strlen.
    KXGENERIC_DATA d = {0, sizeof buf, buf};
    ASSERT_EQ(KXGetGenericData(1, 0, &d, nullptr), 0);
    EXPECT_EQ(d.length, strlen(buf));
    // The telemetry text is expected to contain a "filesScanned" key.
    EXPECT_NE(std::string(buf).find("\"filesScanned\""), std::string::npos);
    ASSERT_EQ(KXGetGenericData(2, 0, &d, nullptr), 0);
    char tiny[4];
    KXGENERIC_DATA t = {0, sizeof tiny, tiny};
    // A 4-byte buffer cannot hold the text, and the call answers KX_RC_NO_MEMORY instead of
    // truncating.
    EXPECT_EQ(KXGetGenericData(1, 0, &t, nullptr), KX_RC_NO_MEMORY);
    EXPECT_EQ(KXStopService(3), 0);
    // Stopping a service that is no longer running is an error.
    EXPECT_EQ(KXStopService(3), KX_RC_ERROR);
}

/* The one-pass matcher against a naive search: small alphabets give many
 * overlapping and nested patterns, and a one-byte pattern turns the
 * prefix skip off. */
TEST_F(Urvo, MatcherAgreesWithNaiveSearch)
{
    // Multi-detection makes every matching rule appear in the entries, which the set comparison at
    // the end needs.
    ASSERT_EQ(KXSetConfig(h, KXCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr), 0);
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        // The alphabet cycles through 2 to 5 letters; the fewer the letters, the more the patterns
        // overlap and nest.
        int alphabet = 2 + round % 4;
        std::vector<std::string> pats;
        std::string file = "URVO-PATTERN 1\n";
        int count = 1 + (int)(rng() % 12);
        for (int i = 0; i < count; i++) {
            // In every fifth round the first pattern is a single byte, the case that turns the
            // prefix skip off.
            size_t len = (round % 5 == 0 && i == 0) ? 1 : 2 + rng() % 5;
            std::string p;
            for (size_t k = 0; k < len; k++)
                p += (char)('a' + rng() % alphabet);
            pats.push_back(p);
            file += "sig P" + std::to_string(i) + " hex=" + HexOf(p) + "\n";
        }
        // Each round rewrites the same family file and reloads it, replacing the previous round's
        // rules.
        write("mox$gar.001", file);
        ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
        std::string text;
        size_t tl = 1 + rng() % 300;
        for (size_t k = 0; k < tl; k++)
            text += (char)('a' + rng() % (alphabet + 1));
        MemFile f(text);
        // Reads of 1 to 7 bytes make matches straddle read boundaries.
        f.max_chunk = 1 + rng() % 7;
        Seen s = scan(h, f);
        std::set<std::string> got, want;
        for (const auto &e : s.entries)
            got.insert(e.second);
        // Equal random patterns under two names are each expected, since each name is checked on
        // its own.
        for (int i = 0; i < count; i++)
            if (text.find(pats[(size_t)i]) != std::string::npos)
                want.insert("P" + std::to_string(i));
        EXPECT_EQ(got, want) << text;
    }
}

/* ---- zip archives ---- */

struct Member { std::string name, data; bool store; };

// Writes an archive with libzip at the given path and returns its bytes. The member buffers are
// not copied and must live until zip_close, which the caller's vector ensures. store=true keeps a
// member's bytes verbatim inside the archive.
static std::string make_zip(const fs::path &where, const std::vector<Member> &members)
{
    int err = 0;
    zip_t *za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    for (const auto &m : members) {
        zip_source_t *s = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
        zip_int64_t idx = zip_file_add(za, m.name.c_str(), s, 0);
        EXPECT_GE(idx, 0);
        if (m.store)
            zip_set_file_compression(za, (zip_uint64_t)idx, ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(za), 0);
    return qorbtest::ReadFile(where);
}

// Lists member names from archive bytes held in memory; on an open failure it frees the source
// itself and returns an empty list. zip_discard closes without writing anything.
static std::vector<std::string> zip_names(const std::string &data)
{
    std::vector<std::string> names;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t *src = zip_source_buffer_create(data.data(), data.size(), 0, &ze);
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY, &ze);
    zip_error_fini(&ze);
    if (!za) {
        zip_source_free(src);
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++)
        names.push_back(zip_get_name(za, (zip_uint64_t)i, 0));
    zip_discard(za);
    return names;
}

/* Every object the engine reported, in order. */
struct Object {
    int time, layer, status;
    std::string name, path, virus;
    int16_t type;
};
struct Log {
    std::vector<Object> objects;
    std::vector<std::string> pre, post;
    // When this is -1, the engine is handed back the value it offered.
    int answer_action = -1;     /* what the callback asks of infected members */
    int answer_time2 = 0;
};

// Callback for the UrvoZip tests. The type is read at the current layer's index, and the path
// joins the archive names of layers 1 to layer, so a top-level object has an empty path. It
// answers the action only at time 1, for infected members inside an archive. At time 2 it returns
// answer_time2, and 0 otherwise.
static int log_cb(void *h, KXPFCB *pfcb, int time, int *action)
{
    Log *l = static_cast<Log *>(pfcb->pfcb_UserData);
    Object o{time, pfcb->pfcb_CompressLayer, pfcb->pfcb_Status, pfcb->pfcb_FileName ? pfcb->pfcb_FileName : "", "", "",
             pfcb->pfcb_Type[pfcb->pfcb_CompressLayer]};
    for (int i = 1; i <= pfcb->pfcb_CompressLayer; i++)
        o.path += std::string("/") + pfcb->pfcb_NameInArchive[i];
    if (pfcb->pfcb_VirusInfo)
        o.virus = pfcb->pfcb_VirusInfo->vi_VirusName;
    l->objects.push_back(o);
    if (time == 1 && pfcb->pfcb_CompressLayer > 0 && pfcb->pfcb_Status == KX_RC_VIRUS_FOUND)
        *action = l->answer_action;
    return time == 2 ? l->answer_time2 : 0;
}
// Records each member name before it is extracted, inner archives included.
static int log_pre(void *, char *path, char *arch, void *user)
{
    static_cast<Log *>(user)->pre.push_back(path);
    return 0;
}
// Records each extracted member as "name:type".
static int log_post(void *, RESOURCE *m, void *user, void *)
{
    static_cast<Log *>(user)->post.push_back(std::string(m->r_Name) + ":" + std::to_string(m->r_Type));
    return 0;
}

// Replaces record_cb with log_cb, so the user data must then be a Log: tests here must use
// scan_log, not the base scan(), which would pass a Seen. The fixture also loads the Fill.A rule.
class UrvoZip : public Urvo {
protected:
    void SetUp() override
    {
        Urvo::SetUp();
        ASSERT_EQ(KXSetProcessFileCallBackFunc(h, log_cb), 0);
        ASSERT_EQ(KXSetPreExtractArchFunc(h, log_pre), 0);
        ASSERT_EQ(KXSetPostExtractArchFunc(h, log_post), 0);
        write("mox$gar.001", "URVO-PATTERN 1\nsig Fill.A hex=" + HexOf("BADBYTES") + " clean=fill\n");
        ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    }
    int scan_log(MemFile &f, Log &l)
    {
        RESOURCE *res = nullptr;
        EXPECT_EQ(KXOpenResource(f.plugin(), KX_RES_PLUGIN, 1, 0, 0, &res), 0);
        KXRESOURCE_DESC d = {"/x/a.zip", "/x/a.zip", res, KX_RES_PLUGIN};
        int rc = KXScanResource(h, &d, &l);
        KXCloseResource(res);
        return rc;
    }
};

// Members are reported depth first, each archive after its own members: deep.txt comes before
// inner.zip, and the outer archive at layer 0 comes last.
TEST_F(UrvoZip, MembersAreReportedWithTheirLayers)
{
    std::string inner = make_zip(dir / "inner.zip", {{"deep.txt", "x BADBYTES y", false}});
    std::string outer = make_zip(dir / "outer.zip", {{"clean.txt", "hello", false},
                                                     {"dir/eicar.com", EICAR, true},
                                                     {"inner.zip", inner, true}});
    MemFile f(outer);
    Log l;
    EXPECT_EQ(scan_log(f, l), 0);
    ASSERT_EQ(l.objects.size(), 5u);
    EXPECT_EQ(l.objects[0].path, "/clean.txt");
    EXPECT_EQ(l.objects[0].status, 0);
    EXPECT_EQ(l.objects[0].type, 18);
    EXPECT_EQ(l.objects[1].path, "/dir/eicar.com");
    EXPECT_EQ(l.objects[1].name, "eicar.com");
    EXPECT_EQ(l.objects[1].virus, "Eicar_test_file");
    EXPECT_EQ(l.objects[1].layer, 1);
    EXPECT_EQ(l.objects[2].path, "/inner.zip/deep.txt");
    EXPECT_EQ(l.objects[2].layer, 2);
    EXPECT_EQ(l.objects[2].virus, "Fill.A");
    EXPECT_EQ(l.objects[3].path, "/inner.zip");
    EXPECT_EQ(l.objects[3].status, 0);   /* its member carried the detection */
    EXPECT_EQ(l.objects[4].layer, 0);
    EXPECT_EQ(l.objects[4].status, 0);   /* the stored test file counts in its member only */
    // The pre-extract list also holds the inner archive's member.
    EXPECT_EQ(l.pre, (std::vector<std::string>{"clean.txt", "dir/eicar.com", "inner.zip", "deep.txt"}));
    EXPECT_EQ(l.post[0], "clean.txt:18");
    EXPECT_EQ(l.post[2], "inner.zip:4003");
    EXPECT_EQ(f.data, outer);   /* nothing asked: nothing written */

    /* One decompression layer: the inner archive is scanned as a file. */
    ASSERT_EQ(KXSetDecompressLayer(h, 1), 0);
    MemFile g(outer);
    Log l1;
    scan_log(g, l1);
    EXPECT_EQ(l1.objects.size(), 4u);
    /* Count limit: the third member is not extracted. */
    ASSERT_EQ(KXSetExtractFileCountLimit(h, 2, nullptr), 0);
    MemFile k(outer);
    Log l2;
    scan_log(k, l2);
    ASSERT_EQ(l2.objects.size(), 4u);
    EXPECT_EQ(l2.objects[2].status, -74);
    /* Only listed extensions inside archives. */
    ASSERT_EQ(KXSetExtractFileCountLimit(h, 0, nullptr), 0);
    ASSERT_EQ(KXSetProcessAllFileInArcFlag(h, 0), 0);
    ASSERT_EQ(KXAddArchProcessExtName(h, "txt"), 0);
    MemFile m(outer);
    Log l3;
    scan_log(m, l3);
    ASSERT_EQ(l3.objects.size(), 2u);
    EXPECT_EQ(l3.objects[0].path, "/clean.txt");
}

// A JAR types apart from a plain ZIP and is still opened like one.
TEST_F(UrvoZip, JarMembersAreScannedLikeZipMembers)
{
    std::string jar = make_zip(dir / "a.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n", false},
                                               {"p/A.class", "x BADBYTES y", false}});
    MemFile f(jar);
    Log l;
    EXPECT_EQ(scan_log(f, l), 0);
    ASSERT_EQ(l.objects.size(), 3u);
    EXPECT_EQ(l.objects[1].path, "/p/A.class");
    EXPECT_EQ(l.objects[1].virus, "Fill.A");
    EXPECT_EQ(l.objects[2].type, 4049);
}

TEST_F(UrvoZip, EngineCleansAndDeletesMembersAndRewritesTheArchive)
{
    // The first member can be repaired, the test file cannot, and the third is clean; after the
    // scan the archive must hold only the first and third.
    std::string zip = make_zip(dir / "a.zip", {{"fix.txt", "a BADBYTES b", false}, {"eicar.com", EICAR, false},
                                               {"ok.txt", "fine", false}});
    MemFile f(zip);
    Log l;
    // Asks for cleaning at time 1. The time-2 status then shows the result: 0 for the repaired
    // member, -9 for the test file, which then gets a time-3 call. Its removal shows in the
    // rewritten archive's names. The last entry, "1=0", is the archive itself, with an empty path.
    l.answer_action = 3;    /* clean; the test file cannot be: then delete */
    l.answer_time2 = 1;
    EXPECT_EQ(scan_log(f, l), 0);
    std::vector<std::string> seen;
    for (const auto &o : l.objects)
        seen.push_back(std::to_string(o.time) + o.path + "=" + std::to_string(o.status));
    EXPECT_EQ(seen, (std::vector<std::string>{"1/fix.txt=1", "2/fix.txt=0", "1/eicar.com=1", "2/eicar.com=-9",
                                              "3/eicar.com=0", "1/ok.txt=0", "1=0"}));
    EXPECT_EQ(zip_names(f.data), (std::vector<std::string>{"fix.txt", "ok.txt"}));
    // Scanning the rewritten bytes again must find nothing.
    MemFile again(f.data);
    Log l2;
    scan_log(again, l2);
    for (const auto &o : l2.objects)
        EXPECT_EQ(o.status, 0) << o.path;
}

TEST_F(UrvoZip, DamagedMembersAreUnscannable)
{
    // The first member is stored, so its bytes appear verbatim; changing one of them breaks that
    // member's CRC only.
    std::string zip = make_zip(dir / "a.zip", {{"stored.txt", "CHECKSUMMED CONTENT", true}, {"ok.txt", "fine", false}});
    size_t at = zip.find("CHECKSUMMED");
    ASSERT_NE(at, std::string::npos);
    zip[at] = 'X';
    MemFile f(zip);
    Log l;
    scan_log(f, l);
    ASSERT_EQ(l.objects.size(), 3u);
    EXPECT_EQ(l.objects[0].status, KX_RC_ZIP_CRC);
    EXPECT_EQ(l.objects[1].status, 0);
    /* Not a zip after all: scanned as plain data. */
    MemFile g("PK\x03\x04 garbage");
    Log l2;
    EXPECT_EQ(scan_log(g, l2), 0);
    ASSERT_EQ(l2.objects.size(), 1u);
}

TEST_F(UrvoZip, CleaningAnArchiveRepairsItsMembersOrFails)
{
    make_zip(dir / "fixable.zip", {{"fix.txt", "a BADBYTES b", false}, {"ok.txt", "fine", false}});
    // Cleaning an archive by path repairs infected members in place and keeps every member name.
    ASSERT_EQ(KXCleanVirus(h, (dir / "fixable.zip").c_str(), 0, 0, 0), 0);
    MemFile f(read(dir / "fixable.zip"));
    Log l;
    scan_log(f, l);
    for (const auto &o : l.objects)
        EXPECT_EQ(o.status, 0) << o.path;
    EXPECT_EQ(zip_names(f.data), (std::vector<std::string>{"fix.txt", "ok.txt"}));

    std::string bad = make_zip(dir / "bad.zip", {{"eicar.com", EICAR, false}, {"fix.txt", "a BADBYTES b", false}});
    // One member that cannot be cleaned fails the whole clean, and the file stays byte for byte as
    // it was, even though its other member could have been repaired.
    EXPECT_EQ(KXCleanVirus(h, (dir / "bad.zip").c_str(), 0, 0, 0), KX_RC_ERROR);
    EXPECT_EQ(read(dir / "bad.zip"), bad);   /* left as it was */
}
