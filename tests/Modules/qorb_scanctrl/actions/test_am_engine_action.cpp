/* Taking the actions on an infected file: each action, the second action
 * after a failed first, the clean through the plug-in and the decision on
 * an archive whose detections lie inside it, also end to end with the
 * engine acting on the members. */
#include <zip.h>

#include <fstream>
#include <sstream>

#include "qorb_log_capture.h"
#include "qtn_fixture.h"
#include "am_engine_action.h"
#include "urvo.h"

namespace {

// Per the test further down, the engine cannot clean this file, so a clean of it fails.
const std::string EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// The pattern written in SetUp matches these bytes through their hex form, and it names a clean
// for them.
const std::string SIG = "BADBYTES";

class Actions : public QuarantineTest {
protected:
    // Engine handle shared by every test. SetUp fills it and TearDown releases it.
    KXHANDLE h = 0;
    qorbtest::LogCapture log;

    void SetUp() override
    {
        QuarantineTest::SetUp();
        // The pattern file must exist before it is read. Its name starts with the prefix that
        // KXReadVirusPattern is given below.
        qorbtest::WriteFile(am + "/mox$gar.001", "URVO-PATTERN 1\nsig Fill.A hex=" + HexOf(SIG) + " clean=fill\n");
        // Init, then pattern path, then the pattern read. The read needs both steps before it.
        ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
        ASSERT_EQ(KXSetPatternPath(h, am.c_str()), 0);
        ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    }
    void TearDown() override
    {
        KXQuit(h);
        // Every test, including its failure paths, must leave kxapi/tmp empty of temporary copies.
        EXPECT_TRUE(TempCopiesGone());
        QuarantineTest::TearDown();
    }
    bool TempCopiesGone() { return qorbtest::FolderNames(am + "/kxapi/tmp").empty(); }
    // Builds a local result with both actions set. The tables below use 0 deny, 1 rename, 2
    // quarantine, 3 clean, 4 delete and 25 pass.
    qorb_scan_result *Infected(int first, int second, const std::string &target = "/remote/infected.bin")
    {
        qorb_scan_result *r = Result(QTN_LOCAL, target, 0);
        r->action_1st = (uint8_t)first;
        r->action_2nd = (uint8_t)second;
        r->virus_found = 2;
        return r;
    }
};

}  // namespace

TEST_F(Actions, AFirstActionThatSucceedsEndsThere)
{
    // The signature sits inside the content. After the clean, the size is unchanged and the
    // signature is gone, so the clean rewrites the file in place.
    std::string content = "head " + SIG + " tail";
    TestPlugin p(content);
    qorb_scan_result *r = Infected(3, 4);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_EQ(r->action_result_1st, 0);
    EXPECT_EQ(r->action_result_2nd, 0);
    EXPECT_FALSE(p.removed);                     /* the second action (delete) was not taken */
    EXPECT_EQ(p.data.find(SIG), std::string::npos);
    EXPECT_EQ(p.data.size(), content.size());
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, EachActionOnItsOwn)
{
    struct Case {
        const char *what;
        int first, second;
        bool with_plugin;
        int rc1, rc2;
        bool removed;
        const char *log;
    } cases[] = {
        {"deny", 0, 4, true, 0, 0, false, "Deny Access:"},
        {"rename takes no action", 1, 4, true, 0, 0, false, "taking 1st action: 1"},
        {"other codes take none", 7, 4, true, 0, 0, false, "1st action result: 0"},
        {"delete", 4, 0, true, 0, 0, true, "delete virus file:"},
        {"quarantine without plug-in", 2, 4, false, 0, 0, false, "iolpugin == NULL"},
        {"clean without plug-in", 3, 4, false, 0, 0, false, "iolpugin == NULL"},
        {"delete without plug-in", 4, 0, false, 0, 0, false, "iolpugin == NULL"},
        {"pass", 25, 4, true, 0, 0, false, "bypass file:"},
    };
    for (const auto &k : cases) {
        TestPlugin p(EICAR);
        qorb_scan_result *r = Infected(k.first, k.second);
        // The log builds up across cases, so only lines added by this call are counted.
        int before = log.Count(k.log);
        EXPECT_EQ(am_engine_clean_virus(k.with_plugin ? p.plugin() : nullptr, h, r), 0) << k.what;
        EXPECT_EQ(r->action_result_1st, k.rc1) << k.what;
        EXPECT_EQ(r->action_result_2nd, k.rc2) << k.what;
        EXPECT_EQ(p.removed, k.removed) << k.what;
        EXPECT_GT(log.Count(k.log), before) << k.what;
        qorb_event_free_scan_result(r);
    }
}

