/* Conversions of the configuration documents: server lists, actions,
 * assignments and their compaction, levels and limits, the CPU label and
 * the command time-out, and the suspicious-object list files. */
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <wx/mstream.h>

#include "cmd_config_text.h"
#include "cmd_global_convert.h"
#include "cmd_handler_module.h"
#include "cmd_tavrin_list.h"
#include "cmd_vm_convert.h"
#include "cmd_watchdog.h"
#include "file_io.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

// Reads the text into the document through an in-memory stream and requires FromXML to return 0,
// printing the text on failure. A failed ASSERT here returns only from this helper, so the calling
// test goes on with whatever the document holds.
template <class Doc>
void Parse(const std::string &xml, Doc &doc)
{
    wxMemoryInputStream in(xml.data(), xml.size());
    ASSERT_EQ(0, doc.FromXML(in)) << xml;
}

// Members are built in declaration order, so dir_ must stay above here_ because here_ reads dir_'s
// path. Each test in this fixture therefore runs with the working directory set to that folder,
// where the list files below are written.
class WorkFolder : public ::testing::Test {
protected:
    qorbtest::TempDir dir_{"qorb_cmd_config"};
    qorbtest::WorkingDir here_{dir_.Path()};
};

// The cases trace the split: a trailing comma adds no entry, a comma pair keeps an empty entry,
// spaces are not trimmed, and an empty text gives zero servers.
TEST(NebuServers, SplitAsThePluginWritesThem)
{
    struct Case {
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,b,", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"one", {"one"}},
        {" a , b", {" a ", " b"}},
        {"", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        qorb_global_config *g = qorb_event_new_global_config(0);
        ASSERT_NE(nullptr, g);
        ASSERT_EQ(0, parse_nebu_servers(g, k.text));
        ASSERT_EQ((int)k.want.size(), g->n_nebu_server);
        for (size_t i = 0; i < k.want.size(); i++)
            EXPECT_EQ(k.want[i], g->nebu_servers[i]);
        // A non-empty server array ends with a null entry after the last server. An empty list
        // leaves the array pointer itself null.
        if (!k.want.empty())
            EXPECT_EQ(nullptr, g->nebu_servers[k.want.size()]);
        else
            EXPECT_EQ(nullptr, g->nebu_servers);
        qorb_event_free_global_config(g);
    }
}

TEST(Actions, PluginNumbersAndTheSecondActionRule)
{
    // Plugin actions 1 to 5 map to 25, 4, 2, 3 and 0. Every other number checked here, including 0
    // and -1, maps to 255.
    const int mapped[][2] = {{1, 25}, {2, 4}, {3, 2}, {4, 3}, {5, 0}, {0, 255}, {6, 255}, {-1, 255}};
    for (const auto &m : mapped)
        EXPECT_EQ(m[1], cmd_map_action(m[0])) << m[0];
    // Each row is first argument, second argument, result. A first action 3 gives 2 whatever the
    // second is. First actions 0, 2 and 4 give 255. First actions 25 and 255 pass the second
    // through unchanged.
    const int second[][3] = {{3, 7, 2}, {0, 7, 255}, {2, 7, 255}, {4, 7, 255}, {25, 7, 7}, {255, 25, 25}};
    for (const auto &s : second)
        EXPECT_EQ(s[2], cmd_second_action(s[0], s[1])) << s[0];
}

// The three %s take schedule 1's hours, schedule 2's hours and the assignment elements, in that
// order. Configuration 20 sets only a negative compressed-file count, so the other limits come
// from defaults.
const char *kThreeConfigs =
    "<AmSecurityConfig tenantId=\"7\">"
    "<Schedules>"
    "<Schedule id=\"1\" hoursOfWeek=\"%s\"/>"
    "<Schedule id=\"2\" hoursOfWeek=\"%s\"/>"
    "</Schedules>"
    "<AntiMalwares>"
    "<AntiMalware id=\"10\" scanAction=\"2\" scanCustomAction1=\"4\" scanCustomAction2=\"3\""
    " scanCustomActionForVirus=\"4\" scanCustomActionForGeneric=\"6\" scanCompressedNumberOfFiles=\"0\""
    " scanCompressedSmaller=\"4096\" detectionLevel=\"2\" preventionLevel=\"4\" filesToScan=\"3\" scanFileExtList=\"5\"/>"
    "<AntiMalware id=\"20\" scanCompressedNumberOfFiles=\"-5\"/>"
    "<AntiMalware id=\"30\" scanAction=\"1\" scanCustomActionForGeneric=\"3\" scanCompressedSmaller=\"2\"/>"
    "</AntiMalwares>"
    "<ScanFileExtLists><ScanFileExtList id=\"5\" items=\"exe,dll\"/></ScanFileExtLists>"
    "<AntiMalwareAssignments>%s</AntiMalwareAssignments>"
    "</AmSecurityConfig>";

std::string Doc(const std::string &hours1, const std::string &hours2, const std::string &assignments)
{
    char buf[4096];
    // The arguments go in the same order as the format's placeholders.
    snprintf(buf, sizeof(buf), kThreeConfigs, hours1.c_str(), hours2.c_str(), assignments.c_str());
    return buf;
}

TEST(VmConversion, UnusedConfigurationsAreDroppedAndIndicesRewritten)
{
    ZvaPluginAm::CAmVmConfig doc;
    // Configuration 10 is assigned as type 1, which ends up as the manual scan. Configuration 30
    // is type 0, real-time, on schedule 1, whose 168 ones cover every hour. Configuration 20 is
    // never assigned.
    Parse(Doc(std::string(168, '1'), std::string(168, '0'),
              "<AntiMalwareAssignment antiMalwareId=\"10\" antiMalwareType=\"1\"/>"
              "<AntiMalwareAssignment antiMalwareId=\"30\" antiMalwareType=\"0\" antiMalwareRealTimePriority=\"1\""
              " antiMalwareRealTimeScheduleId=\"1\"/>"),
          doc);
    ZvAm_VmId vm = "vm-1";
    qorb_vm_config *v = convert_vm_config(vm, doc, 1);
    ASSERT_NE(nullptr, v);
    // Only the two assigned configurations survive. Their indices become 0 for id 10 and 1 for id
    // 30, in document order. No type 2 assignment exists, so the schedule scan index stays -1.
    ASSERT_EQ(2, v->n_am_config);
    EXPECT_EQ(10, v->am_config[0]->config_id);
    EXPECT_EQ(30, v->am_config[1]->config_id);
    EXPECT_EQ(0, v->assignment.manual_scan_index);
    EXPECT_EQ(-1, v->assignment.schedule_scan_index);
    for (int h = 0; h < QORB_HOURS_PER_WEEK; h++)
        ASSERT_EQ(1, v->assignment.realtime_scan_index[h]) << h;
    EXPECT_EQ(1, v->conf_from_agent);
    EXPECT_STREQ("vm-1", v->vm_uuid);

    /* The custom configuration: mapped actions, second actions by rule,
     * limits and levels replaced by their defaults. */
    const qorb_am_config *a = v->am_config[0];
    // scanAction 2 turns the active action off here. Configuration 30, with scanAction 1, turns it
    // on below.
    EXPECT_EQ(0, a->active_action_enable);
    // Custom action 4 maps to 3. Custom action 3 maps to 2, and the second-action rule keeps 2
    // because the first action is 3.
    EXPECT_EQ(3, a->action_1st);
    EXPECT_EQ(2, a->action_2nd);
    EXPECT_EQ(3, a->action_by_type[2]);
    EXPECT_EQ(2, a->action2_by_type[2]);
    EXPECT_EQ(25, a->action_by_type[6]) << "generic 255 becomes 25";
    EXPECT_EQ(255, a->action_by_type[9]);
    // A compressed count of 0 yields 10, and prevention level 4 with detection level 2 yields 2.
    EXPECT_EQ(10, a->extract_file_count);
    EXPECT_EQ(2, a->cfg_urvo_prevention_level);
    // 4096 MB is 4096 << 20 = 4294967296, which is above INT32_MAX. The size is capped at
    // INT32_MAX instead of wrapping.
    EXPECT_EQ(INT32_MAX, a->extract_file_size) << "4096 MB does not wrap";
    // scanFileExtList 5 is looked up in ScanFileExtLists and its items text is copied. filesToScan
    // 3 sets the all-files flag without the active-scan flag.
    EXPECT_STREQ("exe,dll", a->extlist_Process);
    EXPECT_EQ(SFLAG_PROCESS_ALL_FILE, a->flags & (SFLAG_PROCESS_ALL_FILE | SFLAG_ACTIVE_SCAN));
    /* The default-action configuration. */
    const qorb_am_config *b = v->am_config[1];
    EXPECT_EQ(1, b->active_action_enable);
    // Generic action 3 maps to 2. A first action of 2 gets 255 as its second action.
    EXPECT_EQ(2, b->action_by_type[6]);
    EXPECT_EQ(255, b->action2_by_type[6]) << "a first action 2 has no second";
    // scanCompressedSmaller is in megabytes: 2 gives 2 << 20 = 2097152 bytes.
    EXPECT_EQ(2 << 20, b->extract_file_size);
    const uint8_t urvo[4] = {2, 25, 25, 25};
    EXPECT_EQ(0, memcmp(urvo, b->action_urvo_level, 4));
    qorb_event_free_vm_config(v);
}

TEST(VmConversion, CompressedFileCountLimits)
{
    ZvaPluginAm::CAmVmConfig doc;
    Parse(Doc("1", "1", "<AntiMalwareAssignment antiMalwareId=\"20\" antiMalwareType=\"2\"/>"), doc);
    ZvAm_VmId vm = "vm-2";
    // With configuration 20 as the only assignment it is index 0, and type 2 sets the schedule
    // scan index.
    qorb_vm_config *v = convert_vm_config(vm, doc, 0);
    ASSERT_NE(nullptr, v);
    ASSERT_EQ(1, v->n_am_config);
    EXPECT_EQ(0, v->am_config[0]->extract_file_count) << "-5 gives 0";
    EXPECT_EQ(0, v->assignment.schedule_scan_index);
    qorb_event_free_vm_config(v);
}

/* Two real-time assignments over the same hours: the lower priority
 * number wins whatever the order; on a tie the first keeps the hour.  A
 * schedule text shorter than the week leaves its missing hours off. */
TEST(VmConversion, RealTimePrioritiesAndShortSchedules)
{
    struct Case {
        int p10, p30;
        bool ten_first;
        // want 0 means configuration 10 should own hour 0, and want 1 means configuration 30
        // should.
        int want;
    } cases[] = {{5, 3, true, 1}, {3, 5, true, 0}, {5, 3, false, 1}, {4, 4, true, 0}, {4, 4, false, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.p10) + "/" + std::to_string(k.p30) + (k.ten_first ? " ten first" : ""));
        char a10[200], a30[200];
        snprintf(a10, sizeof(a10), "<AntiMalwareAssignment antiMalwareId=\"10\" antiMalwareType=\"0\" "
                 "antiMalwareRealTimePriority=\"%d\" antiMalwareRealTimeScheduleId=\"1\"/>", k.p10);
        snprintf(a30, sizeof(a30), "<AntiMalwareAssignment antiMalwareId=\"30\" antiMalwareType=\"0\" "
                 "antiMalwareRealTimePriority=\"%d\" antiMalwareRealTimeScheduleId=\"2\"/>", k.p30);
        ZvaPluginAm::CAmVmConfig doc;
        // Schedule 1 is "111", covering hours 0 to 2 only. Schedule 2 covers the whole week. The
        // case flag picks which assignment comes first.
        Parse(Doc("111", std::string(168, '1'), k.ten_first ? std::string(a10) + a30 : std::string(a30) + a10), doc);
        qorb_am_assignment as;
        // Filling with byte -1 makes every int index -1, so unclaimed hours read -1.
        memset(&as, -1, sizeof(as));
        char prio[QORB_HOURS_PER_WEEK];
        // prio records the priority that currently holds each hour and is shared across the calls.
        // Each later assignment is compared against what earlier ones claimed.
        memset(prio, CMD_RT_PRIORITY_NONE, sizeof(prio));
        for (size_t i = 0; i < doc.m_assignments.Count(); i++)
            ASSERT_EQ(0, convert_am_assignment(doc, *doc.m_assignments.ItemAt(i), &as, prio));
        // No compaction runs here, so indices are positions in the document: 10 is 0, 20 is 1 and
        // 30 is 2.
        int idx10 = 0, idx30 = 2;
        EXPECT_EQ(k.want == 0 ? idx10 : idx30, as.realtime_scan_index[0]);
        // Hours 3 and 167 lie past the three-character text, so only configuration 30 can hold
        // them.
        EXPECT_EQ(idx30, as.realtime_scan_index[3]) << "hour past the short text";
        EXPECT_EQ(idx30, as.realtime_scan_index[167]);
    }
}

