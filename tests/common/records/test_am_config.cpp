/* Scan configuration record: defaults, deep copy, equality, dump. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "log_capture.h"
#include "qorb_am_config.h"

namespace {

// This X-macro lists every heap string the record owns. string_slots and field_cases both expand
// it, so index i names the same field everywhere. The path fields are not in the list.
#define OWNED_STRING_FIELDS(X)                                                                     \
    X(extlist_ArchProcessExclude) X(extlist_ArchProcessBlock) X(extlist_ArchProcess)               \
    X(extlist_ProcessExclude) X(extlist_ProcessBlock) X(extlist_Process) X(scan_dir_list)          \
    X(exception_file_list) X(exception_dir_list) X(exception_proc_list)                            \
    X(mime_typelist_ArchProcessExclude) X(mime_typelist_ArchProcessBlock)                          \
    X(mime_typelist_ArchProcess) X(mime_typelist_ProcessExclude) X(mime_typelist_ProcessBlock)     \
    X(mime_typelist_Process) X(urvo_rule_exclusion) X(bmConfig.path_exclusion)                     \
    X(bmConfig.rule_exclusion)

// Returns the addresses of the listed fields in list order, so a test can read or replace each
// field of any record.
std::vector<char **> string_slots(qorb_am_config *c)
{
    std::vector<char **> v;
#define SLOT(f) v.push_back(&c->f);
    OWNED_STRING_FIELDS(SLOT)
#undef SLOT
    return v;
}

/* A record whose every owned string is set to its own text. */
qorb_am_config *filled_config()
{
    qorb_am_config *c = qorb_event_new_am_config();
    int i = 0;
    for (char **slot : string_slots(c))
        *slot = strdup(("value-" + std::to_string(i++)).c_str());
    c->bmConfig.enabled = 1;
    c->config_id = 7;
    return c;
}

TEST(AmConfig, NewRecordHoldsTheDefaults)
{
    qorb_am_config *c = qorb_event_new_am_config();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, c->config_id);
    // The default flags are 0x6215B, which the dump prints as 0006215b.
    EXPECT_EQ(0x6215Bu, c->flags);
    EXPECT_EQ(20, c->scanlayer_decompress);
    EXPECT_EQ(5, c->scanlayer_msg);
    EXPECT_EQ(20, c->scanlayer_ole);
    EXPECT_EQ(5, c->scanlayer_rtf);
    EXPECT_EQ(10, c->extract_file_count);
    EXPECT_EQ(0, c->extract_file_ratio);
    EXPECT_EQ(2147483647, c->extract_file_size);
    EXPECT_EQ(1, c->cfg_spyware);
    EXPECT_EQ(255, c->cfg_greyarea);
    EXPECT_EQ(2, c->cfg_product_id);
    EXPECT_EQ(1, c->cfg_PETrapSensitivity);
    EXPECT_EQ(0, c->cfg_ScriptPatternOption);
    EXPECT_EQ(1, c->cfg_MailTrap);
    EXPECT_EQ(1, c->cfg_aggressive);
    EXPECT_EQ(0, c->cfg_strip_macro);
    EXPECT_STREQ("./kxapi/hospital", c->path_hospital);
    EXPECT_STREQ("./kxapi/tmp", c->path_tmp);
    EXPECT_STREQ("./kxapi/extract", c->path_extract);
    EXPECT_STREQ("./kxapi/log", c->path_log);
    EXPECT_EQ(2, c->heuristic_level);
    EXPECT_EQ(409600, c->memory_decompress_size);
    EXPECT_EQ(0, c->verbose_level);
    EXPECT_EQ(1, c->active_action_enable);
    EXPECT_EQ(25, c->action_1st);
    EXPECT_EQ(25, c->action_2nd);
    EXPECT_EQ(0, c->action_other);
    EXPECT_EQ(0, c->action_generic);
    for (int i = 0; i < QORB_AM_VIRUS_TYPES; i++) {
        EXPECT_EQ(25, c->action_by_type[i]) << i;
        EXPECT_EQ(25, c->action2_by_type[i]) << i;
    }
    EXPECT_EQ(1, c->cfg_scanole);
    EXPECT_EQ(1, c->cfg_scanole_exploit);
    EXPECT_EQ(1, c->scan_network_dir);
    EXPECT_EQ(0, c->cpu_limit);
    EXPECT_EQ(3, c->cpu_usage_level);
    EXPECT_EQ(1, c->cfg_reserved);
    EXPECT_EQ(3, c->scan_mode);
    EXPECT_EQ(4, c->cfg_urvo_aggressive_level);
    for (int i = 0; i < QORB_AM_URVO_LEVELS; i++) {
        EXPECT_EQ(25, c->action_urvo_level[i]) << i;
        EXPECT_EQ(25, c->action2_urvo_level[i]) << i;
    }
    EXPECT_EQ(255, c->overwrite_cdf_act);
    EXPECT_EQ(255, c->overwrite_udf_act);
    EXPECT_EQ(2, c->cfg_urvo_detection_level);
    EXPECT_EQ(2, c->cfg_urvo_prevention_level);
    EXPECT_EQ(0, c->urvo_rule_exclusion_enabled);
    EXPECT_EQ(0, c->soDetectionEnabled);
    EXPECT_EQ(0, c->file_hash_flags);
    EXPECT_EQ(0, c->file_hash_max_mb);
    // All owned strings start null, unlike the path fields, which start at fixed relative paths.
    for (char **slot : string_slots(c))
        EXPECT_EQ(nullptr, *slot);
    EXPECT_EQ(0, c->bmConfig.enabled);
    qorb_event_free_am_config(c);
    // Freeing null is accepted.
    qorb_event_free_am_config(nullptr);
}

