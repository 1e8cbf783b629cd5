/* Quarantine limits, the space used by all machines together, the
 * quarantine-full event and its acknowledgement by status queries. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qorb_event.h"
#include "qorb_log.h"
#include "qorb_qtn_full.h"
#include "quarantine_int.h"
#include "urvo.h"

extern "C" {
pthread_mutex_t qtn_info_lock = PTHREAD_MUTEX_INITIALIZER;
uint64_t dedup_cache_ttl = 43200;
}

QtnInfo qtn_info;
QtnLimits qtn_limits;

// Rounds up to whole 4096-byte blocks and reports them in KB: 0 bytes gives 0, 1 and 4096 give 4,
// and 4097 gives 8.
extern "C" int64_t quarantine_size_units_kb(uint64_t bytes)
{
    return (int64_t)(bytes / 4096 + (bytes % 4096 != 0)) * 4;
}

static bool is_regular_at(int dir, const char *name)
{
    struct stat st;
    // With AT_SYMLINK_NOFOLLOW a symbolic link is judged as itself, so it never counts as a
    // regular file.
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

static int64_t file_units_at(int dir, const std::string &name)
{
    struct stat st;
    // A missing file, a link or anything not regular adds 0, so an entry without some of its three
    // files is still measured.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return quarantine_size_units_kb((uint64_t)st.st_size);
}

int64_t qtn_entry_units_at(int dir, const std::string &id)
{
    return file_units_at(dir, id + ".qtn") + file_units_at(dir, id + ".inf") + file_units_at(dir, id + ".meta");
}

int64_t qtn_entry_units(const std::string &prefix)
{
    return file_units_at(AT_FDCWD, prefix + ".qtn") + file_units_at(AT_FDCWD, prefix + ".inf") +
           file_units_at(AT_FDCWD, prefix + ".meta");
}

int64_t qtn_entry_estimate(uint64_t size, size_t inf_bytes)
{
    // Sizes an entry before its files exist, as the sum of two separately rounded parts: the
    // payload plus the backup header, and the ".inf" bytes; a ".meta" is not counted.
    return quarantine_size_units_kb(size + KX_BACKUP_HEADER_SIZE) + quarantine_size_units_kb(inf_bytes);
}

bool qtn_valid_name(const char *name, size_t max)
{
    if (!name)
        return false;
    size_t n = strnlen(name, max);
    // n == max means no terminator was found within max bytes, so an overlong name is refused
    // rather than truncated.
    if (n == 0 || n == max)
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // A '/' would make the name a path into another folder rather than one entry.
    return memchr(name, '/', n) == NULL;
}

std::string qtn_folder(const char *uuid)
{
    return std::string(QTN_GUESTS_DIR "/") + uuid + "/quarantined";
}

static int make_one(const std::string &folder, mode_t mode)
{
    if (mkdir(folder.c_str(), mode) == 0) {
        QORB_LOG(QORB_LOG_INFO, "quarantine: made %s", folder.c_str());
        return 0;
    }
    // An existing path is accepted only after checking that it is a directory; any other mkdir
    // error is returned negated.
    if (errno != EEXIST)
        return -errno;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return -errno;
    if (!S_ISDIR(st.st_mode)) {
        // errno is set as well as returned, so callers reading either one see the same cause.
        errno = ENOTDIR;
        return -ENOTDIR;
    }
    return 0;
}

/* The quarantine folder holds copies of other people's files: only the
 * daemon may read it, also when it was made by someone else beforehand
 * (an existing one is narrowed, never followed when it is a link). */
static int narrow_quarantine_folder(const std::string &folder)
{
    // O_NOFOLLOW makes the open fail when the last component is a link, and O_DIRECTORY fails on a
    // non-directory, so fchmod only ever touches this directory.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0) {
        rc = -errno;
    } else if ((st.st_mode & 07777) != 0700) {
        if (fchmod(fd, 0700) != 0)
            rc = -errno;
        else
            QORB_LOG(QORB_LOG_INFO, "quarantine: %s narrowed from mode 0%o to 0700", folder.c_str(),
                     (unsigned)(st.st_mode & 07777));
    }
    close(fd);
    // close may change errno, so errno is restored from rc afterwards.
    if (rc != 0)
        errno = -rc;
    return rc;
}

/* A guest's folders are made on its first detection, not by an operator. */
int qtn_make_folder(const char *uuid)
{
    std::string machine = std::string(QTN_GUESTS_DIR "/") + uuid;
    // mkdir makes no intermediate folders, so they are made from the top down, stopping at the
    // first failure.
    int rc = make_one(QTN_GUESTS_DIR, 0755);
    if (rc == 0)
        rc = make_one(machine, 0755);
    if (rc == 0)
        rc = make_one(machine + "/quarantined", 0700);
    if (rc == 0)
        rc = narrow_quarantine_folder(machine + "/quarantined");
    return rc;
}

void qtn_account(int64_t now, int64_t units_kb)
{
    int64_t used = qtn_info.used_kb.load() + units_kb;
    // units_kb is negative for removals; the total never goes below 0, so 8 plus -12 stores 0.
    qtn_info.used_kb.store(used < 0 ? 0 : used);
    qtn_info.last_update.store(now);
}

int64_t qtn_file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

extern "C" void quarantine_set_config(const qorb_global_config *config)
{
    if (!config)
        return;
    qtn_limits.max_file_size.store(config->max_quarantined_file_size_b);
    qtn_limits.total_space_mb.store(config->max_quarantined_space_mb);
    qtn_limits.guest_space_mb.store(config->max_guest_quarantined_space_mb);
    qtn_limits.auto_purge.store(config->enable_auto_purge_quarantined_folder);
}

