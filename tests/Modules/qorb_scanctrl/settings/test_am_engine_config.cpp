/* Engine configuration mapping: every setting of a configuration reads back
 * from the engine; module options override; failures are logged and the
 * rest still applied.  The extended-scan and suspicious-event settings of
 * the global configuration. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qorb_log_capture.h"
#include "am_engine_config.h"
#include "qorb_globals.h"
#include "scanctrl_options.h"

namespace {

// Each test gets a fresh engine handle and an empty configuration. TearDown quits the handle,
// frees the configuration and resets the three module-level extraction options to -1, so an
// override set in one test does not reach the next.
class EngineConfig : public ::testing::Test {
protected:
    qorbtest::LogCapture log;
    KXHANDLE h = 0;
    qorb_am_config *config = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
        config = qorb_event_new_am_config();
    }
    void TearDown() override
    {
        KXQuit(h);
        qorb_event_free_am_config(config);
        extract_file_count = extract_file_ratio = extract_file_size = -1;
    }
    /* Applies the configuration as it stands; the info owns a copy. */
    am_engine_t Apply(KXHANDLE handle)
    {
        // The info gets a copy, so the fixture's configuration survives and can be changed and
        // applied again. The greyarea is read back from the info after am_engine_set_config
        // because that call rewrites it: 77 with cfg_spyware 0 comes back as 0.
        scanctrl_am_config_info_t *info = am_config_info_new(qorb_am_config_copy(config));
        am_engine_t engine = {am_engine_t_str, info, handle, -1};
        am_engine_set_config(info, &engine);
        applied_greyarea = info->config->cfg_greyarea;
        am_config_info_delete(info);
        return engine;
    }
    uint32_t Config(uint32_t id)
    {
        // 0xdead stays visible if KXGetConfig fails without writing the value.
        uint32_t v = 0xdead;
        EXPECT_EQ(KXGetConfig(h, id, &v, nullptr), 0);
        return v;
    }
    std::vector<std::string> Names(int (*get)(KXHANDLE, int, char *, size_t))
    {
        // Collects indexed names until the getter returns nonzero; each name must fit in 64 bytes.
        std::vector<std::string> names;
        char buf[64];
        for (int i = 0; get(h, i, buf, sizeof buf) == 0; i++)
            names.push_back(buf);
        return names;
    }
    std::vector<std::string> RuleExclusions()
    {
        std::vector<std::string> names;
        char buf[KX_VIRUS_NAME_MAX];
        // The index is passed by pointer; iteration stops at the first nonzero return.
        for (int32_t i = 0; KXGetConfigEx(h, KXCFG_RULE_EXCLUSION, buf, &i) == 0; i++)
            names.push_back(buf);
        return names;
    }
    // Greyarea left in the info by the last Apply; -1 until the first.
    int32_t applied_greyarea = -1;
};

// Maps a bit of config->flags to the engine getter that must report it.
struct Flag {
    int bit;
    int (*get)(KXHANDLE);
};

// Bits 11 to 13 have no getter in this table. The patterns in the test only set bits 0 to 18.
const Flag flags[] = {
    {0, KXGetActiveScanFlag},      {1, KXGetBackupEncodeFlag},  {2, KXGetCleanBackupFlag},
    {3, KXGetCleanZipFlag},        {4, KXGetDecodeFlag},        {5, KXGetEncryptTempFileFlag},
    {6, KXGetExpandLiteFlag},      {7, KXGetExtractAmgFlag},    {8, KXGetExtractArchiveFlag},
    {9, KXGetKeepDecompressFileFlag}, {10, KXGetLogFlag},       {14, KXGetRedAlertFlag},
    {15, KXGetScanBPFlag},         {16, KXGetScanMemoryFlag},   {17, KXGetSmartDecompressFlag},
    {18, KXGetVorliskFlag},
};

}  // namespace

