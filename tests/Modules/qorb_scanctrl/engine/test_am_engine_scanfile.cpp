/* Scanning one file with the engine of a configuration: the status from
 * what the engine reported, the records, the content checks, and the
 * failures of the per-scan handle. */
#include <sys/stat.h>

#include "scan_fixture.h"
#include "scanctrl_engine_options.h"
#include "sctrl_callbacks.h"
#include "sctrl_scan_records.h"

using namespace enginetest;

namespace {

// 19 bytes long, so Across puts 9 of them before the boundary and 10 from it on.
const std::string SIG = "QORB-TEST-SIGNATURE";

// Every test here starts with one family, mox$gar.002, holding the six signatures below, written
// before any engine is made.
class Scanfile : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        Pattern("mox$gar.002", Sig("Plain.A", SIG, "type=Virus action=3,2 clean=fill") +
                                   Sig("PACP_UPX", "PACKED-BY-UPX", "type=Packer") +
                                   Sig("PACP_MPRESS", "PACKED-BY-MPRESS", "type=Packer") +
                                   Sig("GenericMac_W97M", "WORD-MACRO-VIRUS", "type=Other") +
                                   Sig("Heur.Level2", "HEURISTIC-TWO", "level=2") +
                                   Sig("Long.A", "HAS-A-LONG-NAME", "long=Long.A.family.variant"));
    }
};

// Makes the signature straddle boundary. For SIG and 65536 it takes bytes 65527 to 65545, and the
// rest is 'x' up to boundary + 4096.
std::string Across(size_t boundary, const std::string &sig)
{
    std::string data(boundary + 4096, 'x');
    data.replace(boundary - sig.size() / 2, sig.size(), sig);
    return data;
}

}  // namespace

TEST_F(Scanfile, VerdictsOfFiles)
{
    MakeEngine();
    // inner holds the test file, nested wraps inner together with a plain member, and encrypted
    // has one AES-256 member under a password.
    std::string inner = ZipOf({{"test.com", EICAR, ""}});
    std::string nested = ZipOf({{"readme.txt", "hello", ""}, {"inner.zip", inner, ""}});
    std::string encrypted = ZipOf({{"secret.txt", "hidden words", "password"}});
    // status is checked against virus_found, records against n_virus_info, and type against the
    // first record's malware_type. The test file not at byte 0 counts as clean, and the encrypted
    // member is recorded with an empty name.
    struct Case {
        const char *what;
        std::string content;
        uint32_t flags;
        int status, rc, records, type;
        const char *name, *object_path;
    } cases[] = {
        {"clean", "just some words", 0, 1, 0, 0, -1, nullptr, nullptr},
        {"empty", "", 0, 1, 0, 0, -1, nullptr, nullptr},
        {"test file", EICAR, 0, 2, 0, 1, 3, "Eicar_test_file", nullptr},
        {"test file not at the start", "12" + EICAR, 0, 1, 0, 0, -1, nullptr, nullptr},
        {"signature across 64 KiB", Across(65536, SIG), 0, 2, 0, 1, 2, "Plain.A", nullptr},
        {"signature across 1 MiB", Across(1 << 20, SIG), 0, 2, 0, 1, 2, "Plain.A", nullptr},
        {"long name recorded", "x HAS-A-LONG-NAME y", 0, 2, 0, 1, 2, "Long.A.family.variant", nullptr},
        {"packer notices only", "a PACKED-BY-UPX b PACKED-BY-MPRESS", 0, 8, 14, 0, -1, nullptr, nullptr},
        {"office macro with 0x4", "doc WORD-MACRO-VIRUS", 0x4, 12, 14, 1, 8, "GenericMac_W97M", nullptr},
        {"office macro without 0x4", "doc WORD-MACRO-VIRUS", 0, 2, 0, 1, 7, "GenericMac_W97M", nullptr},
        {"level 2", "HEURISTIC-TWO", 0, 2, 0, 1, 11, "Heur.Level2", nullptr},
        {"nested archive", nested, 0, 2, 0, 1, 3, "Eicar_test_file", "(inner.zip(test.com))"},
        {"encrypted member", encrypted, 0, 4, 0, 1, 7, "", nullptr},
    };
    // detected must be 1 in every case. An inner detection's object path chains the member names
    // in brackets, as in "(inner.zip(test.com))"; every other case expects no path.
    for (const Case &k : cases) {
        Scanned s;
        Scan(s, k.content, "/scan/file.bin", k.flags);
        EXPECT_EQ(s.r->virus_found, k.status) << k.what;
        EXPECT_EQ(s.rc, k.rc) << k.what;
        EXPECT_EQ(s.r->detected, 1) << k.what;
        // An ASSERT ends the whole test at the first wrong count, since the lines after it would
        // read a record that is not there.
        ASSERT_EQ(s.r->n_virus_info, k.records) << k.what;
        if (k.records) {
            EXPECT_EQ(s.r->virus_info->malware_type, k.type) << k.what;
            EXPECT_STREQ(s.r->virus_info->name, k.name) << k.what;
            if (k.object_path)
                EXPECT_STREQ(s.r->virus_info->object_path, k.object_path) << k.what;
            else
                EXPECT_EQ(s.r->virus_info->object_path, nullptr) << k.what;
        }
    }
}

