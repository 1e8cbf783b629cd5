/* The global configuration document as the runtime library's record. */
#ifndef CMD_GLOBAL_CONVERT_H
#define CMD_GLOBAL_CONVERT_H

#include <string>
#include <vector>

#include "qorb_global_config.h"

#include "am_global_config.h"

/* The record for the document, or NULL (logged) when it cannot be made.
 * from_command: 1 for a command's document, 0 for a reloaded one.  The
 * document is only read, so a refused one changes nothing. */
qorb_global_config *convert_global_record(const ZvaPluginAm::CAmGlobalConfig &config, int from_command);

/* What the document sets outside the record: the scan-result cache's
 * limits, the suspicious-object list files (list_changed is set to 1 when
 * one changed), the command time-out and the CPU label.  Callers hold the
 * configuration mutex. */
void apply_global_settings(const ZvaPluginAm::CAmGlobalConfig &config, int &list_changed);
/* The same without the list files, for a caller that puts them in place
 * itself. */
void apply_global_limits(const ZvaPluginAm::CAmGlobalConfig &config);

/* Both: the record, and on success the settings. */
qorb_global_config *convert_global_config(const ZvaPluginAm::CAmGlobalConfig &config, int from_command,
                                          int &list_changed);

/* Splits a comma-separated server text into the record's server list and
 * adds to its count; 0, or -1 when memory is short. */
int parse_nebu_servers(qorb_global_config *config, const char *text);

/* Appends the name of every active feature (state 1) in list order; 1. */
int get_active_features(const ZvaCore::XMLObjectList &features, std::vector<std::string> &names);

/* The CPU usage label of the last global configuration ("UL" until one). */
std::string cmd_cpu_label(void);

#endif /* CMD_GLOBAL_CONVERT_H */
