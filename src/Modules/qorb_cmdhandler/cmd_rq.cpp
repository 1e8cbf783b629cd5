/* The command table: rows of code, name and operation; a code without a row
 * is refused before anything runs. */
#include "cmd_rq.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>


#include "cmd_config_apply.h"
#include "cmd_doc_work.h"
#include "cmd_metrics.h"
#include "cmd_ops.h"
#include "cmd_rq_forms.h"
#include "zva_core/xml_object.h"
#include "qorb_log.h"

typedef int (*cmd_rq_fn)(const cmd_rq_call &c);

struct cmd_rq_row {
    int32_t code;
    const char *name;
    cmd_rq_fn run;      /* NULL: the command is not served by this build */
    bool machine_folder; /* the machine id names its folder: it must not be empty */
};

/* Set by every applied global configuration; the fallback until then. */
std::atomic<int32_t> timeoutEpsecScanRequest(ZVAM_EPSEC_SCAN_TIMEOUT_DEFAULT);

/* Record lengths inside the partners' binary answers. */
#define AC_STATUS_LEN_OFF 56
#define AC_RUNNING_PROCESS_STATUS_LEN_OFF 8
#define IM_STATUS_LEN_OFF 52

/* Adaptors, one per form of operation: they hand the body over in the form
 * the operation takes and put its answer into the reply. */

template <int (*op)(void)>
static int rq_plain(const cmd_rq_call &)
{
    return op();
}

template <int (*op)(const ZvAm_VmId &)>
static int rq_vm(const cmd_rq_call &c)
{
    return op(c.hdr->vm_id);
}

template <int (*op)(const ZvAm_VmId &, const uint8_t *, int32_t)>
static int rq_vm_raw(const cmd_rq_call &c)
{
    return op(c.hdr->vm_id, c.body, c.data_len);
}

template <int (*op)(const char *, int32_t)>
static int rq_path_raw(const cmd_rq_call &c)
{
    return op((const char *)c.body, c.data_len);
}

template <int (*op)(const ZvAm_VmId &, const char *)>
static int rq_vm_cstr(const cmd_rq_call &c)
{
    std::unique_ptr<char, decltype(&free)> text(cmd_rq_body_cstr(c), free);
    if (!text)
        return -1;
    return op(c.hdr->vm_id, text.get());
}

/* An enable flag: a body shorter than four bytes never reaches the module. */
template <int (*op)(int32_t)>
static int rq_enable(const cmd_rq_call &c)
{
    int32_t enable;
    if (cmd_rq_body_int32(c, &enable) != 0)
        return -1;
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] do_rq(%s) -- set enable to (valid:%p), (enable:%d)", c.name,
             (const void *)c.body, enable);
    return op(enable);
}

template <int (*op)(wxString &, const uint8_t *, int32_t)>
static int rq_raw_text_reply(const cmd_rq_call &c)
{
    wxString reply;
    int rc = op(reply, c.body, c.data_len);
    cmd_rq_put_text(c, reply);
    return rc;
}

template <int (*op)(const ZvAm_VmId &, const uint8_t *, int32_t, void **, int32_t *),
          size_t len_off>
static int rq_vm_raw_record(const cmd_rq_call &c)
{
    void *record = NULL;
    int32_t size = 0;
    int rc = op(c.hdr->vm_id, c.body, c.data_len, &record, &size);
    cmd_rq_put_record(c, record, size, len_off);
    return rc;
}

template <int (*op)(const ZvAm_VmId &, const uint8_t *, int32_t, char **, int32_t *)>
static int rq_vm_raw_text_block(const cmd_rq_call &c)
{
    char *answer = NULL;
    int32_t size = 0;
    int rc = op(c.hdr->vm_id, c.body, c.data_len, &answer, &size);
    return cmd_rq_put_text_block(c, answer, size) != 0 ? -1 : rc;
}

/* Commands of a form of their own. */

/* A body that is no document must not replace the good configuration:
 * refused before anything is stored or applied.  An empty body goes on as
 * the empty document only where empty_ok says so. */
static bool rq_config_parsed(const cmd_rq_call &c, ZvaCore::XMLObject &config, bool empty_ok)
{
    if (c.data_len > 0 && cmd_doc_check_values(c.name, c.body, (size_t)c.data_len) != 0)
        return false;
    if (cmd_rq_body_xml(c, config) == 0 || (c.data_len == 0 && empty_ok))
        return true;
    if (c.data_len == 0)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s: empty body refused", c.name);
    else
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s: body of %d bytes is no document: %s", c.name, c.data_len,
                 (const char *)config.GetParseError().utf8_str());
    return false;
}

