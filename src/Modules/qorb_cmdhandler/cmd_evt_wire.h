/* Wire format of the event sockets: the 68-byte event header ZvAmEvtHdr,
 * laid out as the command socket's request header, followed by data_len
 * body bytes.  Fixed-width little-endian fields, written and read only
 * through the functions below. */
#ifndef CMD_EVT_WIRE_H
#define CMD_EVT_WIRE_H

#include <stdint.h>

#include "cmd_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVAM_EVT_OFF_VERSION ZVAM_RQ_OFF_VERSION
#define ZVAM_EVT_OFF_SEQ ZVAM_RQ_OFF_SEQ
#define ZVAM_EVT_OFF_CODE ZVAM_RQ_OFF_CODE
#define ZVAM_EVT_OFF_VM_ID ZVAM_RQ_OFF_VM_ID
#define ZVAM_EVT_OFF_DATA_LEN ZVAM_RQ_OFF_DATA_LEN
#define ZVAM_EVT_OFF_FLAGS ZVAM_RQ_OFF_FLAGS
#define ZVAM_EVT_HDR_SIZE ZVAM_RQ_HDR_SIZE

#define ZVAM_EVT_VERSION 1
#define ZVAM_EVT_FLAG_IS_GLOBAL 0x1

typedef struct ZvAmEvtHdr {
#ifdef __cplusplus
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
#endif
    int32_t version;     /* always 1 */
    int32_t seq;         /* the channel's counter, shared by both sockets */
    int32_t code;        /* EvtType */
    char vm_id[ZVAM_VM_ID_SIZE];   /* zero-filled after the text; all zero when global */
    int32_t data_len;    /* body bytes that follow */
    int32_t flags;       /* bit 0 is_global */
} ZvAmEvtHdr;

void zvam_evt_hdr_encode(const ZvAmEvtHdr *hdr, uint8_t out[ZVAM_EVT_HDR_SIZE]);
/* 0 and the header filled from exactly ZVAM_EVT_HDR_SIZE bytes at the
 * reader, or -1 (nothing consumed) when fewer are left.  vm_id is kept as
 * sent, all 48 bytes. */
int zvam_evt_hdr_decode(cmd_reader *rd, ZvAmEvtHdr *out);

#ifdef __cplusplus
}
#endif

#endif /* CMD_EVT_WIRE_H */
