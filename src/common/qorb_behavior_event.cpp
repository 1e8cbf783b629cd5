/* Behaviour events: allocation, free and dump.  The plain events are
 * described by a table of their parts, so that free and dump walk the same
 * list. */
#include "qorb_behavior_event.h"

#include <stddef.h>
#include <stdlib.h>

#include "qorb_log.h"
#include "qorb_rec_util.h"

/* ---- objects by kind ---- */

static bool kind_is_text(int kind)
{
    return kind == QORB_OBJECT_KIND_TEXT || kind == QORB_OBJECT_KIND_TEXT2 || kind == QORB_OBJECT_KIND_TEXT3;
}

/* Free and dump of the structured kinds 1 to 7, by kind. */
struct object_ops {
    // Each entry takes the object as void * so that one table can serve seven unrelated object
    // types; ops_of casts it back to the right type.
    void (*free_fn)(void *);
    void (*dump_fn)(const void *);
};

// Builds a table entry from a typed free and dump pair. The captureless lambdas convert to plain
// function pointers, and each casts its void * back to T before the call, so an entry and its kind
// must agree on the type or the wrong routine runs on the object.
template <typename T, void (*Free)(T *), void (*Dump)(const T *)>
constexpr object_ops ops_of()
{
    return { [](void *o) { Free((T *)o); }, [](const void *o) { Dump((const T *)o); } };
}

// Indexed directly by the kind value, so entry n must hold kind n's routines. Slot 0 is a
// placeholder that ops_for_kind never returns, because its range starts at the file kind.
static const object_ops kind_ops[] = {
    { nullptr, nullptr },   /* 0: text */
    ops_of<qorb_object_file_t, QORBObjectFileFree, QORBObjectFileDump>(),
    ops_of<qorb_object_process_t, QORBObjectProcessFree, QORBObjectProcessDump>(),
    ops_of<qorb_object_netconn_t, QORBObjectNetConnFree, QORBObjectNetConnDump>(),
    ops_of<qorb_object_dnsquery_t, QORBObjectDNSQueryFree, QORBObjectDNSQueryDump>(),
    ops_of<qorb_object_memory_t, QORBObjectMemoryFree, QORBObjectMemoryDump>(),
    ops_of<qorb_object_apicall_t, QORBObjectAPICallFree, QORBObjectAPICallDump>(),
    ops_of<qorb_object_tag, QORBObjectTagFree, QORBObjectTagDump>(),
};

static const object_ops *ops_for_kind(int kind)
{
    // Only kinds from file to tag have routines. For example, a kind value of 3 yields
    // &kind_ops[3], the net-connection pair, while any value outside that range yields NULL and
    // the caller decides what to do.
    if (kind >= QORB_OBJECT_KIND_FILE && kind <= QORB_OBJECT_KIND_TAG)
        return &kind_ops[kind];
    return nullptr;
}

static void object_free_by_kind(int kind, void *obj)
{
    // A null part is skipped whatever its kind, so an unknown kind is only logged when there is an
    // object to release.
    if (obj == NULL)
        return;
    // Structured kinds go to their own free routine, which releases the object's members; text
    // kinds are a single string released with free.
    if (const object_ops *ops = ops_for_kind(kind))
        ops->free_fn(obj);
    else if (kind_is_text(kind))
        free(obj);
    else /* an object of unknown shape cannot be freed safely */
        QORB_LOG(QORB_LOG_DEBUG, "Unknown object type %d", kind);
}

// Unlike free, dump does not check obj first. Structured dump routines receive NULL as is, and
// text is printed only when present. An unknown kind is logged even when obj is NULL.
static void object_dump_by_kind(int kind, const void *obj)
{
    if (const object_ops *ops = ops_for_kind(kind))
        ops->dump_fn(obj);
    else if (!kind_is_text(kind))
        QORB_LOG(QORB_LOG_DEBUG, "Unknown object type %d", kind);
    else if (obj != NULL)
        QORB_LOG(QORB_LOG_DEBUG, "%s", (const char *)obj);
}

/* ---- header ---- */

extern "C" int QORBObjectCommonInit(qorb_object_common *header, uint32_t version)
{
    // Only the version is written; the rest of the header keeps what the caller gave it, which is
    // all zero for records from evt_alloc.
    if (header == NULL)
        return 0;
    header->version = version;
    return 1;
}

