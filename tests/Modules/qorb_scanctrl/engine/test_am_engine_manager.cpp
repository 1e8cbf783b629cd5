/* Engine managers: the pattern families of the working folder in their
 * order, "pattern.info", the engine and pattern versions shown, and the
 * custom suspicious-object lists read from their files. */
#include <openssl/sha.h>
#include <string.h>
#include <sys/stat.h>

#include "scan_fixture.h"
#include "sctrl_callbacks.h"

using namespace enginetest;

namespace {

// Used where only the presence of a family matters, not what it detects.
const std::string SIG = "QORB-MANAGER-SIG";

/* A list file: an int32 count, then 64-byte records. */
struct ListRecord {
    // Written little-endian at bytes 0 to 3 of the record.
    uint32_t crc;
    // Written little-endian at bytes 8 to 11 of the record.
    int32_t action;
    std::string sha1;      /* 20 bytes */
    std::string name;      /* up to 17 bytes, written as they are */
};

// Appends v least significant byte first: 0x01020304 becomes 04 03 02 01.
void put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((char)(v >> (8 * i)));
}

// The count is written as given, whatever the number of records that follow, so a file can claim
// more or fewer records than it holds.
std::string ListFile(int32_t count, const std::vector<ListRecord> &records)
{
    std::string out;
    put32(out, (uint32_t)count);
    for (const ListRecord &r : records) {
        // Each record starts as 64 zero bytes, with fields laid over at fixed offsets: crc at 0,
        // source type at 4, action at 8, expiry at 16, SHA-1 at 24 and name at 44. Bytes 12 to 15
        // and 61 to 63 stay zero.
        std::string rec(64, '\0');
        std::string crc, action;
        put32(crc, r.crc);
        put32(action, (uint32_t)r.action);
        rec.replace(0, 4, crc);
        rec.replace(4, 4, std::string("\x02\x00\x00\x00", 4));      /* source type, not read */
        rec.replace(8, 4, action);
        rec.replace(16, 8, std::string(8, '\x7f'));                  /* expiry, not read */
        // sha1 must be exactly 20 bytes. replace swaps 20 bytes for the whole argument, so any
        // other length would change the record's size.
        rec.replace(24, 20, r.sha1);
        // At most 17 name bytes are written, with no terminator added. A 17-byte name fills bytes
        // 44 to 60, and ListHitsThroughTheEngine expects such a name back cut to 16.
        rec.replace(44, std::min<size_t>(r.name.size(), 17), r.name.substr(0, 17));
        out += rec;
    }
    return out;
}

// Gives the raw 20-byte digest, the form ListRecord.sha1 needs, not hex text.
std::string Sha1Of(const std::string &data)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char *)data.data(), data.size(), md);
    return std::string((const char *)md, sizeof md);
}

class Manager : public ScanTest {};

}  // namespace

TEST_F(Manager, NoBaseFamilyNoManager)
{
    // Only an optional family is present, so no manager can be made, and the log names the base
    // family that was looked for.
    Pattern("xqblack.001", Sig("Black.A", SIG));
    EXPECT_EQ(am_engine_manager_new(0, nullptr), nullptr);
    EXPECT_TRUE(log.Has("[SCAN] KXAPI pattern not found.mox$gar."));
    EXPECT_TRUE(log.Has("(no validate) Cannot find pattern file!"));
    /* With the reputation service the base family is another one. */
    Pattern("mox$gar.001", Sig("Base.A", SIG));
    // The pointer to log only serves as a non-null handle. With reputation on, mox$gar.001 no
    // longer counts as the base, so the manager still fails and asks for nebu$oth.
    EXPECT_EQ(am_engine_manager_new(1, (KX_NEBU_HANDLE)&log), nullptr);
    EXPECT_TRUE(log.Has("[SCAN] KXAPI pattern not found.nebu$oth."));
}

/* Families in order; a corrupt optional family is skipped and leaves no
 * "pattern.info" line, the others still load on the same handle. */