TEST(AmConfig, CopyIsDeepAndCoversEveryField)
{
    qorb_am_config *src = filled_config();
    // Values away from the defaults make sure the byte comparison below cannot pass on defaults
    // alone.
    src->cpu_limit = 40;
    src->bmConfig.brask_report_bitmaps = 9;
    src->action2_by_type[16] = 3;
    qorb_am_config *copy = qorb_am_config_copy(src);
    ASSERT_NE(nullptr, copy);

    /* Put the source's string pointers into a byte image of the copy: the
     * rest must then be byte-identical. */
    qorb_am_config image;
    // Once the source's string pointers are placed into a byte image of the copy, memcmp over the
    // whole struct checks that every other byte was copied.
    memcpy(&image, copy, sizeof(image));
    std::vector<char **> src_slots = string_slots(src), copy_slots = string_slots(copy);
    std::vector<char **> image_slots = string_slots(&image);
    for (size_t i = 0; i < src_slots.size(); i++) {
        // The pointers must differ, which proves a deep copy, while the text must match.
        ASSERT_NE(*src_slots[i], *copy_slots[i]) << i;
        EXPECT_STREQ(*src_slots[i], *copy_slots[i]) << i;
        *image_slots[i] = *src_slots[i];
    }
    EXPECT_EQ(0, memcmp(&image, src, sizeof(image)));
    EXPECT_EQ(1, qorb_am_config_t_equal(src, copy));

    // Freeing the source leaves the copy's strings readable.
    qorb_event_free_am_config(src);
    EXPECT_STREQ("value-0", copy->extlist_ArchProcessExclude);
    qorb_event_free_am_config(copy);
}

TEST(AmConfig, CopyDefaultsMissingPathsExceptExtract)
{
    qorb_am_config *src = qorb_event_new_am_config();
    src->path_hospital = nullptr;
    src->path_tmp = nullptr;
    src->path_log = nullptr;
    src->path_extract = nullptr;
    qorb_am_config *copy = qorb_am_config_copy(src);
    // For a missing hospital, tmp or log path, the copy fills in the default. A missing extract
    // path stays null.
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("./kxapi/hospital", copy->path_hospital);
    EXPECT_STREQ("./kxapi/tmp", copy->path_tmp);
    EXPECT_STREQ("./kxapi/log", copy->path_log);
    EXPECT_EQ(nullptr, copy->path_extract);
    qorb_event_free_am_config(copy);
    qorb_event_free_am_config(src);
}

