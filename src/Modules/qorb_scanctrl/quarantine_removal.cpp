/* Finishing at start a quarantine of this host's file that a kill cut short
 * while its file was being removed: the entry was still pending then, and
 * the removal's note tells by the file's device and inode whether the file
 * is still at its name, at the one name it was set aside under, or gone. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "qorb_aside.h"
#include "qorb_log.h"
#include "quarantine_int.h"

namespace {

/* Up to max bytes of the regular file name in dir, not through a link;
 * false when it cannot be read. */
bool read_small(int dir, const std::string &name, size_t max, std::string &out)
{
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n = 0;
    out.clear();
    while (out.size() <= max && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return n == 0 && out.size() <= max;
}

/* Whether a failure to reach the file's folder says it is gone from its
 * name (the folder removed or replaced: the path names nothing of it) or
 * only that it cannot be told now. */
bool cannot_tell(int err)
{
    return err == -ENOMEM || err == -EMFILE || err == -ENFILE || err == -EIO || err == -EINTR || err == -EAGAIN;
}

/* The removal's note, read. */
struct Removal {
    std::string path;
    uint64_t size, dev, ino;
    const uint8_t *sha1;
    std::string aside;      /* empty when the plug-in chose none */
    struct timespec noted;  /* when the note was written, just before the removal */
};

enum Outcome { KEEP, DROP, COMMIT };

/* Whether name in dir is the note's file (a regular file of its device
 * and inode): 1 or 0, or a negative errno when this cannot be told. */
int is_the_file(int dir, const char *name, const Removal &r)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -errno;
    return S_ISREG(st.st_mode) && (uint64_t)st.st_dev == r.dev && (uint64_t)st.st_ino == r.ino;
}

/* Whether the file of the note's device and inode found at name is the
 * file scanned and not a new file given the inode number the removal
 * freed (a file system may reuse it at once): born before the note was
 * written; where no birth time is kept, or it ties with the note's time,
 * only while it still holds the bytes scanned.  1, 0, or a negative errno. */
int born_before_note(int dir, const char *name, const Removal &r)
{
    struct statx sx;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -errno;
    if ((uint64_t)makedev(sx.stx_dev_major, sx.stx_dev_minor) != r.dev || sx.stx_ino != r.ino)
        return 0;
    if (sx.stx_mask & STATX_BTIME) {
        if (sx.stx_btime.tv_sec != r.noted.tv_sec)
            return sx.stx_btime.tv_sec < r.noted.tv_sec;
        if ((long)sx.stx_btime.tv_nsec != r.noted.tv_nsec)
            return (long)sx.stx_btime.tv_nsec < r.noted.tv_nsec;
    }
    return qorb_aside_same_content(dir, name, r.size, r.sha1);
}

/* The aside name unlinked while it is still the note's file. */
bool unlink_aside(int dir, const Removal &r)
{
    return is_the_file(dir, r.aside.c_str(), r) == 1 && unlinkat(dir, r.aside.c_str(), 0) == 0;
}

/* The file found at the aside name only, as it was scanned and with no
 * other name: the removal was cut before its unlink, which is finished
 * now.  Edited since, or with another name too: the removal would have
 * kept it, so it goes back to its name (or, that being taken, to a new
 * name beside it that is not hidden), never left under the aside name. */
Outcome settle_aside(int dir, const std::string &name, const Removal &r, int *err)
{
    int fd = openat(dir, r.aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *err = -errno;
        if (fd >= 0)
            close(fd);
        return KEEP;
    }
    int same = (uint64_t)st.st_dev == r.dev && (uint64_t)st.st_ino == r.ino ? qorb_aside_same_content_fd(fd, r.size, r.sha1)
                                                                             : -ESTALE;
    close(fd);
    if (same < 0) {
        *err = same;
        return KEEP;
    }
    if (same == 1 && st.st_nlink == 1) {
        if (unlink_aside(dir, r)) {
            QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s, set aside as %s by a removal cut short, is removed",
                     r.path.c_str(), r.aside.c_str());
            return COMMIT;
        }
        *err = -ESTALE;
        return KEEP;
    }
    int rc = qorb_move_noreplace(dir, r.aside.c_str(), dir, name.c_str());
    std::string kept = name;
    char rnd[QORB_ASIDE_NAME_MAX];
    for (int attempt = 0; attempt < 16 && rc == -EEXIST; attempt++) {
        if (qorb_aside_name(rnd) != 0)
            break;
        kept = name + ".kept-" + (rnd + sizeof QORB_ASIDE_PREFIX - 1);
        rc = qorb_move_noreplace(dir, r.aside.c_str(), dir, kept.c_str());
    }
    if (rc != 0) {
        *err = rc;
        return KEEP;
    }
    QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s, set aside as %s by a removal cut short, %s; it is put back as %s",
             r.path.c_str(), r.aside.c_str(), same == 1 ? "has another name too" : "was changed since its scan",
             kept.c_str());
    return DROP;
}

/* The removal settled by the file's identity, in its folder open at dir:
 * still at its name (and born before the note, see born_before_note), the
 * entry goes (and an aside name the link-and-unlink
 * fallback left beside it is unlinked); at the aside name only, see
 * settle_aside; at neither, the removal unlinked it and the entry is
 * committed.  Nothing but the aside name the note holds is ever touched. */
