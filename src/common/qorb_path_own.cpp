/* Folders and files the daemon takes as its own: what it works in, loads
 * or trusts (working, log, machine, install and library folders, the
 * feature map, stored documents, its log and pid file).  Anyone else who
 * could write one could put their code, settings or process id in front
 * of a daemon that runs as root. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "qorb_path.h"

/* Root's or the daemon's user's, and writable by no one else. */
static bool own_stat(const struct stat *st)
{
    return (st->st_uid == 0 || st->st_uid == geteuid()) && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* A default ACL on a folder replaces the umask for everything made in it
 * and may give another user what the folder's mode does not show; an
 * access ACL's grants to others show in the mode's group bits (its mask).
 * A file system without ACLs has none. */
static bool own_no_default_acl(int fd)
{
    char buf[1];
    ssize_t n = fgetxattr(fd, "system.posix_acl_default", buf, 0);
    (void)buf;
    return n < 0 ? errno == ENODATA || errno == ENOTSUP : n == 0;
}

/* fd, an open folder, is root's or the daemon's user's, writable by no one
 * else and without a default ACL. */
static int own_folder_at(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -errno;
    return own_stat(&st) && own_no_default_acl(fd) ? 0 : -EPERM;
}

extern "C" int qorb_path_own_folder(const char *path)
{
    int fd = qorb_path_open_folder_trusted(path, NULL);
    if (fd < 0)
        return fd;
    int rc = own_folder_at(fd);
    close(fd);
    return rc;
}

extern "C" int qorb_path_own_folder_fd(int fd, int above)
{
    int rc = own_folder_at(fd);
    int dir = fd;
    for (int i = 0; rc == 0 && i < above; i++) {
        int up = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir != fd)
            close(dir);
        if (up < 0)
            return -errno;
        dir = up;
        rc = own_folder_at(dir);
    }
    if (dir != fd)
        close(dir);
    return rc;
}

/* Links followed on the way to a file, as the kernel bounds them. */
#define OWN_LINKS_MAX 40

static int own_file_at(const std::string &path, int links)
{
    if (path.empty())
        return -ENOENT;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    int dir = qorb_path_open_folder_trusted(folder.c_str(), NULL);
    if (dir < 0)
        return dir;
    struct stat st;
    int rc = own_folder_at(dir);
    std::string target;
    if (rc != 0)
        ;   /* the folder is not the daemon's: its entries are not looked at */
    else if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        rc = -errno;
    else if (S_ISLNK(st.st_mode)) {
        /* A link of root's or the daemon's in a folder of theirs (a library
         * linked from a build) is followed; the file it leads to is looked
         * at the same way. */
        char buf[4096];
        ssize_t n = st.st_uid == 0 || st.st_uid == geteuid()
                        ? readlinkat(dir, leaf.c_str(), buf, sizeof(buf))
                        : -1;
        if (n < 0 || (size_t)n >= sizeof(buf) || links >= OWN_LINKS_MAX)
            rc = -ELOOP;
        else
            target.assign(buf, (size_t)n);
    } else if (!S_ISREG(st.st_mode))
        rc = -EINVAL;
    else if (!own_stat(&st))
        rc = -EPERM;
    close(dir);
    if (rc != 0 || target.empty())
        return rc;
    return own_file_at(target[0] == '/' ? target : folder + "/" + target, links + 1);
}

extern "C" int qorb_path_own_file(const char *path)
{
    return own_file_at(path != NULL ? path : "", 0);
}

extern "C" const char *qorb_path_own_cause(int err, char *text, size_t size)
{
    if (err == -EPERM)
        snprintf(text, size, "not root's or the daemon's user's, writable by others or "
                             "with a default ACL (on the way or itself)");
    else if (err == -ELOOP)
        snprintf(text, size, "a symbolic link");
    else if (err == -EINVAL)
        snprintf(text, size, "not a regular file");
    else
        snprintf(text, size, "%s", strerror(-err));
    return text;
}
