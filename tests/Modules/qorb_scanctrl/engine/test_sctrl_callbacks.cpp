/* The engine's callbacks, fed the reports the engine makes: statuses,
 * detection records of patterns and custom lists, the final detection,
 * layer texts, and the bounds on whatever length the engine hands over. */
#include <string.h>

#include "callback_fixture.h"
#include "engine_fixture.h"
#include "scanctrl_options.h"
#include "sctrl_callbacks.h"

using namespace enginetest;

namespace {

// Fixture that writes one pattern file with five signatures, starts the engine on handle h and
// loads that file. Each test then feeds hand-built reports to the scan-control callbacks and
// inspects the result structure.
class Callbacks : public EngineTest {
protected:
    // Zero until KXInit fills it in; TearDown hands it to KXQuit.
    KXHANDLE h = 0;

    void SetUp() override
    {
        EngineTest::SetUp();
        // The type names and action pairs given here are what the pattern tests read back. For
        // example, the active-action case for Lvl.Test expects 3 and 2, the pair written here.
        Pattern("mox$gar.001", Sig("Lvl.Test", "LVLTEST1", "type=Test_Virus action=3,2") +
                                   Sig("Lvl.Generic", "LVLGEN01", "type=Generic action=4,0") +
                                   Sig("Lvl.Weird", "LVLWEIRD", "type=Weird") +
                                   Sig("KXX_Probe", "KXXPROBE", "type=Trojan action=4,4") +
                                   Sig("GenericMac_W97M", "MACRO001", "type=Other"));
        ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
        // The name prefix "mox$gar." matches the pattern file written just above.
        ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    }
    void TearDown() override
    {
        KXQuit(h);
        // kxapix_scan_config is not a fixture member, so it is reset here; otherwise assessment
        // mode set by one test would carry into the next.
        sctrl_setting_set(&kxapix_scan_config, 0);
        EngineTest::TearDown();
    }
};

// Builds the text form of a 20-byte digest whose bytes all equal byte, as 40 uppercase hex digits.
// For example, 0xCD gives "CDCD…CD". Entry calls take the byte and the tests compare detected_sha1
// with this string.
std::string Hex40(uint8_t byte)
{
    char two[3];
    // Three bytes hold the two digits plus the terminating NUL written by snprintf.
    snprintf(two, sizeof two, "%02X", byte);
    std::string s;
    for (int i = 0; i < 20; i++)
        s += two;
    return s;
}

}  // namespace

/* A zip member with a checksum error is treated as scanned without error. */
TEST_F(Callbacks, ZipChecksumErrorCountsAsScanned)
{
    qorb_scan_result *r = NewResult();
    // Layer 1 with two member names, so the object sits directly inside outer.zip.
    Report rep(r, -70, 1, {"outer.zip", "a.txt"});
    EXPECT_EQ(rep.Send(h), 0);
    // The member is counted as scanned fine, leaves no error count or error code behind, and still
    // raises max_layer to 1.
    EXPECT_EQ(r->nr_scan_ok, 1);
    EXPECT_EQ(r->not_scanned, 0);
    EXPECT_EQ(r->nr_error, 0);
    EXPECT_EQ(r->error_code, 0);
    EXPECT_EQ(r->max_layer, 1);
    EXPECT_TRUE(log.Has("ZIP CRC error encountered. Changing status to KX_RC_NO_ERROR and setting action to -1"));
    qorb_event_free_scan_result(r);
}

/* A clean object after a user-defined-list hit of the same scan is
 * recorded again with that hit. */