TEST(VmConversion, AssignmentWithoutItsConfigurationOrScheduleFails)
{
    // The first assignment names configuration 99, which the document lacks. The second names
    // schedule 9, which the document also lacks. Either one makes the whole conversion return
    // null.
    for (const char *as : {"<AntiMalwareAssignment antiMalwareId=\"99\" antiMalwareType=\"1\"/>",
                           "<AntiMalwareAssignment antiMalwareId=\"10\" antiMalwareType=\"0\" "
                           "antiMalwareRealTimeScheduleId=\"9\"/>"}) {
        ZvaPluginAm::CAmVmConfig doc;
        Parse(Doc("1", "1", as), doc);
        ZvAm_VmId vm = "vm-3";
        EXPECT_EQ(nullptr, convert_vm_config(vm, doc, 1)) << as;
    }
}

TEST(VmConversion, CompactKeepsOrderAndRenumbers)
{
    qorb_vm_config *v = qorb_event_new_vm_config("vm", 4);
    ASSERT_NE(nullptr, v);
    // Ids equal to the starting positions make the renumbering visible.
    for (int i = 0; i < 4; i++) {
        v->am_config[i] = qorb_event_new_am_config();
        v->am_config[i]->config_id = i;
    }
    v->assignment.schedule_scan_index = 3;
    v->assignment.manual_scan_index = 1;
    v->assignment.realtime_scan_index[100] = 3;
    // Only positions 1 and 3 are referenced, so 0 and 2 are dropped. Position 1 becomes 0 and
    // position 3 becomes 1, as the expectations below show.
    compact_vm_config(v);
    ASSERT_EQ(2, v->n_am_config);
    EXPECT_EQ(1, v->am_config[0]->config_id);
    EXPECT_EQ(3, v->am_config[1]->config_id);
    EXPECT_EQ(1, v->assignment.schedule_scan_index);
    EXPECT_EQ(0, v->assignment.manual_scan_index);
    EXPECT_EQ(1, v->assignment.realtime_scan_index[100]);
    // An hour that referred to no configuration still holds -1 after compaction.
    EXPECT_EQ(-1, v->assignment.realtime_scan_index[0]);
    qorb_event_free_vm_config(v);
}

