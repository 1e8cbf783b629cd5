/* A request to scan one file (payload sent to scan control by the scan
 * drivers), with the I/O plug-in through which the file is read. */
#ifndef QORB_SCAN_REQUEST_H
#define QORB_SCAN_REQUEST_H

#include <stdint.h>

#include "qorb_am_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_SCAN_VM_UUID_LEN 48

/* Request flag: the request comes from an asynchronous file event. */
#define QORB_SCAN_FLAG_ASYNC_FILE_EVENT 0x1000u

typedef struct qorb_ioplugin qorb_ioplugin;

/* The first eight members are the engine's KXIOPlugIn, in its order, so that
 * one pointer serves the engine, the active-content scanner and this system.
 * Every operation returns 0 on success and may be absent. */
struct qorb_ioplugin {
    void *reserved;
    void *handle;
    int (*cf_GetSize)(void *h, int32_t *size);
    int (*cf_Seek)(void *h, int64_t offset, int64_t *pos, int whence);
    int (*cf_Read)(void *h, void *buf, uint32_t len, uint32_t *count);
    int (*cf_Write)(void *h, const void *buf, uint32_t len, uint32_t *count);
    int (*cf_SetSize)(void *h, uint64_t size);
    int (*cf_Replace)(void *h, void *resource);
    int (*cf_Unused1)(void *h);
    /* Reads an attribute record of the file (owner and mode for the quarantine). */
    int (*cf_GetAttr)(void *h, int kind, void *out, uint32_t len);
    /* Frees the plug-in; called when its request is freed. */
    void (*cf_Release)(qorb_ioplugin *plugin);
    int (*cf_Unused2)(void *h);
    /* 64-bit size, preferred to cf_GetSize. */
    int (*cf_GetSizeEx)(void *h, uint64_t *size);
    /* Chooses the name (NUL-ended, len bytes at most) that the next
     * cf_Replace(NULL) sets the file aside under in its folder before
     * removing it, and gives the file's device and inode, so that a note
     * written before the removal can tell afterwards where the file went. */
    int (*cf_PlanRemoval)(void *h, char *aside, uint32_t len, uint64_t *dev, uint64_t *ino);
};

/* Fills drive_name (up to *len bytes) and the adjacent path_kind and
 * drive_form bytes for the file behind handle; 0 on success. */
typedef int (*qorb_dos_name_fn)(void *handle, char *drive_name, int32_t *len, uint8_t *path_kind);

typedef struct qorb_scan_request {
    char vm_uuid[QORB_SCAN_VM_UUID_LEN];
    uint16_t profile;               /* 1 real-time, 2 manual, 3 scheduled */
    uint16_t target_type;
    uint16_t file_event;
    uint16_t event_aux;
    uint8_t path_kind;              /* 2: remote file system */
    uint8_t drive_form;
    uint8_t request_aux;
    int32_t drive_prefix_len;
    uint32_t scan_id;
    qorb_ioplugin *ioplugin;        /* owned */
    qorb_dos_name_fn dos_name_fn;
    qorb_am_config *am_config;      /* borrowed; NULL: chosen by machine, profile and hour */
    uint32_t scan_flags;
    char *target;
    char *request_text;
    char *target_alt;
    uint64_t target_size;
    uint8_t is_scanLargeFile;
    int32_t process_pid;
    int32_t process_aux;
    uint64_t process_key1;
    uint64_t process_key2;
    char *container_id;             /* moved into the result by scan control */
    int64_t file_mtime;             /* nanoseconds */
    int64_t request_stamp1;
    int64_t request_stamp2;
    char *process_image_path;
    char *request_text2;
    char *request_text3;
} qorb_scan_request;

qorb_scan_request *qorb_event_new_scan_request(void);

/* Frees the owned strings, releases the plug-in and frees the record; the
 * borrowed configuration stays.  NULL is ignored. */
void qorb_event_free_scan_request(qorb_scan_request *request);

#ifdef __cplusplus
}
#endif

#endif /* QORB_SCAN_REQUEST_H */
