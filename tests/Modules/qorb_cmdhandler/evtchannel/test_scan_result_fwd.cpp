/* Scan results forwarded to the plugin: one "AntiMalwareEvent" per
 * detection, in list order, with the plugin's scan types and actions. */
#include <gtest/gtest.h>

#include <locale.h>

#include <functional>
#include <string>
#include <vector>

#include "cmd_evt_senders.h"
#include "cmd_handler_module.h"
#include "cmd_scan_result_fwd.h"
#include "cmd_test_util.h"
#include "evt_test_util.h"
#include "scan_result_fixture.h"

namespace {

using cmdtest::LogCapture;
using evttest::Attrs;
using evttest::MakeResult;
using evttest::ResultPtr;

/* The result as the event that scan control sends: the event owns it. */
qorb_event *ScanResultEvent(ResultPtr result)
{
    // The payload passes from the unique pointer to the event, and payload_release frees it when
    // the last reference to the event goes.
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->source = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    ev->flags = QORB_EVENT_FLAG_DROPPABLE | QORB_EVENT_FLAG_SINGLE_POOL;
    ev->payload = result.release();
    // payload_size records the full record size; the handler checks it, as the test that sets it
    // to 16 shows.
    ev->payload_size = sizeof(qorb_scan_result);
    ev->payload_release = (qorb_release_fn)qorb_event_free_scan_result;
    return ev;
}

TEST(ScanResultForwarding, EachDetectionButPacpReachesThePluginInOrder)
{
    evttest::EventSandbox box;
    evtpeer::Peer &peer = box.StartPeer();
    qorb_event *ev = ScanResultEvent(MakeResult({"TROJ_ONE", "PACP_CORRUPTPE.STD", "TROJ_TWO"}));
    LogCapture log;
    // The handler does not keep the event, so the test still drops its own reference afterwards.
    EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
    qorb_event_release(ev);
    EXPECT_TRUE(log.HasLine(6, "cmd_handler_module_receive_event() - scan vm result"));

    // WaitCount(2) followed by the size check shows that exactly two events went out: the PACP_
    // entry in the middle was skipped, not sent.
    ASSERT_TRUE(peer.WaitCount(2));
    std::vector<evtpeer::Event> events = peer.Events();
    ASSERT_EQ(2u, events.size());
    const char *names[] = {"TROJ_ONE", "TROJ_TWO"};
    // Expected types are 1 and 3, not 1 and 2: skipping the middle entry does not shift the value
    // of the entry after it.
    const char *types[] = {"1", "3"};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        const evtpeer::Event &e = events[i];
        // Every detection goes out on the "am" socket as code 2, which KindName lists as
        // EVT_AM_EVENT.
        EXPECT_EQ("am", e.socket);
        EXPECT_EQ(2, e.code);
        EXPECT_EQ(0, e.flags);
        EXPECT_EQ("0000-0000-0000", e.VmText());
        Attrs a = evttest::ReadAttrs(e.body);
        EXPECT_EQ(names[i], a["malwareName"]);
        EXPECT_EQ(types[i], a["virusMajorType"]);
        EXPECT_EQ("1", a["scanType"]);
        EXPECT_EQ("3", a["scanAction1"]);
        EXPECT_EQ("2", a["scanAction2"]);
        EXPECT_EQ("/data/share/invoice.exe", a["infectedFilePath"]);
        EXPECT_EQ("invoice.exe", a["infectedFileBaseName"]);
        EXPECT_EQ("3", a["detectionAggressivenessLevel"]);
        EXPECT_EQ("invoice.exe.qtn", a["quarantineFileId"]);
        EXPECT_EQ("1700000000123", a["creationTime"]);
        EXPECT_EQ("1700000000987", a["modificationTime"]);
    }
    // The success log line carries the process id and image path, and it appears exactly once for
    // each forwarded detection.
    EXPECT_EQ(1, log.Count("zvam_amEvent(0000-0000-0000,'TROJ_ONE',1, 4242, /usr/bin/cp)"));
    // The skipped PACP_ detection leaves no trace in the log.
    EXPECT_EQ(0, log.Count("PACP_CORRUPTPE.STD"));
}