TEST_F(Actions, QuarantineRecordsTheStoredCopy)
{
    TestPlugin p(EICAR);
    qorb_scan_result *r = Infected(2, 0);
    // An earlier id is replaced by the new six-character one. The recorded size must equal that of
    // the .qtn file written.
    r->quarantine_file_id = strdup("older");
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_EQ(r->action_result_1st, 0);
    ASSERT_NE(r->quarantine_file_id, nullptr);
    EXPECT_EQ(strlen(r->quarantine_file_id), 6u);
    EXPECT_EQ(r->quarantine_type, 0);
    EXPECT_EQ(r->quarantine_file_size, Size(Folder(QTN_LOCAL) + "/" + r->quarantine_file_id + ".qtn"));
    EXPECT_TRUE(p.removed);
    qorb_event_free_scan_result(r);
}

/* A plug-in code that does not fit 8 bits is still a failure: the second
 * action is taken and the code kept whole. */
TEST_F(Actions, ResultsKeepTheWholeCode)
{
    TestPlugin p(EICAR);
    // 256 does not fit in eight bits. Kept whole, it still counts as a failure, so the second
    // action is taken once.
    p.replace_rc = 256;
    qorb_scan_result *r = Infected(4, 0);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_EQ(r->action_result_1st, 256);
    EXPECT_EQ(r->action_result_2nd, 0);
    EXPECT_EQ(log.Count("taking 2nd action: 0"), 1);
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, AFailedCleanLeadsToTheSecondAction)
{
    TestPlugin p(EICAR);     /* the test file cannot be cleaned */
    qorb_scan_result *r = Infected(3, 2);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    // The clean fails, so the second action, quarantine, runs and removes the file.
    EXPECT_EQ(r->action_result_1st, SCTRL_ACT_ECLEAN);
    EXPECT_EQ(r->action_result_2nd, 0);
    EXPECT_TRUE(p.removed);                      /* quarantined */
    EXPECT_NE(r->quarantine_file_id, nullptr);
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, TheWholeFileCleanReplacesThroughAResource)
{
    std::string content = std::string(3000, 'a') + SIG + std::string(3000, 'b');
    TestPlugin p(content);
    qorb_scan_result *r = Infected(3, 4);
    // Target type 1 sends the clean through a replace of the whole file. The first 3000 bytes come
    // back untouched.
    r->target_type = 1;
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_EQ(r->action_result_1st, 0);
    EXPECT_TRUE(p.replaced);
    EXPECT_EQ(p.data.size(), content.size());
    EXPECT_EQ(p.data.find(SIG), std::string::npos);
    EXPECT_EQ(p.data.substr(0, 3000), content.substr(0, 3000));
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, CleanFailuresThroughThePlugin)
{
    struct Case {
        const char *what;
        void (*inject)(TestPlugin &);
        int target_type;
        int rc;
    } cases[] = {
        {"seek at another position", [](TestPlugin &p) { p.seek_pos = 5; }, 0, SCTRL_ACT_EPOSITION},
        {"seek fails", [](TestPlugin &p) { p.seek_rc = -31; }, 0, -31},
        {"read fails", [](TestPlugin &p) { p.fail_read_at = 2; }, 1, -7},
        {"set size fails", [](TestPlugin &p) { p.setsize_rc = -33; }, 0, -33},
        {"write fails", [](TestPlugin &p) { p.write_rc = -34; }, 0, -34},
        {"replace fails", [](TestPlugin &p) { p.replace_rc = -35; }, 1, -35},
    };
    for (const auto &k : cases) {
        TestPlugin p(std::string(5000, 'x') + SIG);
        k.inject(p);
        qorb_scan_result *r = Infected(3, 0);
        r->target_type = (uint16_t)k.target_type;
        EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
        EXPECT_EQ(r->action_result_1st, k.rc) << k.what;
        // With second action 0 (deny), no further change follows the failed clean.
        EXPECT_EQ(r->action_result_2nd, 0) << k.what;     /* deny */
        EXPECT_TRUE(TempCopiesGone()) << k.what;
        qorb_event_free_scan_result(r);
    }
}

