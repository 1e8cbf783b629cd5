/* Typed senders of the event channel: each fixes the event kind, the
 * channel and the machine of one kind of event.  Texts go without their
 * terminating NUL; a NULL text is sent as an empty body.  All return what
 * zvamipc_evt_sync returns: 0 or less is a lost event. */
#ifndef CMD_EVT_SENDERS_H
#define CMD_EVT_SENDERS_H

#include <stdint.h>

#include "am_brivon_event.h"
#include "am_event.h"
#include "cmd_evt_channel.h"
#include "im_entity.h"

extern "C" {

/* Kind 1 on the given channel; vm NULL: global. */
int32_t zvam_agentEvent(const ZvAm_VmId *vm, const char *text, const char *channel);
/* Kind 1 on "am", global. */
int32_t zvam_agentSysEvent(const char *text);
/* Kind 4 on "am", no body. */
int32_t zvam_im_scan_complete(const ZvAm_VmId *vm);
/* Kind 7 on "ac": the application-control payload as received. */
int32_t zvam_acEvent(const ZvAm_VmId *vm, const void *data, int32_t length);
/* Kind 8 on "ac", no body. */
int32_t zvam_ac_scan_complete(const ZvAm_VmId *vm);
/* The inventory report's own code as the kind, on "am"; vm NULL: global. */
int32_t zvam_ac_inv_report(const ZvAm_VmId *vm, int32_t code, const void *data, int32_t length);
/* Kind 15 on "am": the real-time integrity-monitoring payload as received. */
int32_t zvam_rtimEvent(const ZvAm_VmId *vm, const void *data, int32_t length);
/* The given kind (18 to 21) on "am": the integrity-monitoring payload. */
int32_t zvam_imEvent2(const ZvAm_VmId *vm, int32_t kind, const void *data, int32_t length);
/* Kind 22 on "am": suspicious-object JSON. */
int32_t zvam_suspiciousEvent(const ZvAm_VmId *vm, const char *text);
/* Kind 23 on "am": one XML text of an ADC report. */
int32_t zvam_adcEvent(const ZvAm_VmId *vm, const char *text);

}

/* The documents, written by their ToXML at level 0 without the null
 * attributes and sent as UTF-8 on "am": kinds 2, 17 and 3.  A document
 * that cannot be written whole is not sent (-1). */
int32_t zvam_amEvent(const ZvAm_VmId &vm, const ZvaPluginAm::CSqlAmEvent &event);
int32_t zvam_bmEvent(const ZvAm_VmId &vm, const ZvaPluginAm::CSqlBrivonEvent &event);
int32_t zvam_imEvents(const ZvAm_VmId &vm, const ZvaPluginIm::CSqlEntity &entity);

#endif /* CMD_EVT_SENDERS_H */
