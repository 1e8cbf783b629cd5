/* Wire format of the event sockets: the 68-byte event header ZvAmEvtHdr
 * followed by data_len body bytes.  The header has the request header's
 * layout (cmd_wire.h) and goes out through its explicit little-endian
 * encoder. */
#ifndef CMD_EVT_WIRE_H
#define CMD_EVT_WIRE_H

#include <stdint.h>

#include "cmd_wire.h"

#define ZVAM_EVT_HDR_SIZE ZVAM_RQ_HDR_SIZE
#define ZVAM_EVT_VERSION 1
#define ZVAM_EVT_FLAG_IS_GLOBAL ZVAM_RQ_FLAG_IS_GLOBAL

static_assert(ZVAM_EVT_HDR_SIZE == 68, "event header is 68 bytes");

/* version: always 1.  seq: the channel's counter, shared by both sockets.
 * code: an EvtType.  vm_id: the machine's text, zero-filled after it; all
 * zero for a global event.  data_len: the body bytes that follow.  flags:
 * bit 0 is_global, nothing else. */
struct ZvAmEvtHdr : ZvAmRqHdr {
    /* Event kinds; the numbers between them name no event. */
    enum EvtType {
        EVT_AGENT_EVENT = 1,
        EVT_AM_EVENT = 2,
        EVT_IM_EVENTS = 3,
        EVT_IM_SCAN_COMPLETE = 4,
        EVT_AC_EVENT = 7,
        EVT_AC_SCAN_COMPLETE = 8,
        EVT_AC_INV_REPORT = 12,
        EVT_RTIM_EVENT = 15,
        EVT_BM_EVENT = 17,
        EVT_IM_BASELINE_SCAN_COMPLETED = 18,
        EVT_IM_SCAN_FOR_CHANGES_COMPLETE = 19,
        EVT_IM_EVENT_FQ = 20,
        EVT_IM_PARTIAL_BASELINE_SCAN_COMPLETED = 21,
        EVT_SUSPICIOUS_EVENT = 22,
        EVT_ADC_EVENT = 23,
    };
};

inline void zvam_evt_hdr_encode(const ZvAmEvtHdr *hdr, uint8_t out[ZVAM_EVT_HDR_SIZE])
{
    zvam_rq_hdr_encode(hdr, out);
}

#endif /* CMD_EVT_WIRE_H */
