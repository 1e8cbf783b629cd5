/* Quarantining one file.  The engine encodes into "<id>.qtn" in the
 * machine's folder a copy "<id>" read through the request's plug-in, that
 * is from the file that was scanned, never from its path again (the path
 * may name another file by now); for guests the encoding runs on a worker
 * while this thread keeps the plug-in's connection alive.  Nothing is
 * removed from the scanned file's place until a non-empty encoded copy
 * exists and fits, and the file is removed only while it is still what was
 * copied: otherwise it stays whole and the copy is dropped.  A file of this
 * host gets its entry only once it is removed (a start finishes one a kill
 * cut short); a guest's, whose removal no start can check, before. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "farlocache.h"
#include "qorb_file.h"
#include "qorb_log.h"
#include "qorb_shown.h"
#include "quarantine_int.h"
#include "scanctrl_fileio.h"
#include "scanctrl_hash_values.h"
#include "urvo.h"

namespace {

const uint32_t COPY_CHUNK = 16384;
const uint32_t ATTR_KIND = 4096;
const uint32_t ATTR_LEN = 104;
const size_t ATTR_MODE_OFF = 32;
const size_t ATTR_UID_OFF = 40;
const size_t ATTR_GID_OFF = 44;

std::atomic<qtn_encode_fn> encoder{nullptr};
std::atomic<uint32_t> tick_interval_ms{10000};

uint32_t get_u32le(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}


/* Space set aside for one file from its space check until it is counted
 * (kept) or until the quarantine gives up (released here).  Taken and given
 * back under qtn_info_lock; never released while the caller holds it. */
struct SpaceClaim {
    int64_t kb = 0;
    SpaceClaim() = default;
    SpaceClaim(const SpaceClaim &) = delete;
    SpaceClaim &operator=(const SpaceClaim &) = delete;
    ~SpaceClaim()
    {
        if (kb == 0)
            return;
        pthread_mutex_lock(&qtn_info_lock);
        qtn_info.claimed_kb.fetch_sub(kb);
        pthread_mutex_unlock(&qtn_info_lock);
    }
    /* Whether an entry of units_kb, as measured on disk, fits in place of
     * this claim.  Under the lock. */
    bool fits(int64_t units_kb) const
    {
        if (qtn_limits.auto_purge.load() || units_kb <= kb)
            return true;
        int64_t taken = qtn_info.used_kb.load() + qtn_info.claimed_kb.load() - kb;
        return taken + units_kb < qtn_limits.total_space_mb.load() * 1024;
    }
    /* The file is stored: its claim becomes used space.  Under the lock. */
    void keep(int64_t now, int64_t units_kb)
    {
        qtn_info.claimed_kb.fetch_sub(kb);
        kb = 0;
        qtn_account(now, units_kb);
    }
};

/* Refuses a file that is too large or whose entry (".qtn" and ".inf", as
 * they will lie on disk) does not fit beside what is stored and what other
 * threads are storing; a file that fits claims its space.
 * The decision and the claim are one step under the lock, and so is the
 * arming check of the full event, so that parallel scans send it once as
 * one scan does. */
int check_space(const qorb_scan_result *r, int64_t size, size_t inf_bytes, char *qid_out, SpaceClaim &claim)
{
    bool refuse = size < 0 || size > qtn_limits.max_file_size.load();
    bool send = false;
    int64_t taken = 0;
    if (!refuse && !qtn_limits.auto_purge.load()) {
        int64_t units = qtn_entry_estimate((uint64_t)size, inf_bytes);
        pthread_mutex_lock(&qtn_info_lock);
        taken = qtn_info.used_kb.load() + qtn_info.claimed_kb.load();
        if (taken + units >= qtn_limits.total_space_mb.load() * 1024) {
            refuse = true;
            if (qtn_info.full_state.load() == 0) {
                qtn_info.full_state.store(1);
                send = true;
            }
        } else {
            qtn_info.claimed_kb.fetch_add(units);
            claim.kb = units;
        }
        pthread_mutex_unlock(&qtn_info_lock);
    }
    /* Sent outside the lock; a send that fails re-arms the event for the
     * next refused file. */
    if (send && qtn_send_full_event(r, taken, (uint64_t)size) != 0) {
        pthread_mutex_lock(&qtn_info_lock);
        if (qtn_info.full_state.load() == 1)
            qtn_info.full_state.store(0);
        pthread_mutex_unlock(&qtn_info_lock);
    }
    if (!refuse)
        return 0;
    qid_out[0] = '\0';
    QORB_LOG(QORB_LOG_INFO, "qtn space check failed");
    return QTN_ETOO_LARGE;
}

