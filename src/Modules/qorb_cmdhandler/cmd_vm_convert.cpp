/* Machine configuration conversion: scan configurations, their assignment
 * to scan kinds and hours of the week, sensor and kernel-exclusion
 * settings, and the scan-result cache keys. */
#include "cmd_vm_convert.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cmd_config_text.h"
#include "cmd_global_convert.h"
#include "qorb_log.h"
#include "scancache.h"
#include "zva_core/xml_utf8.h"

// Maps a first action to the second action that goes with it: 3 gives 2, and 0, 2 or 4 give 255.
// Any other first action leaves prev as it stands. For example, first 1 with prev 7 returns 7.
int cmd_second_action(int first, int prev)
{
    if (first == 3)
        return 2;
    if (first == 0 || first == 2 || first == 4)
        return 255;
    return prev;
}

/* A malloc'ed copy of a list text; false only when memory is short. */
static bool cmd_dup_list(const std::string &text, char **out)
{
    *out = strdup(text.c_str());
    return *out != NULL;
}

// Each row pairs a list id from the configuration with the document list that holds it and the
// record field it fills. The extension list is wanted only when m_filesToScan is 3. A row whose id
// find_items does not find leaves its field untouched. A failed copy returns false, and the caller
// then discards the whole record.
static bool cmd_copy_lists(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmConfig &c,
                           qorb_am_config *a)
{
    struct {
        int32_t id;
        const ZvaCore::XMLObjectList *list;
        char **field;
        bool wanted;
    } lists[] = {
        {c.m_scanFileExtList, &vm.m_scanFileExtLists, &a->extlist_Process, c.m_filesToScan == 3},
        {c.m_scanDirList, &vm.m_scanDirectoryLists, &a->scan_dir_list, true},
        {c.m_excludedScanDirList, &vm.m_scanDirectoryLists, &a->exception_dir_list, true},
        {c.m_excludedScanFileList, &vm.m_scanFileLists, &a->exception_file_list, true},
        {c.m_excludedScanProcessFileList, &vm.m_scanFileLists, &a->exception_proc_list, true},
        {c.m_excludedScanFileExtList, &vm.m_scanFileExtLists, &a->extlist_ProcessExclude, true},
    };
    for (auto &l : lists) {
        std::string items;
        if (!l.wanted || !find_items(l.id, *l.list, items))
            continue;
        if (!cmd_dup_list(items, l.field)) {
            QORB_LOG(QORB_LOG_CRIT, "strdup() failed");
            return false;
        }
    }
    return true;
}

static void cmd_set_flags(const ZvaPluginAm::CAmConfig &c, qorb_am_config *a)
{
    // m_filesToScan 1 or 3 sets SFLAG_PROCESS_ALL_FILE and clears the active-scan bits. Any other
    // value does the reverse, so exactly one of the two groups is set.
    if (c.m_filesToScan == 1 || c.m_filesToScan == 3) {
        a->flags |= SFLAG_PROCESS_ALL_FILE;
        a->flags &= ~(SFLAG_ACTIVE_SCAN | 0x20000u);
    } else {
        a->flags |= SFLAG_ACTIVE_SCAN | 0x20000u;
        a->flags &= ~SFLAG_PROCESS_ALL_FILE;
    }
    if (c.m_scanCompressed)
        a->flags |= SFLAG_EXTRACT_ARCHIVE;
    else
        a->flags &= ~SFLAG_EXTRACT_ARCHIVE;
    // Only 2 and 3 pass through; every other activity value, including 0, becomes 1.
    a->scan_mode = c.m_scanFilesActivity == 2 || c.m_scanFilesActivity == 3 ? c.m_scanFilesActivity : 1;
    /* MB to bytes in 64 bits: a large limit must not wrap to a small one. */
    int64_t bytes = (int64_t)c.m_scanCompressedSmaller * (1 << 20);
    // Clamped to the int32 range. For example, 2048 MB is 2147483648 bytes, one past INT32_MAX, so
    // it is stored as 2147483647.
    a->extract_file_size = bytes > INT32_MAX ? INT32_MAX : bytes < INT32_MIN ? INT32_MIN : (int32_t)bytes;
    // 0 means the default of 10 files, and a negative count becomes 0; for example, -3 gives 0 and
    // 25 stays 25.
    a->extract_file_count = c.m_scanCompressedNumberOfFiles == 0 ? 10
                            : c.m_scanCompressedNumberOfFiles < 0 ? 0 : c.m_scanCompressedNumberOfFiles;
    a->scanlayer_decompress = c.m_scanCompressedLayer;
    a->exception_proc_wildcard_enabled = c.m_processWildcardExclusionEnabled ? 1 : 0;
}

