/* Where the blob and the statistics go.  A file is replaced whole: it is
 * written to a temporary beside it, synced and renamed over it, so a failed
 * compile leaves the old file as it was.  The temporary is made, renamed
 * and removed in the folder it was made in (through that folder's
 * descriptor), whatever happens to the folder's name meanwhile.
 *
 * The folder is opened once, one component at a time, each from the one
 * before; a symbolic link on the way is followed when the caller or root
 * made it, or, on a name the caller gave, the owner of the folder holding
 * it: a link another user planted in a shared folder is refused.  At a
 * name the caller gave, a link is followed and its target replaced, the
 * link staying as it is; a device or a pipe of the caller or root there
 * has no file to replace and is written in place, and a link of the
 * process file system (/dev/stdout) is written on the descriptor it names.
 * A name the caller never typed (the default output, "zvc.stats") is the
 * file at that name: whatever stands there other than a folder is
 * replaced, never followed nor written into. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "zvc.h"
#include "zvc_run.h"

/* As many links as the kernel follows in one path. */
#define ZVC_LINK_LIMIT 40

/* The descriptors the caller handed in, noted before the program opened
 * any of its own (its lock, its statistics, a stream it filled from
 * /dev/null): only those are an output the caller named.  Plain storage,
 * set before any constructor of this program could run. */
#define ZVC_CALLER_FD_MAX 1024
static unsigned char caller_fd[ZVC_CALLER_FD_MAX];

void zvc_note_caller_descriptors(void)
{
    for (int fd = 0; fd < ZVC_CALLER_FD_MAX; fd++)
        caller_fd[fd] = fcntl(fd, F_GETFD) >= 0;
}

static int handed_in(int fd) { return fd >= 0 && fd < ZVC_CALLER_FD_MAX && caller_fd[fd]; }

[[noreturn]] static void cannot_open(const std::string &out, const zvc_replacement &r, int err)
{
    fprintf(stderr, "can't open %s for writing: %s\n", out.c_str(), r.refusal.empty() ? strerror(err) : r.refusal.c_str());
    exit(1);
}

/* err 0: the writer has told the cause already.  A replaced file stays as
 * it was; a stream written in place keeps what reached it. */
[[noreturn]] static void write_failed(const std::string &out, int err, int in_place)
{
    const char *fate = in_place ? "what reached it stays there" : "left as it was";
    if (err)
        fprintf(stderr, "zvx_write_filters failed, %s %s: %s\n", out.c_str(), fate, strerror(err));
    else
        fprintf(stderr, "zvx_write_filters failed, %s %s\n", out.c_str(), fate);
    exit(1);
}

/* The temporaries being written (the blob's, the statistics'), removed by
 * a signal that ends the run: a stop leaves nothing of ours in the folder.
 * Changed only with those signals blocked. */
#define ZVC_TEMPORARY_SLOTS 2
struct zvc_pending {
    int dirfd;
    char name[16];
};
static zvc_pending pending[ZVC_TEMPORARY_SLOTS] = {{-1, ""}, {-1, ""}};
static const int ending_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM};

static void block_ending(sigset_t *old)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, old);
}