/* Size units of the entries of one machine's folder, measured as the store,
 * the restore and the delete measure them: "<id>.qtn" with its ".inf" and
 * ".meta".  A copy or a temporary of a quarantine under way is covered by
 * its claim, and an ".inf" left without its ".qtn" counts for nothing (the
 * start removes it). */
static int64_t folder_units(const char *uuid)
{
    // A negative fd carries -errno, which is why the log negates it.
    int fd = qtn_open_machine_folder(uuid);
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (!d) {
        QORB_LOG(QORB_LOG_DEBUG, "open %s failed: %s(%d)", qtn_folder(uuid).c_str(), strerror(fd < 0 ? -fd : errno),
                 fd < 0 ? -fd : errno);
        if (fd >= 0)
            close(fd);
        return 0;
    }
    static const char ext[] = ".qtn";
    const size_t ext_len = sizeof ext - 1;
    int64_t units = 0;
    while (struct dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        // A bare ".qtn" (n equal to ext_len) is skipped; each regular "<id>.qtn" counts once,
        // together with its ".inf" and ".meta".
        if (n <= ext_len || strcmp(e->d_name + n - ext_len, ext) != 0 || !is_regular_at(dirfd(d), e->d_name))
            continue;
        units += qtn_entry_units_at(dirfd(d), std::string(e->d_name, n - ext_len));
    }
    closedir(d);
    return units;
}

extern "C" void quarantine_check_usage(void)
{
    // With auto purge on, used_kb and last_update keep their previous values.
    if (qtn_limits.auto_purge.load()) {
        QORB_LOG(QORB_LOG_DEBUG, "quarantine auto purge is on: usage not counted");
        return;
    }
    DIR *guests = opendir(QTN_GUESTS_DIR);
    if (!guests) {
        /* Before the first quarantine the folder is not made yet: nothing
         * is wrong, and nothing is used. */
        QORB_LOG(errno == ENOENT ? QORB_LOG_INFO : QORB_LOG_ERR, "open ../guests dir failed\n");
        return;
    }
    int64_t now = (int64_t)time(NULL);
    // The lock is held for the whole walk, so the stored total and its time come from one pass.
    pthread_mutex_lock(&qtn_info_lock);
    int64_t used = 0;
    try {
        while (struct dirent *e = readdir(guests)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            used += folder_units(e->d_name);
        }
    } catch (...) {
        pthread_mutex_unlock(&qtn_info_lock);
        closedir(guests);
        QORB_LOG(QORB_LOG_ERR, "quarantine_check_usage(): out of memory");
        return;
    }
    // The recount replaces the running total, so drift from qtn_account is discarded.
    qtn_info.used_kb.store(used);
    qtn_info.last_update.store(now);
    pthread_mutex_unlock(&qtn_info_lock);
    closedir(guests);
}

extern "C" void quarantine_reset_status(void)
{
    pthread_mutex_lock(&qtn_info_lock);
    int state = qtn_info.full_state.load();
    // A full event moves through 1, then 2 at the first status query, then 0 at the next; state 0
    // stays 0.
    if (state == 1)
        qtn_info.full_state.store(2);
    else if (state == 2)
        qtn_info.full_state.store(0);
    pthread_mutex_unlock(&qtn_info_lock);
}

extern "C" void quarantine_get_usage(qtn_usage_t *out)
{
    if (!out)
        return;
    // The three fields are read one by one without the lock, so they can come from different
    // updates.
    out->last_update = qtn_info.last_update.load();
    out->full_state = qtn_info.full_state.load();
    out->used_kb = qtn_info.used_kb.load();
}

int qtn_send_full_event(const qorb_scan_result *r, int64_t used_kb, uint64_t file_size)
{
    // calloc zeroes the struct, and the copy stops at QORB_QTN_FULL_UUID_LEN - 1 bytes, so vm_uuid
    // always ends with a NUL.
    qorb_qtn_full_t *full = (qorb_qtn_full_t *)calloc(1, sizeof *full);
    if (!full) {
        QORB_LOG(QORB_LOG_CRIT, "calloc(qorb_qtn_full_t) failed");
        return -1;
    }
    memcpy(full->vm_uuid, r->vm_uuid, strnlen(r->vm_uuid, QORB_QTN_FULL_UUID_LEN - 1));
    full->kind = QORB_QTN_FULL_KIND_APPLIANCE;
    full->used_kb = used_kb > 0 ? (uint64_t)used_kb : 0;
    full->limit_mb = (uint64_t)qtn_limits.total_space_mb.load();
    full->file_size = file_size;
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev) {
        free(full);
        QORB_LOG(QORB_LOG_CRIT, "qorb_event_alloc() failed");
        return -1;
    }
    ev->source = QORB_MODULE_SCANENGINE;
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->event_id = QORB_EVENT_CMDHANDLER_QUARANTINE_FULL;
    ev->payload = full;
    ev->payload_size = sizeof *full;
    // Once payload_release is set, the event frees full when released, so nothing here frees it
    // after this point.
    ev->payload_release = free;
    int rc = send_qorb_event_async(ev);
    // Only this function's reference to the event is dropped, whether or not the send succeeded.
    qorb_event_release(ev);
    if (rc != 0)
        QORB_LOG(QORB_LOG_CRIT, "send_qorb_event_sync(QTN_FULL) failed: %d", rc);
    return rc;
}