Outcome settle_by_identity(int dir, const std::string &name, const Removal &r, int *err)
{
    int at_name = is_the_file(dir, name.c_str(), r);
    int at_aside = r.aside.empty() ? 0 : is_the_file(dir, r.aside.c_str(), r);
    if (at_name < 0 || at_aside < 0) {
        *err = at_name < 0 ? at_name : at_aside;
        return KEEP;
    }
    if (!at_aside && at_name) {
        int born = born_before_note(dir, name.c_str(), r);
        if (born < 0) {
            *err = born;
            return KEEP;
        }
        if (!born)
            QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s now names a file made after the removal's note or unlike the "
                     "file scanned (its inode number given again); it is left alone and the entry is kept",
                     r.path.c_str());
        return born ? DROP : COMMIT;
    }
    if (!at_aside)
        return COMMIT;
    if (!at_name)
        return settle_aside(dir, name, r, err);
    if (!unlink_aside(dir, r)) {
        *err = -errno;
        return KEEP;
    }
    QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s: the second name %s a removal cut short gave it is removed",
             r.path.c_str(), r.aside.c_str());
    return DROP;
}

/* Where the plug-in gave no identity, by content alone: the file at its
 * name still as scanned keeps it, anything else commits the entry. */
Outcome settle_by_content(int dir, const std::string &name, const Removal &r, int *err)
{
    int same = qorb_aside_same_content(dir, name.c_str(), r.size, r.sha1);
    if (same < 0) {
        *err = same;
        return KEEP;
    }
    return same ? DROP : COMMIT;
}

uint64_t get_u64le(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

/* The note and the entry's path read; false when either cannot be. */
bool read_removal(int folder_fd, const std::string &id, std::string &note, Removal &r)
{
    std::string inf;
    if (!read_small(folder_fd, id + QTN_REMOVAL_NOTE_EXT, QTN_REMOVAL_NOTE_LEN, note) ||
        note.size() != QTN_REMOVAL_NOTE_LEN || !read_small(folder_fd, id + ".inf", 65536, inf) || inf.empty() ||
        inf.back() != '\0')
        return false;
    const uint8_t *raw = (const uint8_t *)note.data();
    r.path = inf.c_str();
    r.size = get_u64le(raw);
    r.sha1 = raw + 8;
    r.dev = get_u64le(raw + QTN_REMOVAL_NOTE_DEV);
    r.ino = get_u64le(raw + QTN_REMOVAL_NOTE_INO);
    const char *aside = (const char *)raw + QTN_REMOVAL_NOTE_ASIDE;
    r.aside.assign(aside, strnlen(aside, QORB_ASIDE_NAME_MAX));
    struct stat st;
    if (fstatat(folder_fd, (id + QTN_REMOVAL_NOTE_EXT).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    r.noted = st.st_mtim;
    return r.aside.empty() || qorb_aside_is_name(r.aside.c_str());
}

}  // namespace

bool qtn_finish_cut_removal(int folder_fd, const std::string &folder, const std::string &id)
{
    std::string pending = id + QTN_PENDING_EXT, qtn = id + ".qtn", note;
    struct stat st;
    if (fstatat(folder_fd, pending.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;   /* committed already, or never written */
    Removal r;
    if (!read_removal(folder_fd, id, note, r)) {
        QORB_LOG(QORB_LOG_ERR, "quarantine: %s/%s: the note of a removal cut short cannot be read; the pending "
                 "entry is kept for a later start", folder.c_str(), id.c_str());
        return true;
    }
    std::string name, failed_at;
    int dir = qtn_open_parent_nofollow(r.path, name, failed_at), err = dir;
    Outcome o = dir < 0 ? (cannot_tell(dir) ? KEEP : COMMIT)
                : r.ino != 0 || r.dev != 0 ? settle_by_identity(dir, name, r, &err)
                                            : settle_by_content(dir, name, r, &err);
    if (dir >= 0)
        close(dir);
    if (o == KEEP) {
        QORB_LOG(QORB_LOG_ERR, "quarantine: %s/%s: whether %s was removed cannot be told now (%s); the pending entry "
                 "is kept for a later start", folder.c_str(), id.c_str(), r.path.c_str(), strerror(-err));
        return true;
    }
    if (o == DROP) {
        QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s/%s: a removal of %s was cut short before the file left its name; "
                 "the file stays and the pending entry goes", folder.c_str(), id.c_str(), r.path.c_str());
        return false;
    }
    if (renameat(folder_fd, pending.c_str(), folder_fd, qtn.c_str()) != 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine: %s/%s: the entry of the removed %s cannot be committed: %s(%d); it is "
                 "kept pending", folder.c_str(), id.c_str(), r.path.c_str(), strerror(errno), errno);
        return true;
    }
    QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s/%s: a removal of %s was cut short after the file left its %s; the "
             "entry is committed", folder.c_str(), id.c_str(), r.path.c_str(),
             dir < 0 ? "folder's path (the folder is gone from it)" : "name");
    return false;
}
