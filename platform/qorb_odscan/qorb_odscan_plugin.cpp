/* A file-descriptor plug-in.  Every member returns 0 or a negative errno. */
#include "qorb_odscan_plugin.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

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

const char ASIDE_PREFIX[] = ".odscan.";
const size_t ASIDE_RANDOM = 8;

/* The mark of a private folder the scan made itself.  Only a privileged
 * process can set or forge an attribute of the trusted namespace, so a
 * folder of the name form a user renamed into place (root's own, even) is
 * never taken for one. */
const char ASIDE_MARK[] = "trusted.qorb.odscan";

/* Whether name has the form of the scan's private folders. */
bool aside_name(const char *name)
{
    if (strncmp(name, ASIDE_PREFIX, sizeof ASIDE_PREFIX - 1) != 0)
        return false;
    const char *r = name + sizeof ASIDE_PREFIX - 1;
    size_t n = strspn(r, "0123456789abcdefghijklmnopqrstuvwxyz");
    return n == ASIDE_RANDOM && r[n] == '\0';
}

/* renameat2 with RENAME_NOREPLACE; where the file system has no such flag,
 * a link and an unlink, which never replace either (regular files only). */
int move_noreplace(int from_dir, const char *from, int to_dir, const char *to)
{
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return -errno;
    if (linkat(from_dir, from, to_dir, to, 0) != 0)
        return -errno;
    return unlinkat(from_dir, from, 0) == 0 ? 0 : -errno;
}

/* What stands at from in from_dir goes back to name in dir, or, when name
 * is taken again meanwhile, to a new name of its own there, logged: it is
 * never lost.  path names it in the log. */
void put_back(int from_dir, const char *from, int dir, const char *name, const std::string &path)
{
    if (move_noreplace(from_dir, from, dir, name) == 0)
        return;
    std::string kept;
    for (int attempt = 0; attempt < 16; attempt++) {
        if (random_name(".odscan-kept.", kept) == 0 && move_noreplace(from_dir, from, dir, kept.c_str()) == 0) {
            QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the file found at this name was put back as %s, the name being taken "
                     "again meanwhile", odscan_shown(path).c_str(), kept.c_str());
            return;
        }
    }
    QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the file found at this name is kept as %s, it cannot be put back",
             odscan_shown(path).c_str(), from);
}

/* A folder of the scan's own, made beside the scanned file for one removal
 * or write-back: owned by the daemon, mode 0700, locked while in use.  The
 * file is moved into it under its own name; what is there is out of every
 * other user's reach, so the file compared there with the one opened is
 * the file then removed or replaced, whatever the owner of the scanned
 * folder renames or exchanges meanwhile.  A kill leaves it for the next
 * walk, which puts its file back (odscan_plugin_recover). */
struct odscan_aside {
    int dir = -1;           /* the scanned file's folder, not owned */
    int fd = -1;
    std::string name;       /* its name in dir */
};

/* Test seam: called with the step an action is at ("made", "move", "act"). */
std::atomic<odscan_plugin_hook_fn> action_hook{nullptr};

void at_step(const char *step)
{
    if (odscan_plugin_hook_fn hook = action_hook.load())
        hook(step);
}

/* 0 with the folder made and opened; -ENOSPC (or -EDQUOT) when the file
 * system has no inode for it; -EPERM when what was opened at its name is
 * not the folder made (another user's, put there at once). */
int aside_open(const odscan_file *f, odscan_aside &a)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        int rc = random_name(ASIDE_PREFIX, a.name);
        if (rc != 0)
            return rc;
        if (mkdirat(f->dir, a.name.c_str(), 0700) == 0)
            break;
        if (errno != EEXIST || attempt == 15)
            return -errno;
    }
    at_step("made");
    a.dir = f->dir;
    a.fd = qorb_path_open_beneath(f->dir, a.name.c_str(), O_RDONLY | O_DIRECTORY, 0);
    struct stat st;
    if (a.fd >= 0 && fstat(a.fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700 &&
        st.st_nlink == 2 && flock(a.fd, LOCK_EX | LOCK_NB) == 0) {
        /* Where the mark cannot be set (an unprivileged run, a file system
         * without extended attributes) the removal works all the same; only
         * a folder left by a kill is then not recovered by a later walk. */
        fsetxattr(a.fd, ASIDE_MARK, "1", 1, 0);
        return 0;
    }
    /* Exchanged at once for a folder (or anything) of another's: nothing
     * is moved into it.  The folder made is empty and unmarked wherever
     * its name was moved, and is left there. */
    if (a.fd >= 0)
        close(a.fd);
    a.fd = -1;
    QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the folder %s made for its removal was replaced by another at once: the file "
             "is kept", odscan_shown(f->path).c_str(), a.name.c_str());
    if (fstatat(f->dir, a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid())
        unlinkat(f->dir, a.name.c_str(), AT_REMOVEDIR);
    return -EPERM;
}