TEST_F(Manager, FamiliesInOrderAndPatternInfo)
{
    // The version numbers are expected in the log split into digit groups of 3, 3 and 2: 12345678
    // shows as 123.456.78 and 40000102 as 400.001.02.
    Pattern("mox$gar.003", Sig("Base.A", "BASE-SIG"), 12345678);
    // An older file of the same family. Only the higher number, 003, is read, as the OLD-SIG scan
    // below shows.
    Pattern("mox$gar.001", Sig("Old.A", "OLD-SIG"));
    // The corrupt optional family is logged with -8, left out of pattern.info, and does not stop
    // the families after it.
    ASSERT_TRUE(qorbtest::WriteFile(Am("xqblack.001"), "not a pattern file\n"));
    Pattern("xqwhite.002", Sig("White.A", "WHITE-SIG"));
    Pattern("tudwen.001", Sig("Tud.A", "TUDWEN-SIG"));
    // A family with no signatures shows in the version log but gets no pattern.info line.
    Pattern("xqcpr.004", "", 40000102);
    // This stale line must be gone afterwards: the file is rewritten, not appended to.
    ASSERT_TRUE(qorbtest::WriteFile(Am("pattern.info"), "stale line\n"));

    am_engine_manager_t *m = am_engine_manager_new(0, nullptr);
    ASSERT_NE(m, nullptr);
    // Each line is the family prefix followed by the file name that was read, in load order.
    EXPECT_EQ(qorbtest::ReadFile(Am("pattern.info")), "mox$gar.mox$gar.003\nxqwhite.xqwhite.002\ntudwen.tudwen.001\n");
    EXPECT_TRUE(log.Has("[SCAN] KXReadVirusPattern() failed. error: xqblack. -8"));
    EXPECT_TRUE(log.Has("[SCAN] KXAPI pattern mox$gar. mox$gar.003 found."));
    EXPECT_TRUE(log.Has("[SCAN] KXAPI pattern xqwhite.xqwhite.002 found."));
    EXPECT_TRUE(log.Has("(1) mox$gar Ptn Ver = 123.456.78"));
    EXPECT_TRUE(log.Has("(5) kxapi xqcpr Ptn Ver = 400.001.02"));
    EXPECT_TRUE(log.Has("[SCAN] KXAPI(2)[Virus] qorb:(2)[Virus]"));
    EXPECT_EQ(m->m_pnebu_handle, nullptr);

    /* Every family read is scanned for. */
    manager = m;
    // The fixture takes m, so TearDown deletes it through DropEngine. The engine uses a default
    // configuration.
    qorb_am_config *config = qorb_event_new_am_config();
    info = am_config_info_new(config);
    am_config_info_ref_inc(info);
    engine = am_engine_new(manager, info);
    ASSERT_NE(engine, nullptr);
    // Each family's signature gives virus_found 2; the older file's signature below gives 1.
    for (const char *content : {"x BASE-SIG", "x WHITE-SIG", "x TUDWEN-SIG"}) {
        Scanned s;
        Scan(s, content);
        EXPECT_EQ(s.r->virus_found, 2) << content;
    }
    Scanned old;
    Scan(old, "x OLD-SIG");
    EXPECT_EQ(old.r->virus_found, 1);   /* only the newest file of a family */

    /* A new manager writes the file anew. */
    am_engine_manager_t *again = am_engine_manager_new(0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qorbtest::ReadFile(Am("pattern.info")), "mox$gar.mox$gar.003\nxqwhite.xqwhite.002\ntudwen.tudwen.001\n");
    // Only the second manager is deleted here; the first stays for TearDown.
    am_engine_manager_delete(again);
}

TEST_F(Manager, ReputationTakesItsOwnBaseAndNoActiveMonitoring)
{
    Pattern("nebu$oth.001", Sig("Nebu.A", SIG));
    Pattern("mox$gar.001", Sig("Base.A", "BASE-SIG"));
    Pattern("tudwen.001", Sig("Tud.A", "TUDWEN-SIG"));
    // token only provides an address: the manager is expected to keep that pointer as its
    // reputation handle.
    int token = 0;
    am_engine_manager_t *m = am_engine_manager_new(1, &token);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_pnebu_handle, &token);
    EXPECT_EQ(qorbtest::ReadFile(Am("pattern.info")), "nebu$oth.nebu$oth.001\n");
    am_engine_manager_delete(m);
    EXPECT_FALSE(log.Has("KXAPI pattern tudwen."));
}

// The minor number is scaled to three digits while it is below 100: 5 becomes 500, 12 becomes 120,
// 99 becomes 990 and 0 becomes 000. 120 and 1000 are shown as they are, and the third element
// never appears in the text.
TEST(EngineVersionText, MinorScaledWhileBelowHundred)
{
    struct Case {
        uint32_t v[4];
        const char *text;
    } cases[] = {
        {{4, 5, 9, 1234}, "4.500.1234"}, {{4, 12, 0, 7}, "4.120.7"}, {{4, 99, 0, 7}, "4.990.7"},
        {{4, 120, 0, 7}, "4.120.7"},     {{4, 0, 0, 7}, "4.000.7"},  {{2, 1, 0, 1040}, "2.100.1040"},
        {{4, 1000, 0, 7}, "4.1000.7"},
    };
    for (const Case &k : cases) {
        char text[64];
        am_engine_version_text(k.v, text, sizeof text);
        EXPECT_STREQ(text, k.text);
    }
}