TEST_F(Callbacks, CleanObjectAfterListHitIsRecordedAgain)
{
    qorb_scan_result *r = NewResult();
    Report hit(r, 1, 1, {"outer.zip", "a.bin"});
    // A user-defined-list hit with action 4 and a digest built from byte 0xCD.
    hit.Virus("UdfRule").Entry(KX_SRC_UDF, "UdfRule", 4, 0xCD);
    EXPECT_EQ(hit.Send(h), 0);
    Report clean(r, 0, 1, {"outer.zip", "b.txt"});
    EXPECT_EQ(clean.Send(h), 0);
    // Both objects count as viruses and neither counts as scanned fine, because the clean member
    // inherits the earlier list hit.
    EXPECT_EQ(r->nr_virus, 2);
    EXPECT_EQ(r->nr_scan_ok, 0);
    ASSERT_EQ(r->n_virus_info, 2);
    const qorb_scan_virus_info *second = r->virus_info->next;
    EXPECT_STREQ(second->name, "UdfRule");
    // The repeated record carries the clean member's own object path, not the path of the hit.
    EXPECT_STREQ(second->object_path, "(b.txt)");
    EXPECT_EQ(second->malware_type, SCTRL_MALWARE_UDF);
    ASSERT_NE(second->detected_sha1, nullptr);
    EXPECT_EQ(second->detected_sha1, Hex40(0xCD));
    EXPECT_EQ(r->action_1st, 4);            /* the list's own action: no override */
    EXPECT_EQ(r->action_2nd, 25);
    // A list hit has no pattern level, so the level reads -1.
    EXPECT_EQ(r->urvo_detection_level, -1);
    EXPECT_EQ(r->detected_sha1, nullptr);   /* handed to the record, then cleared */
    qorb_event_free_scan_result(r);

    /* A pattern hit is not carried over to a clean object. */
    r = NewResult();
    Report pattern(r, 1, 1, {"outer.zip", "a.bin"});
    pattern.Virus("Lvl.Test").Entry(KX_SRC_PATTERN, "Lvl.Test");
    // Send's return value is not checked here; only the counters below matter.
    pattern.Send(h);
    Report after(r, 0, 1, {"outer.zip", "b.txt"});
    after.Send(h);
    // Only the pattern hit counts as a virus; the clean member that follows is counted as scanned
    // fine.
    EXPECT_EQ(r->nr_virus, 1);
    EXPECT_EQ(r->nr_scan_ok, 1);
    qorb_event_free_scan_result(r);
}

/* Statuses of objects that could not be scanned, by the callback they
 * reach: -66 is unscannable for the detection callback only. */
TEST_F(Callbacks, ErrorStatusesByCallback)
{
    struct Case {
        int status;
        int action;   /* -1: the detection callback, else the error callback */
        int rc, not_scanned, nr_error, nr_scan_error;
    } cases[] = {
        {-66, -1, 0, 1, 0, 0},  {-66, 3, 0, 0, 0, 1},  {-92, -1, 0, 1, 0, 0}, {-92, 3, 0, 1, 0, 0},
        {-65, -1, 0, 1, 0, 0},  {-82, 3, 0, 1, 0, 0},  {-5, -1, 14, 0, 1, 0}, {-5, 3, 0, 0, 0, 1},
        {-74, -1, 0, 1, 0, 0},  {-73, 3, 0, 1, 0, 0},
    };
    for (const Case &k : cases) {
        // Flag 0x10 keeps each member's error record (see the check on n_error_info below).
        qorb_scan_result *r = NewResult(0x1 | 0x10);
        Report rep(r, k.status, 2, {"outer.zip", "a.zip", "x.exe"});
        // The second argument to Send is the callback's time value, here 1 (DispatchGuards shows
        // this value being logged). The third selects the callback, as the Case comment describes.
        // For example, -5 returns 14 through the detection callback but 0 through the error
        // callback.
        EXPECT_EQ(rep.Send(h, 1, k.action), k.rc) << k.status << "/" << k.action;
        EXPECT_EQ(r->not_scanned, k.not_scanned) << k.status << "/" << k.action;
        EXPECT_EQ(r->nr_error, k.nr_error) << k.status << "/" << k.action;
        EXPECT_EQ(r->nr_scan_error, k.nr_scan_error) << k.status << "/" << k.action;
        EXPECT_EQ(r->error_code, k.status);
        ASSERT_EQ(r->n_error_info, 1);                  /* flag 0x10 keeps the member's error */
        // The error text leaves out outer.zip, the layer-0 name, and nests the remaining members.
        EXPECT_STREQ(r->error_info->text, "(a.zip(x.exe))");
        EXPECT_EQ(r->error_info->code, k.status);
        qorb_event_free_scan_result(r);
    }
}

/* A detection record whose size word is below 28 empties the slots and
 * records nothing. */
