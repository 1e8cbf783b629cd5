/* Where the blob and the statistics go.  A file is replaced whole: it is
 * written to a temporary beside it, synced and renamed over it, so a failed
 * compile leaves the old file as it was.  A symbolic link is followed and its
 * target replaced, the link staying as it is.  A device or a pipe has no
 * file to replace and is written in place. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "zvc.h"
#include "zvc_run.h"

/* As many links as the kernel follows in one path. */
#define ZVC_LINK_LIMIT 40

[[noreturn]] static void cannot_open(const std::string &out, int err)
{
    fprintf(stderr, "can't open %s for writing: %s\n", out.c_str(), strerror(err));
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

/* The name a chain of symbolic links ends at; a relative link is taken from
 * the folder of the link that holds it.  That name need not exist yet. */
static int follow_links(const std::string &path, std::string *target)
{
    std::string at = path;
    for (int i = 0; i < ZVC_LINK_LIMIT; i++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = at;
            return 0;
        }
        std::string to;
        if (read_link(at, &to) != 0)
            return -1;
        size_t slash = at.rfind('/');
        if (to.empty() || to[0] != '/')
            to = slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
        at = to;
    }
    errno = ELOOP;
    return -1;
}

/* The temporary takes the mode of the file it replaces, as rewriting that
 * file in place would keep it; a new file gets the usual 0666 less umask. */
static int open_temporary(zvc_replacement *r, const struct stat *old)
{
    /* A short name of its own: the target's name and a suffix could pass
     * the longest name a folder takes. */
    size_t slash = r->target.rfind('/');
    r->tmp = (slash == std::string::npos ? std::string() : r->target.substr(0, slash + 1)) + ".zvc.XXXXXX";
    int fd = mkstemp(&r->tmp[0]);
    if (fd < 0)
        return -1;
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
        unlink(r->tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

int zvc_replace_open(const std::string &path, zvc_replacement *r)
{
    *r = zvc_replacement();
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    /* A device or a pipe has no file to replace. */
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        r->fp = fopen(path.c_str(), "wb");
        return r->fp ? 0 : -1;
    }
    if (follow_links(path, &r->target) != 0)
        return -1;
    /* A folder is never replaced by a file. */
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    /* A file reached only through the process's own descriptors (such as
     * /dev/stdout onto a file already unlinked) has no name to replace. */
    struct stat named;
    if (exists && S_ISREG(st.st_mode) &&
        (lstat(r->target.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
        r->target.clear();
        r->fp = fopen(path.c_str(), "wb");
        return r->fp ? 0 : -1;
    }
    return open_temporary(r, exists && S_ISREG(st.st_mode) ? &st : nullptr);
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
        if (rc == 0 && rename(r->tmp.c_str(), r->target.c_str()) != 0)
            rc = -1;
        if (rc != 0)
            unlink(r->tmp.c_str());
        r->tmp.clear();
    }
    return rc;
}

void zvc_replace_abort(zvc_replacement *r)
{
    if (r->fp)
        fclose(r->fp);
    r->fp = nullptr;
    if (!r->tmp.empty())
        unlink(r->tmp.c_str());
    r->tmp.clear();
}

void zvc_write_output(const std::string &out, zvx_config *cfg)
{
    zvc_replacement r;
    if (zvc_replace_open(out, &r) != 0)
        cannot_open(out, errno);
    int rc = zvx_write_filters(cfg, r.fp);
    if (rc != 0) {
        zvc_replace_abort(&r);
        write_failed(out, 0);
    }
    if (zvc_replace_commit(&r) != 0)
        write_failed(out, errno);
}
