/* Pattern links: symbolic links in the working folder to every file of
 * "../patterns", so that the engine finds the current patterns there.
 *
 * The old links stay until the new set is whole: each new link is made
 * under a temporary name and renamed over the old one (a rename replaces
 * the link itself, never what it points to), and the links of patterns
 * that are gone are removed only once every new one is in place.  A run
 * that fails half-way leaves every name the engine looks for pointing at a
 * pattern, old or new. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cmd_config_apply.h"
#include "qorb_log.h"

#define CMD_PATTERN_DIR "../patterns"
#define CMD_LINK_PATH_MAX 128
#define CMD_LINK_TMP ".pattern-link.tmp"

/* Two updates, or an update and the start's links, never interleave. */
static std::mutex cmd_pattern_links_mutex;

/* Whether the entry name of the working folder is a link into the pattern
 * folder: only those are ours to replace or remove. */
static bool cmd_is_pattern_link(int dirfd, const char *name)
{
    char target[CMD_LINK_PATH_MAX];
    ssize_t n = readlinkat(dirfd, name, target, sizeof(target) - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    return strncmp(target, CMD_PATTERN_DIR, strlen(CMD_PATTERN_DIR)) == 0;
}

/* The names in the pattern folder; ENOENT when there is none. */
static int cmd_pattern_names(std::vector<std::string> *names)
{
    DIR *dir = opendir(CMD_PATTERN_DIR);
    if (dir == NULL)
        return errno;
    int rc = 0;
    try {
        while (struct dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            names->push_back(e->d_name);
        }
    } catch (const std::bad_alloc &) {
        rc = ENOMEM;
    }
    closedir(dir);
    return rc;
}

/* One link made anew: 0, or -1 with a line; a file or a link not ours in
 * the name's place is left alone and stops the run. */
static int cmd_make_pattern_link(int dirfd, const std::string &name)
{
    char target[CMD_LINK_PATH_MAX];
    if ((size_t)snprintf(target, sizeof(target), "%s/%s", CMD_PATTERN_DIR, name.c_str()) >= sizeof(target)) {
        QORB_LOG(QORB_LOG_ERR, "pattern %s: name too long for a link", name.c_str());
        return -1;
    }
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISLNK(st.st_mode) || !cmd_is_pattern_link(dirfd, name.c_str()))) {
        QORB_LOG(QORB_LOG_ERR, "%s(%d), oldpath=%s, newpath=./%s symlink() failed, rc=%d", strerror(EEXIST), EEXIST,
                 target, name.c_str(), -1);
        return -1;
    }
    unlinkat(dirfd, CMD_LINK_TMP, 0);   /* a run killed half-way left it */
    if (symlinkat(target, dirfd, CMD_LINK_TMP) != 0 || renameat(dirfd, CMD_LINK_TMP, dirfd, name.c_str()) != 0) {
        int err = errno;
        unlinkat(dirfd, CMD_LINK_TMP, 0);
        QORB_LOG(QORB_LOG_ERR, "%s(%d), oldpath=%s, newpath=./%s symlink() failed, rc=%d", strerror(err), err, target,
                 name.c_str(), -1);
        return -1;
    }
    QORB_LOG(QORB_LOG_DEBUG, "oldpath=%s, newpath=./%s symlink() succeeded", target, name.c_str());
    return 0;
}

/* Links of ours whose pattern is gone; the folder is read whole first, as
 * removing while reading may skip entries. */
static void cmd_remove_stale_links(int dirfd, const std::vector<std::string> &kept)
{
    DIR *dir = opendir(".");
    if (dir == NULL)
        return;
    std::vector<std::string> stale;
    try {
        while (struct dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 ||
                std::find(kept.begin(), kept.end(), e->d_name) != kept.end() ||
                !cmd_is_pattern_link(dirfd, e->d_name))
                continue;
            stale.push_back(e->d_name);
        }
    } catch (const std::bad_alloc &) {
        stale.clear();   /* removed by the next run */
    }
    closedir(dir);
    for (const std::string &name : stale) {
        QORB_LOG(QORB_LOG_DEBUG, "remove existing symbolic link=./%s", name.c_str());
        unlinkat(dirfd, name.c_str(), 0);
    }
}

int build_pattern_softlinks(void)
{
    std::lock_guard<std::mutex> lock(cmd_pattern_links_mutex);
    std::vector<std::string> names;
    int err = cmd_pattern_names(&names);
    if (err == ENOENT || (err == 0 && names.empty()))
        return 0;   /* no patterns delivered: the links there are stay */
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "pattern folder %s cannot be read: %s", CMD_PATTERN_DIR, strerror(err));
        return -1;
    }
    int dirfd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        QORB_LOG(QORB_LOG_ERR, "working folder cannot be opened: %s", strerror(errno));
        return -1;
    }
    int rc = 0;
    for (const std::string &name : names)
        if ((rc = cmd_make_pattern_link(dirfd, name)) != 0)
            break;
    if (rc == 0)
        cmd_remove_stale_links(dirfd, names);
    close(dirfd);
    return rc;
}
