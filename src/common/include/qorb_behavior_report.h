/* Reports sent to the command handler by the behaviour monitor and the
 * advanced-detection (ADC) engine, and the two engines' small configuration
 * records. */
#ifndef QORB_BEHAVIOR_REPORT_H
#define QORB_BEHAVIOR_REPORT_H

#include <stdint.h>

#ifdef __cplusplus
#include <set>
#include <string>
#include <vector>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_BM_VM_UUID_LEN          48
#define QORB_BM_ENGINE_VERSION_LEN   16
#define QORB_BM_PATTERN_VERSION_LEN  20
#define QORB_BM_PROCESS_NAME_LEN     16
#define QORB_ADC_SHA1_LEN            41   /* 40 hexadecimal digits and NUL */
#define QORB_BM_TARGET_TYPE_FILE     1
#define QORB_BM_DEFAULT_MALWARE_NAME "XQ_MALWARE_BEHAVIOR"  /* reported for a report without a name */

/* Behaviour-monitor report; the comments name the event attribute the
 * command handler makes of each field.  Every string is owned. */
typedef struct qorb_bm_report_event_t {
    int32_t config_id;                              /* amConfigId */
    char vm_uuid[QORB_BM_VM_UUID_LEN];
    char *policy_id;                                /* policyId */
    char engine_version[QORB_BM_ENGINE_VERSION_LEN];
    char pattern_version[QORB_BM_PATTERN_VERSION_LEN];
    char *section_id;                               /* sectionId */
    char process_name[QORB_BM_PROCESS_NAME_LEN];
    char *file_path;                                /* infectedFilePath */
    char *command_line;
    char *target;
    int32_t target_type;                            /* 1: a file */
    int32_t action;
    int32_t result_action;
    int32_t error_code;
    int32_t uid;
    int32_t gid;
    char *user_name;
    char *group_name;
    char *file_md5;
    char *file_sha1;
    char *file_sha256;
    char *cve;
    char *mitre;
    char *malware_name;                             /* NULL: QORB_BM_DEFAULT_MALWARE_NAME */
    char *report_text1;
    char *report_text2;
    char *report_text3;
    int32_t aggressiveness_level;
    int32_t target_true_type;
    int32_t target_true_subtype;
    int64_t target_mtime;
    int32_t obj_pid;
    char *obj_command_line;
    char *obj_user_name;
    int64_t obj_launch_time;
    char *target_md5;
    char *target_sha1;
    char *target_sha256;
    char *process_chain;                            /* processChainInfo */
} qorb_bm_report_event_t;

typedef struct qorb_adc_report_event_s qorb_adc_report_event_s;
typedef struct qorb_bmengine_config qorb_bmengine_config;
typedef struct qorb_brask_config qorb_brask_config;

qorb_bm_report_event_t *qorb_event_bm_report_new(void);
/* Frees the report's strings and the report; NULL is ignored. */
void qorb_event_bm_report_free(qorb_bm_report_event_t *report);

/* A report with empty strings and no items; NULL when memory is short. */
qorb_adc_report_event_s *qorb_event_adc_report_new(void);
void qorb_event_adc_report_free(qorb_adc_report_event_s *report);

/* 1, or 0 for NULL. */
int qorb_bm_config_init(qorb_bmengine_config *config);
int qorb_bm_config_copy(const qorb_bmengine_config *src, qorb_bmengine_config *dst);
int qorb_brask_config_init(qorb_brask_config *config);
int qorb_brask_config_copy(const qorb_brask_config *src, qorb_brask_config *dst);

#ifdef __cplusplus
}

/* One ADC finding: the attacking program and its target. */
struct qorb_adc_report_item {
    std::string program;
    std::string target;
};

/* Created by qorb_event_adc_report_new, destroyed only by
 * qorb_event_adc_report_free, which deletes the items too. */
struct qorb_adc_report_event_s {
    int32_t config_id;                      /* amConfigId */
    char vm_uuid[QORB_BM_VM_UUID_LEN];
    int32_t report_number;
    std::string file_path;                  /* infectedFilePath */
    std::string command_line;
    char file_sha1[QORB_ADC_SHA1_LEN];
    std::vector<qorb_adc_report_item *> items;  /* owned */
    std::string policy_id;
    int32_t action;
    int32_t result_action;
    int32_t error_code;
    int32_t aggressiveness_level;
    std::string engine_version;
    std::string pattern_version;
};

/* Behaviour-monitor engine settings. */
struct qorb_bmengine_config {
    uint8_t enabled;
    uint8_t report_enabled;
    uint8_t path_exclusion_enabled;
    int32_t action;
    int32_t detection_level;
    std::set<std::string> path_exclusions;
};

/* Ransomware engine settings. */
struct qorb_brask_config {
    uint8_t enabled;
    uint8_t report_enabled;
    uint8_t ransomware_detection;           /* default 1 */
    int32_t action;
    int32_t detection_level;                /* default 2 */
    int32_t prevention_level;               /* default 2 */
    std::set<std::string> rule_exclusions;
};
#endif /* __cplusplus */

#endif /* QORB_BEHAVIOR_REPORT_H */
