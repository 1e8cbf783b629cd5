/* Behaviour objects: allocation, free, dump and tag cloning. */
#include "qorb_behavior_object.h"

#include <stdlib.h>
#include <string.h>

#include "qorb_hex.h"
#include "qorb_log.h"
#include "qorb_rec_util.h"

/* Lower-case hex text of a raw digest into out (2 * len + 1 bytes); empty
 * when the digest is absent. */
static const char *digest_hex(const uint8_t *digest, size_t len, char *out)
{
    // len is passed as an int; out must hold 2 * len + 1 bytes, which is how the three buffers in
    // QORBObjectFileDump are sized.
    hash_binary_to_string(digest, out, (int)len, 1);
    return out;
}

extern "C" {

/* ---- file ---- */

qorb_object_file_t *QORBObjectFileAlloc(void)
{
    // calloc leaves every pointer member NULL, so Free is valid on an object that was never filled
    // in; version is set to 1 here.
    qorb_object_file_t *o = (qorb_object_file_t *)calloc(1, sizeof(*o));
    if (o != NULL)
        o->version = 1;
    return o;
}

void QORBObjectFileFree(qorb_object_file_t *o)
{
    if (o == NULL)
        return;
    // The strings and the three digests are released with free, so callers must fill them with
    // malloc-family memory or leave them NULL.
    free(o->path);
    free(o->username);
    free(o->groupname);
    free(o->md5);
    free(o->sha1);
    free(o->sha256);
    free(o);
}

void QORBObjectFileDump(const qorb_object_file_t *o)
{
    // Each buffer holds two hex characters per digest byte plus the terminator; a 16-byte digest
    // needs 33 bytes.
    char md5[2 * QORB_MD5_RAW_LEN + 1];
    char sha1[2 * QORB_SHA1_DIGEST_LEN + 1];
    char sha256[2 * QORB_SHA256_RAW_LEN + 1];

    // Nothing is formatted when debug logging is off. The NULL check lets a caller pass a part
    // that was never set.
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || o == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG,
             "[FILEOBJ] version=%d, size=%llu, flags=0x%.08x, uid=%d, gid=%d, username=%s, "
             "groupname=%s, ctime=%llu, mtime=%llu, path=%s",
             o->version, (unsigned long long)o->size, o->flags, o->uid, o->gid, rec_str(o->username),
             rec_str(o->groupname), (unsigned long long)o->ctime, (unsigned long long)o->mtime,
             rec_str(o->path));
    // Each conversion writes into its own buffer, so the three results do not overwrite each other
    // before the log call reads them.
    QORB_LOG(QORB_LOG_DEBUG, "[FILEOBJ] md5=%s, sha1=%s, sha256=%s",
             digest_hex(o->md5, QORB_MD5_RAW_LEN, md5),
             digest_hex(o->sha1, QORB_SHA1_DIGEST_LEN, sha1),
             digest_hex(o->sha256, QORB_SHA256_RAW_LEN, sha256));
}

/* ---- process ---- */

qorb_object_process_t *QORBObjectProcessAlloc(void)
{
    qorb_object_process_t *o = (qorb_object_process_t *)calloc(1, sizeof(*o));
    if (o != NULL)
        o->version = 1;
    return o;
}

void QORBObjectProcessFree(qorb_object_process_t *o)
{
    if (o == NULL)
        return;
    free(o->cid);
    free(o->cmdline);
    free(o->rusername);
    free(o->rgroupname);
    free(o->eusername);
    free(o->egroupname);
    // The image is a nested file object owned by the process and freed with it, so it must not
    // also be owned elsewhere.
    QORBObjectFileFree(o->image);
    free(o);
}

void QORBObjectProcessDump(const qorb_object_process_t *o)
{
    // One byte more than the inline name, to hold the terminator added below.
    char name[QORB_PROCESS_NAME_LEN + 1];

    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || o == NULL)
        return;
    /* The inline name need not be terminated. */
    memcpy(name, o->name, QORB_PROCESS_NAME_LEN);
    // The full QORB_PROCESS_NAME_LEN bytes are always copied, so a short name prints up to its own
    // terminator and a full-width name is cut at the added one.
    name[QORB_PROCESS_NAME_LEN] = '\0';
    QORB_LOG(QORB_LOG_DEBUG,
             "[PROCOBJ] version=%d, pid=%d, tid=%d, ppid=%d, sid=%d, name=%s, cmdline=\"%s\", cid=%s",
             o->version, o->pid, o->tid, o->ppid, o->sid, name, rec_str(o->cmdline), rec_str(o->cid));
    QORB_LOG(QORB_LOG_DEBUG,
             "[PROCOBJ] ctime=%llu, mtime=%llu, ruid=%d, rgid=%d, rusername=%s, rgroupname=%s, "
             "euid=%d, egid=%d, eusername=%s, egroupname=%s",
             (unsigned long long)o->ctime, (unsigned long long)o->mtime, o->ruid, o->rgid,
             rec_str(o->rusername), rec_str(o->rgroupname), o->euid, o->egid, rec_str(o->eusername),
             rec_str(o->egroupname));
    QORB_LOG(QORB_LOG_DEBUG, "[PROCOBJ] Dump process image file start");
    // QORBObjectFileDump returns quietly for a NULL image, so the start and end lines may enclose
    // nothing.
    QORBObjectFileDump(o->image);
    QORB_LOG(QORB_LOG_DEBUG, "[PROCOBJ] Dump process image file end");
}

