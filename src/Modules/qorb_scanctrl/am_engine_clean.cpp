/* Cleaning an infected file through its plug-in.  The engine cleans a local
 * copy; the cleaned copy then replaces the file as a whole or is written
 * back through the plug-in.  The copy is always removed. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "am_engine_action.h"
#include "qorb_log.h"
#include "scanctrl_fileio.h"
#include "qorb_shown.h"

extern "C" {
pthread_mutex_t sctrl_clean_mutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

const uint32_t BLOCK = 1024;

/* 0 when the plug-in is at the start of the file. */
int seek_start(qorb_ioplugin *p, const char *what)
{
    int64_t pos = -1;
    int rc = p->cf_Seek ? p->cf_Seek(p->handle, 0, &pos, 0) : -ENOSYS;
    if (rc == 0 && pos == 0)
        return 0;
    if (what)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s %d failed: %d", what, (int)pos, rc);
    else
        QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d\n", (int)pos, rc);
    return rc != 0 ? rc : SCTRL_ACT_EPOSITION;
}

/* Copies the whole file through the plug-in into fd; *written gets the
 * bytes copied.  The copy stops at the size measured first and the margin:
 * a file that reads on past it changed since its scan, and a pseudo-file
 * that never ends would fill the disk. */
int copy_out(qorb_ioplugin *p, int fd, uint64_t *written)
{
    uint64_t limit = sctrl_plugin_read_limit(p);
    int rc = seek_start(p, NULL);
    if (rc != 0)
        return rc;
    if (!p->cf_Read)
        return -ENOSYS;
    char buf[BLOCK];
    *written = 0;
    for (;;) {
        uint32_t n = 0;
        rc = p->cf_Read(p->handle, buf, BLOCK, &n);
        if (rc == 0 && n > BLOCK)
            rc = -EIO;     /* more than asked: the plug-in cannot be trusted */
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Read() = %d failed: %d\n", (int)n, rc);
            return rc;
        }
        if (n == 0)
            break;
        if (n > limit - *written) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] the file to clean reads on past its measured size (%llu bytes copied): "
                     "it changed, the clean stops", (unsigned long long)*written);
            return SCTRL_ACT_ECHANGED;
        }
        if (sctrl_write_all(fd, buf, n) != 0) {
            QORB_LOG(QORB_LOG_ERR, "write() = %d failed: %d\n", (int)n, errno);
            return SCTRL_ACT_ESHORT_WRITE;
        }
        *written += n;
    }
    if (ftruncate(fd, (off_t)*written) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] ftruncate(%d, %ul) = %d failed: %d\n", fd, (unsigned)*written, -1, errno);
        return -1;
    }
    return 0;
}

int engine_result(int rc)
{
    return rc == -1 ? SCTRL_ACT_ECLEAN : rc;
}

/* The cleaned copy takes the file's place as a whole, one clean at a time. */
int replace_whole(qorb_ioplugin *p, KXHANDLE h, const char *copy)
{
    pthread_mutex_lock(&sctrl_clean_mutex);
    int rc = KXCleanVirus(h, copy, 0, 0, 0);
    if (rc != 0) {
        int err = errno;
        pthread_mutex_unlock(&sctrl_clean_mutex);
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXCleanVirus (%s) = %d failed: %s(%d)", qorb_shown(copy).c_str(), rc,
                 strerror(err), err);
        return engine_result(rc);
    }
    RESOURCE *res = NULL;
    rc = KXOpenResource(copy, 0, 0, 0, 0, &res);
    if (rc != 0) {
        pthread_mutex_unlock(&sctrl_clean_mutex);
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXOpenResource(%s) failed.", qorb_shown(copy).c_str());
        return rc;
    }
    rc = p->cf_Replace ? p->cf_Replace(p->handle, res) : -ENOSYS;
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] ioplugin->replace() failed.");
    KXCloseResource(res);
    pthread_mutex_unlock(&sctrl_clean_mutex);
    return rc;
}

int write_through(qorb_ioplugin *p, int fd)
{
    char buf[BLOCK];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d", "ioplugin->cf_Read() failed: ", errno);
            return SCTRL_ACT_ECLEAN_READ;
        }
        if (n == 0)
            return 0;
        for (uint32_t off = 0; off < (uint32_t)n;) {
            uint32_t count = 0;
            int rc = p->cf_Write ? p->cf_Write(p->handle, buf + off, (uint32_t)n - off, &count) : -ENOSYS;
            if (rc == 0 && (count == 0 || count > (uint32_t)n - off))
                rc = SCTRL_ACT_ESHORT_WRITE;
            if (rc != 0) {
                QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d/%d failed: %d", "write() ", (int)count, (int)n, rc);
                return rc;
            }
            off += count;
        }
    }
}

/* The engine cleans the copy, whose bytes then overwrite the file through
 * the plug-in; cleans of this kind run side by side. */
int write_back(qorb_ioplugin *p, KXHANDLE h, const char *copy)
{
    int rc = KXCleanVirus(h, copy, 0, 0, 0);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%s) failed: %d", "KXCleanVirus", qorb_shown(copy).c_str(), rc);
        return engine_result(rc);
    }
    /* The cleaned copy is read through one descriptor, its size taken from
     * it: never a link, only the daemon's own regular file. */
    int fd = open(copy, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s %d failed: %d", "ioplugin->cf_Read() =", fd, errno);
        return SCTRL_ACT_ECLEAN_OPEN;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %sstat(%s) failed: %d", "", qorb_shown(copy).c_str(), errno);
        close(fd);
        return SCTRL_ACT_ECLEAN_STAT;
    }
    rc = p->cf_SetSize ? p->cf_SetSize(p->handle, (uint64_t)st.st_size) : -ENOSYS;
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %sioplugin->cf_SetSize(%d) failed: %d", "", (int)st.st_size, rc);
    if (rc == 0)
        rc = seek_start(p, "ioplugin->cf_Seek() =");
    if (rc == 0)
        rc = write_through(p, fd);
    close(fd);
    return rc;
}

}  // namespace

extern "C" int sctrl_clean_file(qorb_ioplugin *p, KXHANDLE h, qorb_scan_result *r)
{
    char copy[] = SCTRL_CLEAN_TEMPLATE;
    int fd = mkstemp(copy);
    if (fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "open() failed: %d\n", errno);
        return SCTRL_ACT_ECREATE;
    }
    uint64_t written = 0;
    int rc = copy_out(p, fd, &written);
    if (rc == 0 && r->target_type == 1)
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] ftruncate(%d, %ul) ok\n", fd, (unsigned)written);
    close(fd);
    if (rc == 0)
        rc = r->target_type == 1 ? replace_whole(p, h, copy) : write_back(p, h, copy);
    if (unlink(copy) != 0)
        QORB_LOG(QORB_LOG_ERR, "unlink(%s) failed: %s(%d)", qorb_shown(copy).c_str(), strerror(errno), errno);
    return rc;
}
