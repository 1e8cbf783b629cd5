/* Scanning one file: a per-scan handle made from the configuration engine,
 * the content checks, the engine scan with its callbacks, the status from
 * what the callbacks recorded, and the actions. */
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include "DalmetUtil.h"
#include "am_engine_action.h"
#include "am_engine_scanfile.h"
#include "qorb_log.h"
#include "sapscan_dtype.h"
#include "scanctrl_engine_options.h"
#include "scanctrl_hash_values.h"
#include "scanctrl_sap_hooks.h"
#include "sctrl_callbacks.h"
#include "sctrl_scan_records.h"
#include "qorb_shown.h"

namespace {

// Written into action_1st and action_2nd when nothing is to be done. act_on_status compares
// action_1st against it to choose the log level for an unscannable file.
const uint8_t ACTION_PASS = 25;

const char *target_of(const qorb_scan_result *r)
{
    return r->target ? r->target : "";
}

// The cast relies on qorb_ioplugin starting with the engine's KXIOPlugIn; a NULL plugin stays
// NULL.
KXIOPlugIn *engine_plugin(qorb_ioplugin *p)
{
    return (KXIOPlugIn *)p;
}

/* A handle sharing the engine's patterns and settings: 0 or 14. */
int make_scan_handle(am_engine_t *engine, KXHANDLE *out)
{
    int rc = am_engine_clone_kxc(out, engine);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_engine_scanfile_local");
    return rc;
}

// KXQuit runs under am_engine_mutex, the same lock the handle is cloned under, while the scan
// between clone and quit holds no lock.
void quit_scan_handle(KXHANDLE h)
{
    pthread_mutex_lock(&am_engine_mutex);
    KXQuit(h);
    pthread_mutex_unlock(&am_engine_mutex);
}

// Seconds on the result's timer. This is 0 when there is no timing or its timer could not be made,
// so the scan and action times then come out as 0.
double elapsed(const am_time_info_t *t)
{
    return t && t->timer ? g_timer_elapsed((GTimer *)t->timer, NULL) : 0.0;
}

/* The engine scan itself; every callback runs inside it, on this thread,
 * without locks. */
int engine_scan(KXHANDLE h, qorb_ioplugin *plugin, qorb_scan_result *r)
{
    // The user data carries the result to the callbacks through result_of. Without a plug-in the
    // engine opens the target path itself and no content checks run. With one, a failed open
    // returns the open's code before any scan. Otherwise the content checks run first, and the
    // engine scan runs only while virus_found is still 0, so a status from them leaves rc at the
    // open's 0.
    sctrl_scan_userdata_t user = {r, plugin};
    KXRESOURCE_DESC desc = {r->target, r->target, NULL, KX_RES_PATH};
    int rc;
    if (plugin) {
        desc.rd_Type = KX_RES_PLUGIN;
        rc = KXOpenResource(plugin, KX_RES_PLUGIN, 1, 0, 0, &desc.rd_Resource);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d",
                     "sctrl_engine_scanfile_local(): KXScanResource() failed. error code: ",
                     rc);
            r->detected = 1;
            return rc;
        }
        am_engine_scan_content(h, engine_plugin(plugin), r);
        if (r->virus_found == 0) {
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "SE_VIRUS_UNKNOWN: begin KXScanResource");
            rc = KXScanResource(h, &desc, &user);
        }
        KXCloseResource(desc.rd_Resource);
    } else {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "No ioplugin: begin KXScanResource()");
        rc = KXScanResource(h, &desc, &user);
    }
    // Set on both returns, whatever rc is.
    r->detected = 1;
    return rc;
}

/* The status from what the engine reported and the callbacks recorded. */
void settle_status(int rc, qorb_scan_result *r)
{
    // The cases are ordered: an engine error counts only when no virus was reported, so rc 5 with
    // nr_virus 2 still yields VIRUS. When every report is a packer notice, say nr_pacp 3 of
    // nr_virus 3, the virus info is freed and both actions pass. A status the content checks
    // already set survives the last branch.
    if (rc != 0 && r->nr_virus == 0) {
        r->virus_found = SCTRL_STATUS_ERROR;
        if (r->error_code == 0)
            r->error_code = rc;
        sctrl_scan_add_virus_info(r, NULL, NULL, SCTRL_STATUS_ERROR, SCTRL_MALWARE_OTHER);
    } else if (r->nr_virus > 0) {
        if (r->nr_pacp == r->nr_virus) {
            /* Only packer notices: not a virus, and nothing to act on. */
            r->virus_found = SCTRL_STATUS_NOT_SCANNED;
            r->action_1st = ACTION_PASS;
            r->action_2nd = 255;
            qorb_event_free_virus_info(r);
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] Overwrite PACP file virus_found to %d, actions to (%d/%d), target=%s",
                     r->virus_found, r->action_1st, r->action_2nd, qorb_shown(target_of(r)).c_str());
        } else {
            r->virus_found = SCTRL_STATUS_VIRUS;
        }
    } else if (r->not_scanned > 0) {
        r->virus_found = SCTRL_STATUS_UNSCANNABLE;
        sctrl_scan_add_virus_info(r, NULL, NULL, SCTRL_STATUS_UNSCANNABLE, SCTRL_MALWARE_OTHER);
    } else if (r->virus_found == 0) {
        r->virus_found = SCTRL_STATUS_NO_VIRUS;
    }
}

