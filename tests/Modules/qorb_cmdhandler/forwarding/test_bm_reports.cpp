/* Behaviour-monitoring and ADC reports as documents for the plugin. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cmd_bm_report.h"
#include "cmd_format_text.h"
#include "cmd_test_util.h"
#include "file_io.h"
#include "forwarding_util.h"
#include "scan_result_fixture.h"
#include "temp_dir.h"
#include "xml_conforming_reader.h"
#include "zva_core/xml_utf8.h"

namespace {

using cmdtest::LogCapture;
using evtpeer::Event;
using fwdtest::Collect;
using fwdtest::Deliver;

using evttest::Attrs;

// Parses text with the conforming reader into its elements in document order. It expects an empty
// error string and prints the text on failure.
std::vector<ConformingElement> Elements(const std::string &text)
{
    std::vector<ConformingElement> elements;
    EXPECT_EQ("", ReadConforming(text, &elements)) << text;
    return elements;
}

// Deleter that frees a report with the free function matching qorb_event_bm_report_new, also when
// a test stops early.
struct ReportFree {
    void operator()(qorb_bm_report_event_t *r) const { qorb_event_bm_report_free(r); }
};
using ReportPtr = std::unique_ptr<qorb_bm_report_event_t, ReportFree>;

/* A file that the behaviour monitor blocked a process from changing. */
ReportPtr FileReport(const std::string &target)
{
    // Gives each field a distinct value so each attribute of the document can be traced to its
    // field. The string fields are strdup'ed, and engine_version and process_name are filled with
    // no terminating NUL.
    ReportPtr r(qorb_event_bm_report_new());
    r->config_id = 11;
    strcpy(r->vm_uuid, "0000-0000-0000");
    memset(r->engine_version, 'E', sizeof(r->engine_version));        /* no NUL */
    strcpy(r->pattern_version, "2.511.00");
    memset(r->process_name, 'p', sizeof(r->process_name));            /* no NUL */
    r->file_path = strdup("/usr/bin/evil");
    r->command_line = strdup("evil --encrypt");
    r->target = strdup(target.c_str());
    r->target_type = 1;
    r->action = 0;
    r->result_action = 0;
    r->error_code = 0;
    r->uid = -1;
    r->gid = 20;
    r->target_md5 = strdup("md5t");
    r->target_sha1 = strdup("sha1t");
    r->aggressiveness_level = 123456;
    r->target_true_type = 7;
    r->target_true_subtype = 8;
    r->target_mtime = 1700000000;
    r->obj_pid = 4242;
    r->obj_launch_time = -5;
    return r;
}

Attrs Converted(const qorb_bm_report_event_t *r, ZvAm_VmId &vm)
{
    // Converts the report into a document, expects 0, and returns the attributes of its
    // AntiMalwareBrivonEvent element read from the UTF-8 text. vm receives the report's machine
    // id.
    ZvaPluginAm::CSqlBrivonEvent doc;
    EXPECT_EQ(0, convert_bm_event(r, vm, doc));
    return evttest::ReadAttrs(ZvaCore::ToUTF8(doc.toString(false)), "AntiMalwareBrivonEvent");
}

TEST(BmReport, FileTargetDocument)
{
    // The target is a real 1234-byte file, so its base name and size appear. The unterminated
    // fields read as 16 characters. Without a malware_name, the default name is used. Action 0
    // maps to scanAction 5, as in the table below. targetSHA256, eventId and sectionId are absent.
    qorbtest::TempDir dir("qorb_bm");
    const std::string target = dir.Path("victim.doc");
    ASSERT_TRUE(qorbtest::WriteFile(target, std::string(1234, 'x')));
    ReportPtr r = FileReport(target);
    ZvAm_VmId vm;
    Attrs a = Converted(r.get(), vm);
    EXPECT_STREQ("0000-0000-0000", vm);
    EXPECT_EQ("11", a["amConfigId"]);
    EXPECT_EQ("XQ_MALWARE_BEHAVIOR", a["malwareName"]);
    EXPECT_EQ("0", a["scanType"]);
    EXPECT_EQ("5", a["scanAction"]);
    EXPECT_EQ(std::string(16, 'E'), a["engineVersion"]);
    EXPECT_EQ(std::string(16, 'p'), a["processName"]);
    EXPECT_EQ("2.511.00", a["patternVersion"]);
    EXPECT_EQ("/usr/bin/evil", a["infectedFilePath"]);
    EXPECT_EQ("victim.doc", a["targetFileBaseName"]);
    EXPECT_EQ("1234", a["targetFileSize"]);
    EXPECT_EQ("md5t", a["targetMD5"]);
    EXPECT_EQ("sha1t", a["targetSHA1"]);
    EXPECT_EQ(0u, a.count("targetSHA256"));
    EXPECT_EQ("7", a["targetFileTrueType"]);
    EXPECT_EQ("8", a["targetFileSubTrueType"]);
    EXPECT_EQ("1700000000", a["modificationTime"]);
    EXPECT_EQ("4242", a["objProcessPid"]);
    EXPECT_EQ("-5", a["objProcessLaunchTime"]);
    EXPECT_EQ("1234", a["detectionAggressivenessLevel"]);
    EXPECT_EQ("-1", a["userSid"]);
    EXPECT_EQ("20", a["groupId"]);
    EXPECT_EQ(0u, a.count("eventId"));
    EXPECT_EQ(0u, a.count("sectionId"));
    EXPECT_EQ(1u, a.count("detectionTime"));
}