TEST_F(EngineConfig, EveryFlagBitReadsBack)
{
    // 0x55555 sets the even bits 0 to 18, 0x2AAAA sets the odd bits 1 to 17, and 0x7FFFF sets all
    // 19. For 0x55555, bit 14 must read 1 and bit 15 must read 0.
    for (uint32_t pattern : {0x55555u, 0x2AAAAu, 0x7FFFFu, 0u}) {
        config->flags = pattern;
        Apply(h);
        for (const Flag &f : flags)
            EXPECT_EQ(f.get(h), (int)((pattern >> f.bit) & 1)) << std::hex << pattern << " bit " << std::dec << f.bit;
        // The process-all-files flag is 1 for every pattern, even 0.
        EXPECT_EQ(KXGetProcessAllFileFlag(h), 1);
    }
}

TEST_F(EngineConfig, ValuesPathsAndLevelsReadBack)
{
    // The process extension list is expected to be empty after Apply, even though an extension is
    // added to the handle first.
    ASSERT_EQ(KXAddProcessExcludeExtName(h, "old"), 0);
    config->scanlayer_decompress = 7;
    config->scanlayer_ole = 3;
    config->extract_file_count = 11;
    config->extract_file_ratio = 12;
    config->extract_file_size = 13;
    config->cfg_spyware = 0;
    config->cfg_greyarea = 77;
    config->cfg_product_id = 42;
    config->cfg_PETrapSensitivity = 3;
    config->cfg_ScriptPatternOption = 5;
    config->cfg_MailTrap = 1;
    config->cfg_aggressive = 1;
    config->heuristic_level = 2;
    config->memory_decompress_size = 4096;
    config->verbose_level = 9;
    config->cfg_strip_macro = 1;
    config->scan_mode = 6;
    config->cfg_scanole = 0;
    config->soDetectionEnabled = 1;
    config->cfg_urvo_aggressive_level = 3;
    // cfg_spyware 0 forces the grey flag to 0 despite greyarea 77. cfg_scanole 0 turns macro
    // scanning off, and soDetectionEnabled 1 turns TAVRIN on. Policy category, multi-detection and
    // AFI event enable 25 are set with no input field for them here.
    am_engine_t e = Apply(h);

    EXPECT_TRUE(Names(KXGetProcessExtName).empty());
    EXPECT_EQ(KXGetDecompressLayer(h), 7);
    EXPECT_EQ(KXGetOleEmbedScanLayer(h), 3);
    EXPECT_EQ(KXGetExtractFileCountLimit(h), 11);
    EXPECT_EQ(KXGetExtractFileRatioLimit(h), 12);
    EXPECT_EQ(KXGetExtractFileSizeLimit(h), 13);
    EXPECT_EQ(Config(KXCFG_GREY_FLAG), 0u);
    EXPECT_EQ(applied_greyarea, 0);
    EXPECT_EQ(Config(KXCFG_PRODUCT_ID), 42u);
    EXPECT_EQ(Config(KXCFG_PETRAP_SENSITIVITY), 3u);
    EXPECT_EQ(Config(KXCFG_PTN_OPTION_FLAG), 5u);
    EXPECT_EQ(Config(KXCFG_MAILTRAP_FLAG), 1u);
    EXPECT_EQ(Config(KXCFG_AGGRESSIVE_FLAG), 1u);
    EXPECT_EQ(Config(KXCFG_POLICY_CATEGORY_FLAG), 1u);
    char path[256];
    ASSERT_EQ(KXGetVirusHospitalPath(h, path, sizeof path), 0);
    EXPECT_STREQ(path, config->path_hospital);
    ASSERT_EQ(KXGetTempPath(h, path, sizeof path), 0);
    EXPECT_STREQ(path, config->path_tmp);
    EXPECT_EQ(KXGetHeuristicLevel(h), 2);
    EXPECT_EQ(KXGetMemoryDecompressSize(h), 4096);
    EXPECT_EQ(KXGetKXVerboseLevel(h), 9);
    EXPECT_EQ(KXGetStripMacroFlag(h), 1);
    EXPECT_EQ(e.scan_mode, 6);
    EXPECT_EQ(KXGetScanMacroFlag(h), 0);
    EXPECT_EQ(Config(KXCFG_TAVRIN_FLAG), 1u);
    EXPECT_EQ(Config(KXCFG_ENABLE_MULTI_DETECTION_FLAG), 1u);
    EXPECT_EQ(Config(KXCFG_URVO_AGGRESSIVE_LEVEL), 3u);
    EXPECT_EQ(Config(KXCFG_AFI_EVENT_ENABLE), 25u);
    EXPECT_EQ(log.Count("[SCAN] KXGetKeepDecompressFileFlag= 0"), 1);
    EXPECT_EQ(log.Count("-->am_engine_set_config"), 1);
    EXPECT_EQ(log.Count("<--am_engine_set_config()"), 1);

    // Second pass on a fresh handle: spyware 1 with greyarea 0 yields 255 in both the engine and
    // the info. scanole 1 turns macro scanning on, and soDetection 0 turns TAVRIN off.
    config->cfg_spyware = 1;
    config->cfg_greyarea = 0;
    config->cfg_scanole = 1;
    config->soDetectionEnabled = 0;
    KXHANDLE fresh;
    ASSERT_EQ(KXInit(0, "QRB", 0, &fresh), 0);
    // After the swap the fixture's TearDown quits the new handle, and the old one is quit at the
    // end through fresh.
    std::swap(h, fresh);
    Apply(h);
    EXPECT_EQ(Config(KXCFG_GREY_FLAG), 255u);
    EXPECT_EQ(applied_greyarea, 255);
    EXPECT_EQ(KXGetScanMacroFlag(h), 1);
    EXPECT_EQ(Config(KXCFG_TAVRIN_FLAG), 0u);
    KXQuit(fresh);
}

