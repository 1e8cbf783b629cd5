/* One anti-malware scan configuration: what to scan, what to exclude, engine
 * limits and options, and which action to take for which detection.  Built
 * by the command handler, kept per machine by scan control, copied out to
 * other daemon modules.  Every holder releases a record only through
 * qorb_event_free_am_config. */
#ifndef QORB_AM_CONFIG_H
#define QORB_AM_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of qorb_am_config.flags that this system reads itself; the other
 * bits are engine scan options passed on unchanged. */
#define SFLAG_ACTIVE_SCAN      0x00000001u
#define SFLAG_EXPAND_LITE      0x00000040u
#define SFLAG_EXTRACT_ARCHIVE  0x00000100u
#define SFLAG_PROCESS_ALL_FILE 0x00000800u

#define QORB_AM_CONFIG_DEFAULT_FLAGS 0x6215Bu
#define QORB_AM_VIRUS_TYPES          17  /* engine virus types with their own action */
#define QORB_AM_URVO_LEVELS          4   /* advanced-engine aggressive levels 1 to 4 */

/* Default engine folders; the record's path fields point at these. */
#define QORB_AM_PATH_HOSPITAL "./kxapi/hospital"
#define QORB_AM_PATH_TMP      "./kxapi/tmp"
#define QORB_AM_PATH_EXTRACT  "./kxapi/extract"
#define QORB_AM_PATH_LOG      "./kxapi/log"

/* cfg_reserved bits */
#define QORB_AM_RESERVED_ARCH_EXT_TO_ENGINE 0x1  /* archive extension lists go to the engine */
#define QORB_AM_RESERVED_EXT_WILDCARD       0x2  /* extension entries are wildcard patterns */

/* Behaviour-monitor part of a configuration. */
typedef struct qorb_am_bm_config {
    int32_t enabled;
    int32_t report_enabled;
    int32_t action;                 /* action code, 255 none */
    int32_t action_valid;           /* 1 when action is not 255 */
    int32_t path_exclusion_enabled;
    char *path_exclusion;           /* owned */
    int32_t detection_level;        /* 1 to 4 */
    int32_t prevention_level;       /* 1 to detection_level */
    char *rule_exclusion;           /* owned: second copy of urvo_rule_exclusion */
    int32_t ransomware_detection;
    int32_t brask_report_bitmaps;
} qorb_am_bm_config;

/* Strings are owned heap strings except the four path_* fields, which are
 * borrowed constants that nobody frees.  Field order is shared with the
 * other deliverables: keep it. */
typedef struct qorb_am_config {
    int32_t config_id;
    uint8_t list_allow_blank_item;
    char *extlist_ArchProcessExclude;
    char *extlist_ArchProcessBlock;
    char *extlist_ArchProcess;
    char *extlist_ProcessExclude;
    char *extlist_ProcessBlock;
    char *extlist_Process;
    char *scan_dir_list;
    char *exception_file_list;
    char *exception_dir_list;
    char *exception_proc_list;
    int32_t exception_proc_wildcard_enabled;
    uint32_t flags;
    int32_t scanlayer_decompress;
    int32_t scanlayer_msg;
    int32_t scanlayer_ole;
    int32_t scanlayer_rtf;
    int32_t extract_file_count;
    int32_t extract_file_ratio;
    int32_t extract_file_size;
    int32_t cfg_spyware;
    int32_t cfg_greyarea;
    int32_t cfg_product_id;
    int32_t cfg_PETrapSensitivity;
    uint8_t cfg_ScriptPatternOption;
    uint8_t cfg_MailTrap;
    uint8_t cfg_aggressive;
    uint8_t cfg_strip_macro;
    const char *path_hospital;      /* borrowed */
    const char *path_tmp;           /* borrowed */
    const char *path_extract;       /* borrowed */
    const char *path_log;           /* borrowed */
    uint16_t heuristic_level;
    int32_t memory_decompress_size;
    int32_t verbose_level;
    uint8_t active_action_enable;
    uint16_t action_1st;
    uint16_t action_2nd;
    uint16_t action_other;
    uint16_t action_generic;
    uint8_t action_by_type[QORB_AM_VIRUS_TYPES];
    uint8_t action2_by_type[QORB_AM_VIRUS_TYPES];
    uint8_t cfg_scanole;
    uint8_t cfg_scanole_exploit;
    uint8_t scan_network_dir;
    uint8_t cpu_limit;
    int32_t cpu_usage_level;
    int32_t cfg_reserved;
    int32_t scan_mode;
    char *mime_typelist_ArchProcessExclude;
    char *mime_typelist_ArchProcessBlock;
    char *mime_typelist_ArchProcess;
    char *mime_typelist_ProcessExclude;
    char *mime_typelist_ProcessBlock;
    char *mime_typelist_Process;
    int32_t cfg_urvo_aggressive_level;
    uint8_t action_urvo_level[QORB_AM_URVO_LEVELS];
    uint8_t action2_urvo_level[QORB_AM_URVO_LEVELS];
    uint8_t overwrite_cdf_act;
    uint8_t overwrite_udf_act;
    int32_t cfg_urvo_detection_level;
    int32_t cfg_urvo_prevention_level;
    int32_t urvo_rule_exclusion_enabled;
    char *urvo_rule_exclusion;
    int32_t soDetectionEnabled;
    int32_t soSubmissionEnabled;
    uint8_t file_hash_flags;
    int32_t file_hash_max_mb;
    qorb_am_bm_config bmConfig;
} qorb_am_config;

/* A zeroed record holding the defaults; NULL when memory is short. */
qorb_am_config *qorb_event_new_am_config(void);

/* Frees every owned string and the record; NULL is ignored. */
void qorb_event_free_am_config(qorb_am_config *config);

/* Deep copy; NULL for a NULL source or when memory is short. */
qorb_am_config *qorb_am_config_copy(const qorb_am_config *pold_config);

/* 1 when the two configurations scan alike, else 0. */
int qorb_am_config_t_equal(const void *a, const void *b);

/* Logs the record at level 7. */
void dump_am_config(const qorb_am_config *config);

#ifdef __cplusplus
}
#endif

#endif /* QORB_AM_CONFIG_H */
