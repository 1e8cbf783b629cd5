/* Payloads of the pattern-version query and of the notices that daemon
 * modules send to the command handler. */
#ifndef QORB_PAYLOAD_NOTICE_H
#define QORB_PAYLOAD_NOTICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_PATTERN_NAME_LEN 64

/* One pattern's version, as a list node. */
typedef struct qorb_patterns_version qorb_patterns_version;
struct qorb_patterns_version {
    char display_name[QORB_PATTERN_NAME_LEN];
    int32_t major;     /* pattern number / 100000 */
    int32_t minor;     /* (number / 100) mod 1000 */
    int32_t build;     /* number mod 100 */
    int64_t time;      /* seconds */
    qorb_patterns_version *next;
};

typedef struct qorb_hc_cat_common {
    int32_t state;     /* 1 for one health-check category, else the other */
    char *text;
} qorb_hc_cat_common;

typedef struct qorb_nebu_connection {
    int32_t state;     /* 1 connected */
    char *server;
    char *reason;      /* when disconnected */
} qorb_nebu_connection;

/* Why a machine's scan stopped. */
typedef enum qorb_scan_vm_rc_t {
    QORB_SCAN_VM_COMPLETED = 0,
    QORB_SCAN_VM_CANCELLED = 1,
    QORB_SCAN_VM_START_FAILED = 2,
    QORB_SCAN_VM_TERMINATED = 3   /* ended by a stop; any other value reads the same */
} qorb_scan_vm_rc_t;

#define QORB_SCAN_PROGRESS_VM_LEN 48

/* Scan progress, carried by the scan status events of the on-demand scan;
 * a 104-byte record read at fixed offsets by the command handler. path is
 * the sender's text, set only for a skipped directory. */
typedef struct qorb_scan_progress {
    char vm_uuid[QORB_SCAN_PROGRESS_VM_LEN];
    int32_t profile_type;   /* 2 manual, 3 scheduled, 4/5 integrity baseline/incremental,
                             * 6 application control, 7 integrity monitoring */
    int32_t scan_type;      /* 3 integrity scan, 4 not reported */
    int32_t reason;         /* qorb_scan_vm_rc_t */
    int32_t rc;
    int32_t task_alive;
    uint32_t count1;
    uint32_t count2;
    uint32_t count3;
    uint32_t count4;
    uint32_t count5;
    uint8_t reserved[8];
    char *path;
} qorb_scan_progress;

#ifdef __cplusplus
#define QORB_NOTICE_STATIC_ASSERT static_assert
#else
#define QORB_NOTICE_STATIC_ASSERT _Static_assert
#endif
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, profile_type) == 48, "profile_type at 48");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, scan_type) == 52, "scan_type at 52");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, reason) == 56, "reason at 56");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, rc) == 60, "rc at 60");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, task_alive) == 64, "task_alive at 64");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, count1) == 68, "count1 at 68");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, count5) == 84, "count5 at 84");
QORB_NOTICE_STATIC_ASSERT(offsetof(qorb_scan_progress, path) == 96, "path at 96");
QORB_NOTICE_STATIC_ASSERT(sizeof(qorb_scan_progress) == 104, "scan progress is 104 bytes");
#undef QORB_NOTICE_STATIC_ASSERT

/* list is the sender's block, allocated with malloc: it is freed with the
 * record. */
typedef struct qorb_get_notifications {
    char *vm_id;
    void *list;
} qorb_get_notifications;

/* Frees every node of the list. */
void qorb_event_free_patterns_version(qorb_patterns_version *first);
void qorb_event_free_hc_cat_common(qorb_hc_cat_common *record);
void qorb_event_free_nebu_connection(qorb_nebu_connection *record);
void qorb_event_free_get_notifications(qorb_get_notifications *record);

#ifdef __cplusplus
}
#endif

#endif /* QORB_PAYLOAD_NOTICE_H */
