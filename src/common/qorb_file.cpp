/* Whole-file replacement: a temporary file beside the target, synced,
 * closed and renamed over it. */
#include "qorb_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "qorb_file_int.h"
#include "qorb_path.h"
#include "qorb_prefix.h"

#define QORB_FILE_TMP_TRIES 16     /* names tried when a temporary name is taken */

/* Every step works inside the folder held open, by name: the folder cannot
 * be swapped for another between the steps, and a name is never followed
 * through a link. */
struct qorb_file_writer {
    std::string path;     /* as the caller gave it, for nothing but its parts */
    std::string name;     /* the file's name inside the folder */
    std::string tmp;      /* the temporary's name inside the folder */
    int dirfd;
    int fd;
    int lock_fd = -1;     /* holds the temporary's lock until it is renamed or removed */
    int error;            /* the first failed write; 0 none */
    bool owner_only;      /* the file holds secrets: never more than 0600 */
    bool ours_only;       /* an existing file is replaced only when the daemon's user owns it */
};

static int qorb_file_sys_openat(int dirfd, const char *name, int flags, mode_t mode)
{
    return openat(dirfd, name, flags, mode);
}

static int qorb_file_sys_renameat(int dirfd, const char *from, const char *to)
{
    return renameat(dirfd, from, dirfd, to);
}

static const qorb_file_io qorb_file_system_io = {qorb_file_sys_openat, write, fchmod,
                                                 fsync, close, qorb_file_sys_renameat};
static std::atomic<const qorb_file_io *> qorb_file_io_in_use{&qorb_file_system_io};

extern "C" const qorb_file_io *qorb_file_get_io(void)
{
    return qorb_file_io_in_use.load(std::memory_order_acquire);
}

extern "C" void qorb_file_set_io(const qorb_file_io *io)
{
    qorb_file_io_in_use.store(io != NULL ? io : &qorb_file_system_io, std::memory_order_release);
}

/* The folder that holds the file, opened; real_folder: a folder that is
 * itself a symbolic link is refused (ELOOP) instead of followed. */
static int qorb_file_open_folder(qorb_file_writer *w, bool real_folder)
{
    size_t slash = w->path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : w->path.substr(0, slash);
    w->name = slash == std::string::npos ? w->path : w->path.substr(slash + 1);
    if (w->name.empty() || w->name == "." || w->name == "..")
        return EISDIR;
    w->dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (real_folder ? O_NOFOLLOW : 0));
    if (w->dirfd < 0) {
        int rc = errno;
        struct stat st;
        if (real_folder && lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            rc = ELOOP;
        return rc;
    }
    /* A private file goes only into a folder of root's or the daemon's that
     * no one else may write: whoever could would take it or swap it.  The
     * folder may have been made after the start (a machine's), so it is
     * looked at here, on the descriptor the file is then written through. */
    if (real_folder && qorb_path_own_folder_fd(w->dirfd, 0) != 0)
        return EPERM;
    return 0;
}

/* Only a regular file, or nothing yet, is replaced: a symbolic link in its
 * place is refused (ELOOP), never followed, and a folder, a device or a
 * pipe is never swapped for a regular file. */
static int qorb_file_check_target(const qorb_file_writer *w, struct stat *st, bool *exists)
{
    *exists = false;
    if (fstatat(w->dirfd, w->name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st->st_mode))
        return ELOOP;
    if (!S_ISREG(st->st_mode))
        return S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    if (w->ours_only && st->st_uid != geteuid())
        return EPERM;
    *exists = true;
    return 0;
}

static std::string qorb_file_tmp_name(const std::string &name, unsigned seq)
{
    return name.substr(0, NAME_MAX - QORB_FILE_TMP_SUFFIX) + QORB_FILE_TMP_MARK + std::to_string(getpid()) +
           "." + std::to_string(seq);
}

/* The umask, read without changing it (umask(2) would, for every thread);
 * 022 where the kernel does not show it. */
static mode_t qorb_file_umask(void)
{
    mode_t mask = 022;
    FILE *f = fopen("/proc/self/status", "re");
    if (f == NULL)
        return mask;
    char line[128];
    unsigned value;
    while (fgets(line, sizeof(line), f) != NULL)
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = (mode_t)(value & 0777);
            break;
        }
    fclose(f);
    return mask;
}

/* Gives up a temporary name: removed only while it is still the file we
 * made, for someone may have put another in its place. */