TEST_F(EngineConfig, ArchiveExtensionLists)
{
    // Rows: with cfg_reserved 1, a process list turns all-in-archive off and is listed as is; with
    // no process list the flag turns on and the exclusions are read back. With cfg_reserved 0 the
    // flag is on and neither list is set. Exclusions are only checked when the flag is 1.
    struct Case {
        const char *process, *exclude;
        int32_t reserved;
        int all_in_archive;
        std::vector<std::string> listed, excluded;
    } cases[] = {
        {"exe,dll", "tmp", 1, 0, {"exe", "dll"}, {}},
        {nullptr, "tmp,log", 1, 1, {}, {"tmp", "log"}},
        {"exe", "tmp,log", 0, 1, {}, {}},
        {nullptr, nullptr, 1, 1, {}, {}},
    };
    for (const auto &k : cases) {
        KXHANDLE fresh;
        ASSERT_EQ(KXInit(0, "QRB", 0, &fresh), 0);
        std::swap(h, fresh);
        KXQuit(fresh);
        // A stale exclusion on each fresh handle; the expected exclusions never include it, so
        // Apply must replace the whole list.
        ASSERT_EQ(KXAddArchProcessExcludeExtName(h, "stale"), 0);
        free(config->extlist_Process);
        free(config->extlist_ProcessExclude);
        // nullptr leaves the list unset; the earlier strings are freed first so each case owns
        // fresh copies.
        config->extlist_Process = k.process ? strdup(k.process) : nullptr;
        config->extlist_ProcessExclude = k.exclude ? strdup(k.exclude) : nullptr;
        config->cfg_reserved = k.reserved;
        Apply(h);
        EXPECT_EQ(KXGetProcessAllFileInArcFlag(h), k.all_in_archive) << (k.process ? k.process : "-");
        EXPECT_EQ(Names(KXGetArchProcessExtName), k.listed);
        if (k.all_in_archive) {
            EXPECT_EQ(Names(KXGetArchProcessExcludeExtName), k.excluded);
        }
    }
    // One disable and three enables, matching the all_in_archive column.
    EXPECT_EQ(log.Count("[SCAN] Disable all files flag in compressed file."), 1);
    EXPECT_EQ(log.Count("[SCAN] Enable all files flag in compressed file."), 3);
}

