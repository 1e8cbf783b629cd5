/* A file-descriptor plug-in.  Every member returns 0 or a negative errno. */
#include "qorb_odscan_plugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "qorb_aside.h"
#include "qorb_log.h"
#include "qorb_odscan_shown.h"
#include "qorb_path.h"
#include "urvo.h"

namespace {

/* The attribute record the quarantine asks for: kind 4096, 104 bytes,
 * little-endian mode at 32, owner at 40, group at 44. */
const int ATTR_KIND = 4096;
const uint32_t ATTR_LEN = 104;

struct odscan_file {
    qorb_ioplugin io;       /* first: the plug-in pointer is the record's */
    int fd;                 /* read-only: a program being scanned still starts */
    int write_fd;           /* opened for a write in place only, -1 before */
    int dir;                /* the folder the file was opened from */
    std::string name;       /* its name there */
    std::string path;
    /* The file as it was opened for its scan, or as this plug-in last
     * wrote it: an action acts on the path only while the file is so. */
    off_t size;
    struct timespec mtime;
    /* The aside name a removal was told to use (cf_PlanRemoval), empty
     * when none was. */
    char planned[QORB_ASIDE_NAME_MAX];
};

/* Notes the file's size and time as the plug-in leaves them. */
void note_state(odscan_file *f)
{
    struct stat st;
    if (fstat(f->fd, &st) == 0) {
        f->size = st.st_size;
        f->mtime = st.st_mtim;
    }
}

odscan_file *self(void *h)
{
    return static_cast<odscan_file *>(h);
}

int get_size_ex(void *h, uint64_t *size)
{
    struct stat st;
    if (fstat(self(h)->fd, &st) != 0)
        return -errno;
    *size = (uint64_t)st.st_size;
    return 0;
}

int get_size(void *h, int32_t *size)
{
    uint64_t s = 0;
    int rc = get_size_ex(h, &s);
    if (rc != 0)
        return rc;
    if (s > INT32_MAX)
        return -EFBIG;
    *size = (int32_t)s;
    return 0;
}

int seek(void *h, int64_t offset, int64_t *pos, int whence)
{
    off_t at = lseek(self(h)->fd, (off_t)offset, whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET);
    if (at < 0)
        return -errno;
    if (pos)
        *pos = at;
    return 0;
}

int read_some(void *h, void *buf, uint32_t len, uint32_t *count)
{
    ssize_t n;
    do
        n = read(self(h)->fd, buf, len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    *count = (uint32_t)n;
    return 0;
}

/* The file opened for writing, the first time an action writes in place:
 * from the folder it was scanned in, and only while that name is still the
 * same file (-ESTALE otherwise).  Until then the file is held read-only, so
 * that a program being scanned can be started meanwhile. */
int open_for_writing(odscan_file *f)
{
    if (f->write_fd >= 0)
        return 0;
    int fd = qorb_path_open_beneath(f->dir, f->name.c_str(), O_WRONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return fd == -ELOOP ? -ESTALE : fd;
    struct stat mine, there;
    if (fstat(f->fd, &mine) != 0 || fstat(fd, &there) != 0) {
        int err = errno;
        close(fd);
        return -err;
    }
    if (there.st_dev != mine.st_dev || there.st_ino != mine.st_ino) {
        close(fd);
        return -ESTALE;
    }
    f->write_fd = fd;
    return 0;
}

/* Writes at the read position, which moves on as a write would move it. */
int write_some(void *h, const void *buf, uint32_t len, uint32_t *count)
{
    odscan_file *f = self(h);
    int rc = open_for_writing(f);
    if (rc != 0)
        return rc;
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0)
        return -errno;
    ssize_t n;
    do
        n = pwrite(f->write_fd, buf, len, at);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    if (lseek(f->fd, at + n, SEEK_SET) < 0)
        return -errno;
    note_state(f);
    *count = (uint32_t)n;
    return 0;
}

int set_size(void *h, uint64_t size)
{
    odscan_file *f = self(h);
    int rc = open_for_writing(f);
    if (rc != 0)
        return rc;
    if (ftruncate(f->write_fd, (off_t)size) != 0)
        return -errno;
    note_state(f);
    return 0;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

/* 0 while name in dir is the file opened (same device and inode, a
 * regular file) and the file is as it was scanned (size and time of last
 * change); -ESTALE otherwise: the name then holds another file, or the file
 * holds bytes the scan never saw.  -EMLINK when the file has another name
 * too: removing this one would leave its bytes there. */
int still_scanned(const odscan_file *f, int dir, const char *name)
{
    struct stat mine, there;
    if (fstat(f->fd, &mine) != 0)
        return -errno;
    if (fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? -ESTALE : -errno;
    if (!S_ISREG(there.st_mode) || there.st_dev != mine.st_dev || there.st_ino != mine.st_ino)
        return -ESTALE;
    if (mine.st_size != f->size || mine.st_mtim.tv_sec != f->mtime.tv_sec || mine.st_mtim.tv_nsec != f->mtime.tv_nsec)
        return -ESTALE;
    return there.st_nlink > 1 ? -EMLINK : 0;
}

/* A name nobody can guess ahead, short enough beside any name. */
int random_name(const char *prefix, std::string &out)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint8_t r[8];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
        return -EIO;
    out = prefix;
    for (uint8_t b : r)
        out += digits[b % 36];
    return 0;
}

/* What stands at from in from_dir goes back to name in dir, or, when name
 * is taken again meanwhile, to a new name of its own there, logged: it is
 * never lost.  path names it in the log. */
void put_back(int from_dir, const char *from, int dir, const char *name, const std::string &path)
{
    if (qorb_move_noreplace(from_dir, from, dir, name) == 0)
        return;
    std::string kept;
    for (int attempt = 0; attempt < 16; attempt++) {
        if (random_name(".odscan-kept.", kept) == 0 && qorb_move_noreplace(from_dir, from, dir, kept.c_str()) == 0) {
            QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the file found at this name was put back as %s, the name being taken "
                     "again meanwhile", odscan_shown(path).c_str(), kept.c_str());
            return;
        }
    }
    QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the file found at this name is kept as %s, it cannot be put back",
             odscan_shown(path).c_str(), from);
}

/* Test seam: called with the step an action is at ("move", "act"). */
std::atomic<odscan_plugin_hook_fn> action_hook{nullptr};

void at_step(const char *step)
{
    if (odscan_plugin_hook_fn hook = action_hook.load())
        hook(step);
}

/* The file at its name moved to a fresh name beside it (never replacing
 * anything there) and compared there with the file opened: 0, with *aside
 * set, when it is that file as it was scanned; otherwise it is put back
 * and -ESTALE (-EMLINK, or why the move failed) returned.  No object of
 * ours is made in the folder: only the name of the file checked changes. */
int take_aside(const odscan_file *f, char aside[QORB_ASIDE_NAME_MAX])
{
    at_step("move");
    int rc = -EEXIST;
    if (f->planned[0]) {
        /* The name a note kept for the next start names, and no other: a
         * name nobody could guess found taken keeps the file. */
        memcpy(aside, f->planned, QORB_ASIDE_NAME_MAX);
        rc = qorb_move_aside(f->dir, f->name.c_str(), aside);
    }
    for (int attempt = 0; attempt < 16 && rc == -EEXIST && !f->planned[0]; attempt++) {
        rc = qorb_aside_name(aside);
        if (rc == 0)
            rc = qorb_move_aside(f->dir, f->name.c_str(), aside);
    }
    if (rc != 0)
        return rc == -ENOENT ? -ESTALE : rc;
    rc = still_scanned(f, f->dir, aside);
    if (rc != 0)
        put_back(f->dir, aside, f->dir, f->name.c_str(), f->path);
    return rc;
}

/* Unlinks the aside name and confirms on the file held that the file
 * unlinked was the file scanned: 0 when it has no name left.  When the
 * aside name was still the file just before, or its link count dropped, a
 * hard link made meanwhile keeps its bytes: unless a new file took its
 * name (relink false), it is linked back there where that is free, and
 * -EMLINK returned.  Otherwise the owner of the folder exchanged the aside
 * name for another file of theirs: the file scanned stays where they put
 * it, -ESTALE. */
int unlink_aside(const odscan_file *f, const char *aside, bool relink)
{
    struct stat before, after, look;
    if (fstat(f->fd, &before) != 0)
        return -errno;
    bool was_there = fstatat(f->dir, aside, &look, AT_SYMLINK_NOFOLLOW) == 0 && look.st_dev == before.st_dev &&
                     look.st_ino == before.st_ino;
    if (unlinkat(f->dir, aside, 0) != 0) {
        /* Put back only while the aside name is still the file scanned:
         * anything the folder's owner put there instead stays as it is. */
        int err = errno;
        if (still_scanned(f, f->dir, aside) != -ESTALE)
            put_back(f->dir, aside, f->dir, f->name.c_str(), f->path);
        return -err;
    }
    if (fstat(f->fd, &after) != 0)
        return -errno;
    if (after.st_nlink == 0)
        return 0;
    if (was_there || after.st_nlink < before.st_nlink) {
        if (relink && linkat(f->fd, "", f->dir, f->name.c_str(), AT_EMPTY_PATH) != 0)
            QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the file has another name still and cannot be linked back at this "
                     "one, %s", odscan_shown(f->path).c_str(), strerror(errno));
        return -EMLINK;
    }
    QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the name it was set aside under was given to another file meanwhile; the file "
             "scanned is kept where it was moved", odscan_shown(f->path).c_str());
    return -ESTALE;
}