// Custom action mode (m_scanAction 2) fills the per-type and per-level tables from the
// configuration, starting from 255 everywhere. Any other mode turns on active action and sets only
// the generic type slot and fixed level defaults. The unscannable-file and generic actions are set
// in both modes.
static void cmd_set_actions(const ZvaPluginAm::CAmConfig &c, qorb_am_config *a)
{
    if (c.m_scanAction == 2) {
        a->active_action_enable = 0;
        int first = cmd_map_action(c.m_scanCustomAction1);
        a->action_1st = (uint16_t)first;
        // The second custom action counts only when the first one leaves room for it: a first of
        // 0, 2 or 4 forces 255.
        a->action_2nd = (uint16_t)(first == 2 || first == 4 || first == 0 ? 255 : cmd_map_action(c.m_scanCustomAction2));
        memset(a->action_by_type, 255, sizeof(a->action_by_type));
        memset(a->action2_by_type, 255, sizeof(a->action2_by_type));
        int generic = cmd_map_action(c.m_scanCustomActionForGeneric);
        // Places 2 and 3 both take the virus action, and places 0 and 7 both take the other-threat
        // action. The generic place uses 25 when the mapped generic action is 255.
        const struct {
            int place;
            int action;
        } places[] = {
            {0, cmd_map_action(c.m_scanCustomActionForOtherThreat)},
            {1, cmd_map_action(c.m_scanCustomActionForTrojan)},
            {2, cmd_map_action(c.m_scanCustomActionForVirus)},
            {3, cmd_map_action(c.m_scanCustomActionForVirus)},
            {4, cmd_map_action(c.m_scanCustomActionForSpyware)},
            {5, cmd_map_action(c.m_scanCustomActionForPacker)},
            {6, generic == 255 ? 25 : generic},
            {7, cmd_map_action(c.m_scanCustomActionForOtherThreat)},
            {16, cmd_map_action(c.m_scanCustomActionForKxapixPattern)},
        };
        // The second-action table was just filled with 255, so a place whose first action does not
        // decide its second one keeps 255.
        for (const auto &p : places) {
            a->action_by_type[p.place] = (uint8_t)p.action;
            a->action2_by_type[p.place] = (uint8_t)cmd_second_action(p.action, a->action2_by_type[p.place]);
        }
        const int32_t urvo[QORB_AM_URVO_LEVELS] = {
            c.m_scanCustomActionForUrvoLevel1, c.m_scanCustomActionForUrvoLevel2,
            c.m_scanCustomActionForUrvoLevel3, c.m_scanCustomActionForUrvoLevel4};
        for (int i = 0; i < QORB_AM_URVO_LEVELS; i++) {
            int first_u = cmd_map_action(urvo[i]);
            a->action_urvo_level[i] = (uint8_t)first_u;
            a->action2_urvo_level[i] = (uint8_t)cmd_second_action(first_u, a->action2_urvo_level[i]);
        }
    } else {
        a->active_action_enable = 1;
        a->action_1st = 25;
        a->action_2nd = 25;
        int generic = cmd_map_action(c.m_scanCustomActionForGeneric);
        a->action_by_type[6] = (uint8_t)generic;
        a->action2_by_type[6] = (uint8_t)cmd_second_action(generic, a->action2_by_type[6]);
        // Without custom actions the four levels get fixed first actions, and every second action
        // is 255.
        const uint8_t first_u[QORB_AM_URVO_LEVELS] = {2, 25, 25, 25};
        memcpy(a->action_urvo_level, first_u, sizeof(first_u));
        memset(a->action2_urvo_level, 255, sizeof(a->action2_urvo_level));
    }
    a->action_other = (uint16_t)cmd_map_action(c.m_unScannableFileAction);
    a->action_generic = (uint16_t)cmd_map_action(c.m_scanCustomActionForGeneric);
}