TEST(VmConversion, NormalisedTextIgnoresNamesListsAndActions)
{
    ZvaPluginAm::CAmConfig a, b;
    // a and b differ in id, name and scanAction, yet normalise to the same text. Changing scanOle
    // in c makes the text differ.
    Parse(std::string("<AntiMalware id=\"1\" name=\"x\" scanAction=\"2\" scanOle=\"true\"/>"), a);
    Parse(std::string("<AntiMalware id=\"2\" name=\"y\" scanAction=\"1\" scanOle=\"true\"/>"), b);
    EXPECT_EQ(normalise_am_config(a), normalise_am_config(b));
    ZvaPluginAm::CAmConfig c;
    Parse(std::string("<AntiMalware id=\"1\" scanOle=\"false\"/>"), c);
    EXPECT_NE(normalise_am_config(a), normalise_am_config(c));
}

class GlobalConversion : public WorkFolder {
protected:
    // EXPECT is used here because gtest's ASSERT needs a void function. The second argument 1 is
    // passed to the conversion, and the list-changed flag is returned only when asked for.
    qorb_global_config *Convert(const std::string &xml, int *changed = nullptr)
    {
        ZvaPluginAm::CAmGlobalConfig doc;
        wxMemoryInputStream in(xml.data(), xml.size());
        EXPECT_EQ(0, doc.FromXML(in)) << xml;
        int list_changed = 0;
        qorb_global_config *g = convert_global_config(doc, 1, list_changed);
        if (changed != nullptr)
            *changed = list_changed;
        return g;
    }
    void TearDown() override
    {
        // The time-out values are globals. Resetting them keeps one test's value from reaching the
        // next.
        custom_ipc_conn_timeout = 0;
        qorb_ipc_conn_timeout.store(600);
    }
};