extern "C" void QORBObjectCommonUninit(qorb_object_common *header)
{
    if (header == NULL)
        return;
    // data goes to its release callback when one is set and to free otherwise, so whoever stores
    // data must either allocate it with malloc or set data_release alongside it.
    if (header->data != NULL) {
        if (header->data_release != NULL)
            header->data_release(header->data);
        else
            free(header->data);
    }
    // With data cleared, a repeated call on the same header finds nothing to release there.
    header->data = NULL;
    rec_ioplugin_release(header->ioplugin);
    header->ioplugin = NULL;
}

/* ---- table of the plain events ---- */

struct evt_part {
    // Printed after "dump <name> event" in the dump; PART sets it to the member's name.
    const char *label;
    int kind;
    // Byte offset of a pointer member inside the event; evt_part_at reads the pointer stored
    // there.
    size_t offset;
};

struct evt_desc {
    const char *name;   /* "process pre exec": "Dump QORB %s event start" */
    const char *tag;    /* header line tag */
    // Bytes evt_alloc zeroes for a new event of this type.
    size_t size;
    // How many entries of parts are in use, at most 4; free and dump walk exactly this many.
    int n_parts;
    evt_part parts[4];
};

// Turns the field name into the label and takes its offset from the struct, so an entry cannot
// drift from the layout; kind picks the free and dump routines for that member.
#define PART(type, field, kind) { #field, kind, offsetof(type, field) }

// The part order here is the order of both freeing and dumping: subject, object, target file, then
// the tag chain.
static const evt_desc desc_exec_pre = {
    "process pre exec", "[ProcessPreExecEvt]", sizeof(qorb_process_exec_pre_t), 4,
    { PART(qorb_process_exec_pre_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_exec_pre_t, object, QORB_OBJECT_KIND_FILE),
      PART(qorb_process_exec_pre_t, targetFile, QORB_OBJECT_KIND_FILE),
      PART(qorb_process_exec_pre_t, tag, QORB_OBJECT_KIND_TAG) } };

// Differs from exec-pre only in that object is a process rather than a file.
static const evt_desc desc_exec_post = {
    "process post exec", "[ProcessPostExecEvt]", sizeof(qorb_process_exec_post_t), 4,
    { PART(qorb_process_exec_post_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_exec_post_t, object, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_exec_post_t, targetFile, QORB_OBJECT_KIND_FILE),
      PART(qorb_process_exec_post_t, tag, QORB_OBJECT_KIND_TAG) } };

static const evt_desc desc_clone = {
    "process clone", "[ProcessCloneEvt]", sizeof(qorb_process_clone_t), 3,
    { PART(qorb_process_clone_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_clone_t, object, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_clone_t, tag, QORB_OBJECT_KIND_TAG) } };

static const evt_desc desc_mmap = {
    "process mmap", "[ProcessMmapEvt]", sizeof(qorb_process_mmap_t), 3,
    { PART(qorb_process_mmap_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_mmap_t, object, QORB_OBJECT_KIND_FILE),
      PART(qorb_process_mmap_t, tag, QORB_OBJECT_KIND_TAG) } };

static const evt_desc desc_terminate = {
    "process terminate", "[ProcessTerminateEvt]", sizeof(qorb_process_terminate_t), 3,
    { PART(qorb_process_terminate_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_terminate_t, object, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_process_terminate_t, tag, QORB_OBJECT_KIND_TAG) } };

// A single part, so freeing releases the header, the tag chain and the record itself.
static const evt_desc desc_common = {
    "process common", "[ProcessCommonEvt]", sizeof(qorb_process_common_t), 1,
    { PART(qorb_process_common_t, tag, QORB_OBJECT_KIND_TAG) } };

static const evt_desc desc_network = {
    "network", "[NetworkEvt]", sizeof(qorb_network_event_t), 3,
    { PART(qorb_network_event_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_network_event_t, object, QORB_OBJECT_KIND_NETCONN),
      PART(qorb_network_event_t, tag, QORB_OBJECT_KIND_TAG) } };