/* A level 1 to 4; else 2, logged under the setting's getter name. */
static int cmd_level(int32_t value, const char *getter)
{
    // Accepts only 1 to 4, so 0 or 5 becomes 2. A NULL getter replaces the value without logging.
    if (value >= 1 && value <= 4)
        return value;
    if (getter != NULL)
        QORB_LOG(QORB_LOG_WARNING, "%s out of valid range, set to default %d", getter, 2);
    return 2;
}

static bool cmd_set_engine(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmConfig &c,
                           qorb_am_config *a)
{
    // Only 1 and 2 pass through; every other CPU usage value becomes 3. This keeps the index into
    // default_limit within 1 to 3.
    a->cpu_usage_level = c.m_cpuUsage == 1 || c.m_cpuUsage == 2 ? c.m_cpuUsage : 3;
    static const uint8_t default_limit[4] = {0, 20, 50, 100};
    // A nonzero m_cpuLimit wins. Otherwise the limit follows the usage level: 1 gives 20, 2 gives
    // 50 and 3 gives 100.
    a->cpu_limit = c.m_cpuLimit != 0 ? (uint8_t)c.m_cpuLimit : default_limit[a->cpu_usage_level];
    a->cfg_scanole = c.m_scanOle ? 1 : 0;
    a->cfg_scanole_exploit = c.m_scanOleExploit ? 1 : 0;
    a->scanlayer_ole = c.m_scanOleLayer;
    a->scan_network_dir = c.m_scanNetworkDirectory ? 1 : 0;
    a->cfg_MailTrap = c.m_enableTandrel ? 1 : 0;
    a->cfg_spyware = c.m_enableSpywareScan ? 1 : 0;
    // Detection off gives 0. Otherwise the level runs through cmd_level and so is 1 to 4.
    a->cfg_urvo_aggressive_level =
        !c.m_enableUrvoDetection ? 0 : cmd_level(c.m_urvoDetectionLevel, "GetURVODetectionLevel");
    a->soDetectionEnabled = vm.m_harvelSetting.m_soDetectionEnabled ? 1 : 0;
    a->soSubmissionEnabled = vm.m_harvelSetting.m_soSubmissionEnabled ? 1 : 0;
    a->urvo_rule_exclusion_enabled = vm.m_urvoRuleSetting.m_ruleExclusionEnabled ? 1 : 0;
    // Both the URVO field and the behaviour-monitor field get their own copy of the same exclusion
    // text. If either copy fails, the whole configuration fails.
    if (!vm.m_urvoRuleSetting.m_ruleExclusion.empty()) {
        a->urvo_rule_exclusion = config_text_dup(vm.m_urvoRuleSetting.m_ruleExclusion);
        a->bmConfig.rule_exclusion = config_text_dup(vm.m_urvoRuleSetting.m_ruleExclusion);
        if (a->urvo_rule_exclusion == NULL || a->bmConfig.rule_exclusion == NULL) {
            QORB_LOG(QORB_LOG_CRIT, "strdup() failed");
            return false;
        }
    }
    a->cfg_urvo_detection_level = cmd_level(c.m_detectionLevel, "GetDetectionLevel");
    // The prevention level must lie from 1 up to the detection level. For example, detection 3
    // with prevention 4 is replaced by 2 and logged.
    if (c.m_preventionLevel >= 1 && c.m_preventionLevel <= a->cfg_urvo_detection_level) {
        a->cfg_urvo_prevention_level = c.m_preventionLevel;
    } else {
        a->cfg_urvo_prevention_level = 2;
        QORB_LOG(QORB_LOG_WARNING, "GetPreventionLevel out of valid range, set to default %d", 2);
    }
    const ZvaPluginAm::CAmFileHashSetting &h = vm.m_fileHashSetting;
    // Each enabled setting adds one bit: calculation 1, MD5 2, SHA-1 4 and SHA-256 8. For example,
    // calculation with SHA-256 gives 9.
    a->file_hash_flags = (uint8_t)((h.m_fileHashCalculationEnabled ? 1 : 0) | (h.m_fileHashTypeMD5Enabled ? 2 : 0) |
                                   (h.m_fileHashTypeSHA1Enabled ? 4 : 0) | (h.m_fileHashTypeSHA256Enabled ? 8 : 0));
    a->file_hash_max_mb = h.m_maxFileHashFileSizeMB;
    return true;
}

