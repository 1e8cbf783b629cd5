/* Pattern links: symbolic links in the working folder to every file of
 * "../patterns", so that the engine finds the current patterns there. */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd_config_apply.h"
#include "qorb_log.h"

#define CMD_PATTERN_DIR "../patterns"
#define CMD_LINK_PATH_MAX 128

/* Links that point into the pattern folder go; others stay. */
static void cmd_remove_pattern_links(void)
{
    DIR *dir = opendir(".");
    if (dir == NULL)
        return;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char path[CMD_LINK_PATH_MAX];
        snprintf(path, sizeof(path), "%s/%s", ".", e->d_name);
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        char target[CMD_LINK_PATH_MAX];
        ssize_t n = readlink(path, target, sizeof(target) - 1);
        if (n < 0)
            continue;
        target[n] = '\0';
        if (strncmp(target, CMD_PATTERN_DIR, strlen(CMD_PATTERN_DIR)) != 0)
            continue;
        QORB_LOG(QORB_LOG_DEBUG, "remove existing symbolic link=%s", path);
        unlink(path);
    }
    closedir(dir);
}

int build_pattern_softlinks(void)
{
    cmd_remove_pattern_links();
    DIR *dir = opendir(CMD_PATTERN_DIR);
    if (dir == NULL)
        return 0;
    int rc = 0;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char oldpath[CMD_LINK_PATH_MAX], newpath[CMD_LINK_PATH_MAX];
        snprintf(oldpath, sizeof(oldpath), "%s/%s", CMD_PATTERN_DIR, e->d_name);
        snprintf(newpath, sizeof(newpath), "%s/%s", ".", e->d_name);
        rc = symlink(oldpath, newpath);
        if (rc != 0) {
            int err = errno;
            QORB_LOG(QORB_LOG_ERR, "%s(%d), oldpath=%s, newpath=%s symlink() failed, rc=%d", strerror(err),
                     err, oldpath, newpath, rc);
            break;
        }
        QORB_LOG(QORB_LOG_DEBUG, "oldpath=%s, newpath=%s symlink() succeeded", oldpath, newpath);
    }
    closedir(dir);
    return rc;
}
