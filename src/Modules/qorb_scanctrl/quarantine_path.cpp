/* Reaching the folder of a path outside the quarantine without following a
 * symbolic link on the way.  The daemon runs as root: a folder of a user's
 * path swapped for a link would otherwise carry a restore (content, mode,
 * owner) or a removal into the link's target. */
#include <string>

#include "qorb_path.h"
#include "quarantine_int.h"

int qtn_open_parent_nofollow(const std::string &path, std::string &name, std::string &failed_at)
{
    size_t leaf = 0, failed = 0;
    int dir = qorb_path_open_parent(path.c_str(), &leaf, &failed);
    if (dir < 0) {
        failed_at = failed == 0 ? path : path.substr(0, failed);
        return dir;
    }
    name = path.substr(leaf);
    return dir;
}
