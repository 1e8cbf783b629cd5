/* Restoring and deleting quarantined files.  Ids and machine ids come from
 * the command handler, that is from outside: each must be one plain path
 * component, so that no request reaches a file outside the quarantine
 * folders. */
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "qorb_file.h"
#include "qorb_log.h"
#include "qorb_shown.h"
#include "quarantine_int.h"
#include "urvo.h"

namespace {

/* A former path longer than this is not one the system can open. */
const size_t INF_TEXT_MAX = 65536;

struct QtnPaths {
    std::string qtn, inf, meta;
    explicit QtnPaths(const std::string &prefix) : qtn(prefix + ".qtn"), inf(prefix + ".inf"), meta(prefix + ".meta") {}
};

/* The former path kept in "<id>.inf", read whole up to its NUL.  Empty when
 * the file is missing, empty or unreadable: the backup's own name serves. */
std::string read_former_path(const std::string &inf)
{
    int fd = open(inf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
        if (memchr(buf, '\0', (size_t)n) || text.size() > INF_TEXT_MAX)
            break;
    }
    close(fd);
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (text.size() > INF_TEXT_MAX) {
        QORB_LOG(QORB_LOG_ERR, "ERROR %s holds no path", inf.c_str());
        return std::string();
    }
    return text;
}

/* Removes the encoded copy and its count, then the side files.  The caller
 * holds qtn_info_lock. */
int remove_quarantined(const QtnPaths &p, const std::string &prefix)
{
    int64_t units = qtn_entry_units(prefix);
    if (unlink(p.qtn.c_str()) != 0) {
        int err = errno;
        QORB_LOG(QORB_LOG_ERR, "ERROR unlink() %d", err);
        return -err;
    }
    qtn_account((int64_t)time(NULL), -units);
    unlink(p.inf.c_str());
    unlink(p.meta.c_str());
    return 0;
}

int stat_quarantined(const QtnPaths &p, struct stat &st)
{
    int err = lstat(p.qtn.c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR stat (%s) = %d", p.qtn.c_str(), err);
        return QTN_NOT_FOUND;
    }
    return 0;
}

/* Whether something (a dangling link too) is at the restore's target;
 * logged with its name. */
bool in_the_way(int dir, const std::string &name, const std::string &target)
{
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    QORB_LOG(QORB_LOG_ERR, "ERROR restore target %s exists: a file is in the way, it is not replaced", qorb_shown(target).c_str());
    return true;
}

/* A backup that names its own copy (its ".inf" lost) would restore into
 * the quarantine folder, where the file would pass for a leftover. */
bool in_quarantine_folder(int dir, int quarantine_dir, const std::string &target)
{
    struct stat here, folder;
    if (fstat(dir, &here) != 0 || fstat(quarantine_dir, &folder) != 0 ||
        here.st_dev != folder.st_dev || here.st_ino != folder.st_ino)
        return false;
    QORB_LOG(QORB_LOG_ERR, "ERROR restore target %s is in the quarantine folder: the former path is lost", qorb_shown(target).c_str());
    return true;
}

/* A temporary name nobody can guess ahead, short enough beside any name. */
std::string restore_temp_name()
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint8_t r[10];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
        for (size_t i = 0; i < sizeof r; i++)
            r[i] = (uint8_t)(random() >> 7);
    std::string name = QTN_RESTORE_TMP_PREFIX;
    for (uint8_t b : r)
        name += digits[b % 36];
    return name;
}

/* Restores the entry into the folder open at dir, noting the temporary's
 * path and the target's in "<id>.rst" before anything is written, so that
 * the next start removes what a restore killed half way left in the user's
 * folder, or finishes a restore whose file is in place.  The note stays
 * until the entry is gone (the caller removes it then); on failure it goes
 * here, with the temporary. */