TEST_F(Callbacks, ShortDetectionRecordRecordsNothing)
{
    qorb_scan_result *r = NewResult();
    Report first(r, 1, 1, {"outer.zip", "a.bin"});
    // A suspicious-object hit is recorded first so the detection slots hold a name before the
    // short record arrives.
    first.Virus("CdfRule").Entry(KX_SRC_CDF, "CdfRule", 2);
    first.Send(h);
    ASSERT_EQ(r->nr_virus, 1);
    Report rep(r, 1, 0);
    // The third argument to Virus sets the record's size word to 27, one below the 28 that the
    // callback accepts.
    rep.Virus("Lvl.Test", 0, 27).Entry(KX_SRC_PATTERN, "Lvl.Test");
    EXPECT_EQ(rep.Send(h), 0);
    // The counters still show only the first hit, and the rejected record is counted as scanned
    // fine.
    EXPECT_EQ(r->nr_virus, 1);
    EXPECT_EQ(r->n_virus_info, 1);
    EXPECT_EQ(r->nr_scan_ok, 1);
    // Every slot is emptied, including the one filled by the earlier suspicious-object hit.
    for (const qorb_scan_detection &slot : r->detection)
        EXPECT_EQ(slot.name, nullptr);
    EXPECT_TRUE(log.Has("No virus detection event found for judging final action! Target=/scan/outer.zip"));
    qorb_event_free_scan_result(r);
}

TEST_F(Callbacks, LayerTexts)
{
    struct Case {
        std::vector<std::string> members;
        int short_form;
        const char *text;
    } cases[] = {
        {{"outer.zip"}, 0, ""},
        {{"outer.zip", "x.exe"}, 0, "(x.exe)"},
        {{"outer.zip", "a.zip", "x.exe"}, 0, "(a.zip(x.exe))"},
        {{"outer.zip", "a.zip", "b.zip", "c.txt"}, 0, "(a.zip(b.zip(c.txt)))"},
        {{"outer.zip", "a.zip", "b.zip", "c.txt"}, 1, "(c.txt)"},
    };
    qorb_scan_result *r = NewResult();
    for (const Case &k : cases) {
        // The layer is the member count minus one, so a single member gives layer 0 and an empty
        // text.
        Report rep(r, 0, (int)k.members.size() - 1, k.members);
        // The buffer has the callback's maximum size; EngineGivenLengthsAreBounded checks that
        // longer texts are cut to fit it.
        char text[SCTRL_LAYER_TEXT_MAX];
        sctrl_pfcb_layer_text(&rep.pfcb, text, k.short_form);
        EXPECT_STREQ(text, k.text);
    }
    qorb_event_free_scan_result(r);
}

/* With flag 0x40 a detection deep in an archive names only its own file. */
TEST_F(Callbacks, ShortLayerTextOnRecords)
{
    qorb_scan_result *r = NewResult(0x1 | 0x40);
    r->overwrite_udf_act = 0;
    Report rep(r, 1, 3, {"outer.zip", "a.zip", "b.zip", "c.txt"});
    rep.Virus("UdfRule").Entry(KX_SRC_UDF, "UdfRule");
    rep.Send(h);
    ASSERT_EQ(r->n_virus_info, 1);
    EXPECT_STREQ(r->virus_info->object_path, "(c.txt)");
    // Layer 3 is recorded as the deepest layer, and because the object sits inside an archive it
    // also counts as a virus in a compressed file.
    EXPECT_EQ(r->max_layer, 3);
    EXPECT_EQ(r->nr_virus_in_compressed_file, 1);
    EXPECT_EQ(r->nr_action_deny, 1);           /* deny access counted for the archive */
    qorb_event_free_scan_result(r);
}

/* Lengths and links from the engine are bounded: a layer past the 20
 * member entries, names without their NUL, a looping entry list. */