static void remove_pending(int sig)
{
    for (zvc_pending &p : pending)
        if (p.dirfd >= 0)
            unlinkat(p.dirfd, p.name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void zvc_remove_temporaries_on_stop(void)
{
    /* A file grown past its limit fails the write (EFBIG) and the run
     * removes its temporary, instead of dying beside it. */
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : ending_signals) {
        /* A signal the caller ignores (nohup, a pipe's reader gone with
         * SIGPIPE ignored) stays ignored: it ends nothing. */
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
            continue;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = remove_pending;
        sigfillset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

static void note_pending(int dirfd, const std::string &name)
{
    for (zvc_pending &p : pending)
        if (p.dirfd < 0 && name.size() < sizeof p.name) {
            memcpy(p.name, name.c_str(), name.size() + 1);
            p.dirfd = dirfd;
            return;
        }
}

static void forget_pending(int dirfd, const std::string &name)
{
    for (zvc_pending &p : pending)
        if (p.dirfd == dirfd && name == p.name)
            p.dirfd = -1;
}

static int read_link_at(int dirfd, const std::string &name, std::string *to)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
        if (n < 0)
            return -1;
        if ((size_t)n < buf.size()) {
            to->assign(buf.data(), (size_t)n);
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
}

/* The components of path, in order, "." and empty ones dropped. */
static void split_path(const std::string &path, std::vector<std::string> *parts)
{
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts->push_back(part);
        at = slash + 1;
    }
}

/* A link is followed when the caller or root made it; a link of another
 * user only on a name the caller gave, and only in a folder of that same
 * user: in a folder that others may write, a link of theirs would lead a
 * run of someone else (root) to a file of their choice, and a name the
 * caller never typed is never led by another user anywhere. */
static int link_trusted(int dirfd, const struct stat &link, int named)
{
    struct stat folder;
    if (link.st_uid == geteuid() || link.st_uid == 0)
        return 1;
    return named && fstat(dirfd, &folder) == 0 && folder.st_uid == link.st_uid;
}

/* The process file system's links (/proc/self, /proc/self/fd/1, behind
 * /dev/stdout and /dev/fd) name open files, not paths: their text may name
 * a file that is gone, a pipe, or a file the caller could not open by its
 * name.  Nobody can plant one there. */
static int in_process_fs(int dirfd)
{
    struct statfs fs;
    return fstatfs(dirfd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

static int owned_by_caller_or_root(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

static int refuse_link(const std::string &name, const struct stat &st, zvc_replacement *r)
{
    r->refusal = "the link " + name + " belongs to user " + std::to_string(st.st_uid) +
                 ", neither you nor the owner of its folder: refused";
    errno = EPERM;
    return -1;
}

/* Opens the folder that holds the name path leads to, one component at a
 * time from where path starts, each from the one before without the kernel
 * following a link; a link on the way (and at the last name when follow_last)
 * is read and walked here when trusted, refused otherwise.  The returned
 * descriptor is the folder the file is made, renamed and removed in; *leaf
 * gets the name in it. */
static int open_output_folder(const std::string &path, int named, int follow_last, std::string *leaf,
                              zvc_replacement *r)
{
    if (path.empty() || path.back() == '/') {
        errno = path.empty() ? ENOENT : EISDIR;
        return -1;
    }
    std::vector<std::string> todo;
    split_path(path, &todo);
    if (todo.empty() || todo.back() == "..") {
        errno = EISDIR;
        return -1;
    }
    std::reverse(todo.begin(), todo.end());
    int dirfd = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (dirfd >= 0 && !todo.empty()) {
        std::string part = todo.back();
        todo.pop_back();
        bool last = todo.empty();
        struct stat st;
        int is_link = fstatat(dirfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (is_link && in_process_fs(dirfd)) {
            /* The kernel follows it: on the way to a folder (/proc/self)
             * here, at the name itself where the output is opened. */
            if (last) {
                *leaf = part;
                return dirfd;
            }
            int next = openat(dirfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int err = errno;
            close(dirfd);
            dirfd = next;
            errno = err;
            continue;
        }
        if (is_link && (!last || follow_last)) {
            std::string to;
            if (!link_trusted(dirfd, st, named)) {
                close(dirfd);
                return refuse_link(part, st, r);
            }
            if (++links > ZVC_LINK_LIMIT || read_link_at(dirfd, part, &to) != 0) {
                if (links > ZVC_LINK_LIMIT)
                    errno = ELOOP;
                close(dirfd);
                return -1;
            }
            std::vector<std::string> more;
            split_path(to, &more);
            if (more.empty() || more.back() == "..")
                more.push_back(".");
            todo.insert(todo.end(), more.rbegin(), more.rend());
            if (!to.empty() && to[0] == '/') {
                close(dirfd);
                dirfd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            continue;
        }
        if (last) {
            if (part == "." || part == "..") {
                close(dirfd);
                errno = EISDIR;
                return -1;
            }
            *leaf = part;
            return dirfd;
        }
        int next = openat(dirfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(dirfd);
        dirfd = next;
        errno = err;
    }
    return -1;
}

/* mkstemp's name, made in the folder's descriptor. */
static int make_temporary(int dirfd, std::string *name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random)
            return -1;
        std::string candidate = ".zvc.";
        for (unsigned char c : random)
            candidate += letters[c % (sizeof letters - 1)];
        int fd = openat(dirfd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

static void close_folder(zvc_replacement *r)
{
    if (r->dirfd >= 0)
        close(r->dirfd);
    r->dirfd = -1;
}

/* The temporary leaves the folder, renamed over its target (rename) or
 * removed, and is no longer one a stop removes. */
static int drop_temporary(zvc_replacement *r, int into_place = 0)
{
    sigset_t old_mask;
    block_ending(&old_mask);
    int rc = into_place ? renameat(r->dirfd, r->tmp.c_str(), r->dirfd, r->leaf.c_str()) : -1;
    int err = errno;
    if (rc != 0)
        unlinkat(r->dirfd, r->tmp.c_str(), 0);
    forget_pending(r->dirfd, r->tmp);
    r->tmp.clear();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    errno = err;
    return rc;
}

/* The temporary takes the mode of the file it replaces, as rewriting that
 * file in place would keep it, when the caller or root owns that file:
 * another user's mode (0666 in a shared folder) would let them write the
 * caller's new blob.  Otherwise, and for a new file, the usual 0666 less
 * umask.  It is made in r->dirfd, the folder the walk opened. */
static int open_temporary(zvc_replacement *r, const struct stat *old)
{
    /* A short name of its own: the target's name and a suffix could pass
     * the longest name a folder takes.  Made and noted with no stop in
     * between, so a stop removes it. */
    sigset_t old_mask;
    block_ending(&old_mask);
    int fd = make_temporary(r->dirfd, &r->tmp);
    if (fd >= 0)
        note_pending(r->dirfd, r->tmp);
    int made_errno = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    errno = made_errno;
    if (fd < 0) {
        int err = errno;
        close_folder(r);
        errno = err;
        return -1;
    }
    mode_t mode;
    struct stat made;
    if (old && owned_by_caller_or_root(*old)) {
        mode = old->st_mode & 0777;
        /* A folder with the set-group-ID bit gives the new file its own
         * group: the old group is kept, or its write bit is not. */
        if (fstat(fd, &made) == 0 && made.st_gid != old->st_gid && fchown(fd, (uid_t)-1, old->st_gid) != 0)
            mode &= ~(mode_t)S_IWGRP;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    r->fp = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!r->fp) {
        int err = errno;
        close(fd);
        drop_temporary(r);
        close_folder(r);
        errno = err;
        return -1;
    }
    return 0;
}

/* A file written where it stands (a device, a pipe), with no temporary. */
static int open_in_place(zvc_replacement *r, int fd)
{
    int err = errno;
    close_folder(r);
    r->target.clear();
    r->fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!r->fp && fd >= 0)
        close(fd);
    errno = r->fp ? 0 : (fd >= 0 ? errno : err);
    return r->fp ? 0 : -1;
}

/* A link of the process file system at the output's name (/dev/stdout,
 * /proc/self/fd/1, /dev/fd/3) is written on the descriptor of this run it
 * names, where it stands: its offset and append mode are the caller's, and
 * what the caller wrote before and writes after stays.  A link to anything
 * else there (another process's descriptor, a folder) is refused. */
static int open_descriptor(zvc_replacement *r)
{
    const std::string &leaf = r->leaf;
    int number = -1;
    if (!leaf.empty() && leaf.size() < 10 && leaf.find_first_not_of("0123456789") == std::string::npos)
        number = atoi(leaf.c_str());
    struct stat named_file, ours;
    int probe = openat(r->dirfd, leaf.c_str(), O_PATH | O_CLOEXEC);
    int same = probe >= 0 && number >= 0 && fstat(probe, &named_file) == 0 && fstat(number, &ours) == 0 &&
               named_file.st_dev == ours.st_dev && named_file.st_ino == ours.st_ino;
    if (probe >= 0)
        close(probe);
    if (!same || !handed_in(number)) {
        r->refusal = "a link of the process file system that names no descriptor the caller handed in: refused";
        close_folder(r);
        errno = EPERM;
        return -1;
    }
    int flags = fcntl(number, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        r->refusal = "descriptor " + std::to_string(number) + " is not open for writing";
        close_folder(r);
        errno = EBADF;
        return -1;
    }
    return open_in_place(r, fcntl(number, F_DUPFD_CLOEXEC, 3));
}

/* A device or a pipe at a name the caller gave has no file to replace and
 * is written where it stands, when the caller or root owns it: another
 * user's pipe in a shared folder would hand them the blob, or hold the run.
 * Opened without waiting: a pipe nobody reads is refused at once. */
static int open_special(zvc_replacement *r, const struct stat &st)
{
    if (!owned_by_caller_or_root(st)) {
        r->refusal = r->leaf + " is no plain file and belongs to user " + std::to_string(st.st_uid) +
                     ", neither you nor root: refused";
        close_folder(r);
        errno = EPERM;
        return -1;
    }
    int fd = openat(r->dirfd, r->leaf.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fd >= 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0 && errno == ENXIO)
        r->refusal = "a pipe or device with nothing at its other end";
    return open_in_place(r, fd);
}

int zvc_replace_open(const std::string &path, int named, zvc_replacement *r)
{
    *r = zvc_replacement();
    /* The folder is opened once; every later step works from it. */
    r->dirfd = open_output_folder(path, named, named, &r->leaf, r);
    if (r->dirfd < 0)
        return -1;
    r->target = path;
    struct stat st;
    bool exists = fstatat(r->dirfd, r->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    /* A folder is never replaced by a file. */
    if (exists && S_ISDIR(st.st_mode)) {
        close_folder(r);
        errno = EISDIR;
        return -1;
    }
    /* A name the caller never typed: whatever stands there (a link, a
     * pipe) is replaced, never followed nor written into. */
    if (!named)
        return open_temporary(r, exists && S_ISREG(st.st_mode) ? &st : nullptr);
    if (exists && S_ISLNK(st.st_mode) && in_process_fs(r->dirfd))
        return open_descriptor(r);
    if (exists && !S_ISREG(st.st_mode))
        return open_special(r, st);
    /* Nothing at the name: a new file is made and renamed in.  The path is
     * never opened again by its text, as the kernel would follow a link put
     * there since, one the walk refuses. */
    return open_temporary(r, exists ? &st : nullptr);
}

/* Whether path (named: as the caller gave it, a link at its end followed)
 * and the name reserved (never followed) are one file: the same name in the
 * same folder, or two names of one file. */
int zvc_same_destination(const std::string &path, int named, const std::string &reserved)
{
    zvc_replacement a, b;
    std::string leaf_a, leaf_b;
    int fa = open_output_folder(path, named, named, &leaf_a, &a);
    int fb = open_output_folder(reserved, 0, 0, &leaf_b, &b);
    struct stat da, db, sa, sb;
    int same = fa >= 0 && fb >= 0 && fstat(fa, &da) == 0 && fstat(fb, &db) == 0 &&
               ((da.st_dev == db.st_dev && da.st_ino == db.st_ino && leaf_a == leaf_b) ||
                (fstatat(fa, leaf_a.c_str(), &sa, 0) == 0 && fstatat(fb, leaf_b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
                 sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino));
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

int zvc_replace_commit(zvc_replacement *r)
{
    if (!r->fp)
        return -1;
    /* A write that failed earlier leaves its mark on the stream only. */
    int rc = fflush(r->fp) == 0 && !ferror(r->fp) ? 0 : -1;
    if (rc != 0 && errno == 0)
        errno = EIO;
    if (!r->tmp.empty() && fsync(fileno(r->fp)) != 0)
        rc = -1;
    if (fclose(r->fp) != 0)
        rc = -1;
    r->fp = nullptr;
    if (!r->tmp.empty()) {
        int err = errno;
        if (drop_temporary(r, rc == 0) != 0 && rc == 0)
            rc = -1, err = errno;
        errno = err;
    }
    close_folder(r);
    return rc;
}

void zvc_replace_abort(zvc_replacement *r)
{
    if (r->fp)
        fclose(r->fp);
    r->fp = nullptr;
    if (!r->tmp.empty())
        drop_temporary(r);
    close_folder(r);
}

void zvc_write_output(const std::string &out, int named, zvx_config *cfg)
{
    zvc_replacement r;
    if (zvc_replace_open(out, named, &r) != 0)
        cannot_open(out, r, errno);
    int in_place = r.tmp.empty();
    int rc = zvx_write_filters(cfg, r.fp);
    if (rc != 0) {
        zvc_replace_abort(&r);
        write_failed(out, 0, in_place);
    }
    if (zvc_replace_commit(&r) != 0)
        write_failed(out, errno, in_place);
}
