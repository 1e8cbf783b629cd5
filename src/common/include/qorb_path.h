/* Reaching a file through folders that someone else may write, without ever
 * following a symbolic link on the way.  The daemon runs as root: a folder
 * of a user's path swapped for a link between a check and a use would carry
 * a read, a write or a removal to the link's target.  Each folder is opened
 * from the one before it (openat with O_NOFOLLOW | O_DIRECTORY), so the walk
 * cannot be led elsewhere half-way, and a caller that keeps the descriptor
 * it got works by name inside that folder from then on.
 *
 * Every function returns a descriptor (close-on-exec) or a negative errno
 * value: -ELOOP where a component is a symbolic link, -ENOTDIR where a
 * folder was expected and something else stands, -EXDEV where a relative
 * path would leave the folder it starts from. */
#ifndef QORB_PATH_H
#define QORB_PATH_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens relpath below the folder dirfd, one component at a time.  Every
 * folder on the way and the last component itself must not be a link; an
 * absolute path or a ".." component is refused (-EXDEV).  flags and mode
 * are open's, for the last component (O_NOFOLLOW and O_CLOEXEC are added;
 * O_NOCTTY too).  An empty relpath or "." reopens dirfd itself with flags. */
int qorb_path_open_beneath(int dirfd, const char *relpath, int flags, mode_t mode);

/* Opens the folder that holds path's last component, walking from "/" for
 * an absolute path and from the working folder otherwise; no folder on the
 * way may be a link.  *leaf_at (when not NULL) is set to the offset of the
 * last component in path; a path whose last component is empty, "." or
 * ".." is refused (-EINVAL).  On failure, *failed_len (when not NULL) is
 * set to the length of the prefix of path that could not be opened. */
int qorb_path_open_parent(const char *path, size_t *leaf_at, size_t *failed_len);

/* The same, refusing also (-EPERM) a step into a folder that another user
 * could have put there: a step from a folder that a user other than root
 * owns into one that user does not own, or from a folder that group or
 * others may write without a sticky bit.  For writing a file of one owner
 * where another user must not reach it. */
int qorb_path_open_parent_safe(const char *path, size_t *leaf_at, size_t *failed_len);

/* Opens the folder path itself the same way, every component a real
 * folder; *failed_len as above. */
int qorb_path_open_folder(const char *path, size_t *failed_len);

/* Opens the folder path, following a link only where the link and the
 * folder it lies in could have been placed by root or the daemon alone, and
 * refusing (-EPERM) as qorb_path_open_parent_safe does a step into a folder
 * another user could have put there (a ".." goes up to what was walked or
 * a trusted link led to).  For a path given by the operator that may pass
 * through the system's own links but no user's. */
int qorb_path_open_folder_trusted(const char *path, size_t *failed_len);

/* The daemon's own folders and files (qorb_path_own.cpp).  0 when the
 * folder path is reached as qorb_path_open_folder_trusted reaches it, is
 * root's or the effective user's, writable by no one else and without a
 * default ACL; -EPERM for
 * another owner or a mode open to others, else the walk's error. */
int qorb_path_own_folder(const char *path);
/* The same rule for the open folder fd and the `above` folders above it
 * (reached through ".."): for a folder made or reached after the start,
 * such as a machine's, that the daemon then writes into through fd. */
int qorb_path_own_folder_fd(int fd, int above);
/* 0 when path's folder is the daemon's own as above and path is a regular
 * file, root's or the effective user's and writable by no one else
 * (-EPERM); a link is followed only where it is root's or the effective
 * user's (else -ELOOP), and its target is looked at the same way; -EINVAL
 * for another kind of file, else the errno value of the look (-ENOENT for
 * a missing file). */
int qorb_path_own_file(const char *path);
/* The words of an error of the two above; returns text. */
const char *qorb_path_own_cause(int err, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QORB_PATH_H */
