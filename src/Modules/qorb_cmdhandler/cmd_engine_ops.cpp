/* Engine, pattern, machine, quarantine and protection operations: each
 * hands one request to the module that carries it out. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cmd_config_apply.h"
#include "cmd_event_send.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

#define CMD_QTN_PATH_MAX 1024
#define CMD_QTN_PATH_FMT "../guests/%s/quarantined/%s"

/* Reloads of scan control queued on the main loop and not yet done: one
 * may run while one more waits, and the waiting one will load whatever
 * engine a later request asks for too, so no third is queued.  A reload
 * request no longer done is given back when the main loop drops it. */
static std::atomic<int> cmd_engine_reloads(0);

static void cmd_engine_reload_done(void *id)
{
    free(id);
    cmd_engine_reloads.fetch_sub(1);
}

int am_update_engine(void)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() doing", __func__);
    /* Scan control reloads the engine: without it nobody would. */
    if (!cmd_module_ready(__func__, QORB_MODULE_SCANENGINE))
        return -1;
    if (cmd_engine_reloads.fetch_add(1) >= 2) {
        cmd_engine_reloads.fetch_sub(1);
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() done: a reload waiting already takes this update", __func__);
        return 0;
    }
    int32_t *id = (int32_t *)malloc(sizeof(int32_t));
    if (id == NULL) {
        cmd_engine_reloads.fetch_sub(1);
        return -1;
    }
    *id = (int32_t)QORB_MODULE_SCANENGINE;
    qorb_event *ev = cmd_event_new(QORB_MODULE_MAIN, QORB_MODULE_MAIN, QORB_EVENT_MAIN_RELOAD_MODULE, id,
                                   sizeof(*id), cmd_engine_reload_done);
    if (ev == NULL)
        return -1;
    if (cmd_event_send(ev, false) != 0) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: the reload could not be queued", __func__);
        return -1;
    }
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() done", __func__);
    return 0;
}

int am_update_pattern(void)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() doing", __func__);
    if (!cmd_module_ready(__func__, QORB_MODULE_DISPATCHER))
        return -1;
    /* The links come first: the modules told of the update look for the
     * patterns through them.  Links that could not all be made are no
     * update (the old ones stay), and the modules are not told of one. */
    if (build_pattern_softlinks() != 0) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: the pattern links could not be made", __func__);
        return -1;
    }
    qorb_event *ev = cmd_event_new(QORB_MODULE_MAIN, QORB_MODULE_DISPATCHER,
                                   QORB_EVENT_DISPATCHER_PATTERN_UPDATE, NULL, 0, NULL);
    int rc = cmd_event_send_answered(__func__, ev);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() failed: %d", __func__, rc);
        return -1;   /* a module's own code is no answer of the command */
    }
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() done", __func__);
    return 0;
}

/* One machine's identifier to one module, logged around the send. */
static int cmd_vm_request(const char *op, const ZvAm_VmId &vm_id, QORB_MODULE_ID destination,
                          QORB_EVENT_ID id)
{
    if (!should_execute_ipc_command(op))
        return -1;
    qorb_log_set_uuid(vm_id);
    if (!cmd_module_ready(op, destination))
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) doing", op, vm_id);
    char *copy = cmd_text_copy(vm_id);
    qorb_event *ev = copy == NULL ? NULL
                                  : cmd_event_new(QORB_MODULE_MAIN, destination, id, copy, strlen(copy) + 1, NULL);
    int rc = cmd_event_send_answered(op, ev);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) failed: %d", op, vm_id, rc);
        return -1;   /* a module's own code is no answer of the command */
    }
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) done", op, vm_id);
    return 0;
}

int am_stop_vm(const ZvAm_VmId &vm_id)
{
    return cmd_vm_request(__func__, vm_id, QORB_MODULE_ODSCAN, QORB_EVENT_COMMON_STOP_VM);
}

int am_vmotion_save(const ZvAm_VmId &vm_id)
{
    return cmd_vm_request(__func__, vm_id, QORB_MODULE_DISPATCHER, QORB_EVENT_DISPATCHER_VMOTION_SAVE);
}

int am_vmotion_restore(const ZvAm_VmId &vm_id)
{
    return cmd_vm_request(__func__, vm_id, QORB_MODULE_RTSCAN, QORB_EVENT_COMMON_VMOTION_RESTORE);
}

/* A quarantined file's name or identifier names one entry of the machine's
 * quarantine folder, which scan control deletes from: nothing that could
 * reach elsewhere, nothing that does not fit the path. */
