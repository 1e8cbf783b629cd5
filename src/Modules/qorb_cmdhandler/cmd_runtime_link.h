/* The command handler's calls into parts of the runtime library that other
 * modules share: registration with the event dispatcher and the module
 * manager's readiness of the active features.  Kept in one place so the
 * rest of the module does not depend on how they are reached. */
#ifndef CMD_RUNTIME_LINK_H
#define CMD_RUNTIME_LINK_H

/* Registers for the reload-all-configuration and state-ready events; 0,
 * or -1 with a line when the event dispatcher does not run. */
int cmd_dispatch_register(void);
/* Withdraws every registration of the module. */
void cmd_dispatch_unregister(void);
bool cmd_active_modules_ready(void);

#endif /* CMD_RUNTIME_LINK_H */