TEST(ScanResultForwarding, OnlyPacpDetectionSendsNothing)
{
    evttest::EventSandbox box;
    evtpeer::Peer &peer = box.StartPeer();
    ResultPtr r = MakeResult({"PACP_CORRUPTPE.STD"});
    qorb_event *ev = ScanResultEvent(std::move(r));
    // Calls the forwarding function directly, without the module's receive_event entry point.
    EXPECT_EQ(0, handle_am_event(ev));
    qorb_event_release(ev);
    /* A marker behind it shows that nothing came before. */
    ASSERT_GT(zvam_agentSysEvent("marker"), 0);
    ASSERT_TRUE(peer.WaitCount(1));
    EXPECT_EQ("marker", peer.Events()[0].body);
}

// With no socket to connect to, every send returns -1; the handler still returns 0 and moves on to
// the next detection.
TEST(ScanResultForwarding, FailedSendIsLoggedAndTheWalkGoesOn)
{
    evttest::EventSandbox box;   /* no plugin listening */
    qorb_event *ev = ScanResultEvent(MakeResult({"TROJ_ONE", "TROJ_TWO"}));
    LogCapture log;
    EXPECT_EQ(0, handle_am_event(ev));
    qorb_event_release(ev);
    // The number after the name is the detection's place in the list (1, then 2), so each failure
    // can be told apart in the log.
    EXPECT_EQ(1, log.Count("zvam_amEvent(0000-0000-0000,'TROJ_ONE',1) failed: -1"));
    EXPECT_EQ(1, log.Count("zvam_amEvent(0000-0000-0000,'TROJ_TWO',2) failed: -1"));
}

TEST(ScanResultForwarding, EventWithoutAWholeResultIsIgnored)
{
    evttest::EventSandbox box;
    evtpeer::Peer &peer = box.StartPeer();
    LogCapture log;
    qorb_event *ev = ScanResultEvent(MakeResult({"TROJ_ONE"}));
    // The size check runs before the record is read, and its log message reports the size it was
    // given.
    ev->payload_size = 16;   /* set, and too small for the record */
    EXPECT_EQ(0, handle_am_event(ev));
    EXPECT_EQ(1, log.Count("scan result payload of 16 bytes ignored"));
    qorb_event_release(ev);

    // An event that has the right id but no payload is dropped as well.
    ev = qorb_event_alloc(0);
    ev->event_id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    EXPECT_EQ(0, handle_am_event(ev));
    qorb_event_release(ev);
    // A NULL event also returns 0 and sends nothing.
    EXPECT_EQ(0, handle_am_event(NULL));

    // The marker is the only event the peer receives, which shows that none of the three calls
    // above sent anything.
    ASSERT_GT(zvam_agentSysEvent("marker"), 0);
    ASSERT_TRUE(peer.WaitCount(1));
    EXPECT_EQ("marker", peer.Events()[0].body);
}

