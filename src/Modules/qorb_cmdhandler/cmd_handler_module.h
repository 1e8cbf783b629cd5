/* The command handler as a daemon module: its operation table, argument
 * string, start and stop, and the router of the daemon events sent to it. */
#ifndef CMD_HANDLER_MODULE_H
#define CMD_HANDLER_MODULE_H

#include <stdint.h>

#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_module.h"

#define CMD_ARGS_MAX 512

extern "C" {

/* Seconds from "custom_ipc_conn_timeout=N" in the argument string; 0: none. */
extern unsigned int custom_ipc_conn_timeout;

qorb_module_operations *get_qorb_operations(void);

void *cmd_handler_module_init(const char *args);
void cmd_handler_module_destroy(void *context);
int cmd_handler_module_start(void *context);
void cmd_handler_module_stop(void *context);
QORB_MODULE_ID cmd_handler_module_interested_event(void);
int cmd_handler_module_receive_event(void *context, qorb_event *event, void **reply,
                                     uint64_t *reply_size);
QORB_MODULE_ID cmd_handler_module_id(void);
int cmd_handler_module_notify_stop(void *context);

}

/* "key=value,key=value": sets custom_ipc_conn_timeout from its key; stops at
 * the first pair without key or value.  NULL changes nothing. */
void cmd_handler_parse_args(const char *args);
/* Whether the command server's main thread was started. */
bool cmd_handler_main_thread_started(void);

#endif /* CMD_HANDLER_MODULE_H */