void hash_when_wanted(qorb_ioplugin *plugin, qorb_scan_result *r)
{
    if (r->hash_config[0])
        sctrl_engine_hash_file(engine_plugin(plugin), r);
}

// A virus is hashed when wanted and handed to am_engine_clean_virus, returning the engine's rc
// only when the archive rule says skip. An error passes both actions and returns rc. An
// unscannable file takes the configured other action as its first action and returns 0. Any status
// without a case returns SCTRL_ENGINE_ERROR.
int act_on_status(int rc, qorb_ioplugin *plugin, KXHANDLE h, qorb_scan_result *r)
{
    switch (r->virus_found) {
    case SCTRL_STATUS_NO_VIRUS:
        return 0;
    case SCTRL_STATUS_VIRUS: {
        hash_when_wanted(plugin, r);
        uint8_t first = 0, second = 0;
        bool skipped = sctrl_archive_rule(r, &first, &second) == SCTRL_ARCHIVE_SKIP;
        am_engine_clean_virus(plugin, h, r);
        int ret = skipped ? rc : 0;
        QORB_LOG(QORB_LOG_WARNING, "[SCAN] %ssctrl_engine_take_action_local(%d(%d),%d(%d)) ret=%d(%d)", "",
                 r->action_1st, r->action_result_1st, r->action_2nd, r->action_result_2nd, ret, r->error_code);
        return ret;
    }
    case SCTRL_STATUS_ERROR:
        r->action_1st = ACTION_PASS;
        r->action_2nd = ACTION_PASS;
        QORB_LOG(QORB_LOG_WARNING, "[SCAN] %sscan error - ret=%d(%d)", "", rc, r->error_code);
        return rc;
    case SCTRL_STATUS_UNSCANNABLE:
        hash_when_wanted(plugin, r);
        r->action_1st = r->action_other;
        r->action_2nd = ACTION_PASS;
        am_engine_clean_virus(plugin, h, r);
        if (r->action_1st == ACTION_PASS)
            QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %ssctrl_engine_take_action_local(other_action=%d(%d)) ret=%d(%d)", "",
                     r->action_1st, r->action_result_1st, 0, r->error_code);
        else
            QORB_LOG(QORB_LOG_WARNING, "[SCAN] %ssctrl_engine_take_action_local(other_action=%d(%d)) ret=%d(%d)", "",
                     r->action_1st, r->action_result_1st, 0, r->error_code);
        return 0;
    }
    return SCTRL_ENGINE_ERROR;
}

// The copy is made first, so when strdup fails the previous mime_type stays in place; the old one
// is freed only once the new one exists.
void replace_mime_type(qorb_scan_result *r, const char *mime)
{
    char *copy = strdup(mime);
    if (!copy)
        return;
    if (r->mime_type) {
        QORB_LOG(QORB_LOG_NOTICE,
                 "am_engine_scanfile_local() - releasing mime_type(%s) which was allocated previously\n",
                 r->mime_type);
        free(r->mime_type);
    }
    r->mime_type = copy;
}

/* The configuration's MIME lists, tested in order, the last match winning. */
void check_mime_lists(const char *mime, qorb_scan_result *r)
{
    // config_ref is taken as a configuration info and must pass am_config_info_check. Process
    // excludes a type it does not match, but only when that list is non-empty; Exclude and Block
    // act on a match. So a type absent from Process yet listed in Block ends MIME_BLOCKED.
    const scanctrl_am_config_info_t *info = (const scanctrl_am_config_info_t *)r->config_ref;
    if (!mime || !am_config_info_check(info))
        return;
    if (info->mime_typelist_Process && info->mime_typelist_Process[0] &&
        !scanctrl_mime_type_matching(mime, info->mime_typelist_Process))
        r->virus_found = SCTRL_STATUS_MIME_EXCLUDED;
    if (info->mime_typelist_ProcessExclude && scanctrl_mime_type_matching(mime, info->mime_typelist_ProcessExclude))
        r->virus_found = SCTRL_STATUS_MIME_EXCLUDED;
    if (info->mime_typelist_ProcessBlock && scanctrl_mime_type_matching(mime, info->mime_typelist_ProcessBlock))
        r->virus_found = SCTRL_STATUS_MIME_BLOCKED;
}

}  // namespace

