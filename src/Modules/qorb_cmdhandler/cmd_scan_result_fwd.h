/* Forwarding of scan results: each detection of a result that scan control
 * reports becomes one "AntiMalwareEvent" document, sent to the plugin as
 * event kind 2 on channel "am". */
#ifndef CMD_SCAN_RESULT_FWD_H
#define CMD_SCAN_RESULT_FWD_H

#include <stdint.h>

#include "am_event.h"
#include "cmd_vm_id.h"
#include "qorb_event.h"
#include "qorb_scan_result.h"

/* Handler of QORB_EVENT_CMDHANDLER_SCAN_RESULT: sends one document per
 * detection in list order, skipping "PACP_" detections; a failed send is
 * logged and the walk goes on.  An event without a (whole) result is
 * ignored.  Always 0. */
int handle_am_event(qorb_event *event);

/* Fills vm and the document from one detection of result; -1 (nothing
 * filled) when either is NULL. */
int convert_am_event(const qorb_scan_result *result, const qorb_scan_virus_info *detection,
                     ZvAm_VmId &vm, ZvaPluginAm::CSqlAmEvent &event);

/* A scan-control action code as the plugin's action code: 1 pass, 2 delete,
 * 3 quarantine, 4 clean, 5 deny access, 6 the counterpart of code 5, 0
 * none.  Deny access is 5 only for real-time scans (profile_type 1). */
int map_detected_action(uint32_t action, int profile_type);

#endif /* CMD_SCAN_RESULT_FWD_H */