TEST_F(EngineConfig, ModuleOptionsOverrideTheExtractionLimits)
{
    config->extract_file_count = 11;
    config->extract_file_ratio = 12;
    config->extract_file_size = 13;
    // The module-level option 100 beats the configuration's 11. Only overridden limits are logged,
    // so the ratio is not.
    extract_file_count = 100;
    Apply(h);
    EXPECT_EQ(KXGetExtractFileCountLimit(h), 100);
    EXPECT_EQ(KXGetExtractFileRatioLimit(h), 12);
    EXPECT_EQ(log.Count("[SCAN] KXGetExtractFileCountLimit(100)"), 1);
    EXPECT_EQ(log.Count("KXGetExtractFileRatioLimit("), 0);
    // Second Apply on the same handle: 7 and 9 replace 12 and 13, and the count option is still
    // 100.
    extract_file_ratio = 7;
    extract_file_size = 9;
    Apply(h);
    EXPECT_EQ(KXGetExtractFileRatioLimit(h), 7);
    EXPECT_EQ(KXGetExtractFileSizeLimit(h), 9);
    EXPECT_EQ(log.Count("[SCAN] KXGetExtractFileSizeLimit(9)"), 1);
}

TEST_F(EngineConfig, RuleExclusionsSkipEmptyItems)
{
    config->urvo_rule_exclusion_enabled = 1;
    // Items are split at ';' and the two empty items are skipped. Three adds are logged, and the
    // engine returns Rule.A, Rule.B, Rule.C in that order.
    config->urvo_rule_exclusion = strdup("Rule.C;Rule.A;;Rule.B;");
    Apply(h);
    EXPECT_EQ(RuleExclusions(), (std::vector<std::string>{"Rule.A", "Rule.B", "Rule.C"}));
    EXPECT_EQ(log.Count("[SCAN] successfull set exclusion rule"), 3);
    EXPECT_EQ(log.Count("[SCAN] Add rule exlusion done"), 1);

    /* A name the engine refuses is logged; the others still go in. */
    free(config->urvo_rule_exclusion);
    // The 80-character name is refused and logged, and Rule.D still goes in. The total is 4
    // because the three earlier rules remain on the same handle.
    config->urvo_rule_exclusion = strdup((std::string(80, 'L') + ";Rule.D").c_str());
    Apply(h);
    EXPECT_EQ(log.Count("Add URVO rule exclusion failed, rule_name=LLLL"), 1);
    EXPECT_EQ(RuleExclusions().size(), 4u);

    KXHANDLE fresh;
    ASSERT_EQ(KXInit(0, "QRB", 0, &fresh), 0);
    std::swap(h, fresh);
    KXQuit(fresh);
    // On a fresh handle with exclusions disabled, none are added.
    config->urvo_rule_exclusion_enabled = 0;
    Apply(h);
    EXPECT_TRUE(RuleExclusions().empty());
}

TEST_F(EngineConfig, FailingCallsAreLoggedAndTheRestApplied)
{
    config->scanlayer_decompress = 25;     /* the engine takes 1 to 20 */
    config->heuristic_level = 9;           /* 0 to 4 */
    config->scan_mode = 4;
    config->verbose_level = 3;
    // The out-of-range calls fail, but verbosity, AFI event enable and scan_mode are still
    // applied.
    am_engine_t e = Apply(h);
    EXPECT_EQ(log.Count("am_engine_set_config(): KXSetDecompressLayer() failed. (It should be 1~20) value: 25"), 1);
    EXPECT_EQ(log.Count("am_engine_set_config(): KXSetHeuristicLevel() failed."), 1);
    EXPECT_EQ(KXGetKXVerboseLevel(h), 3);
    EXPECT_EQ(Config(KXCFG_AFI_EVENT_ENABLE), 25u);
    EXPECT_EQ(e.scan_mode, 4);

    /* A handle the engine does not know: every step fails, none stops. */
    int before = log.Count("failed");
    // On an unknown handle, more than 30 new failure lines appear, yet scan_mode is still copied
    // into the returned engine.
    am_engine_t dead = Apply(0xfeedu);
    EXPECT_GT(log.Count("failed"), before + 30);
    EXPECT_EQ(dead.scan_mode, 4);
    EXPECT_EQ(log.Count("am_engine_set_config() failed: LOG"), 1);
    EXPECT_EQ(log.Count("am_engine_set_config() failed: VORLISK"), 1);
    EXPECT_EQ(log.Count("KXSetConfig() failed - KXCFG_AFI_EVENT_ENABLE, AFI_PW_PROTECT_ID"), 1);
}

