/* Reaching the folder of a path outside the quarantine without following a
 * symbolic link on the way.  The daemon runs as root: a folder of a user's
 * path swapped for a link would otherwise carry a restore (content, mode,
 * owner) or a removal into the link's target. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "quarantine_int.h"

int qtn_open_parent_nofollow(const std::string &path, std::string &name, std::string &failed_at)
{
    size_t last = path.rfind('/');
    std::string leaf = last == std::string::npos ? path : path.substr(last + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        failed_at = path;
        return -EINVAL;
    }
    const char *start = path[0] == '/' ? "/" : ".";
    int dir = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        failed_at = start;
        return -errno;
    }
    size_t at = path[0] == '/' ? 1 : 0;
    size_t end = last == std::string::npos ? 0 : last;
    while (at < end) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos || slash > end)
            slash = end;
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty())
            continue;
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            close(dir);
            failed_at = path.substr(0, slash);
            return -err;
        }
        close(dir);
        dir = next;
    }
    name = leaf;
    return dir;
}
