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
#include <unistd.h>

#include <string>

#include "qorb_path.h"

/* Root's or the daemon's user's, and writable by no one else. */
static bool own_stat(const struct stat *st)
{
    return (st->st_uid == 0 || st->st_uid == geteuid()) && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

extern "C" int qorb_path_own_folder(const char *path)
{
    int fd = qorb_path_open_folder_trusted(path, NULL);
    if (fd < 0)
        return fd;
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? -errno : own_stat(&st) ? 0 : -EPERM;
    close(fd);
    return rc;
}

extern "C" int qorb_path_own_file(const char *path)
{
    if (path == NULL || *path == '\0')
        return -ENOENT;
    const char *slash = strrchr(path, '/');
    std::string folder = slash == NULL ? "." : slash == path ? "/" : std::string(path, slash);
    const char *leaf = slash == NULL ? path : slash + 1;
    int dir = qorb_path_open_folder_trusted(folder.c_str(), NULL);
    if (dir < 0)
        return dir;
    struct stat st;
    int rc = 0;
    if (fstat(dir, &st) != 0)
        rc = -errno;
    else if (!own_stat(&st))
        rc = -EPERM;
    else if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        rc = -errno;
    else if (S_ISLNK(st.st_mode))
        rc = -ELOOP;
    else if (!S_ISREG(st.st_mode))
        rc = -EINVAL;
    else if (!own_stat(&st))
        rc = -EPERM;
    close(dir);
    return rc;
}

extern "C" const char *qorb_path_own_cause(int err, char *text, size_t size)
{
    if (err == -EPERM)
        snprintf(text, size, "not root's or the daemon's user's, or writable by others "
                             "(on the way or itself)");
    else if (err == -ELOOP)
        snprintf(text, size, "a symbolic link");
    else if (err == -EINVAL)
        snprintf(text, size, "not a regular file");
    else
        snprintf(text, size, "%s", strerror(-err));
    return text;
}