TEST_F(Callbacks, EngineGivenLengthsAreBounded)
{
    qorb_scan_result *r = NewResult(0x1 | 0x10);
    // Layer 40 lies past the KX_MAX_LAYER name entries.
    Report deep(r, -5, 40);
    for (int i = 0; i < KX_MAX_LAYER; i++)
        deep.pfcb.pfcb_NameInArchive[i] = deep.Keep(std::string(1000, (char)('a' + i)));
    deep.Send(h);
    // max_layer is clamped to the last valid index instead of taking the value 40.
    EXPECT_EQ(r->max_layer, KX_MAX_LAYER - 1);
    ASSERT_EQ(r->n_error_info, 1);
    EXPECT_EQ(strlen(r->error_info->text), (size_t)SCTRL_LAYER_TEXT_MAX - 1);

    Report negative(r, 0, -3);
    negative.Send(h);
    // A negative layer neither lowers the recorded maximum nor stops the object from counting as
    // scanned fine.
    EXPECT_EQ(r->max_layer, KX_MAX_LAYER - 1);
    EXPECT_EQ(r->nr_scan_ok, 1);

    Report unterminated(r, 1, 0);
    // The entry's 5000-character name ends up as a detail cut to 4095 characters.
    unterminated.Virus("x").Entry(KX_SRC_UDF, std::string(5000, 'L'));
    // The name buffer is filled with no NUL. The record's copy stops at 63 characters, while the
    // list slot keeps all 64.
    memset(unterminated.vi.vi_VirusName, 'N', sizeof unterminated.vi.vi_VirusName);
    unterminated.entries[0].de_Next = &unterminated.entries[0];   /* a cycle */
    // Send still returns even though the entry list points back to itself, and only one record is
    // made.
    EXPECT_EQ(unterminated.Send(h), 0);
    ASSERT_EQ(r->n_virus_info, 1);
    EXPECT_EQ(strlen(r->virus_info->name), 63u);
    EXPECT_STREQ(r->detection[QORB_SCAN_DETECTION_UDF].name, std::string(64, 'N').c_str());
    EXPECT_EQ(strlen(r->detection[QORB_SCAN_DETECTION_UDF].detail), 4095u);
    qorb_event_free_scan_result(r);
}

/* Office macros with flag 0x4 are active content, not viruses. */
TEST_F(Callbacks, OfficeMacroRule)
{
    qorb_scan_result *r = NewResult(0x1 | 0x4);
    Report rep(r, 1, 0);
    // The lowercase name still matches the macro rule, so the name comparison ignores case.
    rep.Virus("genericmac_w97m").Entry(KX_SRC_PATTERN, "genericmac_w97m");
    EXPECT_EQ(rep.Send(h), 0);
    // Found as active content with kind 12; it is not counted as a virus.
    EXPECT_EQ(r->virus_found, 12);
    EXPECT_EQ(r->nr_virus, 0);
    ASSERT_EQ(r->n_virus_info, 1);
    EXPECT_EQ(r->virus_info->kind, 12);
    EXPECT_EQ(r->virus_info->malware_type, SCTRL_MALWARE_ACTIVE_CONTENT);
    EXPECT_TRUE(log.Has("scan ok: found office_macros"));
    qorb_event_free_scan_result(r);

    r = NewResult(0x1);
    Report plain(r, 1, 0);
    plain.Virus("GenericMac_W97M").Entry(KX_SRC_PATTERN, "GenericMac_W97M");
    plain.Send(h);
    EXPECT_EQ(r->virus_found, 0);
    EXPECT_EQ(r->nr_virus, 1);
    // Without flag 0x4 the same signature is an ordinary virus, and its malware type comes from
    // the pattern's type name.
    EXPECT_EQ(r->virus_info->malware_type, 7);    /* by its type name "Other" */
    qorb_event_free_scan_result(r);
}

/* A pattern detection's malware type and actions, by level, type name,
 * active actions and the "KXX_" rules. */