static bool cmd_set_behaviour(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmConfig &c,
                              qorb_am_config *a)
{
    qorb_am_bm_config &bm = a->bmConfig;
    std::string label = cmd_cpu_label();
    // The monitor is on only when the configuration enables it and the CPU label is not "EL".
    bm.enabled = c.m_tuvoEnabled && label != "EL" ? 1 : 0;
    QORB_LOG(QORB_LOG_DEBUG, "[BM] CpuLabel=%s, am_config->config_id=%d, am_config->bmConfig.enabled=%d",
             label.c_str(), a->config_id, bm.enabled);
    bm.report_enabled = c.m_tuvoReportEnabled ? 1 : 0;
    bm.action = cmd_map_action(c.m_scanCustomActionForBehaviorMonitor);
    // Valid only when the configured action maps to something other than 255.
    bm.action_valid = bm.action != 255 ? 1 : 0;
    bm.detection_level = cmd_level(c.m_bmDetectionLevel, NULL);
    // A prevention level is kept only when it is above 0 and strictly below the detection level;
    // otherwise it equals the detection level. For example, detection 3 with prevention 5 gives 3,
    // and with prevention 2 gives 2.
    bm.prevention_level = c.m_bmPreventionLevel > 0 && c.m_bmPreventionLevel < bm.detection_level
                              ? c.m_bmPreventionLevel : bm.detection_level;
    bm.path_exclusion_enabled = vm.m_brivonSetting.m_pathExclusionEnabled ? 1 : 0;
    if (!vm.m_brivonSetting.m_pathExclusion.empty()) {
        bm.path_exclusion = config_text_dup(vm.m_brivonSetting.m_pathExclusion);
        if (bm.path_exclusion == NULL) {
            QORB_LOG(QORB_LOG_CRIT, "strdup() failed");
            return false;
        }
    }
    bm.ransomware_detection = c.m_ransomwareDetection ? 1 : 0;
    bm.brask_report_bitmaps = vm.m_brivonSetting.m_braskReportBitmaps;
    return true;
}

// The steps that can fail run between the flags and the actions. On any failure the freshly
// allocated record is freed and NULL is returned, so the caller never sees a partial
// configuration.
qorb_am_config *convert_am_config(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmConfig &config)
{
    qorb_am_config *a = qorb_event_new_am_config();
    if (a == NULL)
        return NULL;
    a->config_id = config.m_id;
    cmd_set_flags(config, a);
    if (!cmd_copy_lists(vm, config, a) || !cmd_set_engine(vm, config, a) ||
        !cmd_set_behaviour(vm, config, a)) {
        qorb_event_free_am_config(a);
        return NULL;
    }
    cmd_set_actions(config, a);
    return a;
}