/* Parsed, converted, stored, applied: any step that fails leaves both the
 * stored file and the running configuration as they were, and the answer
 * says so.  Stored with its secrets enciphered, applied from a parse whose
 * secrets are in clear.  An empty body would stand for a configuration
 * without anything (and remove the suspicious-object lists): refused. */
static int rq_global_config(const cmd_rq_call &c)
{
    if (zvam_reload_busy(c.name))
        return -1;
    cmd_doc_work work(c.name, (uint64_t)c.data_len);   /* outlives the objects below */
    if (!work.held())
        return -1;
    ZvaPluginAm::CAmGlobalConfig config;
    if (!rq_config_parsed(c, config, false))
        return -1;
    int update = 0;
    int rc = am_set_global_config(config, &update, 1,
                                  [&c] { return zvam_store_global_config(c.body, c.data_len); });
    if (rc != 0)
        return rc;
    timeoutEpsecScanRequest.store(config.m_timeoutEpsecScanRequest < 1
                                      ? ZVAM_EPSEC_SCAN_TIMEOUT_DEFAULT
                                      : config.m_timeoutEpsecScanRequest);
    if (update)
        cmd_rq_put_bytes(c, "UpdateComponent");
    return 0;
}

/* A machine deleted while the stored documents reload would come back
 * with its stored document: refused as busy, as its configuration is. */
static int rq_delete_vm(const cmd_rq_call &c)
{
    if (zvam_reload_busy(c.name))
        return -1;
    return am_delete_vm(c.hdr->vm_id);
}

/* As the global configuration; the body is stored as sent. */
static int rq_vm_config(const cmd_rq_call &c)
{
    if (zvam_reload_busy(c.name))
        return -1;
    cmd_doc_work work(c.name, (uint64_t)c.data_len);
    if (!work.held())
        return -1;
    ZvaPluginAm::CAmVmConfig config;
    if (!rq_config_parsed(c, config, true))
        return -1;
    return am_set_vm_config(c.hdr->vm_id, config, 1,
                            [&c] { return zvam_store_vm_config(c.hdr->vm_id, c.body, c.data_len); });
}

/* The text bodies are worked on within the same budget as the documents:
 * their conversions and the JSON request's parse cost a few times their
 * bytes too. */
static int rq_scan_sync_manual(const cmd_rq_call &c)
{
    cmd_doc_work work(c.name, (uint64_t)c.data_len);
    if (!work.held())
        return -1;
    wxString reply;
    int rc = am_scan_sync_manual(c.hdr->vm_id, cmd_rq_body_utf8(c), reply);
    cmd_rq_put_text(c, reply);
    return rc;
}

static int rq_recommendation_scan(const cmd_rq_call &c)
{
    cmd_doc_work work(c.name, (uint64_t)c.data_len);
    if (!work.held())
        return -1;
    wxString reply;
    int rc = am_recommendation_scan(c.hdr->vm_id, timeoutEpsecScanRequest.load(),
                                    cmd_rq_body_utf8(c), reply);
    cmd_rq_put_text(c, reply);
    return rc;
}

static int rq_notify(const cmd_rq_call &c)
{
    return am_notify(c.hdr->vm_id, (const char *)c.body, c.data_len);
}

static int rq_scan_get_status(const cmd_rq_call &c)
{
    ZvaPluginAm::CAmStatus status;
    int rc = am_scan_get_status(c.hdr->vm_id, status);
    if (rc == 0)
        cmd_reply_put_xml(c.text, status, false);
    else
        zvam_reload_busy(c.name);   /* says so when the machine may not be reloaded yet */
    return rc;
}

static int rq_get_zvva_status(const cmd_rq_call &c)
{
    ZvaPluginAm::CZvvaStatus status;
    int rc = am_get_zvva_status(status);
    if (rc == 0)
        cmd_reply_put_xml(c.text, status, false);
    return rc;
}

static int rq_sap_get_status(const cmd_rq_call &c)
{
    std::string text;
    int rc = sap_get_status(text);
    if (rc == 0)
        cmd_rq_put_bytes(c, text);
    return rc;
}

/* Every attribute is written, filled or not. */
static int rq_get_metrics(const cmd_rq_call &c)
{
    ZvaPluginAm::CMetricsEvent metrics;
    int rc = am_get_metrics(metrics);
    if (rc == 0)
        cmd_reply_put_xml(c.text, metrics, true);
    return rc;
}

static int rq_ac_get_metrics(const cmd_rq_call &c)
{
    void *block = NULL;
    int32_t size = 0;
    int rc = ac_get_metrics(c.hdr->vm_id, &block, &size);
    cmd_rq_put_block(c, block, size);
    return rc;
}

