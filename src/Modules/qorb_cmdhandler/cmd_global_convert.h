/* The global configuration document as the runtime library's record. */
#ifndef CMD_GLOBAL_CONVERT_H
#define CMD_GLOBAL_CONVERT_H

#include <string>
#include <vector>

#include "qorb_global_config.h"

#include "am_global_config.h"

/* The record for the document, or NULL (logged) when it cannot be made.
 * from_command: 1 for a command's document, 0 for a reloaded one.
 * list_changed is set to 1 when a suspicious-object list file changed.
 * Also sets the command time-out and the CPU label, and configures the
 * scan-result cache.  Callers hold the configuration mutex. */
qorb_global_config *convert_global_config(ZvaPluginAm::CAmGlobalConfig &config, int from_command,
                                          int &list_changed);

/* Splits a comma-separated server text into the record's server list and
 * adds to its count; 0, or -1 when memory is short. */
int parse_nebu_servers(qorb_global_config *config, const char *text);

/* Appends the name of every active feature (state 1) in list order; 1. */
int get_active_features(const ZvaCore::XMLObjectList &features, std::vector<std::string> &names);

/* The CPU usage label of the last global configuration ("UL" until one). */
std::string cmd_cpu_label(void);

#endif /* CMD_GLOBAL_CONVERT_H */
