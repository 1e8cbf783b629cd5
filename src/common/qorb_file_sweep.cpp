/* Temporaries of whole-file replacements that their writer never renamed:
 * a process killed in between leaves one beside the file it replaced. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qorb_file.h"
#include "qorb_file_int.h"
#include "qorb_log.h"

#define QORB_FILE_PID_DIGITS 10   /* a pid_t in decimal */

/* The writer's pid when name is one of our temporaries: "<file>.tmp.<pid>.<seq>"
 * with a non-empty file name and both numbers plain decimal; else 0.  base,
 * when not 0, is the length the file's name must have: the mark follows it. */
static pid_t qorb_file_temp_writer(const char *name, size_t base)
{
    const char *mark = NULL;
    if (base != 0)
        mark = strncmp(name + base, QORB_FILE_TMP_MARK, strlen(QORB_FILE_TMP_MARK)) == 0 ? name + base : NULL;
    else
        for (const char *p = strstr(name, QORB_FILE_TMP_MARK); p != NULL;
             p = strstr(p + 1, QORB_FILE_TMP_MARK))
            mark = p;
    if (mark == NULL || mark == name)
        return 0;
    const char *pid_at = mark + strlen(QORB_FILE_TMP_MARK);
    size_t pid_len = strspn(pid_at, "0123456789");
    if (pid_len == 0 || pid_len > QORB_FILE_PID_DIGITS || pid_at[pid_len] != '.')
        return 0;
    const char *seq_at = pid_at + pid_len + 1;
    size_t seq_len = strspn(seq_at, "0123456789");
    if (seq_len == 0 || seq_at[seq_len] != '\0')
        return 0;
    long long pid = strtoll(pid_at, NULL, 10);
    return pid > 0 && pid <= INT32_MAX ? (pid_t)pid : 0;
}

/* shown/name into path; false when it does not fit, deeper than any path
 * the writers can name. */
static bool qorb_file_sweep_path(char (&path)[PATH_MAX], const char *shown, const char *name)
{
    return snprintf(path, sizeof(path), "%s/%s", shown, name) < (int)sizeof(path);
}

/* The writer's pid when name is a temporary of the file only names, as the
 * writer cuts that name, or of any file when only is NULL; else 0. */
static pid_t qorb_file_temp_of(const char *name, const char *only)
{
    if (only == NULL)
        return qorb_file_temp_writer(name, 0);
    size_t len = strnlen(only, NAME_MAX - QORB_FILE_TMP_SUFFIX);
    return strncmp(name, only, len) == 0 ? qorb_file_temp_writer(name, len) : 0;
}

/* Removes the temporary name, st as listed, only when it is provably dead:
 * a regular file of our own user, the very file listed, whose lock no
 * writer holds (a writer locks its temporary until the rename).  The lock
 * is held across the removal.  0 removed, -1 left, else an errno value. */
static int qorb_file_remove_dead_temp(int dir_fd, const char *name, const struct stat *st)
{
    if (!S_ISREG(st->st_mode) || st->st_uid != geteuid())
        return -1;
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat held;
    int rc = -1;
    if (fstat(fd, &held) == 0 && held.st_dev == st->st_dev && held.st_ino == st->st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat now;   /* still the file locked under that name */
        if (fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            rc = unlinkat(dir_fd, name, 0) == 0 ? 0 : errno;
    }
    close(fd);
    return rc;
}

/* dir_fd is the folder's own descriptor, closed here with the listing;
 * shown is its path for the log; only, when not NULL, the one file whose
 * temporaries go.  Nothing here allocates but the listing. */
static void qorb_file_sweep_folder(int dir_fd, const char *shown, int depth, const char *only,
                                   unsigned *removed)
{
    DIR *dir = fdopendir(dir_fd);
    if (dir == NULL) {
        close(dir_fd);
        return;
    }
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        /* Only subfolders and temporaries matter: any other entry is passed
         * on its name and listed type, without a stat. */
        pid_t writer = qorb_file_temp_of(e->d_name, only);
        if (writer == 0 && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        char path[PATH_MAX];
        if (S_ISDIR(st.st_mode)) {
            if (depth <= 0 || !qorb_file_sweep_path(path, shown, e->d_name))
                continue;
            int sub = openat(dirfd(dir), e->d_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                qorb_file_sweep_folder(sub, path, depth - 1, only, removed);
            continue;
        }
        /* Its lock alone tells a live writer: a pid may be reused, or live
         * in another namespace. */
        if (!S_ISREG(st.st_mode) || writer == 0 || !qorb_file_sweep_path(path, shown, e->d_name))
            continue;
        int rc = qorb_file_remove_dead_temp(dirfd(dir), e->d_name, &st);
        if (rc == 0) {
            (*removed)++;
            QORB_LOG(QORB_LOG_WARNING, "Removed %s, a temporary of process %d that no writer held",
                     path, (int)writer);
        } else if (rc > 0) {
            QORB_LOG(QORB_LOG_ERR, "Remove %s failed: %s(%d)", path, strerror(rc), rc);
        }
    }
    closedir(dir);
}

static int qorb_file_sweep(const char *folder, int depth, const char *only, unsigned *removed)
{
    if (folder == NULL || *folder == '\0')
        return EINVAL;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char shown[PATH_MAX];
    snprintf(shown, sizeof(shown), "%s", folder);
    for (size_t n = strlen(shown); n > 1 && shown[n - 1] == '/'; n--)
        shown[n - 1] = '\0';
    unsigned count = 0;
    qorb_file_sweep_folder(fd, shown, depth, only, &count);
    if (removed != NULL)
        *removed = count;
    return 0;
}

extern "C" int qorb_file_remove_stale_temps(const char *folder, int depth, unsigned *removed)
{
    return qorb_file_sweep(folder, depth, NULL, removed);
}

extern "C" int qorb_file_remove_stale_temps_of(const char *path, unsigned *removed)
{
    if (path == NULL || *path == '\0')
        return EINVAL;
    const char *slash = strrchr(path, '/');
    const char *name = slash != NULL ? slash + 1 : path;
    if (*name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return EINVAL;
    std::string folder = slash == NULL ? "." : slash == path ? "/" : std::string(path, slash);
    return qorb_file_sweep(folder.c_str(), 0, name, removed);
}
