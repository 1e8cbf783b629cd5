/* A file-descriptor plug-in.  Every member returns 0 or a negative errno. */
#include "qorb_odscan_plugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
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
};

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
    *count = (uint32_t)n;
    return 0;
}

int set_size(void *h, uint64_t size)
{
    return ftruncate(self(h)->fd, (off_t)size) == 0 ? 0 : -errno;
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

/* NULL removes the file; a resource's bytes replace its content through a
 * temporary file in the same folder, so the file is never half written. */
int replace(void *h, void *resource)
{
    odscan_file *f = self(h);
    if (!resource)
        return unlink(f->path.c_str()) == 0 ? 0 : -errno;
    std::string tmp = f->path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(f->fd, &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    char buf[65536];
    int rc = 0;
    for (;;) {
        uint32_t n = 0;
        if (KXReadResource((RESOURCE *)resource, buf, sizeof buf, &n) != 0) {
            rc = -EIO;
            break;
        }
        if (n == 0)
            break;
        if (!write_all(fd, buf, n)) {
            rc = -errno ? -errno : -EIO;
            break;
        }
    }
    if (rc == 0 && fsync(fd) != 0)
        rc = -errno;
    close(fd);
    if (rc == 0 && rename(tmp.c_str(), f->path.c_str()) != 0)
        rc = -errno;
    if (rc != 0)
        unlink(tmp.c_str());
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