TEST(BmReport, NonFileTargetCarriesNoFileAttributes)
{
    // Target type 2 leaves out every file-only attribute listed, and a set malware_name replaces
    // the default name.
    ReportPtr r = FileReport("/etc/passwd");
    r->target_type = 2;
    r->malware_name = strdup("BM_NAMED");
    ZvAm_VmId vm;
    Attrs a = Converted(r.get(), vm);
    EXPECT_EQ("BM_NAMED", a["malwareName"]);
    EXPECT_EQ("/etc/passwd", a["target"]);
    EXPECT_EQ("2", a["targetType"]);
    for (const char *name : {"targetMD5", "targetSHA1", "targetFileBaseName", "targetFileSize",
                             "targetFileTrueType", "objProcessPid", "objProcessLaunchTime"})
        EXPECT_EQ(0u, a.count(name)) << name;
}

TEST(BmReport, VanishedFileTargetHasNoSize)
{
    // A target that cannot be stat'ed keeps its base name but has no size. The failure is logged
    // at level 3 with error 2.
    ReportPtr r = FileReport("/nonexistent/dir/gone.txt");
    LogCapture log;
    ZvAm_VmId vm;
    Attrs a = Converted(r.get(), vm);
    EXPECT_EQ("gone.txt", a["targetFileBaseName"]);
    EXPECT_EQ(0u, a.count("targetFileSize"));
    EXPECT_TRUE(log.HasLine(3, "[CmdHdlr] stat(/nonexistent/dir/gone.txt) failed: 2"));
}

TEST(BmReport, ActionMappingTable)
{
    // Pairs of report action and expected scan action. Actions 1, 7 and -1 all map to 0.
    const std::pair<int32_t, int> table[] = {{0, 5}, {2, 3}, {3, 4}, {4, 2}, {5, 6}, {25, 1},
                                             {1, 0}, {7, 0}, {-1, 0}};
    for (const auto &t : table)
        EXPECT_EQ(t.second, zvam_report_action(t.first)) << t.first;
}

TEST(BmReport, ReachesThePluginAsKind17)
{
    evttest::EventSandbox box;
    evtpeer::Peer &peer = box.StartPeer();
    // The event takes ownership of the report through release(), with the report's own free
    // function as payload_release. A second event without a payload returns -1, is logged as an
    // invalid format and sends nothing, so exactly one code-17 event arrives.
    ReportPtr r = FileReport("/x/y");
    r->target_type = 3;
    strcpy(r->vm_uuid, "vm-bm");
    LogCapture log;
    std::vector<Event> got = Collect(peer, [&] {
        qorb_event *ev = fwdtest::EventWith(QORB_EVENT_CMDHANDLER_GET_BM_REPORT, NULL, 0);
        ev->payload = r.release();
        ev->payload_size = sizeof(qorb_bm_report_event_t);
        ev->payload_release = (qorb_release_fn)qorb_event_bm_report_free;
        EXPECT_EQ(0, Deliver(ev));
        EXPECT_EQ(-1, Deliver(fwdtest::EventWith(QORB_EVENT_CMDHANDLER_GET_BM_REPORT, NULL, 0)));
    });
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(17, got[0].code);
    EXPECT_EQ("vm-bm", got[0].VmText());
    EXPECT_EQ("/x/y", evttest::ReadAttrs(got[0].body, "AntiMalwareBrivonEvent")["target"]);
    EXPECT_TRUE(log.HasLine(5, "Receive BM report: (vm-bm, '/usr/bin/evil', '/x/y', , 3)"));
    EXPECT_TRUE(log.HasLine(3, "Receive BM report error: invalid event format"));
}

struct AdcFree {
    void operator()(qorb_adc_report_event_s *r) const { qorb_event_adc_report_free(r); }
};
using AdcPtr = std::unique_ptr<qorb_adc_report_event_s, AdcFree>;

