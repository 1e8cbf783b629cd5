/* Internals shared by the quarantine's source files: the usage state, the
 * limits and the checks of names that come from outside. */
#ifndef QUARANTINE_INT_H
#define QUARANTINE_INT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "qorb_aside.h"
#include "quarantine.h"

/* Usage state; changed under qtn_info_lock, read without it.  claimed_kb is
 * the space set aside for files that passed the space check and are being
 * stored: parallel quarantines decide against used_kb + claimed_kb, so
 * together they never pass the limit.  A recount leaves it alone. */
struct QtnInfo {
    std::atomic<int64_t> last_update{0};    /* seconds */
    std::atomic<int> full_state{0};         /* 0 armed, 1 event sent, 2 acknowledged once */
    std::atomic<int64_t> used_kb{0};
    std::atomic<int64_t> claimed_kb{0};
};
extern QtnInfo qtn_info;

/* Limits of the global configuration, read without a lock. */
struct QtnLimits {
    std::atomic<int64_t> max_file_size{100000};     /* bytes */
    std::atomic<int64_t> total_space_mb{10};
    std::atomic<int64_t> guest_space_mb{10};        /* held; no check uses it */
    std::atomic<int32_t> auto_purge{0};             /* non-zero: no space check, no usage count */
};
extern QtnLimits qtn_limits;

/* Holds qtn_info_lock for a scope, so that an exception on the way out
 * (out of memory) neither keeps it nor meets a claim released under it. */
struct QtnLockHold {
    QtnLockHold() { pthread_mutex_lock(&qtn_info_lock); }
    ~QtnLockHold() { pthread_mutex_unlock(&qtn_info_lock); }
    QtnLockHold(const QtnLockHold &) = delete;
    QtnLockHold &operator=(const QtnLockHold &) = delete;
};

/* Longest names accepted, NUL included. */
#define QTN_UUID_MAX      48
#define QTN_QID_MAX       256
#define QTN_CACHE_NAME_MAX 64

/* A single path component: not empty, not "." or "..", no '/', and a NUL
 * within max bytes. */
bool qtn_valid_name(const char *name, size_t max);

/* "../guests/<uuid>/quarantined". */
std::string qtn_folder(const char *uuid);

/* Opens the machine's quarantine folder "<uuid>/quarantined" below the
 * machines' folder, neither of the two names followed when it is a link:
 * the descriptor, or -errno (-ELOOP for a link, -ENOTDIR for anything else
 * in a folder's place). */
int qtn_open_machine_folder(const char *uuid);

/* The path of a folder held open at fd ("/proc/self/fd/<fd>"): names below
 * it reach that folder whatever its path names by now. */
std::string qtn_held_folder(int fd);

/* The answer of a restore or delete whose machine folder could not be
 * opened (err from qtn_open_machine_folder): QTN_NOT_FOUND when it is
 * missing, -1 (logged) when a link or another file stands in its place. */
int qtn_machine_folder_refused(const char *uuid, int err);

/* Makes the machine's quarantine folder (mode 0700) and the folders above
 * it when they are missing; 0, or -errno with errno set. */
int qtn_make_folder(const char *uuid);

/* Adds (or, negative, removes) units of usage at time now; the count never
 * falls below 0.  The caller holds qtn_info_lock. */
void qtn_account(int64_t now, int64_t units_kb);

/* Space one entry takes on disk: the whole 4 KB blocks of its ".qtn", its
 * ".inf" and its ".meta" (those that are regular files), prefix being
 * "<folder>/<id>".  The store, the restore, the delete and the recount all
 * measure with it, so that the count always equals a recount. */
int64_t qtn_entry_units(const std::string &prefix);

/* The same for the entry id in the folder open at dir. */
int64_t qtn_entry_units_at(int dir, const std::string &id);

/* What an entry for a file of size bytes will take, with a ".inf" of
 * inf_bytes (0: none), before it is written. */
int64_t qtn_entry_estimate(uint64_t size, size_t inf_bytes);

/* Opens the folder of path, walking every folder on the way without
 * following a symbolic link and without a step that another user could
 * have put in place (-EPERM, qorb_path_open_parent_safe); the descriptor,
 * with the last component in name, or -errno with the part of the path that
 * failed in failed_at. */
int qtn_open_parent_nofollow(const std::string &path, std::string &name, std::string &failed_at);

/* Restore notes: "<id>.rst" in the machine's folder names the temporary
 * file a restore is writing and, after a NUL, the restore's target; it
 * stays until the entry is gone.  The next start removes what a restore
 * cut short left in the user's folder, and finishes one whose file is in
 * place.  Temporaries start with the prefix, and only such names are ever
 * removed from a note.  The caller holds qtn_info_lock. */
#define QTN_RESTORE_NOTE_EXT ".rst"
#define QTN_RESTORE_TMP_PREFIX ".qtnrst."
void qtn_remove_restore_leftover(int folder_fd, const std::string &folder, const std::string &note);

/* Removes the entry id of the folder open at folder_fd when the file at
 * target holds its bytes: a restore killed after putting its file in
 * place.  Answers false when this could not be told (no room to decode the
 * entry, a read that failed): the restore's note is then kept for a later
 * start; true once it is settled either way.  The caller holds
 * qtn_info_lock. */
bool qtn_finish_cut_restore(int folder_fd, const std::string &folder, const std::string &id,
                            const std::string &target);

/* The encoded copy's name until it is counted: never taken for an entry by
 * the recount, and removed by the next start when a quarantine stops
 * half way (it holds ".qtn.tmp", as the engine's own temporaries do),
 * unless a removal's note keeps it. */
#define QTN_PENDING_EXT ".qtn.tmp"

/* Removal notes: "<id>.rmv" stands while a file of this host is removed
 * with its entry pending ("<id>.qtn.tmp" and "<id>.inf"): the file's size
 * (8 bytes, little-endian), its SHA-1, its device and inode (8 bytes each,
 * 0 when the plug-in gives none) and the name the removal sets it aside
 * under (NUL-padded, empty when none was chosen).  The next start finishes
 * the quarantine by the file's identity: the pending entry goes when the
 * file is still at its name, or at the aside name edited or with another
 * link (it is put back); it is committed when the aside name holds it as
 * scanned (that name alone is removed) or neither name does; both stay
 * for a later start when this cannot be told.  Answers whether the pending
 * files are to be kept.  The caller holds qtn_info_lock. */
#define QTN_REMOVAL_NOTE_EXT ".rmv"
#define QTN_REMOVAL_NOTE_DEV 28
#define QTN_REMOVAL_NOTE_INO 36
#define QTN_REMOVAL_NOTE_ASIDE 44
#define QTN_REMOVAL_NOTE_LEN (QTN_REMOVAL_NOTE_ASIDE + QORB_ASIDE_NAME_MAX)
bool qtn_finish_cut_removal(int folder_fd, const std::string &folder, const std::string &id);

/* Size of a file in bytes, -1 when it cannot be examined. */
int64_t qtn_file_size(const std::string &path);

/* Sends the quarantine-full event for a file of file_size bytes that did not
 * fit, used_kb being the space taken when it was refused; 0 once the event
 * was handed over. */
int qtn_send_full_event(const qorb_scan_result *result, int64_t used_kb, uint64_t file_size);

#endif /* QUARANTINE_INT_H */