extern "C" int am_engine_dalmet_filetype_query(KXHANDLE handle, KXIOPlugIn *plugin, qorb_scan_result *r,
                                               const char *path, int whole_file, int *type, int *subtype)
{
    DalmetUtil util;
    // The user data holds the plug-in and the address of this call's copy of handle, which is
    // valid only during QueryMeta. Size and mtime come from the result, or 0 without one.
    MetaUtilUserData_t user = {plugin, &handle};
    MetaUtilQueryOption_t option;
    memset(&option, 0, sizeof option);
    option.query_flags = DALMET_QUERY_FILETYPE;
    option.scope = whole_file;
    option.result = r;
    option.path = path;
    option.size = r ? r->target_size : 0;
    option.mtime_ns = r ? r->file_mtime : 0;
    util.SetPrivateUserData(&user);
    util.SetQueryOption(&option);
    int rc = util.QueryMeta();
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "QueryMeta failed: %d path=%s", rc, qorb_shown(path).c_str());
        return rc;
    }
    // type and subtype are written only when both the query and GetFileType succeed.
    int t = 0, s = 0;
    rc = util.GetFileType(t, s);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "GetFileType failed: %d path=%s", rc, qorb_shown(path).c_str());
        return rc;
    }
    *type = t;
    *subtype = s;
    return 0;
}

extern "C" void sctrl_engine_hash_file(KXIOPlugIn *plugin, qorb_scan_result *r)
{
    int rc = SctrlCalculateFileHashes(plugin, r);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] calculate file hash failed: rc=%d, file=%s", r ? r->scan_id : 0, rc,
                 r ? qorb_shown(target_of(r)).c_str() : "");
}

extern "C" int am_engine_check_mime_type(KXHANDLE handle, KXIOPlugIn *plugin, qorb_scan_result *r)
{
    // Both are set to -2 before either lookup, so a failed lookup leaves them unknown. The
    // metadata library is used when the file type cache is on, and KXResourceDataType otherwise,
    // where a negative code is a failure. Neither failure changes the return value, which stays 0
    // unless re-classification returns otherwise.
    r->true_type = -2;
    r->true_subtype = -2;
    if (filetype_cache_enable) {
        int type = -2, subtype = -2;
        if (am_engine_dalmet_filetype_query(handle, plugin, r, r->target, 1, &type, &subtype) == 0) {
            r->true_type = type;
            r->true_subtype = subtype;
        }
    } else {
        int16_t dt[2] = {-2, -2};
        int rc = KXResourceDataType(handle, plugin, KX_RES_PLUGIN, 0, 0, dt);
        if (rc < 0) {
            QORB_LOG(QORB_LOG_NOTICE, "KXResourceDataType() failed: %d\n", rc);
        } else {
            r->true_type = dt[0];
            r->true_subtype = dt[1];
        }
    }
    QORB_LOG(QORB_LOG_NOTICE, "am_engine_check_dtype() doing: dt_type(%d,%d) path[%s]\n", r->true_type,
             r->true_subtype, qorb_shown(target_of(r)).c_str());
    /* With flag 0x80 the active-content scanner re-classifies the pair. */
    if (r->scan_flags & SCTRL_SCAN_RECLASSIFY)
        return sapscan_check_dtype(plugin, r->extension, &r->true_type, &r->true_subtype);
    return 0;
}