AdcPtr AdcReport(int items)
{
    // Builds an ADC report with the given number of items. Each item's target is numbered by its
    // index, e.g. "/home/u/file0", so items can be matched by position.
    AdcPtr r(qorb_event_adc_report_new());
    r->config_id = 3;
    strcpy(r->vm_uuid, "vm-adc");
    r->report_number = 9;
    r->file_path = "/tmp/crypt";
    r->command_line = "crypt -r /";
    strcpy(r->file_sha1, "0123456789012345678901234567890123456789");
    r->policy_id = "";
    r->action = 25;
    r->aggressiveness_level = 123456;
    r->engine_version = "9.9";
    for (int i = 0; i < items; i++) {
        qorb_adc_report_item *item = new qorb_adc_report_item;
        item->program = "/tmp/crypt";
        item->target = "/home/u/file" + std::to_string(i);
        r->items.push_back(item);
    }
    return r;
}

TEST(AdcReport, DocumentThenEachItemWithOneEventId)
{
    // Conversion returns the whole document first and then each item alone. With 2 items this
    // gives 4 elements (the event, the items element and two items) and 3 texts. Every item, in
    // the document or alone, carries the document's eventId, which equals its recordTime. Action
    // 25 gives scanAction 1.
    AdcPtr r = AdcReport(2);
    ZvAm_VmId vm;
    std::vector<std::string> texts;
    ASSERT_EQ(0, convert_adc_event(r.get(), vm, texts));
    EXPECT_STREQ("vm-adc", vm);
    ASSERT_EQ(3u, texts.size());
    std::vector<ConformingElement> doc = Elements(texts[0]);
    ASSERT_EQ(4u, doc.size());
    EXPECT_EQ("AntiMalwareAdcEvent", doc[0].name);
    EXPECT_EQ("AntiMalwareAdcEventItems", doc[1].name);
    const std::string event_id = *doc[0].Attr("eventId");
    EXPECT_EQ(event_id, *doc[0].Attr("recordTime"));
    EXPECT_EQ("HEU_BRIVON_CRYPT", *doc[0].Attr("malwareName"));
    EXPECT_EQ("Multiple", *doc[0].Attr("target"));
    EXPECT_EQ("3", *doc[0].Attr("targetType"));
    EXPECT_EQ("1", *doc[0].Attr("scanAction"));
    EXPECT_EQ("123456", *doc[0].Attr("detectionAggressivenessLevel"));
    EXPECT_EQ("", *doc[0].Attr("policyId"));
    EXPECT_EQ("", *doc[0].Attr("patternVersion"));
    EXPECT_EQ("0123456789012345678901234567890123456789", *doc[0].Attr("fileSHA1"));
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const ConformingElement &in_doc = doc[2 + i];
        std::vector<ConformingElement> alone = Elements(texts[1 + i]);
        ASSERT_EQ(1u, alone.size());
        // Each item is checked twice: once as found inside the document and once as its own text.
        for (const ConformingElement *item : {&in_doc, (const ConformingElement *)&alone[0]}) {
            EXPECT_EQ("AntiMalwareAdcEventItem", item->name);
            EXPECT_EQ(event_id, *item->Attr("eventId"));
            EXPECT_EQ("/home/u/file" + std::to_string(i), *item->Attr("target"));
            EXPECT_EQ("/tmp/crypt", *item->Attr("attackingProgram"));
            EXPECT_EQ("1", *item->Attr("restoreResult"));
            EXPECT_EQ("0", *item->Attr("needRebootRestore"));
            EXPECT_EQ(nullptr, item->Attr("itemId"));
        }
    }
}

TEST(AdcReport, ReachesThePluginAsKind23)
{
    evttest::EventSandbox box;
    evtpeer::Peer &peer = box.StartPeer();
    int rc = 0;
    // Two items give three events, all with code 23 for vm-adc: the whole document first and an
    // item last.
    std::vector<Event> got = Collect(peer, [&] {
        qorb_event *ev = fwdtest::EventWith(QORB_EVENT_CMDHANDLER_GET_ADC_REPORT, NULL, 0);
        ev->payload = AdcReport(2).release();
        ev->payload_size = sizeof(qorb_adc_report_event_s);
        ev->payload_release = (qorb_release_fn)qorb_event_adc_report_free;
        rc = Deliver(ev);
    });
    EXPECT_GT(rc, 0);
    ASSERT_EQ(3u, got.size());
    for (const Event &e : got) {
        EXPECT_EQ(23, e.code);
        EXPECT_EQ("vm-adc", e.VmText());
    }
    EXPECT_EQ(0u, got[0].body.find("<AntiMalwareAdcEvent "));
    EXPECT_EQ(0u, got[2].body.find("<AntiMalwareAdcEventItem "));
}

TEST(FormatText, ExactLength)
{
    // format_text returns the whole result for the narrowest int, for an empty string and for a
    // 5000-character string.
    EXPECT_EQ("-2147483648", format_text("%d", INT32_MIN));
    EXPECT_EQ("", format_text("%s", ""));
    EXPECT_EQ(std::string(5000, 'a'), format_text("%s", std::string(5000, 'a').c_str()));
}

} // namespace