int restore_noted(const QtnPaths &p, const std::string &note, int dir, const std::string &folder,
                  const std::string &name, const std::string &target, const struct stat &st)
{
    std::string tmp = restore_temp_name();
    std::string noted = folder + "/" + tmp;
    noted.push_back('\0');
    noted += target;
    int err = qorb_file_replace_private(note.c_str(), noted.c_str(), noted.size() + 1);
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR restore note %s cannot be written: %s(%d)", note.c_str(), strerror(err), err);
        return KX_RC_WRITE_FAIL;
    }
    errno = 0;
    int rc = KXRestoreFileAt(p.qtn.c_str(), dir, name.c_str(), tmp.c_str(), st.st_uid, st.st_gid);
    err = errno;
    /* On failure the engine removed the temporary (a name that was taken
     * was never its own). */
    if (rc != 0)
        unlink(note.c_str());
    errno = err;
    return rc;
}

/* A folder the restored file would be readable or replaceable in by a user
 * who could not reach it before: owned by someone other than root and the
 * file's owner, or open to group or others for writing without a sticky
 * bit.  Logged with the target. */
bool foreign_folder(int dir, uid_t owner, const std::string &target)
{
    struct stat st;
    if (fstat(dir, &st) != 0)
        return true;
    bool foreign = (st.st_uid != 0 && st.st_uid != owner) ||
                   ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0);
    if (foreign)
        QORB_LOG(QORB_LOG_ERR, "ERROR restore target %s: its folder belongs to user %u or is open to others (mode "
                 "%04o), the file's owner is %u: not restored", qorb_shown(target).c_str(), (unsigned)st.st_uid,
                 (unsigned)(st.st_mode & 07777), (unsigned)owner);
    return foreign;
}

/* "../guests/<uuid>/quarantined/<id>" with both names plain components,
 * given back in uuid and qid. */
bool valid_prefix(const char *prefix, std::string &uuid_out, std::string &qid_out)
{
    static const char head[] = QTN_GUESTS_DIR "/";
    static const char middle[] = "/quarantined/";
    if (!prefix || strncmp(prefix, head, sizeof head - 1) != 0)
        return false;
    const char *uuid = prefix + sizeof head - 1;
    const char *slash = strchr(uuid, '/');
    if (!slash || strncmp(slash, middle, sizeof middle - 1) != 0)
        return false;
    std::string machine(uuid, (size_t)(slash - uuid));
    if (!qtn_valid_name(machine.c_str(), QTN_UUID_MAX) || !qtn_valid_name(slash + sizeof middle - 1, QTN_QID_MAX))
        return false;
    uuid_out = machine;
    qid_out = slash + sizeof middle - 1;
    return true;
}

/* Entries a restore or delete is working on, "<uuid>/<id>", under
 * qtn_info_lock.  The restore decodes without the lock, so that a large
 * file holds no other machine's quarantine or the status query; meanwhile
 * a second restore or delete of the same entry is refused, never run
 * against an entry that is going away. */
std::set<std::string> busy_entries;

struct EntryClaim {
    std::string key;
    bool held = false;
    EntryClaim(const std::string &uuid, const std::string &qid) : key(uuid + "/" + qid)
    {
        QtnLockHold hold;
        held = busy_entries.insert(key).second;
    }
    ~EntryClaim()
    {
        if (!held)
            return;
        QtnLockHold hold;
        busy_entries.erase(key);
    }
    EntryClaim(const EntryClaim &) = delete;
    EntryClaim &operator=(const EntryClaim &) = delete;
};

int refuse_busy(const std::string &key)
{
    QORB_LOG(QORB_LOG_ERR, "ERROR %s: a restore or delete of it is under way", key.c_str());
    return -EBUSY;
}

/* A machine's quarantine folder held open for one restore or delete. */
struct HeldFolder {
    int fd;
    explicit HeldFolder(const char *uuid) : fd(qtn_open_machine_folder(uuid)) {}
    ~HeldFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
};

}  // namespace

/* The folder part of a path, for the log and the note. */
static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