TEST_F(Manager, CustomListFiles)
{
    // A handle of the test's own, released by KXQuit at the end.
    KXHANDLE h = 0;
    ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
    std::string sha(20, '\x42');
    struct Case {
        const char *what;
        bool write;
        std::string bytes;
        int rc;
        const char *line;
    } cases[] = {
        {"missing", false, "", 0, "[load_tavrin_list] No UDF rules configured."},
        {"empty", true, "", 0, "Read tavrin list count failed: rc=0"},
        {"short count", true, "\x01\x00", 0, "Read tavrin list count failed"},
        {"negative count", true, ListFile(-1, {}), -1, "Allocate memory for TavrinList failed"},
        {"count beyond 32-bit sizes", true, ListFile(0x7fffffff, {}), -1, "Allocate memory for TavrinList failed"},
        {"fewer records than counted", true, ListFile(3, {{7, 2, sha, "Rule.One"}}), 0,
         "[LOAD SOLIST] Read TavrinList entry failed: rc=0"},
        {"whole", true, ListFile(1, {{7, 2, sha, "Rule.One"}}), 0, "KXLoadTavrinList() succeeded, rc=0"},
    };
    // Each case starts with a cleared log and no list file, so its expected line can only come
    // from that case. Only the two counts that cannot be allocated return -1; a missing file, a
    // short count or missing records return 0 and show only in the log.
    for (const Case &k : cases) {
        log.Clear();
        unlink(Am(SCTRL_TAVRIN_UDF_FILE).c_str());
        if (k.write)
            ASSERT_TRUE(qorbtest::WriteFile(Am(SCTRL_TAVRIN_UDF_FILE), k.bytes));
        EXPECT_EQ(load_tavrin_list(h, SCTRL_TAVRIN_UDF_FILE, SCTRL_TAVRIN_UDF), k.rc) << k.what;
        EXPECT_TRUE(log.Has(k.line)) << k.what;
    }
    ASSERT_TRUE(qorbtest::MakeDirs(Am("folder.dat")));
    // A directory is refused with -EISDIR.
    EXPECT_EQ(load_tavrin_list(h, "folder.dat", SCTRL_TAVRIN_CDF), -EISDIR);
    /* a FIFO is refused at once, not waited on */
    ASSERT_EQ(0, mkfifo(Am("fifo.dat").c_str(), 0600));
    EXPECT_EQ(load_tavrin_list(h, "fifo.dat", SCTRL_TAVRIN_CDF), -EINVAL);
    // This header line comes from the table's last case, "whole": the directory and FIFO loads are
    // CDF, and the log was last cleared inside the loop.
    EXPECT_TRUE(log.Has("[load_tavrin_list] TavrinList Header: sourceType=UDF_TYPE count: 1"));
    KXQuit(h);
}

/* Files on the lists are found by their SHA-1 once a configuration turns
 * the lists on; a name that fills its field is cut at 16 characters. */
TEST_F(Manager, ListHitsThroughTheEngine)
{
    // Any manager needs a base family.
    Pattern("mox$gar.001", Sig("Base.A", "BASE-SIG"));
    std::string udf_file = "user defined bad file";
    std::string cdf_file = "suspicious object";
    ASSERT_TRUE(qorbtest::WriteFile(Am(SCTRL_TAVRIN_UDF_FILE),
                                    ListFile(1, {{1, 4, Sha1Of(udf_file), std::string(17, 'U')}})));
    ASSERT_TRUE(qorbtest::WriteFile(Am(SCTRL_TAVRIN_CDF_FILE), ListFile(1, {{2, 2, Sha1Of(cdf_file), "Cdf.Rule"}})));
    // soDetectionEnabled is the only change from the default configuration.
    MakeEngine([](qorb_am_config *c) { c->soDetectionEnabled = 1; });
    {
        /* The results hold the configuration info: freed before it is dropped. */
        Scanned u;
        Scan(u, udf_file);
        EXPECT_EQ(u.r->virus_found, 2);
        ASSERT_EQ(u.r->n_virus_info, 1);
        EXPECT_STREQ(u.r->virus_info->name, std::string(16, 'U').c_str());
        EXPECT_EQ(u.r->virus_info->malware_type, SCTRL_MALWARE_UDF);
        EXPECT_EQ(u.r->action_1st, 4);
        EXPECT_EQ(u.r->urvo_detection_level, -1);
        ASSERT_NE(u.r->virus_info->detected_sha1, nullptr);
        // detected_sha1 is text: 40 characters for the 20-byte digest.
        EXPECT_EQ(strlen(u.r->virus_info->detected_sha1), 40u);
        Scanned c;
        Scan(c, cdf_file);
        ASSERT_EQ(c.r->n_virus_info, 1);
        EXPECT_STREQ(c.r->virus_info->name, "Cdf.Rule");
        EXPECT_EQ(c.r->virus_info->malware_type, SCTRL_MALWARE_CDF);
    }

    MakeEngine();   /* lists off */
    Scanned off;
    Scan(off, udf_file);
    // With the lists off, the same content gives 1.
    EXPECT_EQ(off.r->virus_found, 1);
}