/* The machine's folder, made when it is missing (a guest's first
 * detection); QTN_ECREATE when it cannot be. */
int ensure_folder(const char *uuid)
{
    int rc = qtn_make_folder(uuid);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - mkdir(%s): %s(%d)", qtn_folder(uuid).c_str(), strerror(-rc), -rc);
        return QTN_ECREATE;
    }
    /* A machine folder that is a link would carry a copy of the file, as
     * root, wherever it leads. */
    int fd = qtn_open_machine_folder(uuid);
    if (fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - %s is not a folder reached without a link: %s(%d)",
                 qtn_folder(uuid).c_str(), strerror(-fd), -fd);
        return QTN_ECREATE;
    }
    close(fd);
    return 0;
}

/* A fresh copy "<folder>/XXXXXX" whose encoded, ".inf" and ".meta" names are
 * free too: an old quarantined file is never overwritten. */
int create_copy(const std::string &folder, std::string &q)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        q = folder + "/XXXXXX";
        int fd = mkstemp(&q[0]);
        if (fd < 0)
            return -1;
        if (!exists(q + ".qtn") && !exists(q + ".inf") && !exists(q + ".meta"))
            return fd;
        close(fd);
        unlink(q.c_str());
    }
    errno = EEXIST;
    return -1;
}

struct Target {
    std::string q;          /* the copy "<folder>/<id>" */
    int fd = -1;
    bool stored = false;    /* a cache hit or a renewed report: nothing to do */
};

int choose_target_dedup(qorb_scan_result *r, const char *path, char *qid_out, uint64_t *qsize_out, Target &t)
{
    if (!r->virus_info) {
        QORB_LOG(QORB_LOG_ERR, "No virus_info for querying dedup cache");
        return QTN_ENO_DETECTION;
    }
    int rc = ensure_folder(r->vm_uuid);
    if (rc != 0)
        return rc;
    std::string folder = qtn_folder(r->vm_uuid) + "/";
    char name[FARLOCACHE_NAME_MAX] = {0};
    uint32_t name_len = sizeof name;
    uint32_t status = query_copy_file(folder.c_str(), r->file_sha1_raw, r->path_sha1_raw, r->urvo_detection_level,
                                      r->virus_info->name, dedup_cache_ttl, &name_len, name);
    if (status == FARLOCACHE_HIT) {
        QORB_LOG(QORB_LOG_INFO, "FarloCache HIT: give up copying file %s", qorb_shown(path).c_str());
        t.stored = true;
        return 0;
    }
    if (status != FARLOCACHE_TTL_EXPIRED && status != FARLOCACHE_MISS) {
        QORB_LOG(QORB_LOG_ERR, "FarloCache Error: status=0x%.08X, give up copying file %s", status, qorb_shown(path).c_str());
        t.stored = true;
        return 0;
    }
    if (!qtn_valid_name(name, QTN_CACHE_NAME_MAX)) {
        QORB_LOG(QORB_LOG_ERR, "FarloCache gave an invalid name for %s", qorb_shown(path).c_str());
        return QTN_ECREATE;
    }
    t.q = folder + name;
    if (status == FARLOCACHE_TTL_EXPIRED) {
        int64_t size = qtn_file_size(t.q + ".qtn");
        *qsize_out = size > 0 ? (uint64_t)size : 0;
        snprintf(qid_out, QTN_ID_MAX, "%s", name);
        QORB_LOG(QORB_LOG_INFO, "FarloCache TTL EXPIRED: send event again (qid=%s, qsz=%lu, target=%s)", name,
                 (unsigned long)*qsize_out, qorb_shown(path).c_str());
        t.stored = true;
        return 0;
    }
    if (exists(t.q + ".qtn"))
        return QTN_ECREATE;
    t.fd = open(t.q.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (t.fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - open(%s): %s(%d)", t.q.c_str(), strerror(errno), errno);
        return QTN_ECREATE;
    }
    QORB_LOG(QORB_LOG_INFO, "FarloCache MISS: copy %s to %s", qorb_shown(path).c_str(), t.q.c_str());
    return 0;
}

int choose_target(qorb_scan_result *r, const char *path, char *qid_out, uint64_t *qsize_out, int dedup, Target &t)
{
    if (dedup)
        return choose_target_dedup(r, path, qid_out, qsize_out, t);
    int rc = ensure_folder(r->vm_uuid);
    if (rc != 0)
        return rc;
    t.fd = create_copy(qtn_folder(r->vm_uuid), t.q);
    if (t.fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - mkstemp(%s): %s(%d)", t.q.c_str(), strerror(errno), errno);
        return QTN_ECREATE;
    }
    return 0;
}

/* Gives the copy the owner and mode that the plug-in reports for the file. */
int copy_attributes(qorb_ioplugin *p, int fd)
{
    if (!p->cf_GetAttr) {
        QORB_LOG(QORB_LOG_WARNING, "quarantine: the plug-in gives no attributes; the copy keeps its own");
        return 0;
    }
    uint8_t attr[ATTR_LEN] = {0};
    int rc = p->cf_GetAttr(p->handle, (int)ATTR_KIND, attr, ATTR_LEN);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - copy_filte_attr() = %d", rc);
        return rc;
    }
    if (fchown(fd, get_u32le(attr + ATTR_UID_OFF), get_u32le(attr + ATTR_GID_OFF)) != 0)
        QORB_LOG(QORB_LOG_WARNING, "quarantine: fchown() failed: %s(%d)", strerror(errno), errno);
    if (fchmod(fd, get_u32le(attr + ATTR_MODE_OFF) & 07777) != 0)
        QORB_LOG(QORB_LOG_WARNING, "quarantine: fchmod() failed: %s(%d)", strerror(errno), errno);
    return 0;
}

