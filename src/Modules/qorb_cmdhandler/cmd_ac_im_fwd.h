/* Reports of application control, integrity monitoring and the
 * suspicious-object feedback passed on to the plugin's event channel,
 * almost as they came. */
#ifndef CMD_AC_IM_FWD_H
#define CMD_AC_IM_FWD_H

#include <stddef.h>
#include <stdint.h>

#include "qorb_event.h"

/* Payload of 0x132010: the report's kind and three counts, as application
 * control lays it out in memory. */
typedef struct qorb_ac_inv_report {
    int32_t code;
    uint32_t reserved;
    int64_t value1;
    int64_t value2;
    int64_t value3;
} qorb_ac_inv_report;
static_assert(sizeof(qorb_ac_inv_report) == 32 && offsetof(qorb_ac_inv_report, value1) == 8,
              "inventory report is 32 bytes, values from 8");

/* The inventory report code whose counts travel as text. */
#define ZVAM_AC_INV_REPORT_COUNTS 12
/* The machine id of forwarded application-control and integrity-monitoring
 * payloads (not a global event). */
#define ZVAM_AC_IM_VM_ID "0"

/* 0x13200F: the payload as kind 7 on "ac".  0. */
int handle_ac_event(qorb_event *event);
/* 0x132010: global, the report's code as its kind; for code 12 the text
 * "value2|value1|value3", otherwise no body.  A missing or short payload
 * sends nothing.  0. */
int handle_ac_inv_report(qorb_event *event);
/* 0x132011: the payload as kind 15.  0. */
int handle_rtim_report(qorb_event *event);
/* 0x132014 to 0x132017: the payload as the kind the router gives (18 to
 * 21).  0. */
int handle_im_event(qorb_event *event, int32_t kind);
/* 0x132018: the feedback record as JSON, kind 22 for the host.  The send's
 * result; -1 without a record or when the conversion gives no text. */
int handle_suspicious_event(qorb_event *event);

/* 0x13200D: moves the machine's queued notification texts into the
 * requester's list (the payload's vm_id and list, a std::list of texts);
 * the result of zvam_get_notifications, -1 without a whole request. */
int handle_zvam_get_notification_event(qorb_event *event);

#endif /* CMD_AC_IM_FWD_H */
