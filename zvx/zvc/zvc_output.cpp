/* Where the blob and the statistics go.  A file is replaced whole: it is
 * written to a temporary beside it, synced and renamed over it, so a failed
 * compile leaves the old file as it was.  The temporary is made, renamed
 * and removed in the folder it was made in (through that folder's
 * descriptor), whatever happens to the folder's name meanwhile.
 *
 * A name the caller gave that is a symbolic link is followed and its
 * target replaced, the link staying as it is, when every link on the way
 * belongs to the caller or to the owner of the folder holding it: a link
 * another user planted in a shared folder is refused.  A device or a pipe
 * there has no file to replace and is written in place.  A name the caller
 * never typed (the default output, "zvc.stats") is the file at that name:
 * whatever stands there other than a folder is replaced, never followed
 * nor written into. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "zvc.h"
#include "zvc_run.h"

/* As many links as the kernel follows in one path. */
#define ZVC_LINK_LIMIT 40

[[noreturn]] static void cannot_open(const std::string &out, const zvc_replacement &r, int err)
{
    fprintf(stderr, "can't open %s for writing: %s\n", out.c_str(), r.refusal.empty() ? strerror(err) : r.refusal.c_str());
    exit(1);
}

/* err 0: the writer has told the cause already. */
[[noreturn]] static void write_failed(const std::string &out, int err)
{
    if (err)
        fprintf(stderr, "zvx_write_filters failed, deleting %s: %s\n", out.c_str(), strerror(err));
    else
        fprintf(stderr, "zvx_write_filters failed, deleting %s\n", out.c_str());
    exit(1);
}

static int read_link(const std::string &path, std::string *to)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return -1;
        if ((size_t)n < buf.size()) {
            to->assign(buf.data(), (size_t)n);
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
}

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

/* A link is followed when the caller made it, or the owner of the folder
 * that holds it: in a folder that others may write, a link of theirs would
 * lead a run of someone else (root) to a file of their choice. */
static int link_trusted(const std::string &link, const struct stat &st)
{
    struct stat folder;
    return st.st_uid == geteuid() ||
           (stat(folder_of(link).c_str(), &folder) == 0 && folder.st_uid == st.st_uid);
}

/* The name a chain of symbolic links ends at; a relative link is taken from
 * the folder of the link that holds it.  That name need not exist yet.  A
 * link that is not to be trusted ends the walk with the refusal in r. */
static int follow_links(const std::string &path, zvc_replacement *r)
{
    std::string at = path;
    for (int i = 0; i < ZVC_LINK_LIMIT; i++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            r->target = at;
            return 0;
        }
        if (!link_trusted(at, st)) {
            r->refusal = "the link " + at + " belongs to user " + std::to_string(st.st_uid) +
                         ", neither you nor the owner of its folder: refused";
            errno = EPERM;
            return -1;
        }
        std::string to;
        if (read_link(at, &to) != 0)
            return -1;
        if (to.empty() || to[0] != '/')
            to = at.rfind('/') == std::string::npos ? to : folder_of(at) + to;
        at = to;
    }
    errno = ELOOP;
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

/* The temporary takes the mode of the file it replaces, as rewriting that
 * file in place would keep it; a new file gets the usual 0666 less umask. */
static int open_temporary(zvc_replacement *r, const struct stat *old)
{
    /* A short name of its own: the target's name and a suffix could pass
     * the longest name a folder takes. */
    size_t slash = r->target.rfind('/');
    r->leaf = slash == std::string::npos ? r->target : r->target.substr(slash + 1);
    r->dirfd = open(folder_of(r->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = r->dirfd >= 0 ? make_temporary(r->dirfd, &r->tmp) : -1;
    if (fd < 0) {
        int err = errno;
        close_folder(r);
        errno = err;
        return -1;
    }
    mode_t mode;
    if (old) {
        mode = old->st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    r->fp = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!r->fp) {
        int err = errno;
        close(fd);
        unlinkat(r->dirfd, r->tmp.c_str(), 0);
        r->tmp.clear();
        close_folder(r);
        errno = err;
        return -1;
    }
    return 0;
}

/* A name the caller never typed: the file at that name, whatever stands
 * there (a link, a pipe) replaced, a folder refused. */
static int replace_open_implicit(const std::string &path, zvc_replacement *r)
{
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    r->target = path;
    return open_temporary(r, exists && S_ISREG(st.st_mode) ? &st : nullptr);
}

int zvc_replace_open(const std::string &path, int named, zvc_replacement *r)
{
    *r = zvc_replacement();
    if (!named)
        return replace_open_implicit(path, r);
    /* Every link on the way is checked before the name is opened. */
    if (follow_links(path, r) != 0)
        return -1;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    /* A device or a pipe has no file to replace. */
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        r->target.clear();
        r->fp = fopen(path.c_str(), "wb");
        return r->fp ? 0 : -1;
    }
    /* A folder is never replaced by a file. */
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    /* A file reached only through the process's own descriptors (such as
     * /dev/stdout onto a file already unlinked) has no name to replace. */
    struct stat named_file;
    if (exists && (lstat(r->target.c_str(), &named_file) != 0 || named_file.st_dev != st.st_dev ||
                   named_file.st_ino != st.st_ino)) {
        r->target.clear();
        r->fp = fopen(path.c_str(), "wb");
        return r->fp ? 0 : -1;
    }
    return open_temporary(r, exists ? &st : nullptr);
}

int zvc_replace_commit(zvc_replacement *r)
{
    if (!r->fp)
        return -1;
    int rc = fflush(r->fp) == 0 ? 0 : -1;
    if (!r->tmp.empty() && fsync(fileno(r->fp)) != 0)
        rc = -1;
    if (fclose(r->fp) != 0)
        rc = -1;
    r->fp = nullptr;
    if (!r->tmp.empty()) {
        int err = errno;
        if (rc == 0 && renameat(r->dirfd, r->tmp.c_str(), r->dirfd, r->leaf.c_str()) != 0) {
            err = errno;
            rc = -1;
        }
        if (rc != 0)
            unlinkat(r->dirfd, r->tmp.c_str(), 0);
        r->tmp.clear();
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
        unlinkat(r->dirfd, r->tmp.c_str(), 0);
    r->tmp.clear();
    close_folder(r);
}

void zvc_write_output(const std::string &out, int named, zvx_config *cfg)
{
    zvc_replacement r;
    if (zvc_replace_open(out, named, &r) != 0)
        cannot_open(out, r, errno);
    int rc = zvx_write_filters(cfg, r.fp);
    if (rc != 0) {
        zvc_replace_abort(&r);
        write_failed(out, 0);
    }
    if (zvc_replace_commit(&r) != 0)
        write_failed(out, errno);
}