#define CMD_RQ_ROW(name, fn) {ZvAmRqHdr::name, #name, fn, false}
/* A command whose machine id names the folder "../guests/<id>". */
#define CMD_RQ_ROW_MACHINE(name, fn) {ZvAmRqHdr::name, #name, fn, true}

static const cmd_rq_row cmd_rq_table[] = {
    CMD_RQ_ROW(GLOBAL_CONFIG, rq_global_config),
    CMD_RQ_ROW_MACHINE(VM_CONFIG, rq_vm_config),
    CMD_RQ_ROW(SCAN_ENQUEUE_SCHEDULED, rq_vm<am_scan_enqueue_scheduled>),
    CMD_RQ_ROW(SCAN_ENQUEUE_MANUAL, rq_vm<am_scan_enqueue_manual>),
    CMD_RQ_ROW(SCAN_SYNC_MANUAL, rq_scan_sync_manual),
    CMD_RQ_ROW(SCAN_CANCEL, rq_vm<am_scan_cancel>),
    CMD_RQ_ROW(SCAN_GET_STATUS, rq_scan_get_status),
    CMD_RQ_ROW(UPDATE_ENGINE, rq_plain<am_update_engine>),
    CMD_RQ_ROW(UPDATE_PATTERN, rq_plain<am_update_pattern>),
    CMD_RQ_ROW(GET_ZVVA_STATUS, rq_get_zvva_status),
    CMD_RQ_ROW(DELETE_VM, rq_delete_vm),
    CMD_RQ_ROW(STOP_VM, rq_vm<am_stop_vm>),
    CMD_RQ_ROW(VMOTION_SAVE, rq_vm<am_vmotion_save>),
    CMD_RQ_ROW(VMOTION_RESTORE, rq_vm<am_vmotion_restore>),
    CMD_RQ_ROW(IM_SCAN_ENQUEUE_BASELINE, rq_vm<im_scan_enqueue_baseline>),
    CMD_RQ_ROW(IM_SCAN_ENQUEUE_INCREMENTAL, rq_vm<im_scan_enqueue_incremental>),
    CMD_RQ_ROW_MACHINE(QUARANTINE_FILE_RESTORE, rq_vm_cstr<am_quarantine_file_restore>),
    CMD_RQ_ROW(RECOMMENDATION_SCAN, rq_recommendation_scan),
    CMD_RQ_ROW(NOTIFY, rq_notify),
    CMD_RQ_ROW(SAPSCAN_ABILITY, rq_enable<am_set_sapscan_ability>),
    CMD_RQ_ROW(GET_METRICS, rq_get_metrics),
    CMD_RQ_ROW(RTS_SCHEDULE_CHECK, rq_plain<am_rts_schedule_check>),
    CMD_RQ_ROW(AC_BUILD_INVENTORY, rq_vm_raw<ac_build_inventory>),
    CMD_RQ_ROW(AC_GET_INVENTORY, rq_vm_raw_text_block<ac_get_inventory>),
    CMD_RQ_ROW(AC_SET_RULESETS, rq_vm_raw<ac_set_rulesets>),
    CMD_RQ_ROW(AC_SET_CONFIG, rq_vm_raw<ac_set_config>),
    CMD_RQ_ROW(AC_GET_STATUS, (rq_vm_raw_record<ac_get_status, AC_STATUS_LEN_OFF>)),
    CMD_RQ_ROW(AC_GET_METRICS, rq_ac_get_metrics),
    CMD_RQ_ROW(AC_CHECK_RUNNING_PROCESS_STATUS,
               (rq_vm_raw_record<ac_check_running_process_status, AC_RUNNING_PROCESS_STATUS_LEN_OFF>)),
    CMD_RQ_ROW(GET_SENSOR_INDICATOR, rq_raw_text_reply<am_get_sensor_indicator>),
    CMD_RQ_ROW(GET_SENSOR_ACTIVITY, rq_raw_text_reply<am_get_sensor_activity>),
    CMD_RQ_ROW(STOP_PROCESS, rq_plain<am_stop_process>),
    CMD_RQ_ROW(RTIM_SET_CONFIG, rq_vm_raw<rtim_set_config>),
    CMD_RQ_ROW(SENSOR_SET_XDR_CONFIG, rq_vm_raw<sensor_set_xdr_config>),
    CMD_RQ_ROW(GET_RTS_TOPN_SCANNED_FILES, rq_path_raw<am_get_rts_topn_scanned_files>),
    CMD_RQ_ROW(GET_RTS_TOPN_BUSY_PROCESS, rq_path_raw<am_get_rts_topn_busy_process>),
    CMD_RQ_ROW(GET_RTS_TOPN_DIR_PATH, rq_path_raw<am_get_rts_topn_dir_path>),
    CMD_RQ_ROW(IPC_HANG_TEST, rq_plain<am_ipc_hang_test>),
    CMD_RQ_ROW(SENSOR_HANDLE_COMMAND, rq_raw_text_reply<sensor_handle_command>),
    CMD_RQ_ROW(SELF_PROTECTION, rq_enable<am_set_self_protection>),
    CMD_RQ_ROW(IM_BUILD_BASELINE, rq_vm_raw<im_build_baseline>),
    CMD_RQ_ROW(IM_SCAN_FOR_CHANGES, rq_vm_raw<im_scan_for_changes>),
    CMD_RQ_ROW(IM_SET_RULESET, rq_vm_raw<im_set_ruleset>),
    CMD_RQ_ROW(IM_GET_STATUS, (rq_vm_raw_record<im_get_status, IM_STATUS_LEN_OFF>)),
    CMD_RQ_ROW(IM_MIGRATE_BASELINE, rq_vm_raw<im_migrate_baseline>),
    CMD_RQ_ROW(IM_GET_BASELINE, rq_vm_raw_text_block<im_get_baseline>),
    CMD_RQ_ROW(SAP_GET_STATUS, rq_sap_get_status),
    CMD_RQ_ROW_MACHINE(QUARANTINE_FILE_DELETE, rq_vm_cstr<am_quarantine_file_delete>),
};