// Manual and scheduled assignments only record the configuration's index. Real-time assignments
// (type 0) claim hours of the week, and every other type is ignored with 0.
int convert_am_assignment(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmAssignment &assignment,
                          qorb_am_assignment *out, char priorities[QORB_HOURS_PER_WEEK])
{
    int ix = get_idobject_index(assignment.m_antiMalwareId, vm.m_configs);
    switch (assignment.m_antiMalwareType) {
    case 1:
        out->manual_scan_index = (int8_t)ix;
        return 0;
    case 2:
        out->schedule_scan_index = (int8_t)ix;
        return 0;
    case 0:
        break;
    default:
        return 0;
    }
    std::string hours;
    if (!get_hour_of_week(assignment.m_antiMalwareRealTimeScheduleId, vm.m_schedules, hours)) {
        QORB_LOG(QORB_LOG_CRIT, "get_hour_of_week() failed");
        return -1;
    }
    /* A short text leaves its missing hours off. */
    for (size_t h = 0; h < QORB_HOURS_PER_WEEK && h < hours.size(); h++) {
        // An hour marked '0' is not in the schedule. Otherwise the assignment takes the hour only
        // with a strictly lower priority than the hour's current winner, so a tie keeps the
        // earlier assignment. For example, priorities start at 127, a priority 5 takes the hour,
        // and a later 5 does not.
        if (hours[h] == '0' || assignment.m_antiMalwareRealTimePriority >= priorities[h])
            continue;
        out->realtime_scan_index[h] = (int8_t)ix;
        priorities[h] = (char)assignment.m_antiMalwareRealTimePriority;
    }
    return 0;
}

// Works on a copy, so the caller's configuration is untouched. Two configurations that differ only
// in the nulled attributes serialise to the same text and so share a cache key.
std::string normalise_am_config(const ZvaPluginAm::CAmConfig &config)
{
    ZvaPluginAm::CAmConfig copy;
    copy.CopyFrom(config);
    const void *dropped[] = {
        &copy.m_id, &copy.m_name, &copy.m_scanFileExtList, &copy.m_scanNetworkDirectory,
        &copy.m_scanFilesActivity, &copy.m_scanDirList, &copy.m_excludedScanDirList,
        &copy.m_excludedScanFileList, &copy.m_excludedScanFileExtList, &copy.m_excludedScanProcessFileList,
        &copy.m_scanAction, &copy.m_scanCustomAction1, &copy.m_scanCustomAction2,
        &copy.m_unScannableFileAction, &copy.m_scanCustomActionForVirus, &copy.m_scanCustomActionForTrojan,
        &copy.m_scanCustomActionForPacker, &copy.m_scanCustomActionForSpyware,
        &copy.m_scanCustomActionForGeneric, &copy.m_scanCustomActionForCookie,
        &copy.m_scanCustomActionForOtherThreat, &copy.m_cpuUsage,
    };
    for (const void *m : dropped)
        copy.SetAttributeNull(m, true);
    return ZvaCore::ToUTF8(copy.toString(false));
}

// First counts how often the schedule, manual and each hourly index name each configuration.
// Unreferenced configurations are freed, and the rest slide down in order. moved maps each old
// slot to its new one. For example, with n 3 and refs {2,0,1}, slot 1 is freed, slot 2 moves to 1,
// moved is {0,-1,1}, and an index 2 becomes 1.
void compact_vm_config(qorb_vm_config *config)
{
    int n = config->n_am_config;
    std::vector<int> refs((size_t)n, 0), moved((size_t)n, -1);
    qorb_am_assignment &as = config->assignment;
    auto count = [&](int8_t ix) {
        if (ix >= 0 && ix < n)
            refs[(size_t)ix]++;
    };
    count(as.schedule_scan_index);
    count(as.manual_scan_index);
    for (int h = 0; h < QORB_HOURS_PER_WEEK; h++)
        count(as.realtime_scan_index[h]);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (refs[(size_t)i] == 0) {
            qorb_event_free_am_config(config->am_config[i]);
            config->am_config[i] = NULL;
            continue;
        }
        moved[(size_t)i] = kept;
        config->am_config[kept++] = config->am_config[i];
    }
    // The slots past the kept ones still hold moved pointers and are cleared, so no configuration
    // is held twice.
    for (int i = kept; i < n; i++)
        config->am_config[i] = NULL;
    config->n_am_config = kept;
    // Indices outside 0..n-1, such as -1, are left as they are. No index can point at a freed
    // slot, because freed slots had no references.
    auto renumber = [&](int8_t &ix) {
        if (ix >= 0 && ix < n)
            ix = (int8_t)moved[(size_t)ix];
    };
    renumber(as.schedule_scan_index);
    renumber(as.manual_scan_index);
    for (int h = 0; h < QORB_HOURS_PER_WEEK; h++)
        renumber(as.realtime_scan_index[h]);
}