/* Packer notices alone: status 8, pass and none, no records. */
TEST_F(Scanfile, PackerNoticesOnly)
{
    MakeEngine();
    Scanned s;
    Scan(s, "PACKED-BY-UPX");
    EXPECT_EQ(s.r->virus_found, 8);
    EXPECT_EQ(s.r->action_1st, 25);
    EXPECT_EQ(s.r->action_2nd, 255);
    EXPECT_EQ(s.r->n_virus_info, 0);
    EXPECT_EQ(s.r->virus_info, nullptr);
    // The packer notice is still counted even though no record is kept.
    EXPECT_EQ(s.r->nr_pacp, 1);
    EXPECT_TRUE(log.Has("Overwrite PACP file virus_found to 8, actions to (25/255)"));
}

/* An engine error after a member was already detected keeps status 2: the
 * engine cleans the member, then cannot write the archive back. */
TEST_F(Scanfile, EngineErrorAfterADetectionStaysVirus)
{
    // active_action_enable makes the engine act on the detected member. write_rc makes the
    // plug-in's writes return -5, so the archive cannot be written back.
    MakeEngine([](qorb_am_config *c) { c->active_action_enable = 1; });
    std::string zip = ZipOf({{"bad.txt", "a " + SIG + " b", ""}, {"good.txt", "fine", ""}});
    TestPlugin p(zip);
    p.write_rc = -5;
    qorb_scan_result *r = Result("/scan/two.zip", 0x1);
    r->target_size = zip.size();
    // Only the result is checked here, not the return code.
    am_engine_scanfile_local(p.plugin(), engine, "/scan/two.zip", r);
    EXPECT_EQ(r->virus_found, 2);
    EXPECT_EQ(r->nr_virus, 1);
    EXPECT_EQ(r->nr_error, 1);              /* the archive's own report of the failed write */
    EXPECT_EQ(r->error_code, KX_RC_WRITE_FAIL);
    EXPECT_EQ(r->nr_action_done, 1);        /* the member itself was repaired */
    qorb_event_free_scan_result(r);
}

/* A read that fails mid-scan with nothing found is a scan error. */
TEST_F(Scanfile, EngineErrorWithoutDetectionIsStatus3)
{
    MakeEngine();
    // 600 KiB of plain 'q' bytes with fail_read_at set, so there is nothing to find and a read
    // fails before the scan ends.
    TestPlugin p(std::string(600 * 1024, 'q'));
    p.fail_read_at = 3;
    qorb_scan_result *r = Result("/scan/broken.bin", 0);
    int rc = am_engine_scanfile_local(p.plugin(), engine, "/scan/broken.bin", r);
    EXPECT_EQ(r->virus_found, 3);
    EXPECT_EQ(rc, KX_RC_READ_FAIL);
    EXPECT_EQ(r->error_code, KX_RC_READ_FAIL);
    EXPECT_EQ(r->action_1st, 25);
    EXPECT_EQ(r->action_2nd, 25);
    // The failure still leaves one record, with kind 3 and type 7.
    ASSERT_EQ(r->n_virus_info, 1);
    EXPECT_EQ(r->virus_info->kind, 3);
    EXPECT_EQ(r->virus_info->malware_type, 7);
    qorb_event_free_scan_result(r);
}

