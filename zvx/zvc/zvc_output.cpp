/* Where the blob goes.  A file is replaced whole: the blob is written to a
 * temporary beside it, synced and renamed over it, so a failed compile
 * leaves the old file as it was.  A symbolic link is followed and its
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

[[noreturn]] static void write_failed(const std::string &out)
{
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

static void write_in_place(const std::string &out, zvx_config *cfg)
{
    FILE *fp = fopen(out.c_str(), "wb");
    if (!fp)
        cannot_open(out, errno);
    int rc = zvx_write_filters(cfg, fp);
    if (fclose(fp) != 0 || rc != 0)
        write_failed(out);
}

/* The temporary takes the mode of the file it replaces, as rewriting that
 * file in place would keep it; a new file gets the usual 0666 less umask. */
static void replace_file(const std::string &out, const std::string &target, const struct stat *old,
                         zvx_config *cfg)
{
    std::string tmp = target + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        cannot_open(out, err);
    }
    mode_t mode;
    if (old) {
        mode = old->st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int rc = fchmod(fd, mode) == 0 ? zvx_write_filters(cfg, fp) : -1;
    if (fsync(fd) != 0)
        rc = -1;
    if (fclose(fp) != 0)
        rc = -1;
    if (rc == 0 && rename(tmp.c_str(), target.c_str()) != 0)
        rc = -1;
    if (rc != 0) {
        unlink(tmp.c_str());
        write_failed(out);
    }
}

void zvc_write_output(const std::string &out, zvx_config *cfg)
{
    struct stat st;
    bool exists = stat(out.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return write_in_place(out, cfg);
    std::string target;
    if (follow_links(out, &target) != 0)
        cannot_open(out, errno);
    /* A file reached only through the process's own descriptors (such as
     * /dev/stdout onto a file already unlinked) has no name to replace. */
    struct stat named;
    if (exists && S_ISREG(st.st_mode) &&
        (lstat(target.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino))
        return write_in_place(out, cfg);
    replace_file(out, target, exists && S_ISREG(st.st_mode) ? &st : nullptr, cfg);
}
