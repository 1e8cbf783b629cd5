/* Command operations called by the command table.  Each asks
 * should_execute_ipc_command first and returns -1 once the module stops. */
#ifndef CMD_OPS_H
#define CMD_OPS_H

#include "am_status.h"

/* Whether every module of the active features is started. */
int am_get_zvva_status(ZvaPluginAm::CZvvaStatus &status);

#endif /* CMD_OPS_H */