/* The copy for the clean stops at the size the plug-in reports and a
 * margin: a file that reads on past it (a pseudo-file reporting 0 bytes)
 * is not cleaned and fills no disk. */
TEST_F(Actions, ACleanCopiesNoMoreThanTheMeasuredSize)
{
    // A 3 MiB file that reports size 0. The copy may take at most (1 << 20) / 1024 + 2 = 1026
    // reads before stopping with SCTRL_ACT_ECHANGED.
    TestPlugin p(std::string(3u << 20, 'x') + SIG);
    p.size_ex = 0;
    qorb_scan_result *r = Infected(3, 0);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_EQ(r->action_result_1st, SCTRL_ACT_ECHANGED);
    EXPECT_EQ(r->action_result_2nd, 0);     /* deny */
    EXPECT_LE(p.reads, (1 << 20) / 1024 + 2);
    EXPECT_TRUE(TempCopiesGone());
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, NoTemporaryCopyNoClean)
{
    // Without the temporary folder no copy can be made, so the clean fails with SCTRL_ACT_ECREATE
    // and leaves the data as it was.
    ASSERT_EQ(0, rmdir((am + "/kxapi/tmp").c_str()));
    TestPlugin p(SIG);
    qorb_scan_result *r = Infected(3, 0);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_EQ(r->action_result_1st, SCTRL_ACT_ECREATE);
    EXPECT_EQ(p.data, SIG);
    // The folder is recreated so that the TearDown check finds it empty.
    ASSERT_EQ(0, mkdir((am + "/kxapi/tmp").c_str(), 0755));
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, APassKeepsASuspiciousFileOnlyWithinLimits)
{
    // A pass keeps a copy only with so_flag 1, detection level 2 and a small size. A kept copy is
    // marked with quarantine_type 1.
    struct { int so_flag, level; uint64_t size; bool kept; } cases[] = {
        {1, 2, 100, true},
        {1, 2, 3000000000ull, false},    /* a 3 GB file is not copied */
        {1, 1, 100, false},
        {0, 3, 100, false},
    };
    for (const auto &k : cases) {
        TestPlugin p(std::string(100, 's'));
        qorb_scan_result *r = Infected(25, 0);
        r->so_flag = k.so_flag;
        r->urvo_detection_level = k.level;
        r->target_size = k.size;
        // Gives the result one named detection for the kept copy.
        r->virus_info = r->virus_info_tail = (qorb_scan_virus_info *)calloc(1, sizeof(qorb_scan_virus_info));
        snprintf(r->virus_info->name, sizeof r->virus_info->name, "Suspicious.%d", k.level);
        EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
        EXPECT_EQ(r->action_result_1st, 0);
        EXPECT_FALSE(p.removed);
        EXPECT_EQ(r->quarantine_file_id != nullptr, k.kept) << k.size;
        if (k.kept) {
            EXPECT_EQ(r->quarantine_type, 1);
        }
        qorb_event_free_scan_result(r);
    }
    qorb_scan_result *r = Infected(25, 0);
    r->so_flag = 1;
    r->urvo_detection_level = 2;
    // Without a plug-in the copy cannot be kept. The pass still reports 0 and logs why.
    EXPECT_EQ(am_engine_clean_virus(nullptr, h, r), 0);
    EXPECT_EQ(r->action_result_1st, 0);
    EXPECT_EQ(log.Count("Backup suspicious file failed - ioplugin == NULL"), 1);
    qorb_event_free_scan_result(r);
}

