/* Behaviour events: a common header, then the event's subject, object and
 * tag chain.  Exported for the daemon modules that watch process, file and
 * network activity; every part is owned by its event. */
#ifndef QORB_BEHAVIOR_EVENT_H
#define QORB_BEHAVIOR_EVENT_H

#include <stdint.h>

#include "qorb_behavior_object.h"
#include "qorb_scan_request.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_OBJECT_UUID_LEN 48

typedef struct qorb_object_common {
    uint32_t version;
    uint32_t opType;
    uint64_t opTime;
    char uuid[QORB_OBJECT_UUID_LEN];
    void *data;
    void (*data_release)(void *data);   /* NULL: data is freed plainly */
    uint32_t flags;
    qorb_ioplugin *ioplugin;            /* owned */
} qorb_object_common;

typedef struct qorb_process_exec_pre_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_file_t *object;         /* the image to run */
    qorb_object_file_t *targetFile;
    qorb_object_tag *tag;
} qorb_process_exec_pre_t;

typedef struct qorb_process_exec_post_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_process_t *object;      /* the new image */
    qorb_object_file_t *targetFile;
    qorb_object_tag *tag;
} qorb_process_exec_post_t;

typedef struct qorb_process_clone_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_process_t *object;      /* the child */
    qorb_object_tag *tag;
} qorb_process_clone_t;

typedef struct qorb_process_mmap_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_file_t *object;         /* the mapped file */
    qorb_object_tag *tag;
} qorb_process_mmap_t;

typedef struct qorb_process_terminate_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_process_t *object;
    qorb_object_tag *tag;
} qorb_process_terminate_t;

typedef struct qorb_process_common_t {
    qorb_object_common header;
    qorb_object_tag *tag;
} qorb_process_common_t;

/* targetObject and sourceObject are objects of the kinds targetType and
 * srcType name (QORB_OBJECT_KIND_*). */
typedef struct qorb_process_suspicious_t {
    qorb_object_common header;
    int32_t evtType;
    int32_t accessType;
    qorb_object_process_t *owner;
    int32_t targetType;
    int32_t srcType;
    void *targetObject;
    void *sourceObject;
    qorb_object_tag *tag;
} qorb_process_suspicious_t;

typedef struct qorb_network_event_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_netconn_t *object;
    qorb_object_tag *tag;
} qorb_network_event_t;

typedef struct qorb_dnsquery_event_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_object_dnsquery_t *object;
    qorb_object_tag *tag;
} qorb_dnsquery_event_t;

/* The scan request's plug-in belongs to the header. */
typedef struct qorb_file_common_t {
    qorb_object_common header;
    qorb_object_process_t *subject;
    qorb_scan_request *scan_request;
} qorb_file_common_t;

/* Sets the header's version; 1, or 0 for a NULL header. */
int QORBObjectCommonInit(qorb_object_common *header, uint32_t version);
/* Releases data and ioplugin and clears both. */
void QORBObjectCommonUninit(qorb_object_common *header);

qorb_process_exec_pre_t *QORBProcessExecPreAlloc(void);
void QORBProcessExecPreFree(qorb_process_exec_pre_t *evt);
void QORBProcessExecPreDump(const qorb_process_exec_pre_t *evt);

qorb_process_exec_post_t *QORBProcessExecPostAlloc(void);
void QORBProcessExecPostFree(qorb_process_exec_post_t *evt);
void QORBProcessExecPostDump(const qorb_process_exec_post_t *evt);

qorb_process_clone_t *QORBProcessCloneAlloc(void);
void QORBProcessCloneFree(qorb_process_clone_t *evt);
void QORBProcessCloneDump(const qorb_process_clone_t *evt);

qorb_process_mmap_t *QORBProcessMmapAlloc(void);
void QORBProcessMmapFree(qorb_process_mmap_t *evt);
void QORBProcessMmapDump(const qorb_process_mmap_t *evt);

qorb_process_terminate_t *QORBProcessTerminateAlloc(void);
void QORBProcessTerminateFree(qorb_process_terminate_t *evt);
void QORBProcessTerminateDump(const qorb_process_terminate_t *evt);

qorb_process_common_t *QORBProcessCommonAlloc(void);
void QORBProcessCommonFree(qorb_process_common_t *evt);
void QORBProcessCommonDump(const qorb_process_common_t *evt);

qorb_process_suspicious_t *QORBProcessSuspiciousAlloc(void);
void QORBProcessSuspiciousFree(qorb_process_suspicious_t *evt);
void QORBProcessSuspiciousDump(const qorb_process_suspicious_t *evt);

qorb_network_event_t *QORBNetworkEventAlloc(void);
void QORBNetworkEventFree(qorb_network_event_t *evt);
void QORBNetworkEventDump(const qorb_network_event_t *evt);

qorb_dnsquery_event_t *QORBDNSQueryEventAlloc(void);
void QORBDNSQueryEventFree(qorb_dnsquery_event_t *evt);
void QORBDNSQueryEventDump(const qorb_dnsquery_event_t *evt);

/* Also allocates an empty scan request; NULL when either allocation fails. */
qorb_file_common_t *QORBFileCommonAlloc(void);
void QORBFileCommonFree(qorb_file_common_t *evt);
void QORBFileCommonDump(const qorb_file_common_t *evt);

#ifdef __cplusplus
}
#endif

#endif /* QORB_BEHAVIOR_EVENT_H */
