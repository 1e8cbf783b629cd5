/* Top-N lists of the real-time scan statistics, written by their modules
 * to a file the plugin names, and two diagnostic requests. */
#include <stdlib.h>
#include <string.h>

#include "cmd_event_send.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_log.h"

/* 0 when the module received the event and did not refuse it (it has done
 * the work), else -1 with a line. */
static int cmd_send_done(const char *op, qorb_event *ev)
{
    uint32_t destination = ev->destination;
    int answer = cmd_event_send_answered(op, ev);
    if (answer != 0 && answer != -1)
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: module 0x%08x answered %d", op, (unsigned)destination,
                 answer);
    return answer == 0 ? 0 : -1;
}

/* A synchronous event without payload: 0 when its module did it, -1 when
 * it could not be allocated, was not received or was refused. */
static int cmd_send_notice(const char *op, uint32_t source, uint32_t destination, uint32_t event_id,
                           const char *alloc_failed)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s", alloc_failed);
        return -1;
    }
    ev->destination = destination;
    ev->source = source;
    ev->event_id = event_id;
    return cmd_send_done(op, ev);
}

/* The output path goes along as a NUL-terminated copy that the event
 * frees; the path ends at its first NUL. */
static int am_get_topn_info_internal(uint32_t destination, uint32_t event_id, const char *path,
                                     int32_t length)
{
    if (path == NULL || length <= 0) {
        /* Nothing of the path can be printed: there is none. */
        QORB_LOG(QORB_LOG_ERR, "Invalid parameter: outputPath=%s, outputPathLen=%d", "", length);
        return -1;
    }
    char *copy = (char *)calloc(1, (size_t)length + 1);
    qorb_event *ev = copy != NULL ? qorb_event_alloc(0) : NULL;
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Failed to allocate event to get topn info, event_type=0x%.08x",
                 event_id);
        free(copy);
        return -1;
    }
    memcpy(copy, path, (size_t)length);
    ev->destination = destination;
    ev->source = QORB_MODULE_CMDHANDLER;
    ev->event_id = event_id;
    ev->payload = copy;
    ev->payload_size = strlen(copy) + 1;
    return cmd_send_done("am_get_topn_info_internal", ev);
}

static int cmd_topn(const char *name, uint32_t destination, uint32_t event_id, const char *path,
                    int32_t length)
{
    if (!should_execute_ipc_command(name))
        return -1;
    /* Without the module nobody writes the file the plugin will read. */
    if (!cmd_module_ready(name, destination))
        return -1;
    int rc = am_get_topn_info_internal(destination, event_id, path, length);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: nothing was written", name);
    else
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() done (rc=%d)", name, rc);
    return rc;
}

int am_get_rts_topn_scanned_files(const char *path, int32_t length)
{
    return cmd_topn(__func__, QORB_MODULE_SCANENGINE, QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES,
                    path, length);
}

int am_get_rts_topn_busy_process(const char *path, int32_t length)
{
    return cmd_topn(__func__, QORB_MODULE_RTS_ADAPTER, QORB_EVENT_RTS_ADAPTER_TOPN_BUSY_PROCESS,
                    path, length);
}

int am_get_rts_topn_dir_path(const char *path, int32_t length)
{
    return cmd_topn(__func__, QORB_MODULE_RTS_ADAPTER, QORB_EVENT_RTS_ADAPTER_TOPN_DIR_PATH, path,
                    length);
}

int am_rts_schedule_check(void)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_INFO, "am_rts_schedule_check");
    if (!cmd_module_ready(__func__, QORB_MODULE_DISPATCHER))
        return -1;
    if (cmd_send_notice(__func__, QORB_MODULE_CMDHANDLER, QORB_MODULE_DISPATCHER,
                        QORB_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK,
                        "am_rts_schedule_check qorb_event_alloc() failed") == -1)
        return -1;
    return 0;
}

/* The command's connection thread stays in the registry while the
 * receiver holds the event, so a hanging receiver shows to the watchdog. */
int am_ipc_hang_test(void)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() doing", __func__);
    if (!cmd_module_ready(__func__, QORB_MODULE_HANG_TEST))
        return -1;
    if (cmd_send_notice(__func__, QORB_MODULE_MAIN, QORB_MODULE_HANG_TEST, QORB_EVENT_HANG_TEST_IPC_HANG,
                        "am_ipc_hang_test qorb_event_alloc() failed") == -1)
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() done", __func__);
    return 0;
}
