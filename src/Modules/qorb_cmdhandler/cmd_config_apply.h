/* Applying configuration: the parts of the command handler that the
 * operations of cmd_ops.h share beyond them. */
#ifndef CMD_CONFIG_APPLY_H
#define CMD_CONFIG_APPLY_H

#include <list>
#include <string>
#include <vector>

/* Moves the machine's queued notification texts, oldest first, ahead of
 * what out holds; 0, or -1 once the module stops. */
int zvam_get_notifications(const char *vm_id, std::list<std::string> *out);

/* Applies "amgblcfg.xml" and every "../guests/<machine>/amvmcfg.xml" again;
 * reloads never overlap. */
void zvam_reload(void);
/* A reload to come on another thread: from now until it is done,
 * zvam_reload_busy says so (with a line naming the command refused). */
void zvam_reload_announce(void);
bool zvam_reload_busy(const char *name);
/* The stored machine configurations applied again: those a scan control
 * without its first engine generation could not take. */
void zvam_reapply_machines(void);
/* Whether a global configuration has been stored ("amgblcfg.xml"). */
bool zvam_global_config_stored(void);

/* Recreates the links in the working folder to the files of "../patterns";
 * 0, or the result of the first link that could not be made. */
int build_pattern_softlinks(void);

/* The module manager, reached through one place so that tests can stand
 * in for it: loads the modules of the active features and unloads the
 * others; whether a module is started. */
void cmd_react_to_active_features(std::vector<std::string> &names);
bool cmd_module_started(unsigned int module_id);

#endif /* CMD_CONFIG_APPLY_H */