static int restore_one(const char *qid)
{
    if (!qtn_valid_name(qid, QTN_QID_MAX)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR invalid quarantine id");
        return QTN_NOT_FOUND;
    }
    /* Every name of the entry is reached through the folder opened here
     * without a link, whatever its path names meanwhile. */
    HeldFolder folder(QTN_LOCAL_HOST_UUID);
    if (folder.fd < 0)
        return qtn_machine_folder_refused(QTN_LOCAL_HOST_UUID, folder.fd);
    EntryClaim claim(QTN_LOCAL_HOST_UUID, qid);
    if (!claim.held)
        return refuse_busy(claim.key);
    std::string prefix = qtn_held_folder(folder.fd) + "/" + qid;
    QtnPaths p(prefix);
    struct stat st;
    int rc = stat_quarantined(p, st);
    if (rc != 0)
        return rc;
    KXBACKUP_INFO info;
    rc = KXGetBackupFileInfo(p.qtn.c_str(), &info);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR KXGetBackupFileInfo() %d", rc);
        return rc;
    }
    info.FileName[sizeof info.FileName - 1] = '\0';
    info.PlatformName[sizeof info.PlatformName - 1] = '\0';
    std::string target = read_former_path(p.inf);
    if (target.empty())
        target = info.FileName;
    QORB_LOG(QORB_LOG_INFO, "FileName [%s]", info.FileName);
    QORB_LOG(QORB_LOG_INFO, "PlatformName [%s]", info.PlatformName);
    QORB_LOG(QORB_LOG_INFO, "FileAttrib [0%o]", info.FileAttrib);
    QORB_LOG(QORB_LOG_INFO, "IsUnicode [%d]", info.IsUnicode);
    QORB_LOG(QORB_LOG_INFO, "backupTime [%lld]", (long long)info.backupTime);
    QORB_LOG(QORB_LOG_INFO, "src [%s] --> target [%s]\n", p.qtn.c_str(), qorb_shown(target).c_str());

    /* The file goes back only into the folders it was in, and only where
     * no user who could not read it before reaches it: a folder of the
     * former path that is now a link (or gone), or that its owner renamed
     * away and made anew, would carry it elsewhere. */
    std::string name, failed_at;
    int dir = qtn_open_parent_nofollow(target, name, failed_at);
    if (dir < 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR restore target %s: folder %s cannot be reached without a link%s: %s(%d)",
                 qorb_shown(target).c_str(), qorb_shown(failed_at).c_str(), dir == -EPERM ? " through folders only root or the owner can "
                 "replace" : "", strerror(-dir), -dir);
        return KX_RC_WRITE_FAIL;
    }
    if (foreign_folder(dir, st.st_uid, target)) {
        close(dir);
        return KX_RC_WRITE_FAIL;
    }
    /* A file written at the former path since the quarantine is the user's
     * newer one: the restore fails as one into an unwritable folder does,
     * and the quarantined copy stays for a later try.  The engine refuses
     * too, for a file that appears from here on. */
    if (in_the_way(dir, name, target) || in_quarantine_folder(dir, folder.fd, target)) {
        close(dir);
        return KX_RC_WRITE_FAIL;
    }
    /* The note's writer walks its path itself, refusing any link. */
    std::string note = qtn_folder(QTN_LOCAL_HOST_UUID) + "/" + qid + QTN_RESTORE_NOTE_EXT;
    rc = restore_noted(p, note, dir, folder_of(target), name, target, st);
    int err = errno;
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR KXReStoreFile() %d: %s(%d)", rc, err ? strerror(err) : "no system error given", err);
        in_the_way(dir, name, target);
        close(dir);
        return rc;
    }
    close(dir);
    /* The entry and its count go in one step: a recount sees it whole.  The
     * note goes last: a kill before leaves it for the start to finish. */
    QtnLockHold hold;
    rc = remove_quarantined(p, prefix);
    if (rc == 0)
        unlink(note.c_str());
    return rc;
}

/* Whether the two files hold the same bytes, read in chunks: 1 when they
 * do, 0 when they differ, -1 when a read failed and it cannot be told. */
static int same_bytes(int a, int b)
{
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
        return -1;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return 0;
    static const size_t CHUNK = 65536;
    std::string x(CHUNK, '\0'), y(CHUNK, '\0');
    for (off_t at = 0; at < sa.st_size;) {
        ssize_t n = pread(a, &x[0], CHUNK, at);
        if (n <= 0 || pread(b, &y[0], (size_t)n, at) != n)
            return -1;
        if (memcmp(x.data(), y.data(), (size_t)n) != 0)
            return 0;
        at += n;
    }
    return 1;
}