TEST_F(GlobalConversion, ModesLevelsLabelAndFeatures)
{
    // threadPoolMode 7 yields 0 and eventSourceMode 99 yields -1. The label "EL" yields 3 and is
    // also stored for cmd_cpu_label.
    qorb_global_config *g = Convert(
        "<AmGlobalConfig threadPoolMode=\"7\" eventSourceMode=\"99\" cpuUsage=\"EL\">"
        "<Features><Feature name=\"AM\" state=\"1\"/><Feature name=\"SAP\" state=\"1\"/>"
        "<Feature name=\"FW\" state=\"0\"/></Features></AmGlobalConfig>");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(0, g->thread_pool_mode);
    EXPECT_EQ(-1, g->event_source_mode);
    EXPECT_EQ(3, g->cpu_label);
    EXPECT_EQ("EL", cmd_cpu_label());
    EXPECT_EQ(0x02, g->features[0]);
    EXPECT_EQ(0x01, g->features[1]);
    qorb_event_free_global_config(g);
    // Without cpuUsage the label falls back to 1, read back as "UL".
    g = Convert("<AmGlobalConfig/>");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(1, g->cpu_label);
    EXPECT_EQ("UL", cmd_cpu_label());
    EXPECT_EQ(0, g->n_nebu_server);
    qorb_event_free_global_config(g);
}