extern "C" int am_engine_scan_content(KXHANDLE handle, KXIOPlugIn *plugin, qorb_scan_result *r)
{
    am_engine_check_mime_type(handle, plugin, r);
    const qorb_scan_object_info *rec = NULL;
    // With the extension check, the object info is recorded and compared against the data type. A
    // mismatch with the block flag sets BAD_EXTENSION and skips the MIME lists; otherwise the
    // lists run on the recorded type name when the result has a configuration. The object-info
    // flag alone records the info without any verdict.
    if (r->scan_flags & SCTRL_SCAN_CHECK_EXT) {
        int mismatch = 0;
        rec = sctrl_scan_add_object_info(r, NULL, r->extension, r->true_type, r->true_subtype, &mismatch);
        if (mismatch && (r->scan_flags & SCTRL_SCAN_BLOCK_EXT)) {
            sctrl_scan_add_virus_info(r, NULL, "XQ_BLOCK_UNSUITABLE_EXTENSION", SCTRL_STATUS_BAD_EXTENSION,
                                      SCTRL_MALWARE_BLOCKED_TYPE);
            r->virus_found = SCTRL_STATUS_BAD_EXTENSION;
        } else if (rec && rec->type_name && r->config_ref) {
            check_mime_lists(rec->type_name, r);
        }
        if (rec && rec->type_name)
            QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local() - dt_type(%d,%d),mime_type(%s),mismatch(%d)\n",
                     r->true_type, r->true_subtype, rec->type_name, mismatch);
        else
            QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local() - dt_type(%d,%d),mismatch(%d)\n", r->true_type,
                     r->true_subtype, mismatch);
    } else if (r->scan_flags & SCTRL_SCAN_OBJECT_INFO) {
        int mismatch = 0;
        rec = sctrl_scan_add_object_info(r, NULL, r->extension, r->true_type, r->true_subtype, &mismatch);
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local() - dt_type(%d,%d),mime_mismatch(%d)\n", r->true_type,
                 r->true_subtype, mismatch);
    }
    if (rec && rec->type_name)
        replace_mime_type(r, rec->type_name);
    // Active content is checked only when no status was set above. The return value is the status,
    // which engine_scan ignores, reading virus_found from the result instead.
    if (r->virus_found == 0 && (r->scan_flags & SCTRL_SCAN_ACTIVE))
        return am_engine_scan_active_content(plugin, r);
    return r->virus_found;
}

extern "C" int am_engine_scanfile_local(qorb_ioplugin *plugin, am_engine_t *engine, const char *path,
                                        qorb_scan_result *r)
{
    (void)path;   /* the result's target names the file */
    if (!engine) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "sctrl_enginfo_scanfile_local(): enginfo is NULL.");
        return SCTRL_ENGINE_ERROR;
    }
    if (!r)
        return SCTRL_ENGINE_ERROR;
    // The steps run in order: clone a handle, reset scan and action times, scan, settle the
    // status, time it, act, time the actions, then quit the handle. With the timer at 2.0 s at the
    // start, 2.5 s after settling and 2.7 s after the actions, scan is 0.5 and action 0.2; total
    // is left as it was.
    KXHANDLE h = 0;
    if (make_scan_handle(engine, &h) != 0)
        return SCTRL_ENGINE_ERROR;
    am_time_info_t *timing = (am_time_info_t *)r->timing;
    double start = 0.0;
    if (timing) {
        timing->scan = 0.0;
        timing->action = 0.0;
        start = elapsed(timing);
    }
    int rc = engine_scan(h, plugin, r);
    settle_status(rc, r);
    if (timing) {
        double now = elapsed(timing);
        timing->scan = now - start;
        start = now;
    }
    int ret = act_on_status(rc, plugin, h, r);
    if (timing)
        timing->action = elapsed(timing) - start;
    quit_scan_handle(h);
    QORB_LOG(QORB_LOG_INFO, "am_engine_scanfile_local() << ret:%d\n", ret);
    return ret;
}

extern "C" am_time_info_t *am_time_info_new(void)
{
    // calloc leaves total, scan and action at 0. A failed timer still returns the struct with a
    // NULL timer, which elapsed reads as 0.
    am_time_info_t *t = (am_time_info_t *)calloc(1, sizeof *t);
    if (!t) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "g_new0() fail.");
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_time_info_new");
        return NULL;
    }
    t->timer = g_timer_new();
    if (!t->timer) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "g_timer_new() fail.");
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_time_info_new");
    }
    return t;
}

extern "C" void am_time_info_delete(am_time_info_t *t)
{
    if (!t) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_time_info_delete");
        return;
    }
    // The timer is destroyed only when it was made; the struct is freed either way.
    if (t->timer)
        g_timer_destroy((GTimer *)t->timer);
    free(t);
}

extern "C" void am_time_info_show(int number, const am_time_info_t *t, const char *text)
{
    if (!t) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_time_info_show");
        return;
    }
    // Prints the three times in seconds to four decimals; text may be NULL.
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] (%d) time:(%.04f %.04f)/ %.04f %s", number, t->scan, t->action, t->total,
             text ? text : "");
}