TEST_F(Callbacks, PatternDetectionTypesAndActions)
{
    struct Case {
        const char *what;
        const char *name;
        int level;
        int active;
        int kxx_entry;       /* action_by_type[16], -1 leaves it */
        int assessment;
        int type, a1, a2;
    } cases[] = {
        {"level 1", "Lvl.Test", 1, 0, -1, 0, 10, 200, 210},
        {"level 3", "Lvl.Test", 3, 0, -1, 0, 11, 202, 212},
        {"level 4", "Lvl.Test", 4, 1, -1, 0, 11, 203, 213},
        {"level above 4: type Other's pair", "Lvl.Test", 5, 0, -1, 0, 7, 107, 157},
        {"negative level", "Lvl.Test", -1, 0, -1, 0, 7, 107, 157},
        {"type name", "Lvl.Test", 0, 0, -1, 0, 3, 103, 153},
        {"unlisted type name", "Lvl.Weird", 0, 0, -1, 0, 17, 107, 157},
        {"active: the engine's actions", "Lvl.Test", 0, 1, -1, 0, 3, 3, 2},
        {"active, Generic: its configured pair", "Lvl.Generic", 0, 1, -1, 0, 6, 106, 156},
        {"active, unknown to the engine", "No.Such", 0, 1, -1, 0, 17, 25, 25},
        {"KXX_ with another entry 16", "KXX_Probe", 0, 0, -1, 0, 1, 101, 151},
        {"KXX_ with entry 16 quarantine", "KXX_Probe", 0, 0, 2, 0, 1, 2, 166},
        {"KXX_ with entry 16 pass", "KXX_Probe", 0, 1, 25, 0, 1, 25, 166},
        {"KXX_ in assessment mode", "KXX_Probe", 0, 1, -1, 1, 1, 25, 25},
        {"assessment leaves others", "Lvl.Test", 0, 0, -1, 1, 3, 103, 153},
    };
    for (const Case &k : cases) {
        qorb_scan_result *r = NewResult();
        r->active_action_enable = (uint8_t)k.active;
        // A value of -1 leaves entry 16 as NewResult set it.
        if (k.kxx_entry >= 0)
            r->action_by_type[SCTRL_MALWARE_KXX] = (uint8_t)k.kxx_entry;
        // Assessment mode is a global setting; TearDown resets it to 0.
        sctrl_setting_set(&kxapix_scan_config, k.assessment ? SCTRL_KXAPIX_SCAN | SCTRL_KXAPIX_ASSESSMENT : 0);
        Report rep(r, 1, 0);
        // The entry name differs from the virus name, and the record takes the entry's name (see
        // the check on the record name below).
        rep.Virus(k.name, k.level).Entry(KX_SRC_PATTERN, std::string(k.name) + ".long");
        EXPECT_EQ(rep.Send(h), 0) << k.what;
        EXPECT_EQ(r->action_1st, k.a1) << k.what;
        EXPECT_EQ(r->action_2nd, k.a2) << k.what;
        // Levels 1, 3 and 4 pick types 10 or 11 with their own action pairs. Levels 5 and -1 fall
        // back to type Other's pair, 107 and 157. Level 0 is passed through here and uses the type
        // name.
        EXPECT_EQ(r->urvo_detection_level, k.level) << k.what;
        ASSERT_EQ(r->n_virus_info, 1) << k.what;
        EXPECT_EQ(r->virus_info->malware_type, k.type) << k.what;
        EXPECT_EQ(std::string(r->virus_info->name), std::string(k.name) + ".long") << k.what;
        // Pattern hits carry no digest, unlike list hits.
        EXPECT_EQ(r->virus_info->detected_sha1, nullptr) << k.what;
        qorb_event_free_scan_result(r);
    }
    // The log accumulates over every case, so these checks show only that each message appeared in
    // some case.
    EXPECT_TRUE(log.Has("Global pattern: error malware type = 17"));
    EXPECT_TRUE(log.Has("KXGetVirusPropertyByName(KXVPN_QUERY_MAJOR) failed."));
    EXPECT_TRUE(log.Has("kxapix assessment mode enabled. Change action to pass"));
}

/* Which slot gives the final detection. */
TEST_F(Callbacks, FinalDetectionChoice)
{
    struct Case {
        const char *what;
        bool udf, cdf, pattern;
        int pattern_first;    /* the pattern's first action (type 3's entry) */
        int type;
    } cases[] = {
        {"user-defined first", true, true, true, 3, SCTRL_MALWARE_UDF},
        {"a passing pattern yields to a suspicious object", false, true, true, 25, SCTRL_MALWARE_CDF},
        {"a pattern that acts wins", false, true, true, 3, 3},
        {"suspicious object alone", false, true, false, 3, SCTRL_MALWARE_CDF},
        {"pattern alone, passing", false, false, true, 25, 3},
    };
    for (const Case &k : cases) {
        qorb_scan_result *r = NewResult();
        // Type 3 is Lvl.Test's type, so this entry becomes the pattern hit's first action.
        r->action_by_type[3] = (uint8_t)k.pattern_first;
        // When the suspicious-object hit wins, this override becomes its first action (checked
        // below).
        r->overwrite_cdf_act = 2;
        Report rep(r, 1, 0);
        rep.Virus("Lvl.Test");
        // Entries are added in the order pattern, suspicious object, list. The chosen winner must
        // therefore depend on the source, not on position: a list hit wins over everything; a
        // pattern acting with 3 wins over a suspicious object, but one passing with 25 yields to
        // it; a pattern alone wins even when it passes.
        if (k.pattern)
            rep.Entry(KX_SRC_PATTERN, "Lvl.Test");
        if (k.cdf)
            rep.Entry(KX_SRC_CDF, "CdfRule", 4, 0x11);
        if (k.udf)
            rep.Entry(KX_SRC_UDF, "UdfRule", 4, 0x22);
        rep.Send(h);
        // However many entries a report carries, only one record is made, for the final detection.
        ASSERT_EQ(r->n_virus_info, 1) << k.what;
        EXPECT_EQ(r->virus_info->malware_type, k.type) << k.what;
        if (k.type == SCTRL_MALWARE_CDF) {
            EXPECT_EQ(r->action_1st, 2) << k.what;        /* the override */
            EXPECT_EQ(r->virus_info->detected_sha1, Hex40(0x11)) << k.what;
        }
        qorb_event_free_scan_result(r);
    }
}

