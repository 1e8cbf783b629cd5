/* Quarantine store: encoded copies of infected files (and of suspicious
 * files kept for submission) in the per-machine folders
 * "../guests/<vm uuid>/quarantined", the space they use against the global
 * configuration's limits, the quarantine-full event, restore and delete.
 * Paths are relative to the daemon's working folder. */
#ifndef QUARANTINE_H
#define QUARANTINE_H

#include <pthread.h>
#include <stdint.h>

#include "qorb_global_config.h"
#include "qorb_scan_request.h"
#include "qorb_scan_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QTN_GUESTS_DIR      "../guests"
#define QTN_LOCAL_HOST_UUID "0000-0000-0000"
#define QTN_ID_MAX          1024    /* caller's buffer for a quarantine id */

/* Results of quarantine_file, restore_file and delete_file, besides the
 * plug-in's, the engine's and the hash step's own codes. */
#define QTN_ENO_DETECTION   (-1)    /* de-duplication asked without a virus info */
#define QTN_EENCODE         (-72)   /* the engine's encoding failed, or left no copy */
#define QTN_ETOO_LARGE      (-77)   /* file too large, or no space left */
#define QTN_ECREATE         (-95)   /* the copy or the ".inf" file cannot be created; bad id */
#define QTN_ECOPY           (-96)   /* the copy through the plug-in failed */
#define QTN_EINF_WRITE      (-97)   /* the ".inf" file cannot be written */
#define QTN_ECHANGED        (-98)   /* the file changed, or its path names another, since the scan: kept, nothing stored */
#define QTN_NOT_FOUND       404

/* Serialises all quarantine work. */
extern pthread_mutex_t qtn_info_lock;
/* Time-to-live handed to the de-duplication cache, seconds. */
extern uint64_t dedup_cache_ttl;

/* One encoding, handed from the quarantining thread to the thread that
 * runs exec_KXEncBackupFile. */
typedef struct qtn_backup_job {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    const char *source;
    const char *destination;     /* the ".qtn" path */
    int result;                  /* the engine's */
    int error;                   /* errno of a failed encoding, 0 when it gave none */
    int done;                    /* set with result, under mutex */
} qtn_backup_job_t;

/* Usage state, as read without the lock. */
typedef struct qtn_usage {
    int64_t last_update;         /* seconds */
    int32_t full_state;          /* 0 armed, 1 full event sent, 2 acknowledged once */
    int64_t used_kb;
} qtn_usage_t;

void quarantine_set_config(const qorb_global_config *config);
void quarantine_check_usage(void);
/* qid_out: QTN_ID_MAX bytes; qsize_out: size of the ".qtn" file.  dedup 0
 * quarantines (and removes the file through the plug-in), non-zero keeps a
 * suspicious file once through the de-duplication cache.  What is stored is
 * read through the plug-in; a file that cannot be removed, or that changed
 * since its scan, stays whole and nothing is stored (qid_out empty). */
int quarantine_file(qorb_ioplugin *plugin, qorb_scan_result *result, char *qid_out, uint64_t *qsize_out, int dedup);
int restore_file(const char *qid);
/* prefix: "../guests/<vm uuid>/quarantined/<quarantine id>". */
int delete_file(const char *prefix);
void quarantine_reset_status(void);
/* Removes what quarantines cut short (a killed worker) left in the
 * machines' folders; called at module start, before the recount. */
void quarantine_remove_leftovers(void);
int copy_file(qorb_ioplugin *plugin, int fd, uint64_t size);
/* Thread entry: encodes job->source into job->destination. */
void *exec_KXEncBackupFile(void *job);
void quarantine_get_usage(qtn_usage_t *out);

/* Size units: whole 4 KB blocks, in KB. */
int64_t quarantine_size_units_kb(uint64_t bytes);

/* Seams.  The encoder defaults to the engine's KXEncBackupFile; while a
 * guest's file is encoded the plug-in is kept alive every interval
 * (10000 ms by default). */
typedef int (*qtn_encode_fn)(const char *source, const char *destination);
void quarantine_set_encoder(qtn_encode_fn encoder);
void quarantine_set_tick_interval_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* QUARANTINE_H */