TEST_F(GlobalConversion, CommandTimeOut)
{
    struct Case {
        unsigned custom;
        const char *doc;
        int want;
    } cases[] = {
        {900, "<AmGlobalConfig timeoutZvamCommandChannel=\"300\"/>", 900},
        {0, "<AmGlobalConfig timeoutZvamCommandChannel=\"300\"/>", 300},
        /* No time-out in the document: the current one stays. */
        {0, "<AmGlobalConfig/>", 300},
        {0, "<AmGlobalConfig timeoutZvamCommandChannel=\"-4\"/>", 300},
    };
    for (const Case &k : cases) {
        custom_ipc_conn_timeout = k.custom;
        qorb_event_free_global_config(Convert(k.doc));
        EXPECT_EQ(k.want, qorb_ipc_conn_timeout.load()) << k.doc;
    }
}

TEST_F(GlobalConversion, ProxiesByIdentifier)
{
    // Each proxy id selects the ProxyConfiguration with that id. Id 2 gives protocol 4, port 82,
    // host p2 and authentication with user u. Id 9 matches nothing, so the pellam proxy stays
    // disabled.
    qorb_global_config *g = Convert(
        "<AmGlobalConfig zvmProxyIDForGlobal=\"2\" pellamProxyIDForGlobal=\"9\">"
        "<AntiMalwareSetting/><ProxyConfigurations>"
        "<ProxyConfiguration id=\"1\" address=\"p1\" port=\"81\" user=\"\" password=\"\"/>"
        "<ProxyConfiguration id=\"2\" address=\"p2\" port=\"82\" protocol=\"4\" user=\"u\" password=\"pw\"/>"
        "</ProxyConfigurations></AmGlobalConfig>");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(1, g->zvm_proxy.enabled);
    EXPECT_EQ(4, g->zvm_proxy.proxy_type);
    EXPECT_EQ(82, g->zvm_proxy.port);
    EXPECT_STREQ("p2", g->zvm_proxy.host);
    EXPECT_EQ(1, g->zvm_proxy.auth_enable);
    EXPECT_STREQ("pw", g->zvm_proxy.password);
    EXPECT_EQ(0, g->pellam_proxy.enabled);
    qorb_event_free_global_config(g);
}

/* Under the plain C locale a non-ASCII text keeps its UTF-8 bytes rather
 * than becoming empty. */
TEST(ConfigText, PlainCLocaleKeepsUtf8)
{
    const char *old = setlocale(LC_CTYPE, NULL);
    // The pointer setlocale returns may be overwritten by the next setlocale call, so its text is
    // copied before the switch. The copy is restored at the end.
    std::string saved = old != NULL ? old : "C";
    setlocale(LC_CTYPE, "C");
    bool ok = false;
    EXPECT_EQ("/data/\xc3\xa9t\xc3\xa9", config_text_to_multibyte(wxString::FromUTF8("/data/\xc3\xa9t\xc3\xa9"), &ok));
    EXPECT_TRUE(ok);
    setlocale(LC_CTYPE, saved.c_str());
}

std::string SuspiciousDoc(const std::string &items)
{
    return "<AmGlobalConfig><SuspiciousObjects>" + items + "</SuspiciousObjects></AmGlobalConfig>";
}

// Source type 0 goes to the CDF list file and source type 2 to the UDF file. The rule name is 20
// characters, the CRC is mixed-case hex and the digest text stops being hex after four digits.
const char *kItemCdf =
    "<SuspiciousObject ruleName=\"ABCDEFGHIJKLMNOPQRST\" filterCRC=\"1a2B\" sha1=\"AbCdzz\""
    " detectedAction=\"6\" sourceType=\"0\" expireTime=\"1700000000\"/>";
