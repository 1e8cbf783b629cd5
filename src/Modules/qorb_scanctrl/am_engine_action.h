/* Actions on infected files: the configured first and second action on a
 * scanned file, the rules by which the engine is told what to do with an
 * infected archive member, the decision on the archive as a whole, and the
 * engine's reports after it acted on a member. */
#ifndef AM_ENGINE_ACTION_H
#define AM_ENGINE_ACTION_H

#include <pthread.h>
#include <stdint.h>

#include "qorb_scan_request.h"
#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Action codes of the configuration and the scan result. */
#define SCTRL_ACTION_DENY        0
#define SCTRL_ACTION_RENAME      1      /* no action is taken */
#define SCTRL_ACTION_QUARANTINE  2
#define SCTRL_ACTION_CLEAN       3
#define SCTRL_ACTION_DELETE      4
#define SCTRL_ACTION_PASS        25
#define SCTRL_ACTION_NONE        255

/* Results of an action besides the plug-in's, the quarantine's and the
 * engine's own codes. */
#define SCTRL_ACT_EPOSITION      (-29)  /* the plug-in's seek answered a position other than 0 */
#define SCTRL_ACT_ECLEAN_STAT    (-72)  /* the cleaned copy cannot be examined */
#define SCTRL_ACT_ECLEAN         (-81)  /* the engine's clean failed with -1 */
#define SCTRL_ACT_ECLEAN_OPEN    (-94)  /* the cleaned copy cannot be opened */
#define SCTRL_ACT_ECREATE        (-95)  /* the temporary copy cannot be created */
#define SCTRL_ACT_ECLEAN_READ    (-96)  /* reading the cleaned copy failed */
#define SCTRL_ACT_ESHORT_WRITE   (-97)  /* writing fell short */
#define SCTRL_ACT_ECHANGED       (-98)  /* the file grew past its measured size while it was copied */
#define SCTRL_ACT_BREAK          (-88)  /* asks the engine to stop the scan */

#define SCTRL_CLEAN_TEMPLATE "./kxapi/tmp/clean_virus.XXXXXX"

/* Admits one whole-file clean at a time across the process. */
extern pthread_mutex_t sctrl_clean_mutex;

/* The user data of a scan, handed to the engine's callbacks. */
typedef struct sctrl_scan_userdata {
    qorb_scan_result *result;
    qorb_ioplugin *plugin;
} sctrl_scan_userdata_t;

/* Takes the actions on the scanned file (deciding first for an archive
 * whose detections lie inside it); results go to action_result_1st and
 * action_result_2nd.  plugin may be NULL.  Returns 0. */
int am_engine_clean_virus(qorb_ioplugin *plugin, KXHANDLE handle, qorb_scan_result *result);

/* The rule for an archive whose detections lie inside it (status 2, a scan
 * that reached members and finished): after what the engine did to the
 * members, either the actions are taken on the archive as a whole, with the
 * first and second action the rule gives, or none is taken. */
typedef enum sctrl_archive_verdict {
    SCTRL_ARCHIVE_NOT_ONE = 0,   /* no such archive: the configured actions */
    SCTRL_ARCHIVE_TAKE,          /* the actions are taken */
    SCTRL_ARCHIVE_SKIP           /* none is taken; action_1st tells what was done */
} sctrl_archive_verdict;

/* Decides for the result without changing it: *action_1st and *action_2nd
 * receive the actions the result is to carry (its own when the rule leaves
 * them).  Both the actions step and the scan's return code follow it. */
sctrl_archive_verdict sctrl_archive_rule(const qorb_scan_result *result, uint8_t *action_1st, uint8_t *action_2nd);

/* Cleans the file: a copy made through the plug-in is cleaned by the engine
 * and replaces the file as a whole (target_type 1) or is written back
 * through the plug-in.  0, or the failing step's code. */
int sctrl_clean_file(qorb_ioplugin *plugin, KXHANDLE handle, qorb_scan_result *result);

/* What the engine is told to do with an infected member: *action becomes 3,
 * 4 or 25, or stays as it was while the counts record a quarantine or deny
 * access of the archive. */
void sctrl_member_action(qorb_scan_result *result, int *action);

/* The engine's reports after its first (time 2) and second (time 3) action
 * on an object; pfcb_UserData is a sctrl_scan_userdata_t. */
int sctrl_action_callback(void *handle, KXPFCB *pfcb, int *action);
int sctrl_action2_callback(void *handle, KXPFCB *pfcb, int *action);

/* which 2: first action and status of the latest virus record, 3: second.
 * 0, or -1 without a virus record. */
int sctrl_scan_set_action_result(qorb_scan_result *result, int which, uint8_t action, unsigned status);

/* Copy a file, or a buffer, into a new mkstemp file made from tmpl (which
 * receives its name).  0, or -1 with no new file left behind. */
int backup_file(const char *source, char *tmpl);
int save_file(const char *data, int length, char *tmpl);

#ifdef __cplusplus
}
#endif

#endif /* AM_ENGINE_ACTION_H */
