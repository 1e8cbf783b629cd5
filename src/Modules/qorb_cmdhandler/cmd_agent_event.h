/* Agent events: short "|"-separated texts that tell the plugin how the
 * daemon's work goes (a machine's scan started, paused, stopped; the
 * quarantine full; the reputation server connected or lost; a health-check
 * result), sent as event kind 1 on channel "am".  Progress of
 * application-control and integrity-monitoring scans is handed on to the
 * modules that own those scans instead. */
#ifndef CMD_AGENT_EVENT_H
#define CMD_AGENT_EVENT_H

#include <stdint.h>

#include <wx/string.h>

#include "cmd_vm_id.h"
#include "qorb_event.h"

/* Event codes of the texts: scan progress is a base plus an offset. */
#define ZVAM_AGENT_EVENT_BASE_AM 9000
#define ZVAM_AGENT_EVENT_BASE_IM 9200

/* Handler of the scan-progress events 0x132001 to 0x132005 and 0x132009.
 * An event without a whole scan-progress record is logged and ignored (0). */
int handle_agent_event(qorb_event *event);

/* vm: the record's machine id (at most 47 characters); text: the event's
 * text, empty for an event ID without one.  0; -1 (nothing set) when the
 * event carries no whole scan-progress record.  The text holds the bytes
 * of the record's texts unchanged, one character per byte (To8BitData
 * gives them back). */
int convert_agent_event(qorb_event *event, ZvAm_VmId &vm, wxString &text);

/* Hands a progress event on to another module, synchronously, with the
 * payload, its size and its release function, which the new event owns
 * from here on (freed also when the event cannot be allocated).  The int32
 * the receiver replied, 0 without a reply of four bytes or more, -1 when
 * the event could not be allocated or sent. */
int forward_agent_event(uint32_t destination, uint32_t event_id, void *payload, uint64_t size,
                        qorb_release_fn release);

/* 0x13200A: the vm (vm_flag non-zero) or appliance quarantine limit. */
int handle_qtn_full_event(qorb_event *event);
/* 0x13200B: 9303 for health-check state 1, else 9302, with the text. */
int handle_hc_cat_common_event(qorb_event *event);
/* 0x13200C: the reputation server connected or lost.  Releases one
 * reference of the event, the sender's, which was handed over with it. */
int handle_nebu_connection_event(qorb_event *event);

extern "C" {

/* Global texts, logged "zvam_agentSysEvent(%s)" at level 5.  A NULL text
 * argument is printed empty.  The send's result. */
int issue_agent_event_nebu_server_connected(const char *server);
int issue_agent_event_nebu_server_disconnected(const char *server, const char *error);
int issue_agent_event_hc_cat_common(int code, const char *text);
/* For the machine vm: 9010 (a machine's quarantine) and 9011 (the
 * appliance's).  The send's result. */
int issue_agent_event_vm_qtn_full(const ZvAm_VmId *vm, uint64_t used, uint64_t limit,
                                  uint64_t size);
int issue_agent_event_sys_qtn_full(const ZvAm_VmId *vm, uint64_t used, uint64_t limit,
                                   uint64_t size);
/* Any text as an agent event for the machine named by vm (its first 47
 * characters; NULL: global) on channel "am".  The send's result. */
int issue_agent_event(const char *vm, const char *text);

}

#endif /* CMD_AGENT_EVENT_H */