/* ---- network connection ---- */

qorb_object_netconn_t *QORBObjectNetConnAlloc(void)
{
    qorb_object_netconn_t *o = (qorb_object_netconn_t *)calloc(1, sizeof(*o));
    if (o != NULL)
        o->version = 1;
    return o;
}

void QORBObjectNetConnFree(qorb_object_netconn_t *o)
{
    if (o == NULL)
        return;
    free(o->localAddr);
    free(o->remoteAddr);
    free(o);
}

void QORBObjectNetConnDump(const qorb_object_netconn_t *o)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || o == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG,
             "[NetConnObj] version=%d, family=%d, protocol=%d, localPort=%d, remotePort=%d, "
             "localAddr=%s, remoteAddr=%s",
             o->version, o->family, o->protocol, o->localPort, o->remotePort, rec_str(o->localAddr),
             rec_str(o->remoteAddr));
}

/* ---- DNS query ---- */

qorb_object_dnsquery_t *QORBObjectDNSQueryAlloc(void)
{
    qorb_object_dnsquery_t *o = (qorb_object_dnsquery_t *)calloc(1, sizeof(*o));
    if (o != NULL)
        o->version = 1;
    return o;
}

void QORBObjectDNSQueryFree(qorb_object_dnsquery_t *o)
{
    if (o == NULL)
        return;
    free(o->queryPath);
    free(o);
}

void QORBObjectDNSQueryDump(const qorb_object_dnsquery_t *o)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || o == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG, "[DNSQueryObj] version=%d, queryPath=%s", o->version,
             rec_str(o->queryPath));
}

/* ---- memory ---- */

qorb_object_memory_t *QORBObjectMemoryAlloc(void)
{
    qorb_object_memory_t *o = (qorb_object_memory_t *)calloc(1, sizeof(*o));
    if (o != NULL)
        o->version = 1;
    return o;
}

void QORBObjectMemoryFree(qorb_object_memory_t *o)
{
    if (o == NULL)
        return;
    // The mapped file object, if any, is owned by the memory object and freed with it.
    QORBObjectFileFree(o->file);
    free(o);
}

void QORBObjectMemoryDump(const qorb_object_memory_t *o)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || o == NULL)
        return;
    /* The three fields are 64-bit: a 32-bit conversion would misread them. */
    QORB_LOG(QORB_LOG_DEBUG,
             "[MemObject] version=%d, start=0x%08llx, end=0x%08llx, flags=0x%08llx, type=%u, mode=%u",
             o->version, (unsigned long long)o->start, (unsigned long long)o->end,
             (unsigned long long)o->flags, o->type, o->mode);
    QORB_LOG(QORB_LOG_DEBUG, "[MemObject] dump memory file object start");
    QORBObjectFileDump(o->file);
    QORB_LOG(QORB_LOG_DEBUG, "[MemObject] dump memory file object end");
}

/* ---- API call ---- */

qorb_object_apicall_t *QORBObjectAPICallAlloc(void)
{
    qorb_object_apicall_t *o = (qorb_object_apicall_t *)calloc(1, sizeof(*o));
    if (o != NULL)
        o->version = 1;
    return o;
}

void QORBObjectAPICallFree(qorb_object_apicall_t *o)
{
    if (o == NULL)
        return;
    free(o->apiName);
    // Every one of the QORB_APICALL_ARGS slots is freed, so unused slots must stay NULL, as calloc
    // leaves them.
    for (int i = 0; i < QORB_APICALL_ARGS; i++)
        free(o->args[i]);
    free(o->rv);
    free(o);
}

void QORBObjectAPICallDump(const qorb_object_apicall_t *o)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || o == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG,
             "[APICallObject] version=%d, apiType=%d, apiId=%d, hookNum=%d, apiName=%s, rv=%s",
             o->version, o->apiType, o->apiId, o->hookNum, rec_str(o->apiName), rec_str(o->rv));
    // Only set arguments are logged, each with its slot index, so unset slots show up as missing
    // indexes.
    for (int i = 0; i < QORB_APICALL_ARGS; i++)
        if (o->args[i] != NULL)
            QORB_LOG(QORB_LOG_DEBUG, "[APICallObject] args[%d]=%s", i, o->args[i]);
}

