/* Owner-only permissions for the agent's files and folders. */
#include "zva_core/file_secure.h"

#include <ftw.h>
#include <sys/stat.h>

namespace ZvaCore {

// Symbolic links are skipped, since chmod would change their target. Directories and
// owner-executable files get 0700 and others get 0600, so 0755 becomes 0700 and 0644 becomes 0600.
// Set-id and sticky bits count in the comparison, so they are cleared.
static bool SecureOne(const char *path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return true;
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : ((st.st_mode & S_IXUSR) ? 0700 : 0600);
    return (st.st_mode & 07777) == mode || chmod(path, mode) == 0;
}

static int SecureVisit(const char *path, const struct stat *st, int flag, struct FTW *)
{
    if (flag == FTW_NS)
        return -1;
    return SecureOne(path, *st) ? 0 : -1;
}

bool SecureFileOrDirectory(const char *path, bool recursive)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0)
        return false;
    if (!recursive || !S_ISDIR(st.st_mode))
        return SecureOne(path, st);
    // FTW_PHYS keeps the walk off symbolic links and FTW_MOUNT keeps it on one filesystem. A
    // failed stat or chmod stops the walk.
    return nftw(path, SecureVisit, 16, FTW_PHYS | FTW_MOUNT) == 0;
}

} // namespace ZvaCore