static void qorb_file_drop_tmp(const qorb_file_io *io, qorb_file_writer *w)
{
    struct stat mine, now;
    if (fstat(w->fd, &mine) == 0 && fstatat(w->dirfd, w->tmp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == now.st_dev && mine.st_ino == now.st_ino)
        unlinkat(w->dirfd, w->tmp.c_str(), 0);
    io->close(w->fd);
    w->fd = -1;
}

/* Locks the fresh temporary for as long as the writer holds it: a sweep
 * removes only a temporary whose lock it can take, whatever the writer's
 * pid says in its namespace.  The lock is never waited for: a temporary
 * someone else locked first is given up, as is one a sweep removed before
 * the lock was taken (its link count is 0).  A file system without locks
 * leaves the temporary unlocked, and the sweep, unable to lock it either,
 * leaves it alone. */
static bool qorb_file_lock_tmp(const qorb_file_io *io, qorb_file_writer *w)
{
    struct stat st;
    if (flock(w->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            qorb_file_drop_tmp(io, w);
            return false;
        }
    } else if (fstat(w->fd, &st) == 0 && st.st_nlink == 0) {
        io->close(w->fd);
        w->fd = -1;
        return false;
    }
    /* A second descriptor of the same open file keeps the lock after the
     * writer's own is closed by its sync, until the rename. */
    w->lock_fd = fcntl(w->fd, F_DUPFD_CLOEXEC, 0);
    return true;
}

/* Creates the temporary with the target's permission bits, when there is
 * a target to take them from.  A file for its owner only starts as 0600
 * and keeps an old mode only when that grants no more. */
static int qorb_file_open_tmp(const qorb_file_io *io, qorb_file_writer *w)
{
    struct stat st;
    bool exists;
    /* A link is refused before anything is written; a folder or the like
     * in the file's place is refused by the commit, as it always was. */
    int rc = qorb_file_check_target(w, &st, &exists);
    if (rc == ELOOP || (rc != 0 && rc != EISDIR && rc != EINVAL))
        return rc;
    static std::atomic<unsigned> seq{0};
    for (int tries = 0; w->fd < 0; tries++) {
        if (tries == QORB_FILE_TMP_TRIES)
            return EEXIST;
        w->tmp = qorb_file_tmp_name(w->name, seq.fetch_add(1, std::memory_order_relaxed) + 1);
        /* Private until locked: no one else can open it to take the lock
         * first; its mode is set once it is ours. */
        w->fd = io->open(w->dirfd, w->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (w->fd < 0 && errno != EEXIST)
            return errno;
        if (w->fd >= 0 && !qorb_file_lock_tmp(io, w))
            continue;
    }
    mode_t mode = w->owner_only ? 0600 : 0666 & ~qorb_file_umask();
    if (exists) {
        mode = st.st_mode & 07777;
        /* The temporary is the daemon's: a set-id bit of another owner's file
         * would make a program of theirs run as the daemon's user, and a
         * report's text is no program at all, whoever owned what it replaces. */
        if (w->ours_only || st.st_uid != geteuid())
            mode &= ~(mode_t)S_ISUID;
        if (w->ours_only || st.st_gid != getegid())
            mode &= ~(mode_t)S_ISGID;
        if (w->owner_only && (mode & ~(mode_t)0600) != 0)
            mode = 0600;
    }
    if (mode != 0600 && io->fchmod(w->fd, mode) != 0) {
        rc = errno;
        io->close(w->fd);
        w->fd = -1;
        unlinkat(w->dirfd, w->tmp.c_str(), 0);
        return rc;
    }
    return 0;
}

static void qorb_file_writer_free(qorb_file_writer *w)
{
    if (w->lock_fd >= 0)
        close(w->lock_fd);
    if (w->dirfd >= 0)
        close(w->dirfd);
    delete w;
}

static int qorb_file_writer_open_as(const char *path, bool owner_only, qorb_file_writer **out)
{
    if (path == NULL || *path == '\0' || out == NULL)
        return EINVAL;
    qorb_file_writer *w = new (std::nothrow) qorb_file_writer();
    if (w == NULL)
        return ENOMEM;
    w->fd = -1;
    w->dirfd = -1;
    w->owner_only = owner_only;
    int rc;
    try {
        w->path = path;
        /* A file that holds secrets is written only into a folder that is
         * no link: through one, a store would land wherever it leads. */
        rc = qorb_file_open_folder(w, owner_only);
        if (rc == 0)
            rc = qorb_file_open_tmp(qorb_file_get_io(), w);
    } catch (const std::bad_alloc &) {
        rc = ENOMEM;   /* before the temporary exists */
    }
    if (rc != 0) {
        qorb_file_writer_free(w);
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

extern "C" int qorb_file_writer_sync(qorb_file_writer *w)
{
    if (w == NULL)
        return EINVAL;
    if (w->fd < 0)
        return w->error;
    const qorb_file_io *io = qorb_file_get_io();
    if (w->error == 0 && io->fsync(w->fd) != 0)
        w->error = errno;
    if (io->close(w->fd) != 0 && w->error == 0)
        w->error = errno;   /* a deferred write error shows here */
    w->fd = -1;
    return w->error;
}

extern "C" int qorb_file_writer_commit(qorb_file_writer *w)
{
    if (w == NULL)
        return EINVAL;
    const qorb_file_io *io = qorb_file_get_io();
    int rc = qorb_file_writer_sync(w);
    /* Looked at again: a link put in the file's place meanwhile is refused
     * too (the rename would only replace the link itself). */
    struct stat st;
    bool exists;
    if (rc == 0)
        rc = qorb_file_check_target(w, &st, &exists);
    if (rc == 0 && io->rename(w->dirfd, w->tmp.c_str(), w->name.c_str()) != 0)
        rc = errno;
    if (rc != 0)
        unlinkat(w->dirfd, w->tmp.c_str(), 0);
    else
        fsync(w->dirfd);   /* the rename made durable; the file is in place already */
    qorb_file_writer_free(w);
    return rc;
}

extern "C" void qorb_file_writer_abort(qorb_file_writer *w)
{
    if (w == NULL)
        return;
    if (w->fd >= 0)
        qorb_file_get_io()->close(w->fd);
    unlinkat(w->dirfd, w->tmp.c_str(), 0);
    qorb_file_writer_free(w);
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

/* The folder at name and each folder directly in it: another mount of one
 * of them (a bind mount of "../patterns", of the working folder's
 * subfolders) does not lead up through the folder it lies in, so each is
 * compared itself.  Bounded: a folder's first entries only. */
static void qorb_file_own_folder_and_subfolders(const std::string &name, std::vector<struct stat> &own)
{
    struct stat st;
    if (name.empty() || stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    own.push_back(st);
    DIR *dir = opendir(name.c_str());
    if (dir == NULL)
        return;
    int entries = 0;
    while (struct dirent *e = readdir(dir)) {
        if (++entries > 4096)
            break;
        if (e->d_name[0] != '.' && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            own.push_back(st);
    }
    closedir(dir);
}

/* Whether the folder dirfd, or any folder above it, is one of the daemon's
 * own: its working folder, the machines' folders beside it, every folder
 * of the path service (base, install, library, pattern, diagnostics, the
 * agent's), and each folder directly in one of them.  Compared by device
 * and inode, walking up through "..", so that no spelling of a path
 * ("./x", "../am/x", another mount of the same folder) passes.  0 when
 * none is, EACCES when one is. */
static int qorb_file_folder_is_foreign(int dirfd)
{
    QORBPrefix *prefix = QORBPrefix::GetInstance();
    std::vector<struct stat> own;
    try {
        const std::string own_names[] = {".",
                                         "../guests",
                                         prefix->GetBaseDir(),
                                         prefix->GetBinDir(),
                                         prefix->GetLibDir(),
                                         prefix->GetWorkDir(),
                                         prefix->GetDiagDir(),
                                         prefix->GetPatternDir(),
                                         prefix->GetAgentServiceDir()};
        for (const std::string &name : own_names)
            qorb_file_own_folder_and_subfolders(name, own);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    size_t owns = own.size();
    int fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int rc = ELOOP;   /* deeper than any path can be */
    for (int depth = 0; depth < PATH_MAX / 2; depth++) {
        struct stat st, up_st;
        if (fstat(fd, &st) != 0) {
            rc = errno;
            break;
        }
        size_t i = 0;
        while (i < owns && !(own[i].st_dev == st.st_dev && own[i].st_ino == st.st_ino))
            i++;
        if (i < owns) {
            rc = EACCES;
            break;
        }
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0 || fstat(up, &up_st) != 0) {
            rc = errno;
            if (up >= 0)
                close(up);
            break;
        }
        close(fd);
        fd = up;
        if (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino) {
            rc = 0;   /* the root: its own parent */
            break;
        }
    }
    close(fd);
    return rc;
}

/* The folder is reached by the path walk, none of its folders a link: the
 * path is one a caller names, through folders others may write. */
static int qorb_file_replace_named(const char *path, const void *data, size_t len, bool report)
{
    if (path == NULL || *path == '\0' || (report && *path != '/'))
        return EINVAL;
    size_t leaf = 0;
    int dirfd = qorb_path_open_parent(path, &leaf, NULL);
    if (dirfd < 0)
        return -dirfd;
    int rc = report ? qorb_file_folder_is_foreign(dirfd) : 0;
    if (rc != 0) {
        close(dirfd);
        return rc;
    }
    qorb_file_writer *w = new (std::nothrow) qorb_file_writer();
    if (w == NULL) {
        close(dirfd);
        return ENOMEM;
    }
    w->fd = -1;
    w->dirfd = dirfd;
    w->ours_only = report;
    try {
        w->path = path;
        w->name = path + leaf;
        rc = qorb_file_open_tmp(qorb_file_get_io(), w);
    } catch (const std::bad_alloc &) {
        rc = ENOMEM;
    }
    if (rc != 0) {
        qorb_file_writer_free(w);
        return rc;
    }
    qorb_file_writer_write(w, data, len);
    return qorb_file_writer_commit(w);
}

extern "C" int qorb_file_replace_walked(const char *path, const void *data, size_t len)
{
    return qorb_file_replace_named(path, data, len, false);
}

extern "C" int qorb_file_replace_report(const char *path, const void *data, size_t len)
{
    return qorb_file_replace_named(path, data, len, true);
}

extern "C" FILE *qorb_file_open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    FILE *fp = err == 0 ? fdopen(fd, "r") : NULL;
    if (fp == NULL) {
        err = err != 0 ? err : errno;
        close(fd);
        errno = err;
    }
    return fp;
}