/* The scan-result cache key of one assignment: kind and policy. */
static void cmd_cache_key(const ZvaPluginAm::CAmVmConfig &vm, int32_t type, int *kind, int32_t *policy)
{
    const ZvaPluginAm::CAmScanCachePolicyAssignment &p = vm.m_scanCachePolicyAssignment;
    switch (type) {
    // Real-time, on-demand and scheduled assignments get kinds 2, 0 and 1, each with its own
    // policy. Any other type gets kind 4 with policy 0.
    case 0: *kind = 2; *policy = p.m_amRealTime; break;
    case 1: *kind = 0; *policy = p.m_amOnDemand; break;
    case 2: *kind = 1; *policy = p.m_amScheduled; break;
    default: *kind = 4; *policy = 0; break;
    }
}

static void cmd_copy_sensor(const ZvaPluginAm::CSensorDataSetting &s, qorb_sensor_config *out)
{
    out->indicator_enabled = s.m_sensorIndicatorEnabled ? 1 : 0;
    out->activity_enabled = s.m_sensorActivityEnabled ? 1 : 0;
    out->all_file_hashes_enabled = s.m_calculateAllFileHashesEnabled ? 1 : 0;
    out->activity_data_format = s.m_activityDataFormat;
    out->activity_debug_mode = s.m_activityDebugMode;
    out->filtering_rules_override = config_text_dup(s.m_filteringRulesOverride);
    out->quvel_udso_enabled = s.m_quvelUdsoEnabled ? 1 : 0;
    out->qerm_ioc_enabled = s.m_qermIocEnabled ? 1 : 0;
    out->file_chmod_event_enabled = s.m_fileChmodEventEnabled ? 1 : 0;
    out->file_delete_event_enabled = s.m_fileDeleteEventEnabled ? 1 : 0;
    out->file_types_all_supported = s.m_fileTypesAllSupported ? 1 : 0;
}

/* what: "folder", "file" or "process"; all: the exclusion for all. */
static char *cmd_kernel_exclusion(const wxString &text, const char *what, bool all)
{
    // Returns NULL when the text is empty or the conversion to multibyte fails. Otherwise it logs
    // the converted text and returns a malloc'ed copy.
    bool ok;
    std::string s = config_text_to_multibyte(text, &ok);
    if (!ok || text.empty())
        return NULL;
    QORB_LOG(QORB_LOG_INFO, "%s kernel_exclusion%s: %s", what, all ? " for all" : "", s.c_str());
    return strdup(s.c_str());
}

static void cmd_copy_kernel_exclusions(const ZvaPluginAm::CAmKernelExclusionHiddenSetting &k, qorb_vm_config *v)
{
    v->kernel_exclude_folder = cmd_kernel_exclusion(k.m_kenelExcludeFolder, "folder", false);
    v->kernel_exclude_file = cmd_kernel_exclusion(k.m_kenelExcludeFile, "file", false);
    v->kernel_exclude_process = cmd_kernel_exclusion(k.m_excludeProcess, "process", false);
    v->kernel_exclude_folder_all = cmd_kernel_exclusion(k.m_excludeFolderAll, "folder", true);
    v->kernel_exclude_file_all = cmd_kernel_exclusion(k.m_excludeFileAll, "file", true);
    v->kernel_exclude_process_all = cmd_kernel_exclusion(k.m_excludeProcessAll, "process", true);
}