TEST_F(Callbacks, PacpNamesAreCounted)
{
    qorb_scan_result *r = NewResult();
    r->overwrite_udf_act = 3;
    Report a(r, 1, 0);
    a.Virus("PACP_UPX").Entry(KX_SRC_UDF, "PACP_UPX");
    a.Send(h);
    // A name starting with "PACP_" is counted; only the CORRUPTPE one below also sets corrupted.
    EXPECT_EQ(r->nr_pacp, 1);
    EXPECT_EQ(r->corrupted, 0);
    Report b(r, 1, 0);
    b.Virus("PACP_CORRUPTPE.STD").Entry(KX_SRC_UDF, "PACP_CORRUPTPE.STD.x");
    b.Send(h);
    EXPECT_EQ(r->nr_pacp, 2);
    EXPECT_EQ(r->corrupted, 1);
    qorb_event_free_scan_result(r);
}

/* An infected member: the engine is told to clean it when the final
 * detection's first action is clean. */
TEST_F(Callbacks, MemberActionFromTheFinalDetection)
{
    qorb_scan_result *r = NewResult();
    // The list override of 3 becomes the final detection's first action, which is handed back to
    // the engine through the action argument.
    r->overwrite_udf_act = 3;
    Report rep(r, 1, 1, {"outer.zip", "bad.exe"});
    rep.Virus("UdfRule").Entry(KX_SRC_UDF, "UdfRule");
    int action = -1;
    EXPECT_EQ(rep.Send(h, 1, -1, &action), 0);
    EXPECT_EQ(action, 3);
    EXPECT_EQ(r->nr_virus_in_compressed_file, 1);
    /* The engine's report after it cleaned the member. */
    rep.pfcb.pfcb_Status = 0;
    EXPECT_EQ(rep.Send(h, 2, 3), 0);
    EXPECT_EQ(r->nr_action_done, 1);
    EXPECT_EQ(r->virus_info_tail->action_1st_done, 3);
    qorb_event_free_scan_result(r);
}

TEST_F(Callbacks, DispatchGuards)
{
    // A null report returns 0 and only logs.
    EXPECT_EQ(sctrl_process_file(nullptr, nullptr, 1, nullptr), 0);
    EXPECT_TRUE(log.Has("sctrl_process_file: pfcb NULL"));
    Report orphan(nullptr, 0, 0);
    EXPECT_EQ(orphan.Send(h), 0);
    EXPECT_TRUE(log.Has("sctrl_process_file: sresult NULL"));
    qorb_scan_result *r = NewResult();
    Report odd(r, 0, 0);
    // An unknown time value 7 is logged and changes no counter.
    EXPECT_EQ(odd.Send(h, 7), 0);
    EXPECT_TRUE(log.Has("[SCAN] sctrl_process_file time:7"));
    EXPECT_EQ(r->nr_scan_ok, 0);
    qorb_event_free_scan_result(r);
}