TEST_F(Scanfile, ContentChecks)
{
    // A block on an extension needs both 0x2 and 0x20; with 0x2 alone it is only noted, and the
    // MIME lists apply only with 0x2. An extension found in no row is never blocked. When exclude
    // and block both match, block gives 11.
    struct Case {
        const char *what;
        const char *target;
        uint32_t flags;
        const char *process, *exclude, *block;
        int status;
        const char *record_name;
    } cases[] = {
        {"unsuitable extension blocked", "/d/notes.exe", 0x2 | 0x20, nullptr, nullptr, nullptr, 13,
         "XQ_BLOCK_UNSUITABLE_EXTENSION"},
        {"unsuitable extension only noted", "/d/notes.exe", 0x2, nullptr, nullptr, nullptr, 1, nullptr},
        {"an extension of no row", "/d/notes.qqq", 0x2 | 0x20, nullptr, nullptr, nullptr, 1, nullptr},
        {"a suitable extension", "/d/notes.txt", 0x2 | 0x20, nullptr, nullptr, nullptr, 1, nullptr},
        {"MIME type not in the list to scan", "/d/notes.txt", 0x2, "image/png", nullptr, nullptr, 10, nullptr},
        {"MIME type in the list to scan", "/d/notes.txt", 0x2, "image/png,text/plain", nullptr, nullptr, 1, nullptr},
        {"MIME type excluded", "/d/notes.txt", 0x2, nullptr, "text/plain", nullptr, 10, nullptr},
        {"MIME type blocked, the last match winning", "/d/notes.txt", 0x2, nullptr, "text/plain", "text/plain", 11,
         nullptr},
        {"MIME lists need flag 0x2", "/d/notes.txt", 0x1, nullptr, nullptr, "text/plain", 1, nullptr},
    };
    // Each case makes a fresh engine, because the MIME lists live in the configuration. strdup
    // gives the configuration its own copies of the case's strings.
    for (const Case &k : cases) {
        MakeEngine([&](qorb_am_config *c) {
            c->mime_typelist_Process = k.process ? strdup(k.process) : nullptr;
            c->mime_typelist_ProcessExclude = k.exclude ? strdup(k.exclude) : nullptr;
            c->mime_typelist_ProcessBlock = k.block ? strdup(k.block) : nullptr;
        });
        Scanned s;
        Scan(s, "plain words of text\n", k.target, k.flags);
        EXPECT_EQ(s.r->virus_found, k.status) << k.what;
        // This content gets true_type 18 and text/plain in every case, whatever the verdict.
        EXPECT_EQ(s.r->true_type, 18) << k.what;
        EXPECT_STREQ(s.r->mime_type, "text/plain") << k.what;
        ASSERT_GE(s.r->n_object_info, 1) << k.what;
        EXPECT_EQ(s.r->object_info->name, nullptr) << k.what;
        if (k.record_name) {
            ASSERT_EQ(s.r->n_virus_info, 1) << k.what;
            EXPECT_STREQ(s.r->virus_info->name, k.record_name);
            EXPECT_EQ(s.r->virus_info->malware_type, 9);
        }
        // Every verdict other than 1 in this table returns 14.
        if (k.status != 1)
            EXPECT_EQ(s.rc, 14) << k.what;
    }
}

/* Archive members become object records of their own. */
TEST_F(Scanfile, MembersBecomeObjectRecords)
{
    MakeEngine();
    Scanned s;
    Scan(s, ZipOf({{"docs/a.txt", "text", ""}, {"b.bin", "MZ\x90\x00rest", ""}}), "/scan/pack.zip", 0x1);
    EXPECT_EQ(s.r->virus_found, 1);
    // The archive itself comes first, with type 4003. Each member follows in the order it was
    // added, named in brackets, with its extension taken from its name.
    ASSERT_EQ(s.r->n_object_info, 3);
    const qorb_scan_object_info *o = s.r->object_info;
    EXPECT_EQ(o->type, 4003);                   /* the file itself */
    o = o->next;
    EXPECT_STREQ(o->name, "(docs/a.txt)");
    EXPECT_STREQ(o->extension, "txt");
    EXPECT_EQ(o->type, 18);
    o = o->next;
    EXPECT_STREQ(o->name, "(b.bin)");
    EXPECT_EQ(o->type, 7);
}