// Frees the partly built record and returns NULL, so every failure path in convert_vm_record is
// one return.
static qorb_vm_config *cmd_vm_fail(qorb_vm_config *v)
{
    qorb_event_free_vm_config(v);
    return NULL;
}

/* The first scan-cache policy whose expiry is negative: the cache keeps
 * seconds as unsigned, where it would wrap to a time long past and leave
 * the cache off in silence. */
static const ZvaPluginAm::CAmScanCachePolicy *cmd_negative_expiry(const ZvaPluginAm::CAmVmConfig &config)
{
    // Null items in the list are skipped, and only the first negative policy is reported.
    for (size_t i = 0; i < config.m_scanCachePolicys.Count(); i++) {
        const ZvaPluginAm::CAmScanCachePolicy *p = config.m_scanCachePolicys.ItemAt(i);
        if (p != nullptr && p->m_expiryTimeSecs < 0)
            return p;
    }
    return nullptr;
}

qorb_vm_config *convert_vm_record(const ZvAm_VmId &vm_id, const ZvaPluginAm::CAmVmConfig &config,
                                  int from_command)
{
    const ZvaPluginAm::CAmScanCachePolicy *negative = cmd_negative_expiry(config);
    // Only a document that comes with a command is refused for a negative expiry. Other documents
    // go on, and apply_vm_cache_keys stores such an expiry as 0.
    if (from_command && negative != nullptr) {
        QORB_LOG(QORB_LOG_CRIT, "convert_vm_config() - scan cache policy %d: expiryTimeSecs %d is negative",
                 negative->m_id, negative->m_expiryTimeSecs);
        return NULL;
    }
    int n = count_idobject(config.m_configs);
    /* The assignment's indices are int8_t: more positions would wrap and
     * point a scan at another configuration, or at none. */
    if (n > CMD_VM_CONFIGS_MAX) {
        QORB_LOG(QORB_LOG_CRIT, "convert_vm_config() - %d scan configurations, at most %d fit", n,
                 CMD_VM_CONFIGS_MAX);
        return NULL;
    }
    // One slot per configuration. Each slot is filled below, or the whole record is dropped.
    qorb_vm_config *v = qorb_event_new_vm_config(vm_id, n);
    if (v == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "qorb_event_new_vm_config() failed");
        return NULL;
    }
    v->conf_from_agent = from_command;
    for (int i = 0; i < n; i++) {
        const ZvaPluginAm::CAmConfig *c = config.m_configs.ItemAt((size_t)i);
        // A null item in the list counts as a failed conversion.
        v->am_config[i] = c != nullptr ? convert_am_config(config, *c) : NULL;
        if (v->am_config[i] == NULL) {
            QORB_LOG(QORB_LOG_CRIT, "convert_am_config() failed");
            return cmd_vm_fail(v);
        }
    }
    char priorities[QORB_HOURS_PER_WEEK];
    // Every hour starts with priority 127, so any real-time assignment with a priority below 127
    // can claim it.
    memset(priorities, CMD_RT_PRIORITY_NONE, sizeof(priorities));
    for (size_t i = 0; i < config.m_assignments.Count(); i++) {
        const ZvaPluginAm::CAmAssignment *as = config.m_assignments.ItemAt(i);
        if (as == nullptr)
            continue;
        int rc = convert_am_assignment(config, *as, &v->assignment, priorities);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_CRIT, "convert_am_assignment() failed: %d", rc);
            return cmd_vm_fail(v);
        }
        // Checked after the assignment has written its index into the record. The record is
        // discarded on failure, so nothing out of range is returned.
        int ix = get_idobject_index(as->m_antiMalwareId, config.m_configs);
        if (ix < 0 || ix >= n) {
            QORB_LOG(QORB_LOG_CRIT, "Get object index failed: GetAntiMalwareId=%d, ix=%d, count=%d",
                     as->m_antiMalwareId, ix, n);
            return cmd_vm_fail(v);
        }
    }
    // Runs only after every assignment is in, because the reference counts need all of them.
    compact_vm_config(v);
    cmd_copy_sensor(config.m_sensorDataSetting, &v->sensor);
    cmd_copy_kernel_exclusions(config.m_kernelExclusionHiddenSetting, v);
    v->xdrWaveFieldsEnabled = config.m_xdrWaveFieldsEnabledLevel;
    v->processChainInfoSizeThresholdKB = (uint32_t)config.m_processChainInfoSizeThresholdInKb;
    return v;
}