// setting bit 0 is the low bit of the scan value, and bit 1 is set for assessment only when scan
// is on. Scan 5 with old 0 gives 1, which differs from 0, so changed is 1. An option other than -1
// sets the value directly and reports no change. On the appliance everything is 0.
TEST(KxapixSetting, FromTheGlobalConfiguration)
{
    struct {
        int appliance, option, scan, assessment, white;
        int old, changed, setting;
    } cases[] = {
        {0, -1, 1, 0, 1, 0, 1, 1},
        {0, -1, 1, 1, 0, 1, 1, 3},     /* assessment needs the scan bit */
        {0, -1, 0, 1, 0, 3, 1, 0},
        {0, -1, 1, 1, 0, 3, 0, 3},
        {0, -1, 5, 0, 0, 0, 1, 1},     /* two low bits kept */
        {0, 3, 0, 0, 1, 0, 0, 3},      /* an option value reports no change */
        {0, 3, 1, 1, 0, 3, 0, 3},
        {1, -1, 1, 1, 1, 3, 0, 0},     /* virtual appliance: off */
    };
    qorb_global_config *g = qorb_event_new_global_config(0);
    for (const auto &k : cases) {
        qorb_running_on_zvva = k.appliance;
        kxapix_enable = k.option;
        sctrl_setting_set(&kxapix_scan_config, k.old);
        g->kxapix_scan_enabled = k.scan;
        g->kxapix_assessment_mode = k.assessment;
        g->white_parent_process_enabled = k.white;
        EXPECT_EQ(on_kxapix_config_change(g), k.changed) << k.option << " " << k.scan << "/" << k.assessment;
        EXPECT_EQ(sctrl_setting_get(&kxapix_scan_config), k.setting) << k.option << " " << k.scan;
        // The white-parent setting copies the global value except on the appliance, where it is 0.
        EXPECT_EQ(sctrl_setting_get(&kxapix_white_parent_process), k.appliance ? 0 : k.white);
    }
    // Restores the globals so later tests see the defaults.
    qorb_running_on_zvva = 0;
    kxapix_enable = -1;
    qorb_event_free_global_config(g);
}

// An option mode of -1 keeps the final mode, and any other option mode replaces it. A nonzero
// option trigger replaces the global trigger. In these rows, changed is 1 exactly when the final
// mode differs from its value before.
TEST(SuspiciousEventSetting, FromTheOptionsAndTheGlobalConfiguration)
{
    struct {
        int appliance, option_mode, option_trigger, global_trigger, final_mode_before;
        int changed, final_mode, final_trigger;
    } cases[] = {
        {0, -1, 0, 2, 1, 0, 1, 2},     /* -1 leaves the mode alone */
        {0, 0, 0, 2, 1, 1, 0, 2},
        {0, 0, 0, 2, 0, 0, 0, 2},      /* unchanged */
        {0, 1, 3, 2, 0, 1, 1, 3},      /* the option's trigger wins */
        {1, 1, 3, 2, 0, 0, 0, 0},      /* virtual appliance: both 0 */
    };
    qorb_global_config *g = qorb_event_new_global_config(0);
    for (const auto &k : cases) {
        qorb_running_on_zvva = k.appliance;
        hypersensitive_mode_enabled = k.option_mode;
        suspicious_trigger_type = k.option_trigger;
        g->suspicious_trigger_type = k.global_trigger;
        g->hyper_sensitive_mode = 1;   /* not consulted */
        sctrl_setting_set(&final_hypersensitive_mode_enabled, k.final_mode_before);
        EXPECT_EQ(on_suspicious_event_config_change(g), k.changed) << k.option_mode;
        EXPECT_EQ(sctrl_setting_get(&final_hypersensitive_mode_enabled), k.final_mode);
        EXPECT_EQ(sctrl_setting_get(&final_suspicious_trigger_type), k.final_trigger);
    }
    qorb_running_on_zvva = 0;
    hypersensitive_mode_enabled = -1;
    suspicious_trigger_type = 0;
    // Puts both final settings back to the values other tests start from.
    sctrl_setting_set(&final_hypersensitive_mode_enabled, 1);
    sctrl_setting_set(&final_suspicious_trigger_type, 0);
    qorb_event_free_global_config(g);
}