TEST(AmConfig, CopyOfNullLogsAndYieldsNone)
{
    LogCapture log;
    EXPECT_EQ(nullptr, qorb_am_config_copy(nullptr));
    // A null source returns null and logs at level 3.
    EXPECT_TRUE(log.has_line(3, "qorb_am_config_t_copy(): pold_config is NULL."));
}

struct FieldCase {
    const char *name;
    std::function<void(qorb_am_config *)> change;
    bool still_equal;
};

// The old string is freed before it is replaced. Passing null leaves the slot null.
void set_string(char **slot, const char *text)
{
    free(*slot);
    *slot = text != nullptr ? strdup(text) : nullptr;
}

// Flipping the lowest bit and casting back to the field's type always changes the value by one, so
// the change is never a no-op.
#define NUM(f)                                                           \
    FieldCase{#f,                                                        \
              [](qorb_am_config *c) {                                    \
                  using T = std::remove_reference_t<decltype(c->f)>;     \
                  c->f = (T)(c->f ^ 1);                                  \
              },                                                         \
              false}
// STR replaces a string's text and STR_NONE sets it to null. eq states whether the records should
// still compare equal afterwards.
#define STR(f, eq) FieldCase{#f, [](qorb_am_config *c) { set_string(&c->f, "changed"); }, eq}
#define STR_NONE(f, eq) FieldCase{#f " none", [](qorb_am_config *c) { set_string(&c->f, nullptr); }, eq}

std::vector<FieldCase> field_cases()
{
    std::vector<FieldCase> v = {
        NUM(config_id), NUM(list_allow_blank_item), NUM(exception_proc_wildcard_enabled),
        NUM(flags), NUM(scanlayer_decompress), NUM(scanlayer_msg), NUM(scanlayer_ole), NUM(scanlayer_rtf),
        NUM(extract_file_count), NUM(extract_file_ratio), NUM(extract_file_size), NUM(cfg_spyware),
        NUM(cfg_greyarea), NUM(cfg_product_id), NUM(cfg_PETrapSensitivity), NUM(cfg_ScriptPatternOption),
        NUM(cfg_MailTrap), NUM(cfg_aggressive), NUM(cfg_strip_macro), NUM(heuristic_level),
        NUM(memory_decompress_size), NUM(verbose_level), NUM(active_action_enable), NUM(action_1st),
        NUM(action_2nd), NUM(action_other), NUM(action_generic), NUM(action_by_type[0]),
        NUM(action_by_type[16]), NUM(action2_by_type[0]), NUM(action2_by_type[16]), NUM(cfg_scanole),
        NUM(cfg_scanole_exploit), NUM(scan_network_dir), NUM(cpu_limit), NUM(cpu_usage_level),
        NUM(cfg_reserved), NUM(scan_mode), NUM(cfg_urvo_aggressive_level), NUM(action_urvo_level[0]),
        NUM(action_urvo_level[3]), NUM(action2_urvo_level[0]), NUM(action2_urvo_level[3]),
        NUM(overwrite_cdf_act), NUM(overwrite_udf_act), NUM(cfg_urvo_detection_level),
        NUM(cfg_urvo_prevention_level), NUM(urvo_rule_exclusion_enabled), NUM(soDetectionEnabled),
        NUM(soSubmissionEnabled), NUM(file_hash_flags), NUM(file_hash_max_mb),
        FieldCase{"path_hospital", [](qorb_am_config *c) { c->path_hospital = "./elsewhere"; }, false},
        FieldCase{"path_extract", [](qorb_am_config *c) { c->path_extract = nullptr; }, false},
        /* Left out of the comparison. */
        NUM(bmConfig.enabled), NUM(bmConfig.report_enabled), NUM(bmConfig.action), NUM(bmConfig.action_valid),
        NUM(bmConfig.path_exclusion_enabled), NUM(bmConfig.detection_level), NUM(bmConfig.prevention_level),
        NUM(bmConfig.ransomware_detection), NUM(bmConfig.brask_report_bitmaps),
    };
    // Every case named bmConfig. is expected to stay equal. This runs before the string cases are
    // added, so the bmConfig string fields are not affected by it.
    for (FieldCase &fc : v)
        if (std::string(fc.name).rfind("bmConfig.", 0) == 0)
            fc.still_equal = true;
// Each owned string gets two cases: changed text and null.
#define STRING_CASES(f) v.push_back(STR(f, false)); v.push_back(STR_NONE(f, false));
    OWNED_STRING_FIELDS(STRING_CASES)
#undef STRING_CASES
    for (FieldCase &fc : v) {
        std::string n = fc.name;
        if (n.find("ArchProcessBlock") != std::string::npos || n.find("bmConfig.rule_exclusion") == 0)
            fc.still_equal = true;
    }
    return v;
}