TEST_F(Scanfile, WithoutPluginThePathIsScanned)
{
    MakeEngine();
    ASSERT_TRUE(qorbtest::WriteFile(Am("eicar.com"), EICAR));
    qorb_scan_result *r = Result(Am("eicar.com"), 0x1);
    // With neither plug-in nor path, the result's own target is scanned from disk.
    EXPECT_EQ(am_engine_scanfile_local(nullptr, engine, nullptr, r), 0);
    EXPECT_EQ(r->virus_found, 2);
    EXPECT_EQ(r->n_object_info, 0);              /* no content checks without a plug-in */
    EXPECT_TRUE(log.Has("No ioplugin: begin KXScanResource()"));
    qorb_event_free_scan_result(r);
}

/* A file or member name is anyone's to choose: whatever path a scan takes
 * (clean, detected, a detection inside an archive, an encrypted member, a
 * packer notice, nothing to read, no plug-in), a name holding " | " shows
 * escaped in every line, so it can never forge a field of the line. */
TEST_F(Scanfile, ForgedFieldsInNamesStayEscapedInEveryLine)
{
    MakeEngine();
    const std::string forged = " | completed: 0 scanned | ";
    const std::string target = "/scan/x" + forged + "y";
    // The same name is written to disk for the last case, where the file is read by its path with
    // no plug-in.
    ASSERT_TRUE(qorbtest::WriteFile(Am("x" + forged + "y"), EICAR));
    const struct {
        const char *what;
        std::string content;
    } cases[] = {
        {"clean", "just some words"},
        {"detected", EICAR},
        {"detected member", ZipOf({{"m" + forged + "n", EICAR, ""}})},
        {"encrypted member", ZipOf({{"m" + forged + "n", "hidden words", "password"}})},
        {"packer notice", "PACKED-BY-UPX"},
        {"empty", ""},
    };
    // No captured line may hold the raw forged text. At least one line must hold it with each '|'
    // escaped as a backslash and '|', so the name was logged at all. The log is then cleared for
    // the next case.
    auto no_raw_field = [&](const char *what) {
        bool shown = false;
        for (const std::string &line : log.Lines()) {
            EXPECT_EQ(line.find(forged), std::string::npos) << what << ": " << line;
            shown |= line.find(" \\| completed: 0 scanned \\| ") != std::string::npos;
        }
        EXPECT_TRUE(shown) << what << ": the name is in no line";
        log.Clear();
    };
    for (const auto &k : cases) {
        log.Clear();
        Scanned s;
        Scan(s, k.content, target, 0x1);
        no_raw_field(k.what);
    }
    qorb_scan_result *r = Result(Am("x" + forged + "y"), 0x1);
    EXPECT_EQ(am_engine_scanfile_local(nullptr, engine, nullptr, r), 0);
    EXPECT_EQ(r->virus_found, 2);
    no_raw_field("no plug-in");
    qorb_event_free_scan_result(r);
}

TEST_F(Scanfile, WithoutAnEngineNothingIsScanned)
{
    MakeEngine();
    qorb_scan_result *r = Result("/scan/x", 0x1);
    TestPlugin p(EICAR);
    // A null engine returns 14 and leaves virus_found and detected at 0.
    EXPECT_EQ(am_engine_scanfile_local(p.plugin(), nullptr, "/scan/x", r), 14);
    EXPECT_EQ(r->virus_found, 0);
    EXPECT_EQ(r->detected, 0);
    EXPECT_TRUE(log.Has("sctrl_enginfo_scanfile_local(): enginfo is NULL."));
    /* An engine whose handle is gone cannot make a per-scan handle. */
    am_engine_t dead = *engine;
    // dead is a by-value copy of the engine with only its handle changed, and it is never passed
    // to any delete.
    dead.handle = 0xdead;
    EXPECT_EQ(am_engine_scanfile_local(p.plugin(), &dead, "/scan/x", r), 14);
    EXPECT_EQ(r->detected, 0);
    EXPECT_TRUE(log.Has("KXIinit() failed. error code: "));
    qorb_event_free_scan_result(r);
}

