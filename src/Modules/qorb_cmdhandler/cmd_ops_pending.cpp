/* Command operations whose work this build does not do yet: each is
 * refused like a stopping module's, with -1 and its out-arguments
 * untouched, so that its command answers -1. */
#include "cmd_notifications.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

static int cmd_op_pending(const char *name)
{
    if (should_execute_ipc_command(name))
        QORB_LOG(QORB_LOG_INFO, "[AMCMDIPC] %s() is not served", name);
    return -1;
}

int zvam_store_global_config(const uint8_t *, int32_t) { return cmd_op_pending(__func__); }
int zvam_store_vm_config(const ZvAm_VmId &, const uint8_t *, int32_t) { return cmd_op_pending(__func__); }

int am_set_global_config(ZvaPluginAm::CAmGlobalConfig &, int *, int) { return cmd_op_pending(__func__); }
int am_set_vm_config(const ZvAm_VmId &, ZvaPluginAm::CAmVmConfig &, int) { return cmd_op_pending(__func__); }
int am_delete_vm(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_notify(const ZvAm_VmId &, const char *, int) { return cmd_op_pending(__func__); }

int am_scan_enqueue_scheduled(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_scan_enqueue_manual(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int im_scan_enqueue_baseline(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int im_scan_enqueue_incremental(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_scan_cancel(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_scan_sync_manual(const ZvAm_VmId &, const wxString &, wxString &) { return cmd_op_pending(__func__); }
int am_scan_get_status(const ZvAm_VmId &, ZvaPluginAm::CAmStatus &) { return cmd_op_pending(__func__); }
int sap_get_status(std::string &) { return cmd_op_pending(__func__); }
int am_recommendation_scan(const ZvAm_VmId &, int32_t, const wxString &, wxString &) { return cmd_op_pending(__func__); }

int am_update_engine(void) { return cmd_op_pending(__func__); }
int am_update_pattern(void) { return cmd_op_pending(__func__); }
int am_stop_vm(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_vmotion_save(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_vmotion_restore(const ZvAm_VmId &) { return cmd_op_pending(__func__); }
int am_quarantine_file_restore(const ZvAm_VmId &, const char *) { return cmd_op_pending(__func__); }
int am_quarantine_file_delete(const ZvAm_VmId &, const char *) { return cmd_op_pending(__func__); }
int am_set_sapscan_ability(int32_t) { return cmd_op_pending(__func__); }
int am_set_self_protection(int32_t) { return cmd_op_pending(__func__); }
int am_stop_process(void) { return cmd_op_pending(__func__); }

/* The configuration's notification queues answer in its place once they
 * are built: this one is weak. */
__attribute__((weak)) int zvam_get_notifications(const char *, std::list<std::string> *)
{
    return cmd_op_pending(__func__);
}