/* Writes the former path with its NUL to "<id>.inf": the file is made
 * (mode 0600, QTN_ECREATE when it cannot be) and then replaced whole, so a
 * reader never finds part of a path (QTN_EINF_WRITE, the file removed, when
 * the writing fails).  errno tells why. */
int save_qtn_info(const std::string &inf, const char *path)
{
    /* Never through a link or into a FIFO left at the name: the truncation
     * would reach the link's target before the replacement refuses it. */
    int fd = open(inf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return QTN_ECREATE;
    close(fd);
    int err = qorb_file_replace(inf.c_str(), path, strlen(path) + 1);
    if (err == 0)
        return 0;
    unlink(inf.c_str());
    errno = err;
    return QTN_EINF_WRITE;
}

int job_init(qtn_backup_job_t *job, const char *source, const char *destination)
{
    memset(job, 0, sizeof *job);
    job->source = source;
    job->destination = destination;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&job->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_mutex_init(&job->mutex, NULL);
    if (rc != 0)
        pthread_cond_destroy(&job->cond);
    return rc;
}

void job_destroy(qtn_backup_job_t *job)
{
    pthread_cond_destroy(&job->cond);
    pthread_mutex_destroy(&job->mutex);
}

/* Reads the last 4 bytes of the file, so that a remote plug-in does not
 * drop a connection that has been idle while the engine encodes. */
void force_tick(qorb_ioplugin *p)
{
    int64_t pos = 0;
    uint8_t buf[4];
    uint32_t n = 0;
    if (p->cf_Seek && p->cf_Seek(p->handle, -4, &pos, 2) == 0 && p->cf_Read)
        p->cf_Read(p->handle, buf, sizeof buf, &n);
    QORB_LOG(QORB_LOG_INFO, "quarantine_file(): force tick");
}

int encode_on_worker(qorb_ioplugin *p, qtn_backup_job_t *job)
{
    pthread_t worker;
    int rc = pthread_create(&worker, NULL, exec_KXEncBackupFile, job);
    if (rc != 0) {
        job->error = rc;
        return rc;
    }
    pthread_mutex_lock(&job->mutex);
    while (!job->done) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        uint64_t ns = (uint64_t)until.tv_nsec + (uint64_t)tick_interval_ms.load() * 1000000u;
        until.tv_sec += (time_t)(ns / 1000000000u);
        until.tv_nsec = (long)(ns % 1000000000u);
        int w = pthread_cond_timedwait(&job->cond, &job->mutex, &until);
        if (w == ETIMEDOUT && !job->done) {
            pthread_mutex_unlock(&job->mutex);
            force_tick(p);
            pthread_mutex_lock(&job->mutex);
        }
    }
    rc = job->result;
    pthread_mutex_unlock(&job->mutex);
    pthread_join(worker, NULL);
    return rc;
}

