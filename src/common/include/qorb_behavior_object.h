/* Behaviour objects: what a behaviour event's subject and object are (file,
 * process, network connection, DNS query, memory, API call) and its chain
 * of detection tags.  Built and released by daemon modules outside this
 * system through these functions. */
#ifndef QORB_BEHAVIOR_OBJECT_H
#define QORB_BEHAVIOR_OBJECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_MD5_RAW_LEN       16
#define QORB_SHA1_DIGEST_LEN   20
#define QORB_SHA256_RAW_LEN    32
#define QORB_PROCESS_NAME_LEN  16
#define QORB_APICALL_ARGS      6

/* Object kinds, as the suspicious event names its source and target. */
enum {
    QORB_OBJECT_KIND_TEXT = 0,      /* 0, 8 and 9: a plain text block */
    QORB_OBJECT_KIND_FILE = 1,
    QORB_OBJECT_KIND_PROCESS = 2,
    QORB_OBJECT_KIND_NETCONN = 3,
    QORB_OBJECT_KIND_DNSQUERY = 4,
    QORB_OBJECT_KIND_MEMORY = 5,
    QORB_OBJECT_KIND_APICALL = 6,
    QORB_OBJECT_KIND_TAG = 7,
    QORB_OBJECT_KIND_TEXT2 = 8,
    QORB_OBJECT_KIND_TEXT3 = 9
};

typedef struct qorb_object_file_t {
    int32_t version;
    uint64_t size;
    uint32_t flags;
    char *path;
    int32_t uid;
    int32_t gid;
    char *username;
    char *groupname;
    uint64_t ctime;
    uint64_t mtime;
    uint8_t *md5;      /* QORB_MD5_RAW_LEN bytes */
    uint8_t *sha1;     /* QORB_SHA1_DIGEST_LEN bytes */
    uint8_t *sha256;   /* QORB_SHA256_RAW_LEN bytes */
} qorb_object_file_t;

typedef struct qorb_object_process_t {
    int32_t version;
    int32_t sid;
    int32_t ppid;
    int32_t pid;
    int32_t tid;
    char *cid;
    char name[QORB_PROCESS_NAME_LEN];
    char *cmdline;
    uint64_t ctime;
    uint64_t mtime;
    qorb_object_file_t *image;     /* owned */
    int32_t ruid;
    int32_t rgid;
    char *rusername;
    char *rgroupname;
    int32_t euid;
    int32_t egid;
    char *eusername;
    char *egroupname;
} qorb_object_process_t;

typedef struct qorb_object_netconn_t {
    int32_t version;
    uint16_t family;
    uint16_t protocol;
    uint16_t localPort;
    uint16_t remotePort;
    char *localAddr;
    char *remoteAddr;
} qorb_object_netconn_t;

typedef struct qorb_object_dnsquery_t {
    int32_t version;
    char *queryPath;
} qorb_object_dnsquery_t;

typedef struct qorb_object_memory_t {
    int32_t version;
    uint64_t start;
    uint64_t end;
    uint64_t flags;
    uint32_t type;
    uint32_t mode;
    qorb_object_file_t *file;      /* owned */
} qorb_object_memory_t;

typedef struct qorb_object_apicall_t {
    int32_t version;
    int32_t apiType;
    int32_t apiId;
    int32_t hookNum;
    char *apiName;
    char *args[QORB_APICALL_ARGS];
    char *rv;
} qorb_object_apicall_t;

typedef struct qorb_object_tag qorb_object_tag;
struct qorb_object_tag {
    int32_t version;               /* 2 */
    uint32_t evtID;
    char *evtName;
    char *provider;
    char *cves;
    char *mitreTactics;
    char *mitreTechniques;
    char *extraData;
    qorb_object_tag *next;         /* owned: the rest of the chain */
    char *behaviorType;
    uint32_t action;
    uint32_t rating;
};

qorb_object_file_t *QORBObjectFileAlloc(void);
void QORBObjectFileFree(qorb_object_file_t *obj);
void QORBObjectFileDump(const qorb_object_file_t *obj);

qorb_object_process_t *QORBObjectProcessAlloc(void);
void QORBObjectProcessFree(qorb_object_process_t *obj);
void QORBObjectProcessDump(const qorb_object_process_t *obj);

qorb_object_netconn_t *QORBObjectNetConnAlloc(void);
void QORBObjectNetConnFree(qorb_object_netconn_t *obj);
void QORBObjectNetConnDump(const qorb_object_netconn_t *obj);

qorb_object_dnsquery_t *QORBObjectDNSQueryAlloc(void);
void QORBObjectDNSQueryFree(qorb_object_dnsquery_t *obj);
void QORBObjectDNSQueryDump(const qorb_object_dnsquery_t *obj);

qorb_object_memory_t *QORBObjectMemoryAlloc(void);
void QORBObjectMemoryFree(qorb_object_memory_t *obj);
void QORBObjectMemoryDump(const qorb_object_memory_t *obj);

qorb_object_apicall_t *QORBObjectAPICallAlloc(void);
void QORBObjectAPICallFree(qorb_object_apicall_t *obj);
void QORBObjectAPICallDump(const qorb_object_apicall_t *obj);

qorb_object_tag *QORBObjectTagAlloc(void);
/* Frees the tag and the rest of its chain. */
void QORBObjectTagFree(qorb_object_tag *tag);
void QORBObjectTagDump(const qorb_object_tag *tag);

/* Deep copy of the tag and its chain; NULL for NULL or when memory is short. */
qorb_object_tag *QORBObjectTagClone(const qorb_object_tag *tag);

/* Clones count single tags and links them in array order. */
qorb_object_tag *QORBObjectTagArrayClone(qorb_object_tag **tags, int count);

#ifdef __cplusplus
}
#endif

#endif /* QORB_BEHAVIOR_OBJECT_H */
