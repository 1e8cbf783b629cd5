/* Walking a path one folder at a time, each opened from the one before it
 * without following a link. */
#include "qorb_path.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#define QORB_PATH_DIR_FLAGS (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)

/* openat that waits out a signal; the folder flags also refuse a FIFO or a
 * device in a folder's place without blocking on it. */
static int qorb_path_openat(int dirfd, const char *name, int flags, mode_t mode)
{
    int fd;
    do
        fd = openat(dirfd, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
}

/* A link where a folder was expected gives ENOTDIR with O_DIRECTORY on some
 * kernels and ELOOP on others; the caller is told ELOOP whenever the name
 * really is a link. */
static int qorb_path_why_not_folder(int dirfd, const char *name, int err)
{
    char buf[1];
    if (err == -ENOTDIR && readlinkat(dirfd, name, buf, sizeof(buf)) >= 0)
        return -ELOOP;
    return err;
}

/* Whether someone other than root and the owner of child could put another
 * folder in its place: the owner of a folder that root does not own, or
 * anyone at all where group or others may write the folder and no sticky
 * bit keeps them to their own entries. */
static bool qorb_path_unsafe_step(int parent, int child)
{
    struct stat p, c;
    if (fstat(parent, &p) != 0 || fstat(child, &c) != 0)
        return true;
    if (p.st_uid != 0 && p.st_uid != c.st_uid)
        return true;
    return (p.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (p.st_mode & S_ISVTX) == 0;
}

/* Walks the folders of path[from, end) below dirfd, which it takes over
 * (closed on every outcome but the one returned).  beneath: ".." is
 * refused; safe: a step that another user could have replaced is refused
 * (-EPERM).  *stopped is set to where a failing component ends. */
static int qorb_path_walk(int dirfd, const char *path, size_t from, size_t end, bool beneath, bool safe,
                          size_t *stopped)
{
    size_t at = from;
    while (at < end) {
        size_t slash = at;
        while (slash < end && path[slash] != '/')
            slash++;
        std::string part(path + at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (beneath && part == "..") {
            close(dirfd);
            *stopped = slash;
            return -EXDEV;
        }
        int next = qorb_path_openat(dirfd, part.c_str(), QORB_PATH_DIR_FLAGS, 0);
        if (next < 0) {
            next = qorb_path_why_not_folder(dirfd, part.c_str(), next);
            close(dirfd);
            *stopped = slash;
            return next;
        }
        if (safe && qorb_path_unsafe_step(dirfd, next)) {
            close(next);
            close(dirfd);
            *stopped = slash;
            return -EPERM;
        }
        close(dirfd);
        dirfd = next;
    }
    return dirfd;
}

/* The folder a whole path starts from, opened. */
static int qorb_path_open_start(const char *path)
{
    return qorb_path_openat(AT_FDCWD, path[0] == '/' ? "/" : ".", QORB_PATH_DIR_FLAGS, 0);
}

/* Where the last component of path[0, len) starts; trailing slashes are
 * part of it, so "a/" has an empty last component. */
static size_t qorb_path_leaf_at(const char *path, size_t len)
{
    size_t at = len;
    while (at > 0 && path[at - 1] != '/')
        at--;
    return at;
}

extern "C" int qorb_path_open_beneath(int dirfd, const char *relpath, int flags, mode_t mode)
{
    if (relpath == NULL || relpath[0] == '/')
        return -EXDEV;
    size_t len = strlen(relpath);
    size_t leaf = qorb_path_leaf_at(relpath, len);
    const char *name = relpath + leaf;
    if (strcmp(name, "..") == 0)
        return -EXDEV;
    int dir = qorb_path_openat(dirfd, ".", QORB_PATH_DIR_FLAGS, 0);
    if (dir < 0)
        return dir;
    size_t stopped = 0;
    dir = qorb_path_walk(dir, relpath, 0, leaf, true, false, &stopped);
    if (dir < 0)
        return dir;
    if (name[0] == '\0')
        name = ".";
    int fd = qorb_path_openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0 && (flags & O_DIRECTORY))
        fd = qorb_path_why_not_folder(dir, name, fd);
    close(dir);
    return fd;
}

/* Walks the folders of path[0, end) from where path starts (the root or
 * the working folder); on failure *failed_len gets the prefix of path that
 * could not be opened. */
static int qorb_path_walk_path(const char *path, size_t end, bool safe, size_t *failed_len)
{
    size_t from = path[0] == '/' ? 1 : 0;
    int dir = qorb_path_open_start(path);
    size_t stopped = from;
    if (dir >= 0)
        dir = qorb_path_walk(dir, path, from, end, false, safe, &stopped);
    if (dir < 0 && failed_len != NULL)
        *failed_len = stopped;
    return dir;
}

static int qorb_path_open_parent_as(const char *path, bool safe, size_t *leaf_at, size_t *failed_len)
{
    size_t len = path != NULL ? strlen(path) : 0;
    size_t leaf = qorb_path_leaf_at(path != NULL ? path : "", len);
    if (len == 0 || leaf == len || strcmp(path + leaf, ".") == 0 || strcmp(path + leaf, "..") == 0) {
        if (failed_len != NULL)
            *failed_len = len;
        return -EINVAL;
    }
    int dir = qorb_path_walk_path(path, leaf, safe, failed_len);
    if (dir >= 0 && leaf_at != NULL)
        *leaf_at = leaf;
    return dir;
}

extern "C" int qorb_path_open_parent(const char *path, size_t *leaf_at, size_t *failed_len)
{
    return qorb_path_open_parent_as(path, false, leaf_at, failed_len);
}

extern "C" int qorb_path_open_parent_safe(const char *path, size_t *leaf_at, size_t *failed_len)
{
    return qorb_path_open_parent_as(path, true, leaf_at, failed_len);
}

/* Whether only root or the daemon could have placed an entry in the
 * folder: it is theirs, and group and others may not write it (unless a
 * sticky bit keeps them to their own entries). */
static bool qorb_path_trusted_folder(int dirfd)
{
    struct stat st;
    if (fstat(dirfd, &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid()))
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

/* The target of the link name in dirfd, when the link and the folder it
 * lies in could only have been placed by root or the daemon; -EPERM
 * otherwise. */
static int qorb_path_trusted_link(int dirfd, const char *name, std::string &target)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    if (!S_ISLNK(st.st_mode))
        return -ENOTDIR;
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || !qorb_path_trusted_folder(dirfd))
        return -EPERM;
    char buf[4096];
    ssize_t n = readlinkat(dirfd, name, buf, sizeof buf);
    if (n < 0)
        return -errno;
    if ((size_t)n >= sizeof buf)
        return -ENAMETOOLONG;
    target.assign(buf, (size_t)n);
    return 0;
}

extern "C" int qorb_path_open_folder_trusted(const char *path, size_t *failed_len)
{
    if (path == NULL || path[0] == '\0') {
        if (failed_len != NULL)
            *failed_len = 0;
        return -ENOENT;
    }
    /* What is left to walk, front first; a link's target goes in front. */
    std::string left = path;
    int dir = qorb_path_open_start(path);
    int links = 0;
    size_t done = 0, len = left.size();   /* of path, for *failed_len */
    while (dir >= 0 && !left.empty()) {
        if (left[0] == '/') {
            size_t skip = left.find_first_not_of('/');
            left.erase(0, skip == std::string::npos ? left.size() : skip);
            continue;
        }
        size_t slash = left.find('/');
        std::string part = left.substr(0, slash);
        left.erase(0, slash == std::string::npos ? left.size() : slash);
        if (left.size() < len - done)
            done = len - left.size();
        if (part == ".")
            continue;
        int next = qorb_path_openat(dir, part.c_str(), QORB_PATH_DIR_FLAGS, 0);
        if (next < 0) {
            std::string target;
            next = qorb_path_trusted_link(dir, part.c_str(), target);
            if (next == 0 && ++links > 40)
                next = -ELOOP;
            if (next == 0) {
                left = target + "/" + left;
                if (target[0] == '/') {
                    close(dir);
                    dir = qorb_path_openat(AT_FDCWD, "/", QORB_PATH_DIR_FLAGS, 0);
                }
                continue;
            }
        } else if (part != ".." && qorb_path_unsafe_step(dir, next)) {
            close(next);
            next = -EPERM;
        }
        close(dir);
        dir = next;
    }
    if (dir < 0 && failed_len != NULL)
        *failed_len = done;
    return dir;
}

extern "C" int qorb_path_open_folder(const char *path, size_t *failed_len)
{
    if (path == NULL || path[0] == '\0') {
        if (failed_len != NULL)
            *failed_len = 0;
        return -ENOENT;
    }
    return qorb_path_walk_path(path, strlen(path), false, failed_len);
}
