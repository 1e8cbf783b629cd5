/* Behaviour-monitoring and ADC reports forwarded to the plugin: one
 * "AntiMalwareBrivonEvent" per behaviour report (kind 17), and for an ADC
 * report the "AntiMalwareAdcEvent" document followed by each of its items
 * alone (kind 23), all on channel "am". */
#ifndef CMD_BM_REPORT_H
#define CMD_BM_REPORT_H

#include <string>
#include <vector>

#include "am_adc_event.h"
#include "am_brivon_event.h"
#include "cmd_vm_id.h"
#include "qorb_behavior_report.h"
#include "qorb_event.h"

/* 0x132012.  -1 without a report; the send's result when it lost the
 * document (0 or less); otherwise 0. */
int handle_bm_report(qorb_event *event);
/* 0x132019.  -1 without a report; the texts go out in order and the first
 * lost one (result 0 or less) stops the rest and is returned; otherwise
 * the last send's result. */
int handle_adc_report(qorb_event *event);

/* Fill vm and the document from the report; 0. */
int convert_bm_event(const qorb_bm_report_event_t *report, ZvAm_VmId &vm,
                     ZvaPluginAm::CSqlBrivonEvent &event);
/* Appends the document's XML text and then each item's, n + 1 texts for n
 * items, UTF-8; 0, or -1 when a text could not be written whole (out then
 * holds those before it). */
int convert_adc_event(const qorb_adc_report_event_s *report, ZvAm_VmId &vm,
                      std::vector<std::string> &out);

/* A scan-control action as the plugin's code in these reports: 0 deny
 * access 5, 2 quarantine 3, 3 clean 4, 4 delete 2, 5 6, 25 pass 1, others 0. */
int zvam_report_action(int32_t action);

#endif /* CMD_BM_REPORT_H */