// Shares the network header tag with desc_network; only the name in the start and end lines tells
// the two apart in a log.
static const evt_desc desc_dnsquery = {
    "DNS query", "[NetworkEvt]", sizeof(qorb_dnsquery_event_t), 3,
    { PART(qorb_dnsquery_event_t, subject, QORB_OBJECT_KIND_PROCESS),
      PART(qorb_dnsquery_event_t, object, QORB_OBJECT_KIND_DNSQUERY),
      PART(qorb_dnsquery_event_t, tag, QORB_OBJECT_KIND_TAG) } };

static void *evt_part_at(const void *evt, const evt_part &p)
{
    // Loads the pointer stored at the part's offset. For a part at offset 48, for example, it
    // reads the void * at evt + 48, so the member must be a pointer.
    return *(void *const *)((const char *)evt + p.offset);
}

/* A zeroed event of size bytes with its header set up.  Every event begins
 * with its header, so the record is its header. */
static void *evt_alloc(size_t size)
{
    // calloc leaves every part pointer NULL, so freeing a fresh, unfilled event releases only the
    // block.
    qorb_object_common *h = (qorb_object_common *)calloc(1, size);
    if (h != NULL)
        QORBObjectCommonInit(h, 1);
    return h;
}

static void evt_free(const evt_desc &d, void *evt)
{
    if (evt == NULL)
        return;
    // The header goes first, then each part by its kind, and the record last, because the part
    // pointers are read from the record.
    QORBObjectCommonUninit((qorb_object_common *)evt);
    for (int i = 0; i < d.n_parts; i++)
        object_free_by_kind(d.parts[i].kind, evt_part_at(evt, d.parts[i]));
    free(evt);
}

static void evt_dump_header(const char *tag, const qorb_object_common *h)
{
    // uuid is printed with %.48s, so at most 48 bytes are read even when it has no terminator.
    QORB_LOG(QORB_LOG_DEBUG, "%s version=%d, uuid=%.48s, opType=0x%.08x, opTime=%llu", tag,
             (int)h->version, h->uuid, h->opType, (unsigned long long)h->opTime);
}

static void evt_dump_part(const char *name, const char *label, int kind, const void *obj)
{
    QORB_LOG(QORB_LOG_DEBUG, "dump %s event %s:", name, label);
    object_dump_by_kind(kind, obj);
}

static void evt_dump(const evt_desc &d, const void *evt)
{
    // Returns before touching evt when debug logging is off, so in normal runs a dump costs one
    // check.
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || evt == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG, "Dump QORB %s event start", d.name);
    evt_dump_header(d.tag, (const qorb_object_common *)evt);
    for (int i = 0; i < d.n_parts; i++)
        evt_dump_part(d.name, d.parts[i].label, d.parts[i].kind, evt_part_at(evt, d.parts[i]));
    QORB_LOG(QORB_LOG_DEBUG, "Dump QORB %s event end", d.name);
}

// Expands to the three exported C functions of one event. For example, PLAIN_EVENT(ProcessClone,
// ...) defines QORBProcessCloneAlloc, QORBProcessCloneFree and QORBProcessCloneDump, all driven by
// desc_clone.
#define PLAIN_EVENT(Name, type, desc)                                       \
    extern "C" type *QORB##Name##Alloc(void) { return (type *)evt_alloc(desc.size); } \
    extern "C" void QORB##Name##Free(type *evt) { evt_free(desc, evt); }     \
    extern "C" void QORB##Name##Dump(const type *evt) { evt_dump(desc, evt); }

PLAIN_EVENT(ProcessExecPre, qorb_process_exec_pre_t, desc_exec_pre)
PLAIN_EVENT(ProcessExecPost, qorb_process_exec_post_t, desc_exec_post)
PLAIN_EVENT(ProcessClone, qorb_process_clone_t, desc_clone)
PLAIN_EVENT(ProcessMmap, qorb_process_mmap_t, desc_mmap)
PLAIN_EVENT(ProcessTerminate, qorb_process_terminate_t, desc_terminate)
PLAIN_EVENT(ProcessCommon, qorb_process_common_t, desc_common)
PLAIN_EVENT(NetworkEvent, qorb_network_event_t, desc_network)
PLAIN_EVENT(DNSQueryEvent, qorb_dnsquery_event_t, desc_dnsquery)

