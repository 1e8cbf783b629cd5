/* Scanning one file with the engine of one configuration info: the content
 * checks (data type, extension, MIME lists, active content), the engine scan
 * with its callbacks, the status that follows and the actions.
 *
 * The file is read through the request's plug-in, a qorb_ioplugin whose
 * first members are the engine's KXIOPlugIn: the content checks and the
 * engine read through it as a KXIOPlugIn, the actions (quarantine, clean,
 * delete) need the whole qorb_ioplugin. */
#ifndef AM_ENGINE_SCANFILE_H
#define AM_ENGINE_SCANFILE_H

#include <stdint.h>

#include "am_engine.h"
#include "qorb_scan_request.h"
#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scans the result's target (path is not used) with a per-scan handle made
 * from engine under am_engine_mutex; the engine scan and the callbacks run
 * without any lock.  Without a plug-in the engine opens the target's path
 * itself.  Returns 0 when no virus was found or after the actions were
 * taken, the engine's error for status 3, and 14 when engine is NULL, a
 * per-scan handle cannot be made, or the status is not 1 to 4.  The caller
 * holds a reference on engine (am_engine_take) for the whole call. */
int am_engine_scanfile_local(qorb_ioplugin *plugin, am_engine_t *engine, const char *path, qorb_scan_result *result);

/* The content checks on an opened file: data type, extension against the
 * data type, the configuration info's MIME lists, and with flag 0x4 and a
 * status still 0 the active-content step.  Callers read the status. */
int am_engine_scan_content(KXHANDLE handle, KXIOPlugIn *plugin, qorb_scan_result *result);

/* Fills true_type and true_subtype (-2/-2 when unknown).  Returns 0; the
 * re-classification by the active-content scanner (flag 0x80) adds its
 * result here. */
int am_engine_check_mime_type(KXHANDLE handle, KXIOPlugIn *plugin, qorb_scan_result *result);

/* The data type through the metadata library: 0 with *type and *subtype
 * set, or the library's code (they stay as they were). */
int am_engine_dalmet_filetype_query(KXHANDLE handle, KXIOPlugIn *plugin, qorb_scan_result *result, const char *path,
                                    int whole_file, int *type, int *subtype);

/* The result's wanted hashes; a failure is only logged. */
void sctrl_engine_hash_file(KXIOPlugIn *plugin, qorb_scan_result *result);

/* Time taken by a scan, kept in the result's timing field while it runs. */
typedef struct am_time_info {
    void *timer;            /* GTimer; NULL when it could not be made */
    double total;           /* seconds: the whole request */
    double scan;            /* the engine scan */
    double action;          /* the actions */
} am_time_info_t;

am_time_info_t *am_time_info_new(void);
void am_time_info_delete(am_time_info_t *info);
void am_time_info_show(int number, const am_time_info_t *info, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* AM_ENGINE_SCANFILE_H */