TEST_F(Callbacks, OleEmbeddedScripts)
{
    struct Case {
        uint32_t flags;
        const char *name;
        bool found;
    } cases[] = {
        {0x1 | 0x8, "payload.JS", true}, {0x1 | 0x8, "x.js", true}, {0x1, "x.js", false},
        {0x1 | 0x8, "x.jsx", false},     {0x1 | 0x8, "js", false},
    };
    for (const Case &k : cases) {
        qorb_scan_result *r = NewResult(k.flags);
        sctrl_scan_userdata_t user = {r, nullptr};
        KXOLE_EMBED_INFO info;
        memset(&info, 0, sizeof info);
        info.oei_Name = k.name;
        EXPECT_EQ(sctrl_process_ole_embed(nullptr, &info, &user), 0);
        EXPECT_EQ(r->virus_found, k.found ? 12 : 0) << k.name;
        EXPECT_EQ(r->n_virus_info, k.found ? 1 : 0) << k.name;
        if (k.found) {
            EXPECT_STREQ(r->virus_info->name, "XQ_ACTIVE_CONTENT_JAVASCRIPT_OLE_EMBED");
            EXPECT_EQ(r->virus_info->malware_type, 8);
        }
        // A null info structure also returns 0 and logs "oei=NULL".
        EXPECT_EQ(sctrl_process_ole_embed(nullptr, nullptr, &user), 0);
        qorb_event_free_scan_result(r);
    }
    EXPECT_TRUE(log.Has("RType[none] DType[0,0]"));
    EXPECT_TRUE(log.Has("oei=NULL"));
}

/* Extracted members become object records with their data type and
 * extension; a COM type is only believed for a ".com" name. */
TEST_F(Callbacks, ExtractedMembersBecomeObjectRecords)
{
    // The file content starts with an MZ header; the engine types it from this content when the
    // case opens it.
    ASSERT_TRUE(qorbtest::WriteFile(Am("prog.bin"), "MZ\x90\x00 a program"));
    struct Case {
        const char *name;
        int16_t type, subtype;
        bool open_file;     /* typed by the engine from its content */
        int want_type, want_subtype;
        const char *ext;
    } cases[] = {
        {"dir/a.exe", 5, -1, false, -1, 11, "exe"},
        {"dir/a.COM", 5, -1, false, 5, -1, "COM"},
        {"dir.d/noext", 18, -1, false, 18, -1, nullptr},
        {"prog.bin", -1, -1, true, 7, -1, "bin"},
        {"x.verylongextensionthatgoesonandon", 18, -1, false, 18, -1, "verylongextensionthatgoesonando"},
    };
    for (const Case &k : cases) {
        qorb_scan_result *r = NewResult(0x1);
        sctrl_scan_userdata_t user = {r, nullptr};
        RESOURCE fake;
        memset(&fake, 0, sizeof fake);
        RESOURCE *res = &fake;
        // Only this case opens a real resource; the zeroed fake has no handle, which produces the
        // "no r_Handle" log checked below.
        if (k.open_file)
            ASSERT_EQ(KXOpenResource(Am("prog.bin").c_str(), KX_RES_PATH, 0, 0, 0, &res), 0);
        res->r_Name = k.name;
        res->r_Type = k.type;
        res->r_SubType = k.subtype;
        EXPECT_EQ(sctrl_post_exact_arch((void *)(uintptr_t)h, res, &user, nullptr), 0);
        ASSERT_EQ(r->n_object_info, 1) << k.name;
        const qorb_scan_object_info *o = r->object_info;
        // The member name is recorded wrapped in parentheses, like a layer text.
        EXPECT_EQ(std::string(o->name), "(" + std::string(k.name) + ")");
        EXPECT_EQ(o->type, k.want_type) << k.name;
        EXPECT_EQ(o->subtype, k.want_subtype) << k.name;
        if (k.ext)
            EXPECT_STREQ(o->extension, k.ext) << k.name;
        else
            EXPECT_EQ(o->extension, nullptr) << k.name;
        EXPECT_NE(o->type_name, nullptr);
        if (k.open_file)
            KXCloseResource(res);
        qorb_event_free_scan_result(r);
    }
    EXPECT_TRUE(log.Has("no r_Handle"));

    qorb_scan_result *r = NewResult(0);   /* without flag 0x1 nothing is recorded */
    sctrl_scan_userdata_t user = {r, nullptr};
    RESOURCE fake;
    memset(&fake, 0, sizeof fake);
    fake.r_Name = "a.txt";
    EXPECT_EQ(sctrl_post_exact_arch(nullptr, &fake, &user, nullptr), 0);
    EXPECT_EQ(r->n_object_info, 0);
    // A null resource returns 0 and logs.
    EXPECT_EQ(sctrl_post_exact_arch(nullptr, nullptr, &user, nullptr), 0);
    EXPECT_TRUE(log.Has("sctrl_post_exact_arch: NULL Res"));
    qorb_event_free_scan_result(r);
}

