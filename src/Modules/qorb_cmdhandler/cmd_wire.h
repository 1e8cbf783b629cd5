/* Wire format of the command socket: the 68-byte request header ZvAmRqHdr
 * and the 12-byte reply header ZvAmRspHdr, both little-endian fixed-width
 * fields, and the one bounds-checked reader through which every byte that a
 * peer sends is taken apart. */
#ifndef CMD_WIRE_H
#define CMD_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Request header: field offsets on the wire. */
#define ZVAM_RQ_OFF_VERSION 0
#define ZVAM_RQ_OFF_SEQ 4
#define ZVAM_RQ_OFF_CODE 8
#define ZVAM_RQ_OFF_VM_ID 12
#define ZVAM_RQ_OFF_DATA_LEN 60
#define ZVAM_RQ_OFF_FLAGS 64
#define ZVAM_RQ_HDR_SIZE 68
#define ZVAM_VM_ID_SIZE 48

/* Reply header: seq, result, length. */
#define ZVAM_RSP_HDR_SIZE 12

#define ZVAM_RQ_FLAG_IS_GLOBAL 0x1
/* A body larger than this is refused before anything is allocated for it. */
#define ZVAM_RQ_BODY_MAX (64 * 1024 * 1024)

/* A decoded request header.  vm_id is always NUL-terminated here, whatever
 * the peer sent; when the peer filled all 48 bytes without a NUL its 48th
 * byte is dropped and vm_id_cut says so, for such an identifier would name
 * the same machine as its first 47 bytes. */
typedef struct ZvAmRqHdr {
#ifdef __cplusplus
    /* Command codes; 21 and codes above 49 have no command. */
    enum RqType {
        GLOBAL_CONFIG = 1,
        VM_CONFIG = 2,
        SCAN_ENQUEUE_SCHEDULED = 3,
        SCAN_ENQUEUE_MANUAL = 4,
        SCAN_SYNC_MANUAL = 5,
        SCAN_CANCEL = 6,
        SCAN_GET_STATUS = 7,
        UPDATE_ENGINE = 8,
        UPDATE_PATTERN = 9,
        GET_ZVVA_STATUS = 10,
        DELETE_VM = 11,
        STOP_VM = 12,
        VMOTION_SAVE = 13,
        VMOTION_RESTORE = 14,
        IM_SCAN_ENQUEUE_BASELINE = 15,
        IM_SCAN_ENQUEUE_INCREMENTAL = 16,
        QUARANTINE_FILE_RESTORE = 17,
        RECOMMENDATION_SCAN = 18,
        NOTIFY = 19,
        SAPSCAN_ABILITY = 20,
        GET_METRICS = 22,
        RTS_SCHEDULE_CHECK = 23,
        AC_BUILD_INVENTORY = 24,
        AC_GET_INVENTORY = 25,
        AC_SET_RULESETS = 26,
        AC_SET_CONFIG = 27,
        AC_GET_STATUS = 28,
        AC_GET_METRICS = 29,
        AC_CHECK_RUNNING_PROCESS_STATUS = 30,
        GET_SENSOR_INDICATOR = 31,
        GET_SENSOR_ACTIVITY = 32,
        STOP_PROCESS = 33,
        RTIM_SET_CONFIG = 34,
        SENSOR_SET_XDR_CONFIG = 35,
        GET_RTS_TOPN_SCANNED_FILES = 36,
        GET_RTS_TOPN_BUSY_PROCESS = 37,
        GET_RTS_TOPN_DIR_PATH = 38,
        IPC_HANG_TEST = 39,
        SENSOR_HANDLE_COMMAND = 40,
        SELF_PROTECTION = 41,
        IM_BUILD_BASELINE = 42,
        IM_SCAN_FOR_CHANGES = 43,
        IM_SET_RULESET = 44,
        IM_GET_STATUS = 45,
        IM_MIGRATE_BASELINE = 46,
        IM_GET_BASELINE = 47,
        SAP_GET_STATUS = 48,
        QUARANTINE_FILE_DELETE = 49,
    };
#endif
    int32_t version;     /* not interpreted */
    int32_t seq;         /* copied into the reply */
    int32_t code;        /* RqType */
    char vm_id[ZVAM_VM_ID_SIZE];
    int32_t data_len;    /* body bytes that follow */
    int32_t flags;       /* bit 0 is_global; not interpreted */
    int32_t vm_id_cut;   /* decoded only: 1 when vm_id came without its NUL */
} ZvAmRqHdr;

typedef struct ZvAmRspHdr {
    int32_t seq;
    int32_t result;
    int32_t length;      /* bytes of the reply produced, sent only on result 0 */
} ZvAmRspHdr;

/* A cursor over bytes that came from outside.  Each get consumes and writes
 * its output only when the whole field is there. */
typedef struct cmd_reader {
    const uint8_t *buf;
    size_t len;
    size_t pos;
} cmd_reader;

void cmd_reader_init(cmd_reader *rd, const void *buf, size_t len);
size_t cmd_reader_left(const cmd_reader *rd);
int cmd_reader_get_i32le(cmd_reader *rd, int32_t *out);
int cmd_reader_get_bytes(cmd_reader *rd, void *out, size_t n);

void cmd_put_i32le(uint8_t *p, int32_t v);

/* 0 and the header filled from exactly ZVAM_RQ_HDR_SIZE bytes at the
 * reader, or -1 (nothing consumed) when fewer are left. */
int zvam_rq_hdr_decode(cmd_reader *rd, ZvAmRqHdr *out);
void zvam_rq_hdr_encode(const ZvAmRqHdr *hdr, uint8_t out[ZVAM_RQ_HDR_SIZE]);
void zvam_rsp_hdr_encode(const ZvAmRspHdr *hdr, uint8_t out[ZVAM_RSP_HDR_SIZE]);
int zvam_rsp_hdr_decode(cmd_reader *rd, ZvAmRspHdr *out);

/* Whether a body of the header's length may be read: 0..ZVAM_RQ_BODY_MAX. */
int zvam_rq_body_len_ok(const ZvAmRqHdr *hdr);
/* The machine identifier later names a folder ("../guests/%s/..."): one
 * holding "/" or "..", or one that is ".", could name another.  The empty
 * one is left to the commands: it stands for no machine where the
 * identifier names none. */
int zvam_vm_id_is_safe(const char *vm_id);

#ifdef __cplusplus
}
#endif

#endif /* CMD_WIRE_H */