TEST_F(Actions, TheArchiveAsAWhole)
{
    // The counters go in; the expected first and second actions come out of the archive rule.
    struct Case {
        int errors, action_errors, quarantines, denies, done, virus, in_archive;
        int first, second;     /* after the decision */
        bool acted;
    } cases[] = {
        {1, 0, 0, 0, 0, 1, 1, 2, 0, true},
        {0, 1, 0, 0, 0, 1, 1, 2, 0, true},
        {0, 0, 1, 1, 0, 1, 1, 2, 0, true},
        {0, 0, 0, 1, 0, 1, 1, 0, 4, false},
        {0, 0, 0, 0, 2, 2, 2, 3, 4, false},
        {0, 0, 0, 0, 0, 1, 0, 4, 4, true},     /* as configured */
        {0, 0, 0, 0, 1, 2, 2, 25, 4, false},
    };
    for (const auto &k : cases) {
        TestPlugin p(EICAR);
        qorb_scan_result *r = Infected(4, 4);
        r->max_layer = 1;
        r->final_done = 1;
        r->nr_error = k.errors;
        r->nr_action_error = k.action_errors;
        r->nr_action_quarantine = k.quarantines;
        r->nr_action_deny = k.denies;
        r->nr_action_done = k.done;
        r->nr_virus = k.virus;
        r->nr_virus_in_compressed_file = k.in_archive;
        // 99 shows that the later actions step resets the first result to 0.
        r->action_result_1st = 99;
        /* The rule alone decides, changing nothing; the actions step
         * follows it. */
        uint8_t first = 0, second = 0;
        // The rule only fills first and second. r->action_1st still holds the configured 4 until
        // am_engine_clean_virus applies the decision.
        EXPECT_EQ(sctrl_archive_rule(r, &first, &second), k.acted ? SCTRL_ARCHIVE_TAKE : SCTRL_ARCHIVE_SKIP);
        EXPECT_EQ(first, k.first);
        EXPECT_EQ(second, k.second);
        EXPECT_EQ(r->action_1st, 4);
        EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
        EXPECT_EQ(r->action_1st, k.first);
        EXPECT_EQ(r->action_2nd, k.second);
        EXPECT_EQ(p.removed, k.acted);
        EXPECT_EQ(r->action_result_1st, 0);
        qorb_event_free_scan_result(r);
    }
    // Only the deny-only row is decided as skip with actions (0,4), so its log line appears
    // exactly once.
    EXPECT_EQ(log.Count("SKIP sctrl_engine_take_action_local(0,4) for compressed file"), 1);
    /* A detection in the file itself, or a scan that judged nothing, is not
     * an archive case. */
    TestPlugin p(EICAR);
    qorb_scan_result *r = Infected(4, 0);
    r->max_layer = 1;
    // final_done 0 makes this no archive case. The configured delete is taken on the file.
    r->final_done = 0;
    r->nr_action_deny = 1;
    uint8_t first = 0, second = 0;
    EXPECT_EQ(sctrl_archive_rule(r, &first, &second), SCTRL_ARCHIVE_NOT_ONE);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    EXPECT_TRUE(p.removed);
    qorb_event_free_scan_result(r);
}

/* ---- end to end: the engine acts on members, then on the archive ---- */