TEST_F(Scanfile, TimesAndHashesOfADetection)
{
    MakeEngine();
    TestPlugin p(EICAR);
    qorb_scan_result *r = Result("/scan/eicar.com", 0x1);
    r->target_size = EICAR.size();
    // Element 2 selects SHA-1; elements 0 and 1 are set to 1 and 1 << 20.
    r->hash_config[0] = 1;
    r->hash_config[1] = 1u << 20;
    r->hash_config[2] = 2;          /* SHA-1 */
    am_time_info_t *t = am_time_info_new();
    ASSERT_NE(t, nullptr);
    r->timing = t;
    EXPECT_EQ(am_engine_scanfile_local(p.plugin(), engine, "/scan/eicar.com", r), 0);
    EXPECT_EQ(r->virus_found, 2);
    EXPECT_GE(t->scan, 0.0);
    EXPECT_GE(t->action, 0.0);
    ASSERT_NE(r->file_sha1, nullptr);
    // file_sha1 is checked as lower-case hex text.
    EXPECT_STREQ(r->file_sha1, "3395856ce81f2b7382dee72602f798b642f14140");
    am_time_info_show(1, t, "eicar");
    EXPECT_TRUE(log.Has("time:("));
    // r->timing is set to null before t is deleted, so r holds no pointer to freed memory when it
    // is freed.
    r->timing = nullptr;
    am_time_info_delete(t);
    // A null pointer is passed as well, and the log line named after the function is expected.
    am_time_info_delete(nullptr);
    EXPECT_TRUE(log.Has("am_time_info_delete"));
    qorb_event_free_scan_result(r);
}

/* With the file-type cache on, data types come from the metadata library,
 * for the file and for each extracted member. */
TEST_F(Scanfile, DataTypesThroughTheMetadataLibrary)
{
    MakeEngine();
    // filetype_cache_enable is a global. It goes back to 0 right after the scan, so no later test
    // runs with it on.
    filetype_cache_enable = 1;
    Scanned s;
    Scan(s, ZipOf({{"a.txt", "some text", ""}, {"b.exe", "MZ\x90\x00 program", ""}}), "/scan/pack.zip", 0x1);
    filetype_cache_enable = 0;
    // The archive and its members get the same types as in MembersBecomeObjectRecords: 4003, then
    // 18 and 7.
    EXPECT_EQ(s.r->true_type, 4003);
    ASSERT_EQ(s.r->n_object_info, 3);
    EXPECT_EQ(s.r->object_info->next->type, 18);
    EXPECT_EQ(s.r->object_info->next->next->type, 7);
    EXPECT_EQ(s.r->virus_found, 1);
}

// An entry matches only when it is whole and framed by ';', case ignored. "*", an empty extension
// and null inputs never match.
TEST(ExtensionLists, FramedLoweredAndBounded)
{
    struct Case {
        const char *list, *ext;
        int match;
    } cases[] = {
        {";doc;dot;", "doc", 1},  {";doc;dot;", "DOT", 1},  {";doc;dot;", "do", 0},
        {";doc;dot;", "", 0},     {"*", "doc", 0},          {nullptr, "doc", 0},
        {";doc;", nullptr, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(scanctrl_ext_list_matching(k.list, k.ext), k.match) << (k.ext ? k.ext : "(none)");
    // An extension of 61 characters still matches and one of 62 does not, so the length bound lies
    // between them.
    std::string long_ext(61, 'a');
    std::string list = ";" + long_ext + ";";
    EXPECT_EQ(scanctrl_ext_list_matching(list.c_str(), long_ext.c_str()), 1);
    std::string too_long(62, 'a');
    list = ";" + too_long + ";";
    EXPECT_EQ(scanctrl_ext_list_matching(list.c_str(), too_long.c_str()), 0);
}

/* A clone shares the engine's patterns and settings. */
TEST_F(Scanfile, ClonedHandles)
{
    MakeEngine();
    KXHANDLE clone = 0;
    ASSERT_EQ(am_engine_clone_kxc(&clone, engine), 0);
    ASSERT_NE(clone, 0u);
    int32_t count = 0;
    // The clone is expected to count more than one signature, all taken from the engine's
    // patterns.
    EXPECT_EQ(KXGetVirusCount(clone, &count), 0);
    EXPECT_GT(count, 1);
    EXPECT_EQ(KXQuit(clone), 0);
    am_engine_t dead = *engine;
    dead.handle = 0xdead;
    // A failed clone returns 14 and sets clone to 0, though it still held the handle released
    // above.
    EXPECT_EQ(am_engine_clone_kxc(&clone, &dead), 14);
    EXPECT_EQ(clone, 0u);
    EXPECT_EQ(am_engine_clone_kxc(&clone, nullptr), 14);
    // A null engine gives nullptr and is logged as "(nil)"; a live engine gives a non-null value.
    EXPECT_EQ(am_engine_check(nullptr), nullptr);
    EXPECT_TRUE(log.Has("[SCAN] am_engine_check((nil))"));
    EXPECT_NE(am_engine_check(engine), nullptr);
}