TEST(AmConfig, EqualityFollowsEachComparedField)
{
    qorb_am_config *base = filled_config();
    for (const FieldCase &fc : field_cases()) {
        // Each case starts from a fresh copy that is first asserted equal, so any failure points
        // at the single changed field.
        qorb_am_config *other = qorb_am_config_copy(base);
        ASSERT_NE(nullptr, other);
        ASSERT_EQ(1, qorb_am_config_t_equal(base, other)) << fc.name;
        fc.change(other);
        // Both argument orders are checked, including text against null, so the comparison must
        // give the same answer either way.
        EXPECT_EQ(fc.still_equal ? 1 : 0, qorb_am_config_t_equal(base, other)) << fc.name;
        EXPECT_EQ(fc.still_equal ? 1 : 0, qorb_am_config_t_equal(other, base)) << fc.name;
        qorb_event_free_am_config(other);
    }
    qorb_event_free_am_config(base);
}

TEST(AmConfig, EqualityLogsWhyItAnswersNo)
{
    LogCapture log;
    qorb_am_config *a = qorb_event_new_am_config();
    qorb_am_config *b = qorb_event_new_am_config();
    b->cpu_limit = 10;
    // A cpu_limit difference is expected to produce this level-6 line.
    EXPECT_EQ(0, qorb_am_config_t_equal(a, b));
    EXPECT_TRUE(log.has_line(6, "qorb_am_config_t_equal(): flags are not equal!\n"));
    // A null on either side yields 0 and a level-3 line naming that side.
    EXPECT_EQ(0, qorb_am_config_t_equal(nullptr, b));
    EXPECT_TRUE(log.has_line(3, "[AmConfig] qorb_am_config_t_equal(): a is NULL."));
    EXPECT_EQ(0, qorb_am_config_t_equal(a, nullptr));
    EXPECT_TRUE(log.has_line(3, "[AmConfig] qorb_am_config_t_equal(): b is NULL."));
    qorb_event_free_am_config(a);
    qorb_event_free_am_config(b);
}

TEST(AmConfig, DumpLogsAtDebugLevelOnly)
{
    qorb_am_config *c = filled_config();
    {
        LogCapture log;
        dump_am_config(c);
        EXPECT_TRUE(log.contains("[AmConfig] -->dump_am_config"));
        // Dump lines are logged at level 7, with flags printed as eight hex digits.
        EXPECT_TRUE(log.has_line(7, "[AmConfig] ==flags = 0006215b"));
        EXPECT_TRUE(log.has_line(7, "[AmConfig] ==SFLAG_EXTRACT_ARCHIVE = 1"));
        EXPECT_TRUE(log.has_line(7, "[AmConfig] ==SFLAG_PROCESS_ALL_FILE = 0"));
        EXPECT_TRUE(log.has_line(7, "[AmConfig] ==cfg_product_id = 2"));
        EXPECT_TRUE(log.has_line(7, "[AmConfig] ==action URVO aggressive level 4 = 25"));
        EXPECT_TRUE(log.has_line(7, "[AmConfig] ==BM path exclusion = value-17"));
        EXPECT_TRUE(log.contains("[AmConfig] <--dump_am_config"));
    }
    {
        LogCapture log;
        // Inside a capture that set 0xff, 0x7f drops level 7, and with it every dump line. The
        // capture's destructor then restores the saved mask.
        qorb_log_set_mask(0x7f);
        dump_am_config(c);
        EXPECT_TRUE(log.lines.empty());
    }
    qorb_event_free_am_config(c);
}

} // namespace