/* The resource's bytes into an unnamed file in the scanned file's folder
 * (it has no name until it takes the file's, so nobody reaches it and a
 * kill leaves nothing of it): the file's owner first and its mode last (so
 * that set-ID bits never stand with another owner, and no write clears
 * them again); synced.  Its descriptor, or a negative errno. */
int write_resource(const odscan_file *f, void *resource, const struct stat &st)
{
    int fd = openat(f->dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
    int rc = fchown(fd, st.st_uid, st.st_gid) == 0 ? 0 : -errno;
    char buf[65536];
    while (rc == 0) {
        uint32_t n = 0;
        if (KXReadResource((RESOURCE *)resource, buf, sizeof buf, &n) != 0)
            rc = -EIO;
        else if (n == 0)
            break;
        else if (!write_all(fd, buf, n))
            rc = errno ? -errno : -EIO;
    }
    if (rc == 0 && (fchmod(fd, st.st_mode & 07777) != 0 || fsync(fd) != 0))
        rc = -errno;
    if (rc == 0)
        return fd;
    close(fd);
    return rc;
}

/* NULL removes the file; a resource's bytes replace its content through a
 * new file that takes its name, so the file is never half written.  Either
 * falls on the file scanned, as it was scanned, and on no other file put at
 * its name at any moment (-ESTALE otherwise, nothing lost; -EMLINK when the
 * file has another name, which would keep its bytes). */
int replace(void *h, void *resource)
{
    odscan_file *f = self(h);
    struct stat st;
    int rc = still_scanned(f, f->dir, f->name.c_str());
    if (rc == 0 && fstat(f->fd, &st) != 0)
        rc = -errno;
    if (rc != 0)
        return rc;
    int fresh = -1;
    if (resource && (fresh = write_resource(f, resource, st)) < 0)
        return fresh;
    char aside[QORB_ASIDE_NAME_MAX];
    rc = take_aside(f, aside);
    if (rc == 0) {
        at_step("act");
        if (resource && linkat(fresh, "", f->dir, f->name.c_str(), AT_EMPTY_PATH) != 0) {
            rc = -errno;
            put_back(f->dir, aside, f->dir, f->name.c_str(), f->path);
        } else {
            rc = unlink_aside(f, aside, resource == NULL);
        }
    }
    if (fresh >= 0)
        close(fresh);
    return rc;
}

/* The aside name the next removal uses, chosen now, and the file's
 * identity: a caller notes both before the removal starts. */
int plan_removal(void *h, char *aside, uint32_t len, uint64_t *dev, uint64_t *ino)
{
    odscan_file *f = self(h);
    struct stat st;
    if (!aside || len < QORB_ASIDE_NAME_MAX || !dev || !ino)
        return -EINVAL;
    if (fstat(f->fd, &st) != 0)
        return -errno;
    int rc = qorb_aside_name(f->planned);
    if (rc != 0) {
        f->planned[0] = '\0';
        return rc;
    }
    memcpy(aside, f->planned, QORB_ASIDE_NAME_MAX);
    *dev = (uint64_t)st.st_dev;
    *ino = (uint64_t)st.st_ino;
    return 0;
}

void put_u32le(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

int get_attr(void *h, int kind, void *out, uint32_t len)
{
    if (kind != ATTR_KIND || len != ATTR_LEN || !out)
        return -EINVAL;
    struct stat st;
    if (fstat(self(h)->fd, &st) != 0)
        return -errno;
    uint8_t *rec = (uint8_t *)out;
    memset(rec, 0, len);
    put_u32le(rec + 32, (uint32_t)st.st_mode);
    put_u32le(rec + 40, (uint32_t)st.st_uid);
    put_u32le(rec + 44, (uint32_t)st.st_gid);
    return 0;
}

void release(qorb_ioplugin *plugin)
{
    odscan_file *f = (odscan_file *)plugin;
    if (!f)
        return;
    if (f->fd >= 0)
        close(f->fd);
    if (f->write_fd >= 0)
        close(f->write_fd);
    if (f->dir >= 0)
        close(f->dir);
    delete f;
}

}  // namespace

int odscan_plugin_mtime(const qorb_ioplugin *plugin, int64_t *mtime_ns)
{
    struct stat st;
    if (fstat(((const odscan_file *)plugin)->fd, &st) != 0)
        return -errno;
    *mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

/* Opened without blocking, so that a FIFO or a device put in the file's
 * place neither holds the scan nor is touched; anything but a regular file
 * is refused (EINVAL). */
static int open_regular(int dir, const char *name)
{
    int fd = qorb_path_open_beneath(dir, name, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        errno = -fd;
        return -1;
    }
    struct stat st;
    int flags = 0, err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        err = errno;
    if (err == 0)
        return fd;
    close(fd);
    errno = err;
    return -1;
}

qorb_ioplugin *odscan_plugin_open_at(int dirfd, const char *name, const char *path)
{
    if (!name || !*name || strchr(name, '/') || !path) {
        errno = EINVAL;
        return NULL;
    }
    int fd = open_regular(dirfd, name);
    if (fd < 0)
        return NULL;
    int dir = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    odscan_file *f = dir >= 0 ? new (std::nothrow) odscan_file() : NULL;
    if (!f) {
        int err = dir < 0 ? errno : ENOMEM;
        if (dir >= 0)
            close(dir);
        close(fd);
        errno = err;
        return NULL;
    }
    f->fd = fd;
    f->write_fd = -1;
    f->dir = dir;
    f->name = name;
    f->path = path;
    note_state(f);
    f->io.handle = f;
    f->io.cf_GetSize = get_size;
    f->io.cf_Seek = seek;
    f->io.cf_Read = read_some;
    f->io.cf_Write = write_some;
    f->io.cf_SetSize = set_size;
    f->io.cf_Replace = replace;
    f->io.cf_GetAttr = get_attr;
    f->io.cf_Release = release;
    f->io.cf_GetSizeEx = get_size_ex;
    f->io.cf_PlanRemoval = plan_removal;
    return &f->io;
}

void odscan_plugin_set_hook(odscan_plugin_hook_fn hook)
{
    action_hook.store(hook);
}

qorb_ioplugin *odscan_plugin_open(const char *path)
{
    size_t leaf = 0;
    int dir = path ? qorb_path_open_parent(path, &leaf, NULL) : -EINVAL;
    if (dir < 0) {
        errno = -dir;
        return NULL;
    }
    qorb_ioplugin *p = odscan_plugin_open_at(dir, path + leaf, path);
    int err = errno;
    close(dir);
    errno = err;
    return p;
}