void apply_vm_cache_keys(const char *vm_uuid, const ZvaPluginAm::CAmVmConfig &config)
{
    // The tenant, policy and kind are passed to the cache as unsigned values.
    unsigned tenant = (unsigned)config.m_tenantId;
    for (size_t i = 0; i < config.m_assignments.Count(); i++) {
        const ZvaPluginAm::CAmAssignment *as = config.m_assignments.ItemAt(i);
        // Assignments that are null or name no known configuration set no key.
        int ix = as != nullptr ? get_idobject_index(as->m_antiMalwareId, config.m_configs) : -1;
        if (ix < 0)
            continue;
        int kind;
        int32_t policy;
        cmd_cache_key(config, as->m_antiMalwareType, &kind, &policy);
        std::string text = normalise_am_config(*config.m_configs.ItemAt((size_t)ix));
        scancache_vm_cfg_set(vm_uuid, kind, (unsigned)policy, tenant, text.c_str());
    }
    for (size_t i = 0; i < config.m_scanCachePolicys.Count(); i++) {
        const ZvaPluginAm::CAmScanCachePolicy *p = config.m_scanCachePolicys.ItemAt(i);
        if (p == nullptr)
            continue;
        /* Stored before a negative expiry was refused: no time to keep an
         * entry, as the wrapped value gave. */
        if (p->m_expiryTimeSecs < 0)
            QORB_LOG(QORB_LOG_ERR, "scan cache policy %d: expiryTimeSecs %d is negative: entries expire at once",
                     p->m_id, p->m_expiryTimeSecs);
        // A negative expiry becomes 0. For example, -5 is stored as 0 instead of wrapping to a
        // huge unsigned value.
        unsigned expiry = p->m_expiryTimeSecs < 0 ? 0u : (unsigned)p->m_expiryTimeSecs;
        bool includes_ok, excludes_ok;
        std::string includes = config_text_to_multibyte(p->m_includes, &includes_ok);
        std::string excludes = config_text_to_multibyte(p->m_excludes, &excludes_ok);
        /* Patterns the locale cannot write would come out empty, and an
         * empty list keeps nothing out: the policy then caches nothing. */
        if (!includes_ok || !excludes_ok) {
            QORB_LOG(QORB_LOG_ERR, "scan cache policy %d: its patterns cannot be written in this locale: "
                     "nothing is cached under it", p->m_id);
            includes.clear();
            excludes = "*";
        }
        scancache_policy_set(tenant, (unsigned)p->m_id, expiry, p->m_useUSN ? 1 : 0, includes.c_str(),
                             excludes.c_str());
    }
    // Kind 3 is always set, with the m_im policy and an empty key text, whatever the assignments
    // are.
    scancache_vm_cfg_set(vm_uuid, 3, (unsigned)config.m_scanCachePolicyAssignment.m_im, tenant, "");
}

qorb_vm_config *convert_vm_config(const ZvAm_VmId &vm_id, const ZvaPluginAm::CAmVmConfig &config,
                                  int from_command)
{
    // The cache is touched only after the record has been built, and it is not touched when the
    // record fails.
    qorb_vm_config *v = convert_vm_record(vm_id, config, from_command);
    if (v != NULL)
        apply_vm_cache_keys(v->vm_uuid, config);
    return v;
}