int encode_here(qtn_backup_job_t *job)
{
    exec_KXEncBackupFile(job);
    return job->result;
}

/* The file's size now against the size that was checked and copied: bytes
 * appended (or cut) since would be lost with the file, or be missing from
 * the copy.  QTN_ECHANGED, logged with the path, when they differ. */
int unchanged_size(qorb_ioplugin *p, const char *path, int64_t size)
{
    int64_t now = -1;
    int rc = sctrl_plugin_size(p, &now);
    if (rc == 0 && now == size)
        return 0;
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): the file changed since its scan (%lld bytes, now %lld%s); it is kept",
             qorb_shown(path).c_str(), (long long)size, (long long)now, rc != 0 ? ", size unknown" : "");
    return QTN_ECHANGED;
}

/* Removes an entry that was stored and counted, and its count. */
void drop_entry(const std::string &prefix)
{
    QtnLockHold hold;
    int64_t units = qtn_entry_units(prefix);
    unlink((prefix + ".qtn").c_str());
    unlink((prefix + ".inf").c_str());
    qtn_account((int64_t)time(NULL), -units);
}

/* The copy through the plug-in, its ".inf" and the encoding into the
 * pending name "<id>.qtn.tmp", all outside qtn_info_lock: a copy that takes
 * long (a large file, a guest's plug-in that stalls) holds no other
 * machine's quarantine, restore, delete or status query.  The claim keeps
 * the space; the recount counts neither the copy nor the pending name nor
 * an ".inf" without its ".qtn".  *encoding tells whether a failure came
 * from the encoding. */
int copy_and_encode(qorb_ioplugin *p, qorb_scan_result *r, const char *path, int64_t size, Target &t,
                    bool *encoding, int *encode_error)
{
    bool local = strcmp(r->vm_uuid, QTN_LOCAL_HOST_UUID) == 0;
    std::string pending = t.q + QTN_PENDING_EXT, inf = t.q + ".inf";
    int rc = copy_file(p, t.fd, (uint64_t)size);
    if (rc == 0)
        rc = unchanged_size(p, path, size);
    if (rc == 0 && local)
        rc = copy_attributes(p, t.fd);
    close(t.fd);
    t.fd = -1;
    if (rc != 0)
        return rc;

    /* The engine keeps the copy's own path: the former path goes to the
     * ".inf", or the file would restore inside the quarantine folder. */
    if (local) {
        rc = save_qtn_info(inf, path);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "quarantine failed - save_qnt_info(%s,%s): %s(%d)", inf.c_str(), qorb_shown(path).c_str(),
                     strerror(errno), errno);
            return rc;
        }
    }

    *encoding = true;
    qtn_backup_job_t job;
    rc = job_init(&job, t.q.c_str(), pending.c_str());
    if (rc == 0) {
        rc = local ? encode_here(&job) : encode_on_worker(p, &job);
        *encode_error = job.error;
        job_destroy(&job);
    } else {
        *encode_error = rc;
    }
    return rc;
}

/* The encoded copy takes its name "<id>.qtn" and its space is counted in
 * one step under qtn_info_lock, so that a recount sees the whole entry
 * counted or none of it.  An entry that passed the limit as written is
 * removed (QTN_ETOO_LARGE, *encoding cleared), unless its file is removed
 * already: then it is the file's only copy, and it is kept and counted. */