/* ---- tag ---- */

qorb_object_tag *QORBObjectTagAlloc(void)
{
    // A tag starts at version 2, while the other objects start at 1; a clone keeps its source's
    // version.
    qorb_object_tag *t = (qorb_object_tag *)calloc(1, sizeof(*t));
    if (t != NULL)
        t->version = 2;
    return t;
}

// Frees one tag's strings and the tag itself but does not follow next; callers walk the chain.
static void tag_free_one(qorb_object_tag *t)
{
    free(t->evtName);
    free(t->provider);
    free(t->cves);
    free(t->mitreTactics);
    free(t->mitreTechniques);
    free(t->extraData);
    free(t->behaviorType);
    free(t);
}

/* Iterative, so that a long chain cannot exhaust the stack. */
void QORBObjectTagFree(qorb_object_tag *t)
{
    while (t != NULL) {
        // next is read first because the tag, and the field with it, is freed on the next line.
        qorb_object_tag *next = t->next;
        tag_free_one(t);
        t = next;
    }
}

void QORBObjectTagDump(const qorb_object_tag *t)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || t == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG, "[TagObject] Dump tag object start");
    // i counts along the chain from 0, so [TagObj-0] is the head.
    for (int i = 0; t != NULL; t = t->next, i++)
        QORB_LOG(QORB_LOG_DEBUG,
                 "[TagObj-%d] version=%d, evtID=%u, evtName=%s, provider=%s, cves=%s, mitreTactics=%s, "
                 "mitreTechniques=%s, extraData=%s, behaviorType=%s, action=%u, rating=%u",
                 i, t->version, t->evtID, rec_str(t->evtName), rec_str(t->provider), rec_str(t->cves),
                 rec_str(t->mitreTactics), rec_str(t->mitreTechniques), rec_str(t->extraData),
                 rec_str(t->behaviorType), t->action, t->rating);
    QORB_LOG(QORB_LOG_DEBUG, "[TagObject] Dump tag object end");
}

} /* extern "C" */

/* Copy of one tag without its chain. */
static qorb_object_tag *tag_clone_one(const qorb_object_tag *src)
{
    // calloc leaves every string and next NULL, so tag_free_one can release a half-filled copy and
    // the copy starts unchained.
    qorb_object_tag *t = (qorb_object_tag *)calloc(1, sizeof(*t));
    if (t == NULL)
        return NULL;
    t->version = src->version;
    t->evtID = src->evtID;
    t->action = src->action;
    t->rating = src->rating;
    // The || chain stops at the first rec_strdup that returns non-zero. The fields after it stay
    // NULL, and tag_free_one releases the copies already made.
    if (rec_strdup(&t->evtName, src->evtName) != 0 || rec_strdup(&t->provider, src->provider) != 0 ||
        rec_strdup(&t->cves, src->cves) != 0 || rec_strdup(&t->mitreTactics, src->mitreTactics) != 0 ||
        rec_strdup(&t->mitreTechniques, src->mitreTechniques) != 0 ||
        rec_strdup(&t->extraData, src->extraData) != 0 ||
        rec_strdup(&t->behaviorType, src->behaviorType) != 0) {
        tag_free_one(t);
        return NULL;
    }
    return t;
}

extern "C" qorb_object_tag *QORBObjectTagClone(const qorb_object_tag *tag)
{
    // link points at the next pointer to fill: first head, then the last copy's next, so copies
    // are appended in chain order without searching for the tail.
    qorb_object_tag *head = NULL;
    qorb_object_tag **link = &head;

    if (tag == NULL)
        return NULL;
    for (const qorb_object_tag *t = tag; t != NULL; t = t->next) {
        *link = tag_clone_one(t);
        // On a failed copy the partial chain is freed and NULL returned, so the caller never gets
        // a shortened chain.
        if (*link == NULL) {
            QORBObjectTagFree(head);
            return NULL;
        }
        link = &(*link)->next;
    }
    return head;
}

extern "C" qorb_object_tag *QORBObjectTagArrayClone(qorb_object_tag **tags, int count)
{
    qorb_object_tag *head = NULL;
    qorb_object_tag **link = &head;

    // A NULL array or a count of zero or less yields NULL, the same result as a failure.
    if (tags == NULL || count <= 0)
        return NULL;
    for (int i = 0; i < count; i++) {
        *link = tags[i] != NULL ? tag_clone_one(tags[i]) : NULL;
        if (*link == NULL) {
            QORBObjectTagFree(head);
            return NULL;
        }
        link = &(*link)->next;
    }
    return head;
}
