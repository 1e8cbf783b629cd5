/* Whole-file replacement: a temporary file beside the target, synced,
 * closed and renamed over it. */
#include "qorb_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "qorb_file_int.h"

#define QORB_FILE_LINK_DEPTH 40    /* nested links followed, as the kernel does */
#define QORB_FILE_TMP_TRIES 16     /* names tried when a temporary name is taken */
#define QORB_FILE_TMP_SUFFIX 32    /* room kept in a name for ".tmp.<pid>.<seq>" */

struct qorb_file_writer {
    std::string target;   /* the file replaced: the path, or where its links lead */
    std::string tmp;
    int fd;
    int error;            /* the first failed write; 0 none */
    bool owner_only;      /* the file holds secrets: never more than 0600 */
};

static int qorb_file_sys_open(const char *path, int flags, mode_t mode)
{
    return open(path, flags, mode);
}

static const qorb_file_io qorb_file_system_io = {qorb_file_sys_open, write, fchmod,
                                                 fsync, close, rename};
static std::atomic<const qorb_file_io *> qorb_file_io_in_use{&qorb_file_system_io};

extern "C" const qorb_file_io *qorb_file_get_io(void)
{
    return qorb_file_io_in_use.load(std::memory_order_acquire);
}

extern "C" void qorb_file_set_io(const qorb_file_io *io)
{
    qorb_file_io_in_use.store(io != NULL ? io : &qorb_file_system_io, std::memory_order_release);
}

/* The file that path names once the symbolic links of its last part are
 * followed; a path that does not exist yet names itself. */
static int qorb_file_resolve(const char *path, std::string &out)
{
    std::string cur = path;
    for (int depth = 0; depth <= QORB_FILE_LINK_DEPTH; depth++) {
        char buf[PATH_MAX];
        ssize_t n = readlink(cur.c_str(), buf, sizeof(buf));
        if (n < 0) {
            if (errno != EINVAL && errno != ENOENT)
                return errno;
            out = cur;   /* not a link, or nothing there yet */
            return 0;
        }
        if ((size_t)n >= sizeof(buf))
            return ENAMETOOLONG;
        if (n == 0)
            return ENOENT;
        std::string link(buf, (size_t)n);
        size_t slash = cur.rfind('/');
        if (link[0] != '/' && slash != std::string::npos)
            link.insert(0, cur, 0, slash + 1);   /* relative to the link's folder */
        cur.swap(link);
    }
    return ELOOP;
}

static std::string qorb_file_tmp_name(const std::string &target, unsigned seq)
{
    size_t slash = target.rfind('/');
    size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    std::string base = target.substr(base_at, NAME_MAX - QORB_FILE_TMP_SUFFIX);
    return target.substr(0, base_at) + base + QORB_FILE_TMP_MARK + std::to_string(getpid()) + "." +
           std::to_string(seq);
}

/* Creates the temporary with the target's permission bits, when there is
 * a target to take them from.  A file for its owner only starts as 0600
 * and keeps an old mode only when that grants no more. */
static int qorb_file_open_tmp(const qorb_file_io *io, qorb_file_writer *w)
{
    static std::atomic<unsigned> seq{0};
    for (int tries = 0; w->fd < 0; tries++) {
        if (tries == QORB_FILE_TMP_TRIES)
            return EEXIST;
        w->tmp = qorb_file_tmp_name(w->target, seq.fetch_add(1, std::memory_order_relaxed) + 1);
        w->fd = io->open(w->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         w->owner_only ? 0600 : 0666);
        if (w->fd < 0 && errno != EEXIST)
            return errno;
    }
    struct stat st;
    if (stat(w->target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    mode_t mode = st.st_mode & 07777;
    if (w->owner_only && (mode & ~(mode_t)0600) != 0)
        mode = 0600;
    if (io->fchmod(w->fd, mode) != 0) {
        int rc = errno;
        io->close(w->fd);
        w->fd = -1;
        unlink(w->tmp.c_str());
        return rc;
    }
    return 0;
}

static int qorb_file_writer_open_as(const char *path, bool owner_only, qorb_file_writer **out)
{
    if (path == NULL || *path == '\0' || out == NULL)
        return EINVAL;
    qorb_file_writer *w = new (std::nothrow) qorb_file_writer();
    if (w == NULL)
        return ENOMEM;
    w->fd = -1;
    w->owner_only = owner_only;
    int rc;
    try {
        rc = qorb_file_resolve(path, w->target);
        if (rc == 0)
            rc = qorb_file_open_tmp(qorb_file_get_io(), w);
    } catch (const std::bad_alloc &) {
        rc = ENOMEM;   /* before the temporary exists */
    }
    if (rc != 0) {
        delete w;
        return rc;
    }
    *out = w;
    return 0;
}

extern "C" int qorb_file_writer_open(const char *path, qorb_file_writer **out)
{
    return qorb_file_writer_open_as(path, false, out);
}

extern "C" int qorb_file_writer_write(qorb_file_writer *w, const void *data, size_t len)
{
    if (w == NULL || (data == NULL && len > 0))
        return EINVAL;
    const qorb_file_io *io = qorb_file_get_io();
    const char *p = (const char *)data;
    while (w->error == 0 && len > 0) {
        ssize_t n = io->write(w->fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            w->error = n < 0 ? errno : EIO;
        else {
            p += n;
            len -= (size_t)n;
        }
    }
    return w->error;
}

/* A folder, a device or a pipe is never swapped for a regular file. */
static int qorb_file_check_target(const std::string &target)
{
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

/* The rename itself is made durable too; the file is in place already, so
 * a failure here is not one of the replacement. */
static void qorb_file_sync_folder(const std::string &target)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

extern "C" int qorb_file_writer_commit(qorb_file_writer *w)
{
    if (w == NULL)
        return EINVAL;
    const qorb_file_io *io = qorb_file_get_io();
    int rc = w->error;
    if (rc == 0 && io->fsync(w->fd) != 0)
        rc = errno;
    if (io->close(w->fd) != 0 && rc == 0)
        rc = errno;   /* a deferred write error shows here */
    w->fd = -1;
    if (rc == 0)
        rc = qorb_file_check_target(w->target);
    if (rc == 0 && io->rename(w->tmp.c_str(), w->target.c_str()) != 0)
        rc = errno;
    if (rc != 0)
        unlink(w->tmp.c_str());
    else {
        try {
            qorb_file_sync_folder(w->target);
        } catch (const std::bad_alloc &) {
        }
    }
    delete w;
    return rc;
}

extern "C" void qorb_file_writer_abort(qorb_file_writer *w)
{
    if (w == NULL)
        return;
    if (w->fd >= 0)
        qorb_file_get_io()->close(w->fd);
    unlink(w->tmp.c_str());
    delete w;
}

static int qorb_file_replace_as(const char *path, const void *data, size_t len, bool owner_only)
{
    qorb_file_writer *w = NULL;
    int rc = qorb_file_writer_open_as(path, owner_only, &w);
    if (rc != 0)
        return rc;
    qorb_file_writer_write(w, data, len);   /* a failure comes back from the commit */
    return qorb_file_writer_commit(w);
}

extern "C" int qorb_file_replace(const char *path, const void *data, size_t len)
{
    return qorb_file_replace_as(path, data, len, false);
}

extern "C" int qorb_file_replace_private(const char *path, const void *data, size_t len)
{
    return qorb_file_replace_as(path, data, len, true);
}
