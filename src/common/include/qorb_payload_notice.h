/* Payloads of the pattern-version query and of the notices that daemon
 * modules send to the command handler. */
#ifndef QORB_PAYLOAD_NOTICE_H
#define QORB_PAYLOAD_NOTICE_H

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