static const cmd_rq_row *cmd_rq_find(int32_t code)
{
    for (const cmd_rq_row &row : cmd_rq_table)
        if (row.code == code)
            return &row;
    return NULL;
}

/* The machine identifier names a folder below "../guests/": an empty one
 * would name that folder itself, one the peer sent without its NUL would
 * share a folder with its first 47 bytes, and one beginning with "." names
 * a folder that the reload at start-up passes over. */
static bool cmd_rq_vm_id_ok(const cmd_rq_row *row, const ZvAmRqHdr *hdr)
{
    if (hdr->vm_id_cut || !zvam_vm_id_is_safe(hdr->vm_id))
        return false;
    return !row->machine_folder || (hdr->vm_id[0] != '\0' && hdr->vm_id[0] != '.');
}

/* Runs the row's command; exceptions end as -1.  The wxWidgets log of the
 * thread is left alone: each connection has a thread of its own, and
 * wxWidgets keeps that switch in a record per thread that it never gives
 * back for a thread it did not start (about 1.6 KB per connection, for the
 * life of the worker).  A wxWidgets message a command may raise goes to
 * the daemon's log through the main loop's flush instead. */
static int cmd_rq_run(const cmd_rq_row *row, const cmd_rq_call &call)
{
    try {
        return row->run(call);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s failed with an exception", row->name);
        return -1;
    }
}

int do_rq(const ZvAmRqHdr *hdr, const uint8_t *body, int32_t data_len, cmd_reply_text *text,
          void **bin, int32_t *bin_len)
{
    const cmd_rq_row *row = cmd_rq_find(hdr->code);
    if (row == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] unexpected type code %d", hdr->code);
        return -1;
    }
    if (!cmd_rq_vm_id_ok(row, hdr)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] refused %s: machine id is not a plain name", row->name);
        return -1;
    }
    if (row->run == NULL) {
        QORB_LOG(QORB_LOG_INFO, "[AMCMDIPC] %s is not served", row->name);
        return -1;
    }
    if (data_len < 0 || (data_len > 0 && body == NULL)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] refused %s: body of %d bytes missing", row->name, data_len);
        return -1;
    }
    const cmd_rq_call call = {row->name, hdr, data_len > 0 ? body : NULL, data_len, text, bin, bin_len};
    int rc = cmd_rq_run(row, call);
    /* A cut-off document must not reach the peer as a success. */
    if (rc == 0 && text->failed) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s reply text is incomplete", row->name);
        return -1;
    }
    return rc;
}

void printRQ(const ZvAmRqHdr *hdr)
{
    char hex[2 * ZVAM_VM_ID_SIZE + 1];
    size_t n = strnlen(hdr->vm_id, ZVAM_VM_ID_SIZE);
    for (size_t i = 0; i < n; i++)
        snprintf(hex + 2 * i, 3, "%02X", (unsigned char)hdr->vm_id[i]);
    hex[2 * n] = '\0';
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] --------------------version=%d", hdr->version);
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] --------------------seq=%d", hdr->seq);
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] --------------------code=%d", hdr->code);
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] --------------------data_len=%d", hdr->data_len);
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] --------------------is_global=%d",
             hdr->flags & ZVAM_RQ_FLAG_IS_GLOBAL);
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] --------------------vm_id=%s", hex);
}