/* Advanced file information: each kind is logged; a password-protected
 * message that could not be examined becomes unscannable. */
TEST_F(Callbacks, AdvancedFileInformation)
{
    qorb_scan_result *r = NewResult();
    sctrl_scan_userdata_t user = {r, nullptr};
    KXAFI_BASIC basic = {1, 6, "mail.msg", 0};
    // The PTN entry lists two pattern names; the log check expects the second at index 1.
    const char *names[] = {"mox$gar.001", "xqblack.002"};
    KXAFI_PTN ptn = {2, names};
    uint8_t sha1[20];
    memset(sha1, 0xEE, sizeof sha1);
    KXAFI_RULEMATCHED rule = {"Rule.A", "Category", 2, 3, 4};
    KXAFI_CDMD_V1 cdmd;
    cdmd.filterCRC = 0xDEADBEEF;
    memset(cdmd.sha1, 0x01, sizeof cdmd.sha1);
    uint32_t protect = AFI_PW_PROTECTED;
    _KXAFIH chain[9];
    memset(chain, 0, sizeof chain);
    // Layer begin and end carry no data. The final id 99 is unknown and is logged as unexpected.
    const void *data[9] = {&basic, &ptn, nullptr, sha1, &rule, &cdmd, nullptr, &protect, nullptr};
    uint32_t ids[9] = {AFI_BASIC_ID, AFI_PTN_ID, AFI_LAYER_BGN_ID, AFI_SHA1_ID, AFI_RULEMATCHED_ID,
                       AFI_CDMD_V1_ID, AFI_LAYER_END_ID, AFI_PW_PROTECT_ID, 99};
    uint32_t sizes[9] = {sizeof basic, sizeof ptn, 0, 20, sizeof rule, sizeof cdmd, 0, 4, 0};
    for (int i = 0; i < 9; i++) {
        chain[i].afi_Id = ids[i];
        chain[i].afi_Size = sizes[i];
        chain[i].afi_Data = data[i];
        // The last node ends the chain with null; the second call below replaces that with a
        // cycle.
        chain[i].afi_Next = i + 1 < 9 ? &chain[i + 1] : nullptr;
    }
    EXPECT_EQ(sctrl_adv_file_info_callback(nullptr, chain, &user), 0);
    // Subtype 6 with the password flag makes the message unscannable, with error -92.
    EXPECT_EQ(r->error_code, -92);
    EXPECT_EQ(r->not_scanned, 1);
    for (const char *line : {"AFI_BASIC_ID: ulDataType=0x00000001, ulSubType=0x00000006, pFileName=mail.msg",
                             "AFI_PTN_ID: 1 xqblack.002", "AFI_LAYER_BGN_ID >>>", "<<< AFI_LAYER_END_ID",
                             "AFI_SHA1_ID: SHA1=EEEEEEEE", "AFI_RULEMATCHED_ID: [Rule.A] [Category] level:2",
                             "AFI_CDMD_V1_ID: filterCRC=0xDEADBEEF", "AFI_PW_PROTECT_ID: flag=0x00000001 password protected",
                             "Unexpected AFI ID=99", "(9) FIXME"})
        EXPECT_TRUE(log.Has(line)) << line;

    /* An error already met, or another type, keeps the scan's verdict. */
    qorb_scan_result *other = NewResult();
    sctrl_scan_userdata_t other_user = {other, nullptr};
    // With subtype 7 the same password flag leaves the error code and the unscanned count at 0.
    basic.ulSubType = 7;
    chain[8].afi_Next = &chain[0];    /* a cycle ends too */
    // The call returns even though the chain now loops back to its first node.
    EXPECT_EQ(sctrl_adv_file_info_callback(nullptr, chain, &other_user), 0);
    EXPECT_EQ(other->error_code, 0);
    EXPECT_EQ(other->not_scanned, 0);
    qorb_event_free_scan_result(other);
    qorb_event_free_scan_result(r);
}