/* Removes the folder, empty by now, while its name is still that folder. */
void aside_close(odscan_aside &a)
{
    if (a.fd < 0)
        return;
    struct stat mine, there;
    if (fstat(a.fd, &mine) == 0 && fstatat(a.dir, a.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        unlinkat(a.dir, a.name.c_str(), AT_REMOVEDIR);
    close(a.fd);
    a.fd = -1;
}

/* The resource's bytes into an unnamed file in the aside folder (it needs
 * no name, so a kill leaves nothing of it): the file's owner first and its
 * mode last (so that set-ID bits never stand with another owner, and no
 * write clears them again); synced.  Its descriptor, or a negative errno. */
int write_resource(const odscan_aside &a, void *resource, const struct stat &st)
{
    int fd = openat(a.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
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

/* The file at name moved into the aside folder, under the same name, and
 * compared there with the file opened: 0 when it is that file as it was
 * scanned, and it then stays aside; otherwise it is put back and -ESTALE
 * (-EMLINK, or why the move failed) returned. */
int take_aside(odscan_file *f, const odscan_aside &a)
{
    at_step("move");
    /* Only a rename that refuses to replace: a link and a removal by the
     * shared name would remove a file another renamed over it in between,
     * so without one the file stays where it is. */
    int rc = renameat2(a.dir, f->name.c_str(), a.fd, f->name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : -errno;
    if (rc == -EINVAL)
        rc = -EOPNOTSUPP;
    if (rc != 0)
        return rc == -ENOENT ? -ESTALE : rc;
    rc = still_scanned(f, a.fd, f->name.c_str());
    if (rc != 0)
        put_back(a.fd, f->name.c_str(), a.dir, f->name.c_str(), f->path);
    return rc;
}

/* After the file's name is gone: when the file still has another (a hard
 * link made meanwhile), its bytes remain there, so it is linked back at
 * its name and -EMLINK returned: the removal did not remove it. */
int removed_for_good(const odscan_file *f)
{
    struct stat st;
    if (fstat(f->fd, &st) != 0 || st.st_nlink == 0)
        return 0;
    if (linkat(f->fd, "", f->dir, f->name.c_str(), AT_EMPTY_PATH) != 0)
        QORB_LOG(QORB_LOG_ERR, "[ODS] %s: the file has another name still and cannot be linked back at this one, "
                 "%s", odscan_shown(f->path).c_str(), strerror(errno));
    return -EMLINK;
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
    odscan_aside a;
    /* Without its folder (no inode, no quota) nothing is touched: the
     * file is kept whole and the cause answered. */
    rc = aside_open(f, a);
    int fresh = -1;
    if (rc == 0 && resource && (fresh = write_resource(a, resource, st)) < 0)
        rc = fresh;
    if (rc == 0)
        rc = take_aside(f, a);
    if (rc == 0) {
        at_step("act");
        if (resource && linkat(fresh, "", a.dir, f->name.c_str(), AT_EMPTY_PATH) != 0) {
            rc = -errno;
            put_back(a.fd, f->name.c_str(), a.dir, f->name.c_str(), f->path);
        } else {
            unlinkat(a.fd, f->name.c_str(), 0);
            if (!resource)
                rc = removed_for_good(f);
        }
    }
    if (fresh >= 0)
        close(fresh);
    aside_close(a);
    return rc;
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
    return &f->io;
}

int odscan_plugin_recover(int dirfd, const char *name, const char *path)
{
    if (!aside_name(name))
        return -ENOENT;
    struct stat st;
    char mark;
    int fd = qorb_path_open_beneath(dirfd, name, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return fd == -ENOENT ? 0 : fd;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700 ||
        fgetxattr(fd, ASIDE_MARK, &mark, 1) != 1) {
        close(fd);
        return -EPERM;
    }
    /* Still in use by a removal of this scan or another: left to it. */
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    std::string folder = path;
    folder.resize(folder.size() - strlen(name));
    int list = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *d = list >= 0 ? fdopendir(list) : NULL;
    if (!d && list >= 0)
        close(list);
    int put = 0;
    while (struct dirent *e = d ? readdir(d) : NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string at = folder + e->d_name;
        QORB_LOG(QORB_LOG_WARNING, "[ODS] %s: put back from a removal cut short, not scanned in this scan",
                 odscan_shown(at).c_str());
        put_back(fd, e->d_name, dirfd, e->d_name, at);
        put++;
    }
    if (d)
        closedir(d);
    odscan_aside a;
    a.dir = dirfd;
    a.fd = fd;
    a.name = name;
    aside_close(a);
    return put;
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