/* ---- suspicious event: its source and target carry their own kinds ---- */

extern "C" qorb_process_suspicious_t *QORBProcessSuspiciousAlloc(void)
{
    // Source and target start NULL with kind 0. Once the caller fills them, srcType and targetType
    // must describe what was stored, since free and dump pick their routines from these kinds.
    return (qorb_process_suspicious_t *)evt_alloc(sizeof(qorb_process_suspicious_t));
}

extern "C" void QORBProcessSuspiciousFree(qorb_process_suspicious_t *e)
{
    if (e == NULL)
        return;
    QORBObjectCommonUninit(&e->header);
    QORBObjectProcessFree(e->owner);
    // The stored kinds decide how each object is released; an object of a kind object_free_by_kind
    // does not know is only logged, not freed.
    object_free_by_kind(e->srcType, e->sourceObject);
    object_free_by_kind(e->targetType, e->targetObject);
    QORBObjectTagFree(e->tag);
    free(e);
}

extern "C" void QORBProcessSuspiciousDump(const qorb_process_suspicious_t *e)
{
    static const char name[] = "process suspicious";

    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || e == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG, "Dump QORB %s event start", name);
    QORB_LOG(QORB_LOG_DEBUG,
             "[ProcessSuspiciousEvt] version=%d, uuid=%.48s, opType=0x%.08x, opTime=%llu, evtType=%d, "
             "accessType=%d, srcType=%d, targetType=%d",
             (int)e->header.version, e->header.uuid, e->header.opType,
             (unsigned long long)e->header.opTime, e->evtType, e->accessType, e->srcType, e->targetType);
    evt_dump_part(name, "owner", QORB_OBJECT_KIND_PROCESS, e->owner);
    evt_dump_part(name, "sourceObject", e->srcType, e->sourceObject);
    evt_dump_part(name, "targetObject", e->targetType, e->targetObject);
    evt_dump_part(name, "tag", QORB_OBJECT_KIND_TAG, e->tag);
    QORB_LOG(QORB_LOG_DEBUG, "Dump QORB %s event end", name);
}

/* ---- file event: carries a scan request ---- */

extern "C" qorb_file_common_t *QORBFileCommonAlloc(void)
{
    qorb_file_common_t *e = (qorb_file_common_t *)evt_alloc(sizeof(qorb_file_common_t));
    if (e == NULL)
        return NULL;
    // A file event is not returned without its scan request. Until then the header owns nothing,
    // so plain free is enough on failure.
    e->scan_request = qorb_event_new_scan_request();
    if (e->scan_request == NULL) {
        free(e);
        return NULL;
    }
    return e;
}

extern "C" void QORBFileCommonFree(qorb_file_common_t *e)
{
    if (e == NULL)
        return;
    QORBObjectCommonUninit(&e->header);
    QORBObjectProcessFree(e->subject);
    if (e->scan_request != NULL) {
        e->scan_request->ioplugin = NULL;   /* the header's, released above */
        qorb_event_free_scan_request(e->scan_request);
    }
    free(e);
}

extern "C" void QORBFileCommonDump(const qorb_file_common_t *e)
{
    static const char name[] = "file common";

    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || e == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG, "Dump QORB %s event start", name);
    QORB_LOG(QORB_LOG_DEBUG,
             "[FileCommonEvt] version=%d, uuid=%.48s, opType=0x%.08x, opTime=%llu, flags=0x%.08x",
             (int)e->header.version, e->header.uuid, e->header.opType,
             (unsigned long long)e->header.opTime, e->header.flags);
    // The scan-request line is left out when the request is absent; the subject is dumped either
    // way.
    if (e->scan_request != NULL)
        QORB_LOG(QORB_LOG_DEBUG,
                 "[FileCommonEvt] dump scan_request: size=%ju, option=0x%.08x, path=%s",
                 (uintmax_t)e->scan_request->target_size, e->scan_request->scan_flags,
                 rec_str(e->scan_request->target));
    evt_dump_part(name, "subject", QORB_OBJECT_KIND_PROCESS, e->subject);
    QORB_LOG(QORB_LOG_DEBUG, "Dump QORB %s event end", name);
}