/* Whether a failure to reach the restored file says no file was put there
 * (its folder or name gone, or replaced by a link) rather than that it
 * cannot be told now. */
static bool nothing_there(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EPERM || err == EXDEV || err == EINVAL ||
           err == ENXIO || err == EISDIR;
}

bool qtn_finish_cut_restore(int folder_fd, const std::string &folder, const std::string &id,
                            const std::string &target)
{
    struct stat st;
    std::string qtn = id + ".qtn";
    if (fstatat(folder_fd, qtn.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return true;
    std::string name, failed_at;
    int dir = qtn_open_parent_nofollow(target, name, failed_at);
    int fd = dir >= 0 ? openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    int err = dir < 0 ? -dir : fd < 0 ? errno : 0;
    if (dir >= 0)
        close(dir);
    if (fd < 0 && nothing_there(err))
        return true;    /* the restore never put its file in place */
    /* The entry decoded beside it, through the engine, and compared.  A
     * decode that fails (no room, no inode) or a read that fails leaves
     * the question open: not "another file". */
    int same = -1;
    if (fd >= 0) {
        std::string prefix = qtn_held_folder(folder_fd) + "/" + id;
        QtnPaths p(prefix);
        std::string check = id + QTN_RESTORE_NOTE_EXT ".tmp.check", decoding = id + QTN_RESTORE_NOTE_EXT ".tmp.dec";
        unlinkat(folder_fd, check.c_str(), 0);
        if (KXRestoreFileAt(p.qtn.c_str(), folder_fd, check.c_str(), decoding.c_str(), (uid_t)-1, (gid_t)-1) == 0) {
            int c = openat(folder_fd, check.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            same = c >= 0 ? same_bytes(fd, c) : -1;
            if (c >= 0)
                close(c);
        } else {
            err = errno;
        }
        unlinkat(folder_fd, check.c_str(), 0);
        unlinkat(folder_fd, decoding.c_str(), 0);
        close(fd);
    }
    if (same < 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine: a restore of %s/%s to %s was cut short; whether the file there is the "
                 "quarantined one cannot be told now (%s), the note is kept for the next start", folder.c_str(),
                 id.c_str(), qorb_shown(target).c_str(), err ? strerror(err) : "the comparison failed");
        return false;
    }
    if (same == 0) {
        QORB_LOG(QORB_LOG_NOTICE, "quarantine: a restore of %s/%s to %s was cut short; the file there is not the "
                 "quarantined one, the entry is kept", folder.c_str(), id.c_str(), qorb_shown(target).c_str());
        return true;
    }
    std::string prefix = qtn_held_folder(folder_fd) + "/" + id;
    QtnPaths p(prefix);
    if (remove_quarantined(p, prefix) != 0)
        return false;
    QORB_LOG(QORB_LOG_NOTICE, "quarantine: a restore of %s/%s to %s was cut short after the file was in place; "
             "finished, the entry is removed", folder.c_str(), id.c_str(), qorb_shown(target).c_str());
    return true;
}

static int delete_one(const char *named)
{
    std::string uuid, qid;
    if (!valid_prefix(named, uuid, qid)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR invalid quarantine path");
        return QTN_NOT_FOUND;
    }
    HeldFolder folder(uuid.c_str());
    if (folder.fd < 0)
        return qtn_machine_folder_refused(uuid.c_str(), folder.fd);
    EntryClaim claim(uuid, qid);
    if (!claim.held)
        return refuse_busy(claim.key);
    std::string prefix = qtn_held_folder(folder.fd) + "/" + qid;
    QtnPaths p(prefix);
    QtnLockHold hold;
    struct stat st;
    int rc = stat_quarantined(p, st);
    return rc != 0 ? rc : remove_quarantined(p, prefix);
}

extern "C" int restore_file(const char *qid)
{
    try {
        return restore_one(qid);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "restore_file(): out of memory");
        return -ENOMEM;
    }
}

extern "C" int delete_file(const char *prefix)
{
    try {
        return delete_one(prefix);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "delete_file(): out of memory");
        return -ENOMEM;
    }
}
