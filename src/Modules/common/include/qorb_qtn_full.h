/* Payload of QORB_EVENT_CMDHANDLER_QUARANTINE_FULL, sent by scan control's
 * quarantine to the command handler when a file does not fit: 80 bytes,
 * fixed-width little-endian fields at pinned offsets, released with free. */
#ifndef QORB_QTN_FULL_H
#define QORB_QTN_FULL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_QTN_FULL_UUID_LEN 48

/* kind: which limit was reached. */
#define QORB_QTN_FULL_KIND_APPLIANCE 0   /* the total limit; scan control sends only this */

typedef struct __attribute__((packed)) qorb_qtn_full_t {
    char vm_uuid[QORB_QTN_FULL_UUID_LEN];   /* NUL-terminated; byte 47 is always NUL */
    int32_t kind;
    uint32_t reserved;                      /* zero */
    uint64_t used_kb;                       /* quarantine space used, KB */
    uint64_t limit_mb;                      /* total quarantine space limit, MB */
    uint64_t file_size;                     /* size of the file that did not fit, bytes */
} qorb_qtn_full_t;

#ifdef __cplusplus
}
#endif

/* The record crosses module boundaries as bytes: pin its layout. */
#ifdef __cplusplus
#define QORB_QTN_FULL_ASSERT static_assert
#else
#define QORB_QTN_FULL_ASSERT _Static_assert
#endif
QORB_QTN_FULL_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "qorb_qtn_full_t is little-endian");
QORB_QTN_FULL_ASSERT(sizeof(qorb_qtn_full_t) == 80, "qorb_qtn_full_t is 80 bytes");
QORB_QTN_FULL_ASSERT(offsetof(qorb_qtn_full_t, kind) == 48, "kind at 48");
QORB_QTN_FULL_ASSERT(offsetof(qorb_qtn_full_t, reserved) == 52, "reserved at 52");
QORB_QTN_FULL_ASSERT(offsetof(qorb_qtn_full_t, used_kb) == 56, "used_kb at 56");
QORB_QTN_FULL_ASSERT(offsetof(qorb_qtn_full_t, limit_mb) == 64, "limit_mb at 64");
QORB_QTN_FULL_ASSERT(offsetof(qorb_qtn_full_t, file_size) == 72, "file_size at 72");
#undef QORB_QTN_FULL_ASSERT

#endif /* QORB_QTN_FULL_H */