int commit_entry(Target &t, const char *path, int64_t now, SpaceClaim &claim, bool *encoding, bool file_removed)
{
    std::string pending = t.q + QTN_PENDING_EXT, qtn = t.q + ".qtn";
    QtnLockHold hold;
    if (qtn_file_size(pending) <= 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): %s missing or empty after encoding", qorb_shown(path).c_str(), qtn.c_str());
        return QTN_EENCODE;
    }
    if (rename(pending.c_str(), qtn.c_str()) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): rename to %s failed: %s(%d)", qorb_shown(path).c_str(), qtn.c_str(),
                 strerror(errno), errno);
        return QTN_EENCODE;
    }
    int64_t units = qtn_entry_units(t.q);
    if (!file_removed && !claim.fits(units)) {
        unlink(qtn.c_str());
        *encoding = false;
        QORB_LOG(QORB_LOG_INFO, "qtn space check failed");
        return QTN_ETOO_LARGE;
    }
    claim.keep(now, units);
    return 0;
}

/* Whether the encoded copy, still under its pending name, is there and fits
 * as it was written: checked before its file is removed, so that the
 * commit after the removal never has to refuse it. */
int check_pending(Target &t, const char *path, SpaceClaim &claim, bool *encoding)
{
    int64_t size = qtn_file_size(t.q + QTN_PENDING_EXT), inf = qtn_file_size(t.q + ".inf");
    if (size <= 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): %s.qtn missing or empty after encoding", qorb_shown(path).c_str(),
                 t.q.c_str());
        return QTN_EENCODE;
    }
    int64_t units = quarantine_size_units_kb((uint64_t)size) + (inf > 0 ? quarantine_size_units_kb((uint64_t)inf) : 0);
    QtnLockHold hold;
    if (claim.fits(units))
        return 0;
    *encoding = false;
    QORB_LOG(QORB_LOG_INFO, "qtn space check failed");
    return QTN_ETOO_LARGE;
}

void put_u64le(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

/* The note of a removal under way, "<id>.rmv" (quarantine_int.h): the
 * file's size, SHA-1, device and inode and the name the plug-in will set
 * it aside under, by which the next start tells whether a removal cut
 * short left the file at its name or at that name, or removed it.  Synced
 * before the removal starts. */
int save_removal_note(qorb_ioplugin *p, const Target &t, const qorb_scan_result *r, int64_t size)
{
    uint8_t note[QTN_REMOVAL_NOTE_LEN] = {0};
    put_u64le(note, (uint64_t)size);
    memcpy(note + 8, r->file_sha1_raw, QORB_SHA1_RAW_LEN);
    uint64_t dev = 0, ino = 0;
    char aside[QORB_ASIDE_NAME_MAX] = {0};
    int err = p->cf_PlanRemoval ? -p->cf_PlanRemoval(p->handle, aside, sizeof aside, &dev, &ino) : 0;
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - the removal of %s cannot be planned: %s(%d)", t.q.c_str(),
                 strerror(err), err);
        return QTN_ECREATE;
    }
    put_u64le(note + QTN_REMOVAL_NOTE_DEV, dev);
    put_u64le(note + QTN_REMOVAL_NOTE_INO, ino);
    memcpy(note + QTN_REMOVAL_NOTE_ASIDE, aside, strnlen(aside, sizeof aside - 1));
    err = qorb_file_replace((t.q + QTN_REMOVAL_NOTE_EXT).c_str(), note, sizeof note);
    if (err == 0)
        return 0;
    QORB_LOG(QORB_LOG_ERR, "quarantine failed - the removal's note %s%s cannot be written: %s(%d)", t.q.c_str(),
             QTN_REMOVAL_NOTE_EXT, strerror(err), err);
    return QTN_ECREATE;
}

/* Removes what a quarantine that did not remove its file wrote: the
 * pending copy and its ".inf" first, the removal's note last, so that a
 * note found alone at the next start names nothing. */
void drop_pending(const Target &t)
{
    unlink((t.q + QTN_PENDING_EXT).c_str());
    unlink((t.q + ".inf").c_str());
    unlink((t.q + QTN_REMOVAL_NOTE_EXT).c_str());
}

/* Stores the entry: 0 with the encoded copy in place and counted; on
 * failure nothing of it is left but the copy, which the caller removes. */
int store_entry(qorb_ioplugin *p, qorb_scan_result *r, const char *path, int64_t size, Target &t, int64_t now,
                SpaceClaim &claim, bool *encoding, int *encode_error)
{
    int rc = copy_and_encode(p, r, path, size, t, encoding, encode_error);
    if (rc == 0)
        rc = commit_entry(t, path, now, claim, encoding, false);
    if (rc != 0) {
        unlink((t.q + QTN_PENDING_EXT).c_str());
        unlink((t.q + ".inf").c_str());
    }
    return rc;
}

