/* The causes the daemon gives for its own files (lock, pid file, log) that
 * it could not open or write, and the check that the folders and files it
 * works with are its own. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qorb_log.h"
#include "qorb_main.h"
#include "qorb_path.h"
#include "qorb_prefix.h"

const char *qorb_main_file_cause(const char *path, int err, char *text, size_t size)
{
    /* The calls that refuse a FIFO, a socket or a device say EINVAL or,
     * for a FIFO nobody reads, ENXIO: the kind of file is the cause. */
    struct stat st;
    if ((err == EINVAL || err == ENXIO) && lstat(path, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        snprintf(text, size, "not a regular file");
    else
        snprintf(text, size, "%s(%d)", strerror(err), err);
    return text;
}

/* One folder or file the daemon takes as its own; false with line naming
 * it. */
static bool own_path_ok(const std::string &path, bool folder, char *line, size_t size)
{
    int err = folder ? qorb_path_own_folder(path.c_str()) : qorb_path_own_file(path.c_str());
    /* Only whose it is: a missing one, or one of another kind, is left to
     * the step that opens it, which names its own cause. */
    if (err != -EPERM && (folder || err != -ELOOP))
        return true;
    char cause[160];
    snprintf(line, size, "%s %s refused: %s", folder ? "Folder" : "File", path.c_str(),
             qorb_path_own_cause(err, cause, sizeof(cause)));
    return false;
}

/* What a link of root's or the daemon's leads to, a file or a folder, is
 * theirs and writable by no one else, and so is every folder on the way;
 * a link that leads nowhere is left to whoever opens it. */
static bool own_link_ok(const std::string &path, char *line, size_t size)
{
    int err = qorb_path_own_file(path.c_str());
    if (err == -EINVAL)
        err = qorb_path_own_folder(path.c_str());
    if (err != -EPERM && err != -ELOOP)
        return true;
    char cause[160];
    snprintf(line, size, "Link %s refused: what it leads to is %s", path.c_str(),
             qorb_path_own_cause(err, cause, sizeof(cause)));
    return false;
}

/* Every entry of the folder (other than sub-folders, looked at by their
 * own check) is root's or the daemon's user's and writable by no one else:
 * a stored document, the pid file or a socket left there by another user
 * while the folder was open to them would be trusted as the daemon's. */
static bool own_entries_ok(const std::string &folder, char *line, size_t size)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == NULL)
        return true;
    bool ok = true;
    while (ok) {
        struct dirent *e = readdir(dir);
        if (e == NULL)
            break;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        std::string path = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + e->d_name;
        if ((st.st_uid != 0 && st.st_uid != geteuid()) ||
            (!S_ISLNK(st.st_mode) && !S_ISSOCK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
            snprintf(line, size, "File %s refused: not root's or the daemon's user's, or "
                                 "writable by others; remove it",
                     path.c_str());
            ok = false;
        } else if (S_ISLNK(st.st_mode)) {
            /* The daemon reads through its own links (a pattern file's in
             * the working folder): what one leads to is its own as well. */
            ok = own_link_ok(path, line, size);
        }
    }
    closedir(dir);
    return ok;
}

bool qorb_main_own_paths_check(const char *workdir, char *line, size_t size)
{
    QORBPrefix *prefix = QORBPrefix::GetInstance();
    std::string work = workdir;
    if (!work.empty() && work.back() != '/')
        work += '/';
    std::string guests = work + "../guests";
    std::string logdir = qorb_log_path != NULL && *qorb_log_path != '\0' ? qorb_log_path : work;
    /* The patterns the engine reads through the working folder's links,
     * and the engine's own folders below the working folder. */
    const std::string folders[] = {work, prefix->GetWorkDir(), guests, logdir,
                                   prefix->GetBinDir(), prefix->GetLibDir(), work + "../patterns",
                                   work + "kxapi", work + "kxapi/tmp", work + "kxapi/hospital",
                                   work + "kxapi/extract", work + "kxapi/log"};
    for (const std::string &f : folders)
        if (!own_path_ok(f, true, line, size))
            return false;
    const std::string files[] = {work + "feature_set_mapping.cfg", prefix->GetPidFile(),
                                 prefix->GetLogFile(qorb_log_path != NULL && *qorb_log_path != '\0'
                                                        ? qorb_log_path
                                                        : workdir)};
    for (const std::string &f : files)
        if (!own_path_ok(f, false, line, size))
            return false;
    if (!own_entries_ok(work, line, size) || !own_entries_ok(prefix->GetWorkDir(), line, size) ||
        !own_entries_ok(work + "../patterns", line, size))
        return false;
    /* Each machine's folder and what it holds. */
    DIR *dir = opendir(guests.c_str());
    bool ok = true;
    while (ok && dir != NULL) {
        struct dirent *e = readdir(dir);
        if (e == NULL)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string machine = guests + "/" + e->d_name;
        ok = own_path_ok(machine, true, line, size) && own_entries_ok(machine, line, size) &&
             own_path_ok(machine + "/quarantined", true, line, size);
    }
    if (dir != NULL)
        closedir(dir);
    return ok;
}