const char *kItemUdf =
    "<SuspiciousObject ruleName=\"r\" filterCRC=\"nonsense\" sha1=\"00112233445566778899aabbccddeeff00112233ff\""
    " detectedAction=\"3\" sourceType=\"2\" expireTime=\"-1\"/>";

TEST_F(GlobalConversion, SuspiciousObjectListFilesHoldTheRecords)
{
    int changed = 0;
    qorb_event_free_global_config(Convert(SuspiciousDoc(std::string(kItemCdf) + kItemUdf), &changed));
    EXPECT_EQ(1, changed);
    std::string cdf = qorbtest::ReadFile(TAVRIN_LIST_CDF);
    // One record is 64 bytes behind a 4-byte little-endian count. The layout is: CRC, source type,
    // action, a reserved word, an 8-byte expiry, a 20-byte digest and a 20-byte name field.
    ASSERT_EQ(4u + 64u, cdf.size());
    // The digest keeps ab cd and zero-fills the rest. The name field keeps only the first 16
    // characters, A to P, followed by zeros.
    const uint8_t want_cdf[68] = {
        1, 0, 0, 0,                                  /* count */
        0x2b, 0x1a, 0, 0,                            /* filter CRC 0x1a2b */
        0, 0, 0, 0,                                  /* source type 0 */
        255, 0, 0, 0,                                /* action 6 gives 255 */
        0, 0, 0, 0,                                  /* reserved */
        0x00, 0xf1, 0x53, 0x65, 0, 0, 0, 0,          /* 1700000000 */
        0xab, 0xcd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 0,
        0, 0, 0};
    EXPECT_EQ(0, memcmp(want_cdf, cdf.data(), sizeof(want_cdf)));
    std::string udf = qorbtest::ReadFile(TAVRIN_LIST_UDF);
    ASSERT_EQ(68u, udf.size());
    EXPECT_EQ(0, (uint8_t)udf[4]) << "a CRC that is no number is 0";
    EXPECT_EQ(2, (uint8_t)udf[8]);
    // Byte 19 of the digest, at record offset 24, is 0x33, the last byte of the first 40 hex
    // digits. The trailing "ff" is dropped.
    EXPECT_EQ(0x33, (uint8_t)udf[4 + 24 + 19]) << "the digest is the first 40 digits";
    // Only the two final files remain, with no temporary file left behind.
    EXPECT_TRUE(qorbtest::FolderNames(".") == std::vector<std::string>({TAVRIN_LIST_CDF, TAVRIN_LIST_UDF}));

    /* The same list again: no change, files untouched. */
    struct stat before, after;
    ASSERT_EQ(0, stat(TAVRIN_LIST_CDF, &before));
    changed = 0;
    qorb_event_free_global_config(Convert(SuspiciousDoc(std::string(kItemCdf) + kItemUdf), &changed));
    EXPECT_EQ(0, changed);
    ASSERT_EQ(0, stat(TAVRIN_LIST_CDF, &after));
    // An unchanged inode and modification time show the file was neither rewritten nor replaced
    // when the records match.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    /* The last source-type-0 item gone: its file goes, a change. */
    qorb_event_free_global_config(Convert(SuspiciousDoc(kItemUdf), &changed));
    EXPECT_EQ(1, changed);
    EXPECT_FALSE(qorbtest::Exists(TAVRIN_LIST_CDF));
    // The UDF records did not change, so that file's bytes are identical to before.
    EXPECT_EQ(udf, qorbtest::ReadFile(TAVRIN_LIST_UDF));
}

/* A list file that cannot be replaced keeps its old bytes and reports no
 * change. */
TEST_F(GlobalConversion, UnwritableListKeepsTheOldFile)
{
    // A directory sitting at the target name makes the replacement fail. The write returns a
    // negative value, leaves changed at 0 and removes its temporary file.
    ASSERT_EQ(0, mkdir(TAVRIN_LIST_CDF, 0755));
    std::vector<tavrin_config> recs(1);
    memset(&recs[0], 0, sizeof(recs[0]));
    int changed = 0;
    EXPECT_LT(write_tavrin_list_data(TAVRIN_LIST_CDF_TMP, TAVRIN_LIST_CDF, recs, changed), 0);
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(qorbtest::FolderNames(".") == std::vector<std::string>({TAVRIN_LIST_CDF}));
}

}  // namespace