/* The same for a file removed from this host: the encoded copy stays
 * under its pending name, checked to fit, and the removal's note is
 * written; the entry is committed only once the file is removed
 * (finish_removal), so that an entry exists exactly when its file is gone
 * from its name.  On failure nothing of it is left but the copy. */
int store_pending(qorb_ioplugin *p, qorb_scan_result *r, const char *path, int64_t size, Target &t,
                  SpaceClaim &claim, bool *encoding, int *encode_error)
{
    int rc = copy_and_encode(p, r, path, size, t, encoding, encode_error);
    if (rc == 0)
        rc = check_pending(t, path, claim, encoding);
    if (rc == 0)
        rc = save_removal_note(p, t, r, size);
    if (rc != 0)
        drop_pending(t);
    return rc;
}

/* Removes the scanned file through the plug-in, only while it is still the
 * one copied.  A file that cannot be removed stays whole: emptying it
 * would lose it and leave a stub that blocks its own restore. */
int remove_scanned_file(qorb_ioplugin *p, const char *path, int64_t size)
{
    int rc = unchanged_size(p, path, size);
    if (rc != 0)
        return rc;
    rc = p->cf_Replace ? p->cf_Replace(p->handle, NULL) : -ENOSYS;
    if (rc == 0)
        return 0;
    if (rc == -ESTALE) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): the path no longer names the file scanned, or the file "
                 "changed since; it is kept", qorb_shown(path).c_str());
        return QTN_ECHANGED;
    }
    if (rc == -EMLINK) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): the file has another name too (a hard link), where its "
                 "bytes would remain; it is kept", qorb_shown(path).c_str());
        return QTN_ECHANGED;
    }
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file() - cf_Replace() failed: %d; the file is kept whole", qorb_shown(path).c_str(), rc);
    return rc;
}

}  // namespace

extern "C" int copy_file(qorb_ioplugin *p, int fd, uint64_t size)
{
    if (!p || !p->cf_Seek || !p->cf_Read)
        return QTN_ECOPY;
    int64_t pos = 0;
    int rc = p->cf_Seek(p->handle, 0, &pos, 0);
    if (rc != 0)
        return rc;
    uint8_t buf[COPY_CHUNK];
    uint64_t left = size;
    while (left > 0) {
        uint32_t want = left < COPY_CHUNK ? (uint32_t)left : COPY_CHUNK;
        uint32_t n = 0;
        rc = p->cf_Read(p->handle, buf, want, &n);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "quarantine, cf_Read() failed %d", rc);
            QORB_LOG(QORB_LOG_ERR, "quarantine failed %llu", (unsigned long long)left);
            return QTN_ECOPY;
        }
        if (n == 0 || n > want) {
            QORB_LOG(QORB_LOG_ERR, "cf_Read() 0 Bytes (sz = %d). ", (int)want);
            QORB_LOG(QORB_LOG_ERR, "quarantine failed %llu", (unsigned long long)left);
            return QTN_ECOPY;
        }
        if (sctrl_write_all(fd, buf, n) != 0)
            return QTN_ECOPY;
        left -= n;
    }
    return 0;
}

extern "C" void *exec_KXEncBackupFile(void *arg)
{
    qtn_backup_job_t *job = (qtn_backup_job_t *)arg;
    struct stat st;
    bool have_owner = stat(job->source, &st) == 0;
    if (!have_owner)
        QORB_LOG(QORB_LOG_ERR, "stat() error %d: %s", errno, strerror(errno));
    qtn_encode_fn encode = encoder.load();
    errno = 0;
    int rc = encode ? encode(job->source, job->destination) : KXEncBackupFile(job->source, job->destination);
    int error = rc != 0 ? errno : 0;
    if (rc == 0 && have_owner && chown(job->destination, st.st_uid, st.st_gid) != 0)
        QORB_LOG(QORB_LOG_ERR, "chown() error %d: %s", errno, strerror(errno));
    pthread_mutex_lock(&job->mutex);
    job->result = rc;
    job->error = error;
    job->done = 1;
    pthread_cond_signal(&job->cond);
    pthread_mutex_unlock(&job->mutex);
    return NULL;
}