// Maps a reported action code to the plugin's code. Only action 0 depends on the profile: it gives
// 5 under profile 1 and 1 under profiles 2 and 3. Codes 2, 3, 4, 5 and 25 map to 3, 4, 2, 6 and 1;
// 1, 6, 24, 26 and 255 map to 0.
TEST(ScanResultForwarding, ActionMappingTable)
{
    struct Case {
        uint32_t action;
        int profile;
        int expected;
    } cases[] = {
        {0, 1, 5}, {0, 2, 1}, {0, 3, 1}, {2, 1, 3}, {3, 2, 4}, {4, 2, 2},
        {5, 2, 6}, {25, 1, 1}, {1, 2, 0}, {6, 2, 0}, {24, 2, 0}, {26, 2, 0}, {255, 1, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.expected, map_detected_action(k.action, k.profile))
            << k.action << " in profile " << k.profile;
}

/* One detection converted: the attributes that a change of the result
 * gives, and the attributes that stay out of the document. */
struct ConvertCase {
    const char *what;
    // Edits the fresh result before conversion; an empty function means the result is converted as
    // built.
    std::function<void(qorb_scan_result *, qorb_scan_virus_info *)> change;
    // Only the attributes listed here are compared; every other attribute is left unchecked.
    Attrs expected;
    // Attribute names that the converter must not write at all.
    std::vector<std::string> absent;
    // LC_CTYPE to set for this case alone; nullptr keeps the current one.
    const char *locale;
};

// Saves LC_CTYPE in SetUp and restores it in TearDown, so a case that fails part-way through
// cannot leave another locale active for later tests.
class ConvertAmEvent : public ::testing::Test {
protected:
    // setlocale's returned string can be overwritten by later calls, so it is copied into a
    // std::string.
    void SetUp() override { saved_ = setlocale(LC_CTYPE, NULL); }
    void TearDown() override { setlocale(LC_CTYPE, saved_.c_str()); }
    std::string saved_;
};

TEST_F(ConvertAmEvent, TableOfResults)
{
    // 64-character texts fill the fixed fields with no room for a terminator; the expected values
    // show that reads stop at the field size.
    const std::string name64(64, 'N');
    const std::string version64(64, '9');
    // The first case is the baseline; the others list only what their change affects. The level
    // cases show that -100 means no level (empty text), and that longer numbers are cut to four
    // characters ("1234", "-123").
    const ConvertCase cases[] = {
        {"manual scan", nullptr,
         {{"scanType", "1"}, {"amConfigId", "7"}, {"scanAction1", "3"}, {"scanAction2", "2"},
          {"scanResultAction1", "0"}, {"errorCode", "0"}, {"quarantineFileSizeBytes", "74000"},
          {"quarantineType", "1"}, {"engineType", "1207960103"}, {"engineVersion", "1.2.3.4"},
          {"patternVersion", "12.345.00"}, {"urvoDetectionLevel", "3"}, {"processPid", "4242"},
          {"processImagePath", "/usr/bin/cp"}, {"infectedFileSize", "73802"},
          {"infectedFileTrueType", "7"}, {"infectedFileSubTrueType", "1"}, {"remoteAccess", "false"},
          {"fileMD5", "0123456789abcdef0123456789abcdef"},
          {"fileSHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
         {"eventId", "uuid", "infectedFileInCompressedFile", "userSid", "filterCRC",
          "detectionConfidence", "relevantDetectionNames", "infectedFileSignerInfoList",
          "objProcessPid", "objCommandLine", "objProcessIntegrityLevel", "objProcessUserName",
          "objProcessUserDomain", "objProcessLaunchTime", "operation", "eventGuid", "extraInfo",
          "containerId", "detectedSHA1", "fileSHA256", "processChainInfo"},
         nullptr},
        {"scheduled scan", [](qorb_scan_result *r, qorb_scan_virus_info *) { r->profile = 3; },
         {{"scanType", "2"}}, {}, nullptr},
        {"real-time scan", [](qorb_scan_result *r, qorb_scan_virus_info *) { r->profile = 1; },
         {{"scanType", "0"}}, {}, nullptr},
        {"other scan source", [](qorb_scan_result *r, qorb_scan_virus_info *) { r->profile = 9; },
         {{"scanType", "0"}}, {}, nullptr},
        {"incremental integrity scan",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->target_type = 3; r->profile = 5; },
         {{"scanType", "1"}}, {}, nullptr},
        {"other integrity scan",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->target_type = 3; r->profile = 2; },
         {{"scanType", "0"}}, {}, nullptr},
        {"deny access, real-time, configured",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->profile = 1; r->action_1st = 0; },
         {{"scanAction1", "5"}}, {}, nullptr},
        {"deny access, manual, configured",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->action_1st = 0; },
         {{"scanAction1", "1"}}, {}, nullptr},
        {"deny access, manual, no configuration",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->action_1st = 0; r->config_id = -1; },
         {{"scanAction1", "5"}, {"amConfigId", "-1"}}, {}, nullptr},
        {"code 5 and pass, configured",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->action_1st = 5; r->action_2nd = 25; },
         {{"scanAction1", "6"}, {"scanAction2", "1"}}, {}, nullptr},
        {"code 5 and clean, no configuration",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // Without a configuration, action 5 maps to 0 instead of the 6 it gives in the
             // configured case above, while action 3 still maps to 4.
             r->config_id = -1;
             r->action_1st = 5;
             r->action_2nd = 3;
         },
         {{"scanAction1", "0"}, {"scanAction2", "4"}}, {}, nullptr},
        {"codes without an action",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->action_1st = 1; r->action_2nd = 26; },
         {{"scanAction1", "0"}, {"scanAction2", "0"}}, {}, nullptr},
        {"level given", [](qorb_scan_result *r, qorb_scan_virus_info *) { r->aggressiveness_level = 2; },
         {{"detectionAggressivenessLevel", "2"}}, {}, nullptr},
        {"level none",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->aggressiveness_level = -100; },
         {{"detectionAggressivenessLevel", ""}}, {}, nullptr},
        {"level cut to four characters",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->aggressiveness_level = 12345; },
         {{"detectionAggressivenessLevel", "1234"}}, {}, nullptr},
        {"negative level",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { r->aggressiveness_level = -12345; },
         {{"detectionAggressivenessLevel", "-123"}}, {}, nullptr},
        {"member cleaned inside a quarantined archive",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) {
             // With max_layer above 0, the detection's own done codes and statuses replace the
             // result's: done code 3 maps to "4" and 4 maps to "2". The quarantine attributes are
             // left out.
             r->max_layer = 2;
             d->action_1st_done = 3;
             d->action_1st_status = 0;
             d->action_2nd_done = 4;
             d->action_2nd_status = 7;
             r->error_code = -3;
         },
         {{"scanAction1", "4"}, {"scanAction2", "2"}, {"scanResultAction1", "0"},
          {"scanResultAction2", "7"}, {"errorCode", "-3"}},
         {"quarantineFileId", "quarantineFileSizeBytes", "quarantineType"}, nullptr},
        {"member deleted by the second action",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) {
             // A member with a nonzero first status (5) still loses quarantineFileId, while
             // quarantineFileSizeBytes and quarantineType are not checked here.
             r->max_layer = 1;
             d->action_1st_done = 3;
             d->action_1st_status = 5;
             d->action_2nd_done = 4;
             d->action_2nd_status = 0;
         },
         {{"scanAction1", "4"}, {"scanAction2", "2"}, {"scanResultAction1", "5"},
          {"scanResultAction2", "0"}},
         {"quarantineFileId"}, nullptr},
        {"member, but the engine reported an outer status",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) {
             // A nonzero first_action_status makes the outer result win: scanAction1 stays "3" and
             // the quarantine id is kept, despite the member's done code.
             r->max_layer = 2;
             r->first_action_status = 4;
             d->action_1st_done = 3;
         },
         {{"scanAction1", "3"}, {"quarantineFileId", "invoice.exe.qtn"}}, {}, nullptr},
        {"detection in the file itself",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) { d->action_1st_done = 3; },
         {{"scanAction1", "3"}, {"quarantineFileId", "invoice.exe.qtn"}}, {}, nullptr},
        {"no path",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // Without a path, containerId is also left out, although it is set here; the next
             // case shows that it is written when a path exists.
             free(r->target);
             r->target = NULL;
             r->container_id = strdup("ctr-1");
         },
         {}, {"infectedFilePath", "containerId", "infectedFileBaseName"}, nullptr},
        {"container, hashes, chain",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) {
             // When a path is present, these optional texts are copied into the attributes
             // unchanged.
             r->container_id = strdup("ctr-1");
             r->file_sha256 = strdup("e3b0");
             r->process_chain_json = strdup("[{\"pid\":1}]");
             d->detected_sha1 = strdup("a9993e36");
         },
         {{"containerId", "ctr-1"}, {"fileSHA256", "e3b0"}, {"processChainInfo", "[{\"pid\":1}]"},
          {"detectedSHA1", "a9993e36"}},
         {}, nullptr},
        {"drive volume",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // The first 6 characters ("/vol/c") are dropped and "C:" is put in front, giving
             // "C:/Windows/x.exe"; the base name comes from the last component.
             free(r->target);
             r->target = strdup("/vol/c/Windows/x.exe");
             r->drive_form = 1;
             strcpy(r->drive_name, "C:");
             r->drive_prefix_len = 6;
         },
         {{"infectedFilePath", "C:/Windows/x.exe"}, {"infectedFileBaseName", "x.exe"}}, {}, nullptr},
        {"drive offset past the path",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // A prefix longer than the path strips nothing, but the drive name is still put in
             // front of the whole path.
             r->drive_form = 1;
             strcpy(r->drive_name, "C:");
             r->drive_prefix_len = 100;
         },
         {{"infectedFilePath", "C:/data/share/invoice.exe"}}, {}, nullptr},
        {"negative drive offset",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // A negative prefix length leaves the path exactly as it was.
             r->drive_form = 1;
             r->drive_prefix_len = -4;
         },
         {{"infectedFilePath", "/data/share/invoice.exe"}}, {}, nullptr},
        {"drive name of four characters",
         [](qorb_scan_result *r, qorb_scan_virus_info *) { memcpy(r->drive_name, "ABCD", 4); },
         {{"infectedFilePath", "ABCD/data/share/invoice.exe"}}, {}, nullptr},
        {"remote access keeps the whole path",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // path_kind 2 sets remoteAccess and keeps the full path, despite drive_form and a
             // prefix length.
             r->path_kind = 2;
             r->drive_form = 1;
             r->drive_prefix_len = 5;
         },
         {{"remoteAccess", "true"}, {"infectedFilePath", "/data/share/invoice.exe"}}, {}, nullptr},
        {"archive member",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) {
             // The member path is appended to the archive path, while the base name stays the
             // archive's last component ("pack.zip").
             free(r->target);
             r->target = strdup("/srv/in/pack.zip");
             d->object_path = strdup("/(inner/evil.exe)");
         },
         {{"infectedFilePath", "/srv/in/pack.zip/(inner/evil.exe)"},
          {"infectedFileBaseName", "pack.zip"}},
         {}, nullptr},
        {"bad multibyte sequence under UTF-8",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // Under UTF-8 each byte of an invalid sequence becomes '?': \xff gives one, and the
             // cut-off \xe6\x97 gives two; the valid \xc3\xa4 is kept.
             free(r->target);
             r->target = strdup("/t/a\xff" "b\xc3\xa4\xe6\x97" "c");
         },
         {{"infectedFilePath", "/t/a?b\xc3\xa4??c"}}, {}, "C.UTF-8"},
        {"non-ASCII path under the plain C locale",
         [](qorb_scan_result *r, qorb_scan_virus_info *) {
             // Under the C locale the two-byte \xc3\xa4 is still kept, while the lone \xff becomes
             // '?'.
             free(r->target);
             r->target = strdup("/t/v\xc3\xa4rde\xff");
         },
         {{"infectedFilePath", "/t/v\xc3\xa4rde?"}}, {}, "C"},
        /* One bad byte costs one character, not the whole text. */
        {"file and detection names that are not UTF-8",
         [](qorb_scan_result *r, qorb_scan_virus_info *d) {
             // In these three attributes each invalid byte becomes U+FFFD (EF BF BD), not the '?'
             // used in infectedFilePath; "caf\xe9\xff" gives two replacement characters.
             free(r->target);
             r->target = strdup("/t/caf\xe9\xff.exe");
             strcpy(d->name, "TROJ_\xe9X");
             free(r->process_image_path);
             r->process_image_path = strdup("/usr/bin/\xff" "cp");
         },
         {{"infectedFileBaseName", "caf\xef\xbf\xbd\xef\xbf\xbd.exe"},
          {"malwareName", "TROJ_\xef\xbf\xbdX"},
          {"processImagePath", "/usr/bin/\xef\xbf\xbd" "cp"}},
         {}, nullptr},
        {"times before the epoch",
         [](qorb_scan_result *, qorb_scan_virus_info *d) {
             // The expected values agree with division by 1,000,000 truncated toward zero
             // (-1500000 gives -1, 999999 gives 0); flooring would give -2.
             d->ctime = -1500000;
             d->mtime = 999999;
         },
         {{"creationTime", "-1"}, {"modificationTime", "0"}}, {}, nullptr},
        {"fixed-size texts without terminator",
         [&](qorb_scan_result *r, qorb_scan_virus_info *d) {
             memcpy(d->name, name64.data(), 64);
             memcpy(r->engine_version, version64.data(), 64);
             memcpy(r->pattern_version, version64.data(), 64);
         },
         {{"malwareName", name64}, {"engineVersion", version64}, {"patternVersion", version64}},
         {}, nullptr},
    };
    // Each case starts from a new result, so changes never carry over from one case to the next;
    // the locale is reset at the end of every pass.
    for (const ConvertCase &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.locale != nullptr) {
            ASSERT_NE(nullptr, setlocale(LC_CTYPE, k.locale));
        }
        ResultPtr r = MakeResult({"TROJ_ONE"});
        if (k.change)
            k.change(r.get(), r->virus_info);
        ZvaPluginAm::CSqlAmEvent event;
        ZvAm_VmId vm;
        // Filling the id with 'x' first means the check below proves that the converter wrote a
        // terminated id.
        memset(vm, 'x', sizeof(vm));
        ASSERT_EQ(0, convert_am_event(r.get(), r->virus_info, vm, event));
        EXPECT_STREQ("0000-0000-0000", vm);
        Attrs a = evttest::WrittenAttrs(event);
        for (const auto &e : k.expected) {
            // Presence is asserted first, so a missing attribute fails by name instead of being
            // read back as an empty value.
            ASSERT_TRUE(a.count(e.first)) << e.first;
            EXPECT_EQ(e.second, a[e.first]) << e.first;
        }
        for (const std::string &name : k.absent)
            EXPECT_EQ(0u, a.count(name)) << name;
        // Both time attributes depend on when the conversion ran, so only their presence is
        // checked.
        EXPECT_TRUE(a.count("recordTime") && a.count("detectionTime"));
        setlocale(LC_CTYPE, saved_.c_str());
    }
}

TEST_F(ConvertAmEvent, MachineIdIsCutToItsField)
{
    ResultPtr r = MakeResult({"TROJ_ONE"});
    // Fills the source id with no terminator; std::string(vm) then shows the copy is 47 characters
    // long and ends in a NUL.
    memset(r->vm_uuid, 'V', sizeof(r->vm_uuid));
    ZvaPluginAm::CSqlAmEvent event;
    ZvAm_VmId vm;
    ASSERT_EQ(0, convert_am_event(r.get(), r->virus_info, vm, event));
    EXPECT_EQ(std::string(47, 'V'), std::string(vm));
    // A NULL result or a NULL detection is rejected with -1.
    EXPECT_EQ(-1, convert_am_event(NULL, r->virus_info, vm, event));
    EXPECT_EQ(-1, convert_am_event(r.get(), NULL, vm, event));
}

} // namespace
