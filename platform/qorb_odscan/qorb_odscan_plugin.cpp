/* A file-descriptor plug-in.  Every member returns 0 or a negative errno. */
#include "qorb_odscan_plugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "urvo.h"

namespace {

/* The attribute record the quarantine asks for: kind 4096, 104 bytes,
 * little-endian mode at 32, owner at 40, group at 44. */
const int ATTR_KIND = 4096;
const uint32_t ATTR_LEN = 104;

struct odscan_file {
    qorb_ioplugin io;       /* first: the plug-in pointer is the record's */
    int fd;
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

int write_some(void *h, const void *buf, uint32_t len, uint32_t *count)
{
    ssize_t n;
    do
        n = write(self(h)->fd, buf, len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    note_state(self(h));
    *count = (uint32_t)n;
    return 0;
}

int set_size(void *h, uint64_t size)
{
    if (ftruncate(self(h)->fd, (off_t)size) != 0)
        return -errno;
    note_state(self(h));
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

/* The folder of the file's path, held open so that the check below and the
 * removal or renaming after it act in the same folder; its descriptor, with
 * the last component in name, or -errno. */
int open_folder(const std::string &path, std::string &name)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir >= 0 ? dir : -errno;
}

/* 0 while name in dir is still the file opened (same device and inode, not
 * a link put in its place) and the file is as it was scanned (size and
 * time of last change); -ESTALE otherwise: the path then names another
 * file, or the file holds bytes the scan never saw. */
int still_scanned(const odscan_file *f, int dir, const std::string &name)
{
    struct stat mine, there;
    if (fstat(f->fd, &mine) != 0)
        return -errno;
    if (fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? -ESTALE : -errno;
    if (!S_ISREG(there.st_mode) || there.st_dev != mine.st_dev || there.st_ino != mine.st_ino)
        return -ESTALE;
    if (mine.st_size != f->size || mine.st_mtim.tv_sec != f->mtime.tv_sec || mine.st_mtim.tv_nsec != f->mtime.tv_nsec)
        return -ESTALE;
    return 0;
}

/* A new temporary file in dir with a short name (the file's own name may
 * be as long as a name can be), mode 0600; its descriptor or -errno. */
int open_temp_in(int dir, std::string &tmp)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 16; attempt++) {
        uint8_t r[8];
        if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
            return -EIO;
        tmp = ".odscan.";
        for (uint8_t b : r)
            tmp += digits[b % 36];
        int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd >= 0 ? fd : -errno;
    }
    return -EEXIST;
}

/* The resource's bytes into fd, which gets the file's owner first and its
 * mode last (so that set-ID bits never stand with another owner, and no
 * write clears them again); synced. */
int write_resource(int fd, void *resource, const struct stat &st)
{
    if (fchown(fd, st.st_uid, st.st_gid) != 0)
        return -errno;
    char buf[65536];
    for (;;) {
        uint32_t n = 0;
        if (KXReadResource((RESOURCE *)resource, buf, sizeof buf, &n) != 0)
            return -EIO;
        if (n == 0)
            break;
        if (!write_all(fd, buf, n))
            return errno ? -errno : -EIO;
    }
    return fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0 ? 0 : -errno;
}

/* NULL removes the file; a resource's bytes replace its content through a
 * temporary file in the same folder, so the file is never half written.
 * Either happens only while the path still names the file scanned, as it
 * was scanned (-ESTALE otherwise, nothing touched). */
int replace(void *h, void *resource)
{
    odscan_file *f = self(h);
    std::string name;
    int dir = open_folder(f->path, name);
    if (dir < 0)
        return dir;
    int rc = still_scanned(f, dir, name);
    if (rc == 0 && !resource) {
        rc = unlinkat(dir, name.c_str(), 0) == 0 ? 0 : -errno;
        close(dir);
        return rc;
    }
    struct stat st;
    if (rc == 0 && fstat(f->fd, &st) != 0)
        rc = -errno;
    std::string tmp;
    int fd = rc == 0 ? open_temp_in(dir, tmp) : -1;
    if (rc == 0 && fd < 0)
        rc = fd;
    if (rc == 0)
        rc = write_resource(fd, resource, st);
    if (fd >= 0 && close(fd) != 0 && rc == 0)
        rc = -errno;
    /* Checked again at the last moment: the write took a while. */
    if (rc == 0)
        rc = still_scanned(f, dir, name);
    if (rc == 0 && renameat(dir, tmp.c_str(), dir, name.c_str()) != 0)
        rc = -errno;
    if (rc != 0 && fd >= 0)
        unlinkat(dir, tmp.c_str(), 0);
    close(dir);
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

qorb_ioplugin *odscan_plugin_open(const char *path)
{
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return NULL;
    odscan_file *f = new (std::nothrow) odscan_file();
    if (!f) {
        close(fd);
        errno = ENOMEM;
        return NULL;
    }
    f->fd = fd;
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