static int quarantine_one(qorb_ioplugin *p, qorb_scan_result *r, char *qid_out, uint64_t *qsize_out, int dedup)
{
    if (!p || !r || !qid_out || !qsize_out)
        return -EINVAL;
    const char *path = r->target_alt && *r->target_alt ? r->target_alt : r->target;
    if (!path || !*path)
        return -EINVAL;
    if (!qtn_valid_name(r->vm_uuid, QTN_UUID_MAX)) {
        QORB_LOG(QORB_LOG_ERR, "quarantine failed - invalid machine id for %s", qorb_shown(path).c_str());
        return QTN_ECREATE;
    }
    int64_t size = 0;
    int rc = sctrl_plugin_size(p, &size);
    if (rc != 0)
        return rc;
    bool local = strcmp(r->vm_uuid, QTN_LOCAL_HOST_UUID) == 0;
    SpaceClaim claim;
    rc = check_space(r, size, local ? strlen(path) + 1 : 0, qid_out, claim);
    if (rc != 0)
        return rc;
    if (!r->file_sha1_raw || !r->path_sha1_raw) {
        rc = SctrlCalculateFileSHA1Hash((KXIOPlugIn *)p, r);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "Calculate quarantine SHA1 failed: ret=%d, target=%s", rc, qorb_shown(path).c_str());
            return rc;
        }
    }
    Target t;
    rc = choose_target(r, path, qid_out, qsize_out, dedup, t);
    if (rc != 0 || t.stored)
        return rc;

    *qsize_out = 0;
    int64_t now = (int64_t)time(NULL);
    bool encoding = false;
    int encode_error = 0;
    /* A file of this host is removed before its entry is committed; a
     * guest's, whose removal the start cannot check, after. */
    bool removed_first = local && !dedup;
    rc = removed_first ? store_pending(p, r, path, size, t, claim, &encoding, &encode_error)
                       : store_entry(p, r, path, size, t, now, claim, &encoding, &encode_error);
    unlink(t.q.c_str());
    if (rc == QTN_ETOO_LARGE)
        qid_out[0] = '\0';      /* the entry, as written, passed the limit */
    if (rc != 0 && !encoding)
        return rc;
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s quarantine_file(): KXEncBackupFile() failed.: %d (%s)", qorb_shown(path).c_str(), rc,
                 encode_error ? strerror(encode_error) : "no system error given");
        return rc == KX_BK_OPEN_SOURCE || rc == KX_BK_CREATE_DEST || rc == KX_BK_WRITE_DEST ? QTN_EENCODE : rc;
    }
    if (removed_first) {
        rc = remove_scanned_file(p, path, size);
        if (rc != 0) {
            drop_pending(t);
            qid_out[0] = '\0';
            return rc;
        }
        /* The file is gone: its copy is committed whatever the limit; a
         * rename that fails leaves the note for the next start to commit. */
        rc = commit_entry(t, path, now, claim, &encoding, true);
        if (rc != 0)
            return rc;
        unlink((t.q + QTN_REMOVAL_NOTE_EXT).c_str());
    } else if (!dedup) {
        /* Not removed, the file stays where it was and the copy goes: one
         * file never stands both in its place and in the quarantine. */
        rc = remove_scanned_file(p, path, size);
        if (rc != 0) {
            drop_entry(t.q);
            qid_out[0] = '\0';
            return rc;
        }
    }
    const char *slash = strrchr(t.q.c_str(), '/');
    snprintf(qid_out, QTN_ID_MAX, "%s", slash ? slash + 1 : t.q.c_str());
    int64_t qsize = qtn_file_size(t.q + ".qtn");
    *qsize_out = qsize > 0 ? (uint64_t)qsize : 0;
    return 0;
}

extern "C" int quarantine_file(qorb_ioplugin *p, qorb_scan_result *r, char *qid_out, uint64_t *qsize_out, int dedup)
{
    try {
        return quarantine_one(p, r, qid_out, qsize_out, dedup);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "quarantine_file(): out of memory");
        return -ENOMEM;
    }
}

extern "C" void quarantine_set_encoder(qtn_encode_fn fn)
{
    encoder.store(fn);
}

extern "C" void quarantine_set_tick_interval_ms(uint32_t ms)
{
    tick_interval_ms.store(ms ? ms : 1);
}
