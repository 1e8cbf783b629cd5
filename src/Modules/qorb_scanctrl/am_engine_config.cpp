/* Engine configuration mapping.  The settings are applied in a fixed order;
 * a failing call is logged with its own text and the next one is applied,
 * so one refused value never leaves the engine without the others. */
#include <stdlib.h>
#include <string.h>

#include "am_engine_config.h"
#include "qorb_globals.h"
#include "qorb_log.h"
#include "scanctrl_options.h"

namespace {

// Prefix shared by the flag-setting failure messages, so each such log line reads as this text
// followed by the flag's name from its table row.
#define SET_CONFIG_FAILED "am_engine_set_config() failed: "

// One row per engine flag: the bit of the configuration's flags word, the engine setter that
// receives that bit as 0 or 1, and the name logged when the setter returns a negative value.
struct FlagSetter {
    int bit;
    int (*set)(KXHANDLE, int);
    const char *name;
};

/* Bits of the configuration's flags word and the engine call of each. */
const FlagSetter first_flags[] = {
    {0, KXSetActiveScanFlag, "ACTIVE_SCAN"},
    {1, KXSetBackupEncodeFlag, "BACKUP_ENCODE"},
    {2, KXSetCleanBackupFlag, "CLEAN_BACKUP"},
    {3, KXSetCleanZipFlag, "CLEAN_ZIP"},
    {4, KXSetDecodeFlag, "DECODE"},
    {5, KXSetEncryptTempFileFlag, "ENCRYPT_TEMP_FILE"},
    {6, KXSetExpandLiteFlag, "EXPAND_LITE"},
    {7, KXSetExtractAmgFlag, "EXTRACT_AMG"},
    {8, KXSetExtractArchiveFlag, "EXTRACT_ARCHIVE"},
    {9, KXSetKeepDecompressFileFlag, "KEEP_DECOMPRESS_FILE"},
    {10, KXSetLogFlag, "LOG"},
};

// Applied only after the archive extension settings, not together with first_flags; bits 11 to 13
// of the flags word are read by neither table.
const FlagSetter later_flags[] = {
    {14, KXSetRedAlertFlag, "RED_ALERT"},
    {15, KXSetScanBPFlag, "SCAN_BP"},
    {16, KXSetScanMemoryFlag, "SCAN_MEMORY"},
    {17, KXSetSmartDecompressFlag, "SMART_DECOMPRESS"},
    {18, KXSetVorliskFlag, "VORLISK"},
};

// Passes each row its own bit of flags in table order and goes on after any failure; for example,
// flags 0x5 with first_flags sends 1 to ACTIVE_SCAN and CLEAN_BACKUP and 0 to every other row.
template <size_t N>
void set_flags(KXHANDLE h, uint32_t flags, const FlagSetter (&table)[N])
{
    for (const FlagSetter &f : table)
        if (f.set(h, (int)((flags >> f.bit) & 1)) < 0)
            QORB_LOG(QORB_LOG_ERR, "%s%s", SET_CONFIG_FAILED, f.name);
}

void set_archive_extensions(KXHANDLE h, const scanctrl_am_config_info_t *info)
{
    // The extension lists reach the engine only when this reserved flag is set; without it both
    // lists are ignored and the exclude branch below runs with an emptied table.
    bool to_engine = (info->extlist_flags & QORB_AM_RESERVED_ARCH_EXT_TO_ENGINE) != 0;
    // Include mode: only the listed extensions are processed inside archives, so the all-files
    // flag is turned off and the include table is emptied before the list is added.
    if (info->extlist_Process && to_engine) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] Disable all files flag in compressed file.");
        if (KXSetProcessAllFileInArcFlag(h, 0) < 0)
            QORB_LOG(QORB_LOG_ERR, "[SCAN] KXSetProcessAllFileInArcFlag(0) failed.");
        if (KXClearArchProcessExtNameTable(h) < 0)
            QORB_LOG(QORB_LOG_ERR, "[SCAN] KXClearArchProcessExcludeExtNameTable() failed.");
        // The list ends at a NULL pointer; a name the engine refuses is logged and the remaining
        // names are still added.
        for (char **ext = info->extlist_Process; *ext; ext++) {
            int rc = KXAddArchProcessExtName(h, *ext);
            if (rc < 0)
                QORB_LOG(QORB_LOG_ERR, "[SCAN] KXAddArchProcessExtName(%s) failed (%d)", *ext, rc);
            else
                QORB_LOG(QORB_LOG_DEBUG, "[SCAN] KXAddArchProcessExtName(%s) return (%d)", *ext, rc);
        }
        // Returning here skips the exclude branch, so the exclude table is left as the engine
        // already had it.
        return;
    }
    // Exclude mode, also taken when there is no process list: every file inside archives is
    // processed, and the exclude table is emptied so names from an earlier call do not remain.
    QORB_LOG(QORB_LOG_INFO, "[SCAN] Enable all files flag in compressed file.");
    if (KXSetProcessAllFileInArcFlag(h, 1) < 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXSetProcessAllFileInArcFlag(1) failed.");
    if (KXClearArchProcessExcludeExtNameTable(h) < 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXClearArchProcessExcludeExtNameTable() failed.");
    // Without an exclude list or without the reserved flag, the exclude table stays empty.
    if (!info->extlist_ProcessExclude || !to_engine)
        return;
    for (char **ext = info->extlist_ProcessExclude; *ext; ext++) {
        int rc = KXAddArchProcessExcludeExtName(h, *ext);
        if (rc < 0)
            QORB_LOG(QORB_LOG_ERR, "[SCAN] KXAddArchProcessExcludeExtName(%s) failed (%d)", *ext, rc);
        else
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] KXAddArchProcessExcludeExtName(%s) return (%d)", *ext, rc);
    }
}