static bool cmd_quarantine_name_is_safe(const ZvAm_VmId &vm_id, const char *name)
{
    if (name == NULL || *name == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return false;
    return (size_t)snprintf(NULL, 0, CMD_QTN_PATH_FMT, vm_id, name) < CMD_QTN_PATH_MAX;
}

/* Sends to scan control; 0 with its int32 answer in *answer, -1 when the
 * event cannot be made or scan control does not answer (not loaded, or
 * gone before it could): without an answer nothing is known to be done. */
static int cmd_quarantine_send(const char *op, QORB_EVENT_ID id, void *payload, uint64_t size,
                               int32_t *answer)
{
    if (!cmd_module_ready(op, QORB_MODULE_SCANENGINE)) {
        free(payload);
        return -1;
    }
    qorb_event *ev = cmd_event_new(QORB_MODULE_MAIN, QORB_MODULE_SCANENGINE, id, payload, size, NULL);
    if (ev == NULL)
        return -1;
    send_qorb_event_sync(ev);
    int rc = -1;
    if (ev->received && ev->receive_result != 0) {
        *answer = ev->receive_result;
        rc = 0;
    } else if (ev->received && cmd_event_reply_int32(ev, answer)) {
        rc = 0;
    } else {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: no answer from scan control", op);
    }
    qorb_event_release(ev);
    return rc;
}

int am_quarantine_file_restore(const ZvAm_VmId &vm_id, const char *id)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(vm_id);
    if (!cmd_quarantine_name_is_safe(vm_id, id)) {
        QORB_LOG(QORB_LOG_ERR, "%s('%s') refused identifier [%s]", __func__, vm_id, id != NULL ? id : "");
        return -1;
    }
    QORB_LOG(QORB_LOG_NOTICE, "%s('%s') -restore file [%s]", __func__, vm_id, id);
    char *copy = cmd_text_copy(id);
    if (copy == NULL)
        return -1;
    int32_t answer;
    if (cmd_quarantine_send(__func__, QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, copy, strlen(copy) + 1,
                            &answer) != 0)
        return -1;
    if (answer != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) [%s] failed: %d", __func__, vm_id, id, answer);
        return answer;
    }
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) [%s] done", __func__, vm_id, id);
    return 0;
}

int am_quarantine_file_delete(const ZvAm_VmId &vm_id, const char *name)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(vm_id);
    if (!cmd_quarantine_name_is_safe(vm_id, name)) {
        QORB_LOG(QORB_LOG_ERR, "%s refused file name [%s]", __func__, name != NULL ? name : "");
        return -1;
    }
    char *path = (char *)calloc(1, CMD_QTN_PATH_MAX);
    if (path == NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s There is no enough memory to allocate file path", __func__);
        return -1;
    }
    QORB_LOG(QORB_LOG_NOTICE, "%s -delete file [%s]", __func__, name);
    snprintf(path, CMD_QTN_PATH_MAX, CMD_QTN_PATH_FMT, vm_id, name);
    int32_t answer;
    if (cmd_quarantine_send(__func__, QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, path, CMD_QTN_PATH_MAX,
                            &answer) != 0)
        return -1;
    if (answer != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s [%s] failed: %d", __func__, name, answer);
        return answer;
    }
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s [%s] done", __func__, name);
    return 0;
}

/* An enable flag to one module; -14 when it cannot be carried, -1 when
 * the module is not there to take it. */
static int cmd_send_enable(const char *op, const char *what, QORB_MODULE_ID destination, QORB_EVENT_ID id,
                           int32_t enable)
{
    if (!should_execute_ipc_command(op))
        return -1;
    if (!cmd_module_ready(op, destination))
        return -1;
    QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s() sending %s (%d) to module", op, what, enable);
    int32_t *flag = (int32_t *)malloc(sizeof(int32_t));
    qorb_event *ev = NULL;
    if (flag != NULL) {
        *flag = enable;
        ev = cmd_event_new(QORB_MODULE_CMDHANDLER, destination, id, flag, sizeof(*flag), NULL);
    }
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s() send data failed: %d", op, -14);
        return -14;
    }
    int rc = cmd_event_send_answered(op, ev);
    if (rc != 0)
        QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s() send event sync failed: %d", op, rc);
    return rc;
}

int am_set_sapscan_ability(int32_t enable)
{
    return cmd_send_enable(__func__, "enableSapscan", QORB_MODULE_SAP, QORB_EVENT_SAP_SET_ABILITY, enable);
}

int am_set_self_protection(int32_t enable)
{
    return cmd_send_enable(__func__, "enableSelfprotection", QORB_MODULE_RTS_ADAPTER,
                           QORB_EVENT_RTS_ADAPTER_SELF_PROTECTION, enable);
}

int am_stop_process(void)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_DEBUG, "Receive shutdown notifitcation from agent");
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_MAIN, QORB_EVENT_MAIN_EXIT, NULL, 0, NULL);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Failed to allocate event to shutdown process");
        return -1;
    }
    int rc = cmd_event_send(ev, false);
    /* The server closes and every later command is refused; the answering
     * connection stays open for this reply. */
    am_cmd_handler_stop.store(1);
    QORB_LOG(QORB_LOG_CRIT, "[CmdHandler] Stop IPC channel, QORB is going to shutdown");
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() done (rc=%d)", __func__, rc);
    return 0;
}
