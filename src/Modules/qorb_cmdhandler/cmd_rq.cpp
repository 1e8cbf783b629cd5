/* The command table: rows of code, name and operation; a code without a row
 * is refused before anything runs. */
#include "cmd_rq.h"

#include <stdio.h>
#include <string.h>

#include <wx/log.h>
#include <wx/thread.h>

#include "cmd_ops.h"
#include "qorb_log.h"

typedef int (*cmd_rq_fn)(const ZvAmRqHdr *hdr, const uint8_t *body, int32_t data_len,
                         cmd_reply_text *text, void **bin, int32_t *bin_len);

struct cmd_rq_row {
    int32_t code;
    const char *name;
    cmd_rq_fn run;      /* NULL: the command is not served by this build */
};

static int rq_get_zvva_status(const ZvAmRqHdr *, const uint8_t *, int32_t, cmd_reply_text *text,
                              void **, int32_t *)
{
    ZvaPluginAm::CZvvaStatus status;
    int rc = am_get_zvva_status(status);
    if (rc == 0)
        cmd_reply_put_xml(text, status, false);
    return rc;
}

#define CMD_RQ_ROW(name, fn) {ZvAmRqHdr::name, #name, fn}

static const cmd_rq_row cmd_rq_table[] = {
    CMD_RQ_ROW(GLOBAL_CONFIG, NULL),
    CMD_RQ_ROW(VM_CONFIG, NULL),
    CMD_RQ_ROW(SCAN_ENQUEUE_SCHEDULED, NULL),
    CMD_RQ_ROW(SCAN_ENQUEUE_MANUAL, NULL),
    CMD_RQ_ROW(SCAN_SYNC_MANUAL, NULL),
    CMD_RQ_ROW(SCAN_CANCEL, NULL),
    CMD_RQ_ROW(SCAN_GET_STATUS, NULL),
    CMD_RQ_ROW(UPDATE_ENGINE, NULL),
    CMD_RQ_ROW(UPDATE_PATTERN, NULL),
    CMD_RQ_ROW(GET_ZVVA_STATUS, rq_get_zvva_status),
    CMD_RQ_ROW(DELETE_VM, NULL),
    CMD_RQ_ROW(STOP_VM, NULL),
    CMD_RQ_ROW(VMOTION_SAVE, NULL),
    CMD_RQ_ROW(VMOTION_RESTORE, NULL),
    CMD_RQ_ROW(IM_SCAN_ENQUEUE_BASELINE, NULL),
    CMD_RQ_ROW(IM_SCAN_ENQUEUE_INCREMENTAL, NULL),
    CMD_RQ_ROW(QUARANTINE_FILE_RESTORE, NULL),
    CMD_RQ_ROW(RECOMMENDATION_SCAN, NULL),
    CMD_RQ_ROW(NOTIFY, NULL),
    CMD_RQ_ROW(SAPSCAN_ABILITY, NULL),
    CMD_RQ_ROW(GET_METRICS, NULL),
    CMD_RQ_ROW(RTS_SCHEDULE_CHECK, NULL),
    CMD_RQ_ROW(AC_BUILD_INVENTORY, NULL),
    CMD_RQ_ROW(AC_GET_INVENTORY, NULL),
    CMD_RQ_ROW(AC_SET_RULESETS, NULL),
    CMD_RQ_ROW(AC_SET_CONFIG, NULL),
    CMD_RQ_ROW(AC_GET_STATUS, NULL),
    CMD_RQ_ROW(AC_GET_METRICS, NULL),
    CMD_RQ_ROW(AC_CHECK_RUNNING_PROCESS_STATUS, NULL),
    CMD_RQ_ROW(GET_SENSOR_INDICATOR, NULL),
    CMD_RQ_ROW(GET_SENSOR_ACTIVITY, NULL),
    CMD_RQ_ROW(STOP_PROCESS, NULL),
    CMD_RQ_ROW(RTIM_SET_CONFIG, NULL),
    CMD_RQ_ROW(SENSOR_SET_XDR_CONFIG, NULL),
    CMD_RQ_ROW(GET_RTS_TOPN_SCANNED_FILES, NULL),
    CMD_RQ_ROW(GET_RTS_TOPN_BUSY_PROCESS, NULL),
    CMD_RQ_ROW(GET_RTS_TOPN_DIR_PATH, NULL),
    CMD_RQ_ROW(IPC_HANG_TEST, NULL),
    CMD_RQ_ROW(SENSOR_HANDLE_COMMAND, NULL),
    CMD_RQ_ROW(SELF_PROTECTION, NULL),
    CMD_RQ_ROW(IM_BUILD_BASELINE, NULL),
    CMD_RQ_ROW(IM_SCAN_FOR_CHANGES, NULL),
    CMD_RQ_ROW(IM_SET_RULESET, NULL),
    CMD_RQ_ROW(IM_GET_STATUS, NULL),
    CMD_RQ_ROW(IM_MIGRATE_BASELINE, NULL),
    CMD_RQ_ROW(IM_GET_BASELINE, NULL),
    CMD_RQ_ROW(SAP_GET_STATUS, NULL),
    CMD_RQ_ROW(QUARANTINE_FILE_DELETE, NULL),
};

static const cmd_rq_row *cmd_rq_find(int32_t code)
{
    for (const cmd_rq_row &row : cmd_rq_table)
        if (row.code == code)
            return &row;
    return NULL;
}

/* Commands run with the wxWidgets log of their thread switched off (on a
 * thread other than wxWidgets' main one that switch is the thread's own).
 * Before wxWidgets is initialised every thread counts as its main thread
 * and the switch would be one global flag that connections saving and
 * restoring it at once could leave off: then it is left alone. */
class CmdWxLogOff {
public:
    CmdWxLogOff() : active_(wxThread::GetMainId() != 0), prev_(true)
    {
        if (active_)
            prev_ = wxLog::EnableLogging(false);
    }
    ~CmdWxLogOff()
    {
        if (active_)
            wxLog::EnableLogging(prev_);
    }

private:
    bool active_;
    bool prev_;
};

/* Runs the row's command; exceptions end as -1. */
static int cmd_rq_run(const cmd_rq_row *row, const ZvAmRqHdr *hdr, const uint8_t *body,
                      int32_t data_len, cmd_reply_text *text, void **bin, int32_t *bin_len)
{
    CmdWxLogOff log_off;
    try {
        return row->run(hdr, body, data_len, text, bin, bin_len);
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
    /* The machine identifier names a folder below "../guests/". */
    if (!zvam_vm_id_is_safe(hdr->vm_id)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] refused %s: machine id is not a plain name", row->name);
        return -1;
    }
    if (row->run == NULL) {
        QORB_LOG(QORB_LOG_INFO, "[AMCMDIPC] %s is not served", row->name);
        return -1;
    }
    int rc = cmd_rq_run(row, hdr, body, data_len, text, bin, bin_len);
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