/* A module option other than -1 overrides the configuration; the engine's
 * value is then read back and shown. */
void set_extract_limits(KXHANDLE h, const qorb_am_config *c)
{
    // Receives an extra output of the two limit calls that use it; its value is never read.
    int scratch = 0;
    // Example: a module option of 500 wins over a configured 1000 and the engine's value is read
    // back and logged; at -1 the configured value is used and nothing is read back.
    int count = extract_file_count != -1 ? extract_file_count : c->extract_file_count;
    if (KXSetExtractFileCountLimit(h, count, &scratch) < 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config():  KXSetExtractFileCountLimit() failed.");
    if (extract_file_count != -1)
        QORB_LOG(QORB_LOG_INFO, "[SCAN] KXGetExtractFileCountLimit(%d)", KXGetExtractFileCountLimit(h));

    int ratio = extract_file_ratio != -1 ? extract_file_ratio : c->extract_file_ratio;
    if (KXSetExtractFileRatioLimit(h, ratio, &scratch) < 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetExtractFileRatioLimit() failed.");
    if (extract_file_ratio != -1)
        QORB_LOG(QORB_LOG_INFO, "[SCAN] KXGetExtractFileRatioLimit(%d)", KXGetExtractFileRatioLimit(h));

    // The size limit is the only one of the three set without the extra output argument.
    int size = extract_file_size != -1 ? extract_file_size : c->extract_file_size;
    if (KXSetExtractFileSizeLimit(h, size) < 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetExtractFileSizeLimit() failed.");
    if (extract_file_size != -1)
        QORB_LOG(QORB_LOG_INFO, "[SCAN] KXGetExtractFileSizeLimit(%d)", KXGetExtractFileSizeLimit(h));
}

struct ConfigValue {
    uint32_t id;
    const char *name;
};

// Any nonzero return logs the caller's complete failure text; the scratch output is discarded.
void set_config(KXHANDLE h, uint32_t id, uint32_t value, const char *failure)
{
    int scratch = 0;
    if (KXSetConfig(h, id, value, &scratch) != 0)
        QORB_LOG(QORB_LOG_ERR, "%s", failure);
}

// Takes the record as non-const because the grey-area value is stored back into it before it is
// sent; each of the seven calls is made whatever the others return.
void set_config_values(KXHANDLE h, qorb_am_config *c)
{
    /* The grey-area mask follows the spyware switch, in the record too. */
    c->cfg_greyarea = c->cfg_spyware ? 255 : 0;
    set_config(h, KXCFG_GREY_FLAG, (uint32_t)c->cfg_greyarea,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_GREY_FLAG");
    set_config(h, KXCFG_PRODUCT_ID, (uint32_t)c->cfg_product_id,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_PRODUCT_ID");
    set_config(h, KXCFG_PETRAP_SENSITIVITY, (uint32_t)c->cfg_PETrapSensitivity,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_PETRAP_SENSITIVITY");
    set_config(h, KXCFG_PTN_OPTION_FLAG, c->cfg_ScriptPatternOption,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_PTN_OPTION_FLAG");
    set_config(h, KXCFG_MAILTRAP_FLAG, c->cfg_MailTrap,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_MAILTRAP_FLAG");
    set_config(h, KXCFG_AGGRESSIVE_FLAG, c->cfg_aggressive,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_AGGRESSIVE_FLAG");
    // The policy-category flag is turned on whatever the configuration holds.
    set_config(h, KXCFG_POLICY_CATEGORY_FLAG, 1,
               "am_engine_set_config(): KXSetConfig() failed - KXCFG_POLICY_CATEGORY_FLAG");
}

// Each path or level goes to its own engine setter; a nonzero return is logged and the next setter
// still runs.
void set_paths_and_levels(KXHANDLE h, const qorb_am_config *c)
{
    if (KXSetVirusHospitalPath(h, c->path_hospital) != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetVirusHospitalPath() failed.");
    if (KXSetTempPath(h, c->path_tmp) != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetTempPath() failed.");
    if (KXSetHeuristicLevel(h, c->heuristic_level) != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetHeuristicLevel() failed.");
    if (KXSetMemoryDecompressSize(h, c->memory_decompress_size) != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetMemoryDecompressSize() failed.");
    if (KXSetKXVerboseLevel(h, c->verbose_level) != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetKXVerboseLevel() failed.");
    if (KXSetStripMacroFlag(h, c->cfg_strip_macro) != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetStripMacroFlag() failed.");
}

void set_detection_options(KXHANDLE h, const qorb_am_config *c)
{
    int scratch = 0;
    // The TAVRIN flag is only ever turned on here; with detection disabled nothing is sent. These
    // calls treat only negative returns as failure, where set_config logs any nonzero one.
    if (c->soDetectionEnabled && KXSetConfig(h, KXCFG_TAVRIN_FLAG, 1, &scratch) < 0)
        QORB_LOG(QORB_LOG_ERR, "KXSetConfig() failed - KXCFG_TAVRIN_FLAG");
    if (KXSetConfig(h, KXCFG_ENABLE_MULTI_DETECTION_FLAG, 1, &scratch) < 0)
        QORB_LOG(QORB_LOG_ERR, "KXSetConfig() failed - KXCFG_ENABLE_MULTI_DETECTION_FLAG");
    if (KXSetConfig(h, KXCFG_URVO_AGGRESSIVE_LEVEL, (uint32_t)c->cfg_urvo_aggressive_level, &scratch) < 0)
        QORB_LOG(QORB_LOG_ERR, "KXSetConfig() failed - KXCFG_URVO_AGGRESSIVE_LEVEL");
    // Sent as a fixed value rather than taken from the configuration.
    if (KXSetConfig(h, KXCFG_AFI_EVENT_ENABLE, 25, &scratch) < 0)
        QORB_LOG(QORB_LOG_ERR, "KXSetConfig() failed - KXCFG_AFI_EVENT_ENABLE, AFI_PW_PROTECT_ID");
}

/* Rule names separated by ';' (empty items skipped) are never reported. */
void set_rule_exclusions(KXHANDLE h, const qorb_am_config *c)
{
    // Nothing is sent when the feature is off or the configuration has no rule string.
    if (!c->urvo_rule_exclusion_enabled || !c->urvo_rule_exclusion)
        return;
    // strtok_r writes NUL bytes into the string it splits, so a private copy is split and the
    // configuration's own text stays whole.
    char *copy = strdup(c->urvo_rule_exclusion);
    if (!copy) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] No memory allocated for adding rule exclusion setting");
        return;
    }
    QORB_LOG(QORB_LOG_DEBUG, "Before adding URVO rule exlusion: urvoRuleExclusion=%s, tmpRuleExclusion=%s",
             c->urvo_rule_exclusion, copy);
    char *save = NULL;
    // Example: "a;;b;" yields "a" and then "b", because strtok_r skips empty fields; each name is
    // sent separately and a refused one does not stop the rest.
    for (char *name = strtok_r(copy, ";", &save); name; name = strtok_r(NULL, ";", &save)) {
        if (KXSetConfigEx(h, KXCFG_RULE_EXCLUSION, name, 0) != 0)
            QORB_LOG(QORB_LOG_ERR, "Add URVO rule exclusion failed, rule_name=%s", name);
        else
            QORB_LOG(QORB_LOG_INFO, "[SCAN] successfull set exclusion rule %s", name);
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] Add rule exlusion done");
    free(copy);
}

}  // namespace

extern "C" void am_engine_set_config(scanctrl_am_config_info_t *info, am_engine_t *engine)
{
    // A failed info check, a missing configuration or a NULL engine is logged and leaves the
    // engine handle untouched.
    if (!am_config_info_check(info) || !info->config || !engine) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%p, %p)", "am_engine_set_config", (void *)info, (void *)engine);
        return;
    }
    qorb_am_config *c = info->config;
    KXHANDLE h = engine->handle;
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s(%p, %ld)", "-->am_engine_set_config", (void *)info, (long)h);

    // The first flag table goes in before the whole-file switch, the archive lists and the later
    // flag table, in that fixed order.
    set_flags(h, c->flags, first_flags);
    // Outside archives every file is processed and the exclude table is emptied on each call;
    // extension lists are applied only to archives.
    if (KXSetProcessAllFileFlag(h, 1) < 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXSetProcessAllFileFlag(1) failed.");
    if (KXClearProcessExcludeExtNameTable(h) < 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXClearProcessExcludeExtNameTable() failed.");
    set_archive_extensions(h, info);
    set_flags(h, c->flags, later_flags);

    // The layer depth is passed as configured; a refusal is only logged, together with the
    // rejected value.
    if (KXSetDecompressLayer(h, c->scanlayer_decompress) < 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d",
                 "am_engine_set_config(): KXSetDecompressLayer() failed. (It should be 1~20) value: ",
                 c->scanlayer_decompress);
    if (KXSetOleEmbedScanLayer(h, c->scanlayer_ole) < 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_set_config(): KXSetOleEmbedScanLayer() failed.");

    set_extract_limits(h, c);
    set_config_values(h, c);
    set_paths_and_levels(h, c);

    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] KXGetKeepDecompressFileFlag= %d", KXGetKeepDecompressFileFlag(h));
    // The scan mode is copied onto the engine object rather than sent to the handle.
    engine->scan_mode = c->scan_mode;

    // Any nonzero cfg_scanole becomes 1, so the engine receives only 0 or 1.
    int macro = c->cfg_scanole ? 1 : 0;
    if (KXSetScanMacroFlag(h, macro) < 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXSetScanMacroFlag(%d) failed.", macro);

    set_detection_options(h, c);
    set_rule_exclusions(h, c);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "<--am_engine_set_config()");
}

extern "C" int on_kxapix_config_change(const qorb_global_config *config)
{
    // On this platform the extended scan and the white-parent setting are forced to 0 and no
    // change is reported.
    if (qorb_running_on_zvva) {
        sctrl_setting_set(&kxapix_scan_config, 0);
        sctrl_setting_set(&kxapix_white_parent_process, 0);
        return 0;
    }
    // A NULL configuration leaves both stored settings as they were and reports no change.
    if (!config)
        return 0;
    int old = sctrl_setting_get(&kxapix_scan_config);
    int value;
    int changed = 0;
    // With the module option at -1 the value comes from the global configuration, and the
    // assessment bit is added only when the scan bit is set and assessment mode is on.
    if (kxapix_enable == -1) {
        value = config->kxapix_scan_enabled;
        if ((value & SCTRL_KXAPIX_SCAN) && config->kxapix_assessment_mode)
            value |= SCTRL_KXAPIX_ASSESSMENT;
        QORB_LOG(QORB_LOG_DEBUG, "[KXAPIX] new global kxapix scan config=%d, old config=%d", value, old);
        // Only the two low bits are stored, so only they count: an old value of 1 and a new value
        // of 5 give 5 & 3 = 1, no change.
        changed = (value & 3) != old;
    } else {
        // With the module option set, its value is stored and 0 is returned.
        value = kxapix_enable;
    }
    sctrl_setting_set(&kxapix_scan_config, value & 3);
    // The white-parent setting follows the configuration in both branches.
    sctrl_setting_set(&kxapix_white_parent_process, config->white_parent_process_enabled);
    QORB_LOG(QORB_LOG_DEBUG, "[KXAPIX] global kxapix whiteParentProcess=%d", config->white_parent_process_enabled);
    return changed;
}

extern "C" int on_suspicious_event_config_change(const qorb_global_config *config)
{
    // On this platform hypersensitive mode and the trigger type are forced to 0 and no change is
    // reported.
    if (qorb_running_on_zvva) {
        sctrl_setting_set(&final_hypersensitive_mode_enabled, 0);
        sctrl_setting_set(&final_suspicious_trigger_type, 0);
        return 0;
    }
    int changed = 0;
    // Hypersensitive mode comes only from the module option; at -1 the stored value is kept, and
    // only a value different from the stored one counts as a change.
    if (hypersensitive_mode_enabled != -1 &&
        hypersensitive_mode_enabled != sctrl_setting_get(&final_hypersensitive_mode_enabled)) {
        sctrl_setting_set(&final_hypersensitive_mode_enabled, hypersensitive_mode_enabled);
        changed = 1;
    }
    // A nonzero module option wins; at 0 the global configuration's trigger type is used, or 0
    // when config is NULL. This setting never affects the return value.
    int trigger = suspicious_trigger_type;
    if (trigger == 0 && config)
        trigger = config->suspicious_trigger_type;
    sctrl_setting_set(&final_suspicious_trigger_type, trigger);
    return changed;
}
