/* A machine's security configuration document as the runtime library's
 * machine configuration record. */
#ifndef CMD_VM_CONVERT_H
#define CMD_VM_CONVERT_H

#include <stdint.h>

#include <string>

#include "qorb_vm_config.h"

#include "am_vm_config.h"
#include "cmd_vm_id.h"

#define CMD_RT_PRIORITY_NONE 127   /* an hour no real-time assignment took yet */

/* The record, or NULL (logged) when there are too many configurations or
 * any configuration, assignment or look-up fails.  The document is only
 * read, so a refused one changes nothing. */
qorb_vm_config *convert_vm_record(const ZvAm_VmId &vm_id, const ZvaPluginAm::CAmVmConfig &config,
                                  int from_command);
/* Sets the scan-result cache's keys and policies of a document whose
 * record could be made. */
void apply_vm_cache_keys(const char *vm_uuid, const ZvaPluginAm::CAmVmConfig &config);
/* Both: the record, and on success the cache's keys. */
qorb_vm_config *convert_vm_config(const ZvAm_VmId &vm_id, const ZvaPluginAm::CAmVmConfig &config,
                                  int from_command);
qorb_am_config *convert_am_config(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmConfig &config);
/* 0, or -1 when a real-time assignment names no schedule.  priorities: the
 * winning priority of every hour so far (lower wins). */
int convert_am_assignment(const ZvaPluginAm::CAmVmConfig &vm, const ZvaPluginAm::CAmAssignment &assignment,
                          qorb_am_assignment *out, char priorities[QORB_HOURS_PER_WEEK]);
/* The configuration without what does not change how files are scanned
 * (names, lists, actions, CPU use), as the scan-result cache's key text. */
std::string normalise_am_config(const ZvaPluginAm::CAmConfig &config);
/* Frees the configurations no assignment uses and renumbers the others. */
void compact_vm_config(qorb_vm_config *config);

/* The second action that goes with a first one; prev when the first does
 * not decide it. */
int cmd_second_action(int first, int prev);

#endif /* CMD_VM_CONVERT_H */
