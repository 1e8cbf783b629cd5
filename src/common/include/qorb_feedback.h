/* Feedback documents: the suspicious-object record turned into its
 * "SuspiciousLogEvent" JSON text, and the artifact-feedback (WLX) request
 * and answer documents.  All strings are malloc'd, owned by the record that
 * holds them; an absent value is NULL. */
#ifndef QORB_FEEDBACK_H
#define QORB_FEEDBACK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cJSON;

/* qorb_wlx_input_t.actions bits */
#define QORB_WLX_ACTION_FILE_BACKUP   0x1u
#define QORB_WLX_ACTION_FOLDER_BACKUP 0x2u

#define QORB_WLX_OBJECT_FILE 1   /* objectType "file"; 0 for anything else */

/* Artifact-feedback request, made by the parser. */
typedef struct qorb_wlx_input_t {
    char *triggerer;
    char *event_guid;          /* set by the caller, not by the parser */
    uint64_t trigger_time;
    uint32_t actions;
    int32_t subject_pid;
    int32_t object_type;
    char *object_url;
    char *object_filepath;
    int32_t object_pid;
} qorb_wlx_input_t;

/* One backed-up artifact. */
typedef struct qorb_wlx_artifact_t {
    char *file_name;
    int32_t action;            /* 1 file backup, else folder backup */
    int32_t status;
    int64_t creation_time;
    int64_t last_access_time;
    int64_t last_write_time;
    char *path;
    char *hash;
} qorb_wlx_artifact_t;

/* Artifact-feedback answer, built and freed by the caller. */
typedef struct qorb_wlx_feedback_t {
    const qorb_wlx_input_t *input;   /* not owned */
    char *pattern_version;
    char *artifact_folder;
    char *engine_version;
    uint32_t count;
    qorb_wlx_artifact_t **artifacts; /* count entries */
} qorb_wlx_feedback_t;

/* Suspicious-object record, allocated zeroed by its sender. */
typedef struct qorb_feedback_metadata {
    char *event_guid;
    char *infected_file_path;
    char *policy_id;
    char *section_id;
    char *target;
    char *file_sha1;
    char *file_sha256;
    char *file_md5;
    char *command_line;
    char *obj_file_base_name;
    char *obj_file_path;
    char *obj_file_size;
    char *obj_file_sha1;
    char *obj_file_sha256;
    char *obj_file_md5;
    char *obj_file_modification_time;
    char *obj_command_line;
    char *obj_process_user_name;
    char *obj_process_launch_time;
    char *operation;
    char *detection_time;
    uint32_t scan_type;
    uint32_t target_type;
    uint32_t pellam_maturity;
    uint32_t pellam_prevalence;
    uint32_t obj_file_true_type;
    uint32_t obj_file_sub_true_type;
    uint32_t obj_process_pid;
    bool obj_file_remote_access;
    struct cJSON *process_chain;     /* owned tree */
    char *urvo_info;                 /* JSON text */
    char *wlx_info;                  /* JSON text */
} qorb_feedback_metadata;

/* Reads a request document; NULL for text that is not JSON or when memory
 * is short.  Free the result with qorb_event_free_wlx_input_t. */
qorb_wlx_input_t *qorb_event_parse_json_to_wlx_input_t(const char *text);
void qorb_event_free_wlx_input_t(qorb_wlx_input_t *input);

/* The answer document as unformatted JSON (free with free), or NULL. */
char *qorb_event_convert_wlx_artifact_info_to_json_char(const qorb_wlx_feedback_t *feedback);

/* Not supported on this platform: logs why and returns 0. */
int qorb_event_wlx_construct_feedback_metadata(char *json, const char *eventGuid);

/* The "SuspiciousLogEvent" document as unformatted JSON; the empty string
 * on failure.  The caller frees the text with free. */
char *qorb_event_convert_feedback_metadata_to_json_string(qorb_feedback_metadata *metadata);
void qorb_event_free_feedback_metadata(qorb_feedback_metadata *metadata);

#ifdef __cplusplus
}
#endif

#endif /* QORB_FEEDBACK_H */
