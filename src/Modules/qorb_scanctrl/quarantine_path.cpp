/* Reaching the folder of a path outside the quarantine without following a
 * symbolic link on the way, and only through folders that no other user
 * could have put in place.  The daemon runs as root: a folder of a user's
 * path swapped for a link, or renamed away and made anew by its owner,
 * would otherwise carry a restore (content, mode, owner) or a removal into
 * a folder that user owns. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "qorb_log.h"
#include "qorb_path.h"
#include "quarantine_int.h"

int qtn_open_parent_nofollow(const std::string &path, std::string &name, std::string &failed_at)
{
    size_t leaf = 0, failed = 0;
    int dir = qorb_path_open_parent_safe(path.c_str(), &leaf, &failed);
    if (dir < 0) {
        failed_at = failed == 0 ? path : path.substr(0, failed);
        return dir;
    }
    name = path.substr(leaf);
    return dir;
}

int qtn_open_machine_folder(const char *uuid)
{
    if (!qtn_valid_name(uuid, QTN_UUID_MAX))
        return -EINVAL;
    int guests = open(QTN_GUESTS_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (guests < 0)
        return -errno;
    int dir = qorb_path_open_beneath(guests, (std::string(uuid) + "/quarantined").c_str(), O_RDONLY | O_DIRECTORY, 0);
    close(guests);
    int own = dir >= 0 ? qorb_path_own_folder_fd(dir, 1) : 0;   /* and the machine's folder */
    if (own != 0)
        close(dir);
    return own != 0 ? own : dir;
}

std::string qtn_held_folder(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

int qtn_machine_folder_refused(const char *uuid, int err)
{
    if (err == -ENOENT)
        return QTN_NOT_FOUND;
    QORB_LOG(QORB_LOG_ERR, "ERROR %s: refused, not a folder reached without a link: %s(%d)", qtn_folder(uuid).c_str(),
             strerror(-err), -err);
    return -1;
}
