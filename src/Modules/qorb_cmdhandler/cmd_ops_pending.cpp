/* Command operations whose work this build does not do yet: each is
 * refused like a stopping module's, with -1 and its out-arguments
 * untouched, so that its command answers -1. */
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

// The answer is -1 whichever way should_execute_ipc_command decides; its verdict only chooses
// whether the refusal is logged, so a command it turns away leaves no line here.
static int cmd_op_pending(const char *name)
{
    if (should_execute_ipc_command(name))
        QORB_LOG(QORB_LOG_INFO, "[AMCMDIPC] %s() is not served", name);
    return -1;
}

// Each stub passes __func__, so the check and the log line both carry the operation's own name
// with no string literal to keep in step when a stub is renamed or added.
int rtim_set_config(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int im_build_baseline(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int im_scan_for_changes(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int im_set_ruleset(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int im_migrate_baseline(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int ac_build_inventory(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int ac_set_rulesets(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int ac_set_config(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int sensor_set_xdr_config(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }

// Because these return before touching their out-pointers, a caller that freed or read the block
// on -1 would meet only what it had put there itself.
int im_get_status(const ZvAm_VmId &, const uint8_t *, int32_t, void **, int32_t *) { return cmd_op_pending(__func__); }
int im_get_baseline(const ZvAm_VmId &, const uint8_t *, int32_t, char **, int32_t *) { return cmd_op_pending(__func__); }
int ac_get_status(const ZvAm_VmId &, const uint8_t *, int32_t, void **, int32_t *) { return cmd_op_pending(__func__); }
int ac_get_inventory(const ZvAm_VmId &, const uint8_t *, int32_t, char **, int32_t *) { return cmd_op_pending(__func__); }
int ac_get_metrics(const ZvAm_VmId &, void **, int32_t *) { return cmd_op_pending(__func__); }
int ac_check_running_process_status(const ZvAm_VmId &, const uint8_t *, int32_t, void **, int32_t *) { return cmd_op_pending(__func__); }

int am_get_sensor_indicator(wxString &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int am_get_sensor_activity(wxString &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int sensor_handle_command(wxString &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }

// The text argument and its length are ignored, whatever they hold, even when NULL or zero.
int am_get_rts_topn_scanned_files(const char *, int32_t) { return cmd_op_pending(__func__); }
int am_get_rts_topn_busy_process(const char *, int32_t) { return cmd_op_pending(__func__); }
int am_get_rts_topn_dir_path(const char *, int32_t) { return cmd_op_pending(__func__); }
// Operations without arguments take the same path and log under their own names.
int am_rts_schedule_check(void) { return cmd_op_pending(__func__); }
int am_ipc_hang_test(void) { return cmd_op_pending(__func__); }