namespace {

// Members are stored uncompressed, so the signature bytes stay visible in the archive data. Each
// buffer is not freed by zip and must live until zip_close.
std::string Zip(const std::string &where, const std::vector<std::pair<std::string, std::string>> &members)
{
    int err = 0;
    zip_t *za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    for (const auto &m : members) {
        zip_source_t *s = zip_source_buffer(za, m.second.data(), m.second.size(), 0);
        zip_int64_t idx = zip_file_add(za, m.first.c_str(), s, 0);
        zip_set_file_compression(za, (zip_uint64_t)idx, ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(za), 0);
    return qorbtest::ReadFile(where);
}

/* What the module's process-file callback does with members: record the
 * detection, ask the member rule, and pass the engine's reports on. */
int process_file(void *handle, KXPFCB *pfcb, int time, int *action)
{
    // Scan passes the userdata, which carries the result being filled.
    sctrl_scan_userdata_t *ud = (sctrl_scan_userdata_t *)pfcb->pfcb_UserData;
    qorb_scan_result *r = ud->result;
    // Times 2 and 3 hand over to the module's action callbacks. Every other time records the file.
    if (time == 2)
        return sctrl_action_callback(handle, pfcb, action);
    if (time == 3)
        return sctrl_action2_callback(handle, pfcb, action);
    // Tracks the deepest layer seen, which the archive rule reads later.
    if (pfcb->pfcb_CompressLayer > r->max_layer)
        r->max_layer = pfcb->pfcb_CompressLayer;
    if (pfcb->pfcb_Status != KX_RC_VIRUS_FOUND)
        return 0;
    qorb_scan_virus_info *vi = (qorb_scan_virus_info *)calloc(1, sizeof *vi);
    snprintf(vi->name, sizeof vi->name, "%s", pfcb->pfcb_VirusInfo->vi_VirusName);
    // Appends to the tail so detections stay in scan order.
    if (r->virus_info_tail)
        r->virus_info_tail->next = vi;
    else
        r->virus_info = vi;
    r->virus_info_tail = vi;
    r->n_virus_info++;
    r->nr_virus++;
    r->final_done = 1;
    r->virus_found = 2;
    // Only detections inside an archive are counted as such and given a member action by the rule.
    if (pfcb->pfcb_CompressLayer > 0) {
        r->nr_virus_in_compressed_file++;
        sctrl_member_action(r, action);
    }
    return 0;
}

}  // namespace

class ArchiveActions : public Actions {
protected:
    void SetUp() override
    {
        Actions::SetUp();
        ASSERT_EQ(KXSetProcessFileCallBackFunc(h, process_file), 0);
    }
    int Scan(TestPlugin &p, qorb_scan_result *r)
    {
        RESOURCE *res = nullptr;
        // The resource reads through the test plug-in. It is closed after the scan whatever the
        // scan returned.
        EXPECT_EQ(KXOpenResource(p.engine_plugin(), KX_RES_PLUGIN, 1, 0, 0, &res), 0);
        sctrl_scan_userdata_t ud = {r, p.plugin()};
        KXRESOURCE_DESC d = {r->target, r->target, res, KX_RES_PLUGIN};
        int rc = KXScanResource(h, &d, &ud);
        KXCloseResource(res);
        return rc;
    }
};

TEST_F(ArchiveActions, MembersCleanedByTheEngineLeaveNothingToDo)
{
    // Two infected members and one clean member; the engine cleans both infected ones during the
    // scan.
    std::string zip = Zip(root.Path("data/two.zip"), {{"a.txt", "1 " + SIG}, {"b.txt", SIG + " 2"}, {"c.txt", "ok"}});
    TestPlugin p(zip);
    qorb_scan_result *r = Infected(3, 2, "/remote/two.zip");
    r->virus_found = 0;
    EXPECT_EQ(Scan(p, r), 0);
    EXPECT_EQ(r->nr_virus, 2);
    EXPECT_EQ(r->nr_action_done, 2);
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    // With nothing left to do on the archive itself, the configured clean stays, and nothing is
    // removed or quarantined.
    EXPECT_EQ(r->action_1st, 3);
    EXPECT_EQ(r->action_result_1st, 0);
    EXPECT_FALSE(p.removed);
    EXPECT_EQ(p.data.find(SIG), std::string::npos);     /* the engine rewrote the members */
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    qorb_event_free_scan_result(r);
}

TEST_F(ArchiveActions, AMemberThatCannotBeCleanedStopsTheScanAndTheArchiveIsQuarantined)
{
    // The first member cannot be cleaned, which breaks the scan before the second member is
    // reached.
    std::string zip = Zip(root.Path("data/bad.zip"), {{"eicar.com", EICAR}, {"later.txt", "x " + SIG}});
    TestPlugin p(zip);
    qorb_scan_result *r = Infected(3, 2, "/remote/bad.zip");
    r->virus_found = 0;
    EXPECT_EQ(Scan(p, r), KX_RC_USER_BREAK);
    EXPECT_EQ(r->nr_action_error, 1);
    EXPECT_EQ(r->nr_virus, 1);                       /* the scan stopped before the second member */
    EXPECT_EQ(am_engine_clean_virus(p.plugin(), h, r), 0);
    // An action error on a member turns the archive's actions into quarantine first and deny
    // second.
    EXPECT_EQ(r->action_1st, 2);
    EXPECT_EQ(r->action_2nd, 0);
    EXPECT_EQ(r->action_result_1st, 0);
    EXPECT_TRUE(p.removed);
    ASSERT_NE(r->quarantine_file_id, nullptr);
    EXPECT_TRUE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + r->quarantine_file_id + ".qtn"));
    qorb_event_free_scan_result(r);
}
