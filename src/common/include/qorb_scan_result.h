/* What scan control records while it scans one file: the request's facts,
 * the configuration's actions, the status, the detections, objects and
 * errors met inside archives, hashes, versions and the process chain.
 * Handed back in a reply or sent to the command handler. */
#ifndef QORB_SCAN_RESULT_H
#define QORB_SCAN_RESULT_H

#include <stdint.h>

#include "qorb_scan_request.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_SCAN_VIRUS_NAME_LEN   64
#define QORB_SCAN_VERSION_LEN      64
#define QORB_SCAN_DRIVE_NAME_LEN   4
#define QORB_SHA1_RAW_LEN          20
#define QORB_SCAN_DETECTION_SLOTS  3   /* UDF, CDF, GLOBAL */
#define QORB_SCAN_ENGINE_TYPE      0x48000227u

/* Detection slots, in array order. */
enum { QORB_SCAN_DETECTION_UDF = 0, QORB_SCAN_DETECTION_CDF = 1, QORB_SCAN_DETECTION_GLOBAL = 2 };

/* hash_done bits */
#define QORB_SCAN_HASH_MD5    0x1u
#define QORB_SCAN_HASH_SHA1   0x2u
#define QORB_SCAN_HASH_SHA256 0x4u

typedef struct qorb_scan_virus_info qorb_scan_virus_info;
struct qorb_scan_virus_info {
    char name[QORB_SCAN_VIRUS_NAME_LEN];   /* NUL-terminated */
    char *object_path;
    int32_t kind;                          /* virus_found status that produced it */
    int32_t malware_type;
    uint8_t action_1st_done;
    uint8_t action_2nd_done;
    int32_t action_1st_status;
    int32_t action_2nd_status;
    int64_t ctime;
    int64_t mtime;
    char *detected_sha1;
    qorb_scan_virus_info *next;
};

typedef struct qorb_scan_object_info qorb_scan_object_info;
struct qorb_scan_object_info {
    char *name;          /* "(%s)" of the object's name */
    int32_t type;
    int32_t subtype;
    char *type_name;
    char *extension;
    int32_t flag;
    qorb_scan_object_info *next;
};

typedef struct qorb_scan_error_info qorb_scan_error_info;
struct qorb_scan_error_info {
    char *text;
    int32_t code;
    qorb_scan_error_info *next;
};

typedef struct qorb_scan_detection {
    char *name;
    char *detail;
    char *malware_type_name;
    int16_t action_1st;
    int16_t action_2nd;
    int32_t malware_type;
    int32_t level;             /* -1 for the custom lists */
    char *detected_sha1;       /* 40 hexadecimal digits, custom-list slots only */
} qorb_scan_detection;

typedef struct qorb_scan_result {
    char vm_uuid[QORB_SCAN_VM_UUID_LEN];
    uint16_t profile;
    uint16_t target_type;
    uint16_t file_event;
    uint16_t event_aux;
    uint8_t path_kind;          /* path_kind and drive_form stay adjacent: */
    uint8_t drive_form;         /* dos_name_fn fills them as a pair */
    uint8_t request_aux;
    char drive_name[QORB_SCAN_DRIVE_NAME_LEN];
    int32_t drive_prefix_len;
    char *target;
    char *target_alt;
    uint64_t target_size;
    uint8_t is_scanLargeFile;
    uint32_t scan_id;
    char *quarantine_file_id;
    int64_t quarantine_file_size;
    int32_t quarantine_type;
    int32_t n_virus_info;
    qorb_scan_virus_info *virus_info;
    qorb_scan_virus_info *virus_info_tail;
    uint8_t active_action_enable;
    uint8_t action_1st;
    uint8_t action_2nd;
    uint8_t action_other;
    uint8_t action_generic;
    uint8_t cpu_limit;
    uint8_t detected;
    uint8_t action_by_type[QORB_AM_VIRUS_TYPES];
    uint8_t action2_by_type[QORB_AM_VIRUS_TYPES];
    int32_t virus_found;
    int32_t error_code;
    int32_t action_result_1st;
    int32_t action_result_2nd;
    void *timing;               /* scan control's, only while the scan runs */
    int32_t max_layer;
    int32_t not_scanned;
    int32_t nr_scan_error;
    int32_t nr_scan_ok;
    int32_t nr_virus;
    int32_t nr_error;
    int32_t nr_action_error;
    int32_t nr_action_done;
    int32_t nr_action_deny;
    int32_t nr_action_quarantine;
    int32_t nr_virus_in_compressed_file;
    int32_t config_id;          /* -1 none, -2 command-line scan */
    qorb_dos_name_fn dos_name_fn;
    uint8_t nebu_mode;
    uint32_t engine_type;
    char engine_version[QORB_SCAN_VERSION_LEN];
    char pattern_version[QORB_SCAN_VERSION_LEN];
    uint32_t scan_flags;
    int32_t true_type;
    int32_t true_subtype;
    char *mime_type;
    char *extension;
    void *config_ref;           /* scan control's, only while the scan runs */
    void (*config_ref_release)(void *ref);
    int32_t n_object_info;
    qorb_scan_object_info *object_info;
    qorb_scan_object_info *object_info_tail;
    int32_t n_error_info;
    qorb_scan_error_info *error_info;
    qorb_scan_error_info *error_info_tail;
    int64_t file_ctime;
    int64_t file_mtime;
    char *detected_sha1;        /* borrowed, never freed through this field */
    int32_t process_pid;
    int32_t process_aux;
    uint64_t process_key1;
    uint64_t process_key2;
    char *process_image_path;
    uint8_t *sha1_raw;          /* QORB_SHA1_RAW_LEN bytes */
    int32_t aggressiveness_level;
    int32_t level_aux1;
    int32_t level_aux2;
    int32_t so_flag;
    int32_t urvo_detection_level;
    uint8_t action_urvo_level[QORB_AM_URVO_LEVELS];
    uint8_t action2_urvo_level[QORB_AM_URVO_LEVELS];
    uint8_t overwrite_cdf_act;
    uint8_t overwrite_udf_act;
    qorb_scan_detection detection[QORB_SCAN_DETECTION_SLOTS];
    uint32_t hash_config[3];    /* flags, largest size to hash in bytes, kinds wanted */
    uint32_t hash_done;
    char *file_md5;
    char *file_sha1;
    char *file_sha256;
    char *path_sha1;
    uint8_t *file_sha1_raw;     /* QORB_SHA1_RAW_LEN bytes */
    uint8_t *path_sha1_raw;     /* QORB_SHA1_RAW_LEN bytes */
    char *container_id;
    int32_t corrupted;
    int32_t nr_pacp;
    int32_t final_done;
    int32_t first_action_status;
    int64_t request_stamp1;
    int64_t request_stamp2;
    uint8_t send_flag;
    char *process_chain_json;
    char *result_text;
} qorb_scan_result;

qorb_scan_result *qorb_event_new_scan_result(void);

/* Removes and frees the first virus info; nothing for an empty list. */
void qorb_event_free_top_virus_info(qorb_scan_result *result);

/* Empties the virus-info list. */
void qorb_event_free_virus_info(qorb_scan_result *result);

/* Frees every list, every owned field and the record; NULL is ignored. */
void qorb_event_free_scan_result(qorb_scan_result *result);

/* Deep copy sharing no heap block with its source; scan control's borrowed
 * pointers (detected_sha1, timing, config_ref) are none in the copy. */
qorb_scan_result *qorb_event_duplicate_scan_result(const qorb_scan_result *result);

#ifdef __cplusplus
}
#endif

#endif /* QORB_SCAN_RESULT_H */
