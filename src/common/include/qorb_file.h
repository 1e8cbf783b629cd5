/* Replacing a whole file so that a reader finds the old one or the new one,
 * never a part: the bytes go to a temporary file in the same folder, which
 * is synced, closed and renamed over the file.  Any failure removes the
 * temporary and leaves the old file untouched.
 *
 * The new file keeps the old one's permission bits, less a set-user or
 * set-group bit of an owner other than the daemon's; a file that did not
 * exist gets 0666 less the umask, as fopen would give it.  Only a regular
 * file is replaced: a symbolic link in its place is refused with ELOOP,
 * never followed (the daemon runs as root, and a link could lead its write
 * to any file), and any other kind of file is refused too (EISDIR for a
 * folder, EINVAL otherwise).  The temporary is made and renamed inside the
 * folder opened once, so the steps cannot be led elsewhere half-way.
 *
 * Every function returns 0 or the errno value of the step that failed. */
#ifndef QORB_FILE_H
#define QORB_FILE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The whole file in one call. */
int qorb_file_replace(const char *path, const void *data, size_t len);
/* The same for a file that holds secrets: a new file gets 0600, and an old
 * file's mode is kept only when it grants no more than that (else 0600).
 * The folder that holds it must not be a symbolic link either (ELOOP). */
int qorb_file_replace_private(const char *path, const void *data, size_t len);
/* The same for a path a caller names: every folder on it is reached without
 * following a link (qorb_path_open_parent; ELOOP where one is a link). */
int qorb_file_replace_walked(const char *path, const void *data, size_t len);
/* The same for a report a peer asks the daemon to write: the path must be
 * absolute (EINVAL), outside the daemon's working, machines', base and
 * install folders (EACCES), and a file already there must belong to the
 * daemon's user (EPERM); anything else is left as it was. */
int qorb_file_replace_report(const char *path, const void *data, size_t len);

/* The same in steps, for callers that write as they go or must tell a file
 * that cannot be opened from one that cannot be written. */
typedef struct qorb_file_writer qorb_file_writer;

/* Opens the temporary file; *out is set only on success. */
int qorb_file_writer_open(const char *path, qorb_file_writer **out);
/* Appends len bytes.  After a failure the writer refuses further writes and
 * its commit fails with the same value. */
int qorb_file_writer_write(qorb_file_writer *w, const void *data, size_t len);
/* Syncs and closes the temporary: what can fail for want of room has
 * failed after it, and a commit that follows only renames.  0 or the
 * first failure, which the commit repeats. */
int qorb_file_writer_sync(qorb_file_writer *w);
/* Syncs, closes and renames the temporary into place, then frees the
 * writer, whatever the outcome. */
int qorb_file_writer_commit(qorb_file_writer *w);
/* Removes the temporary and frees the writer; NULL is ignored. */
void qorb_file_writer_abort(qorb_file_writer *w);

/* Opens path for reading only when it is a regular file, without waiting:
 * a FIFO would hold the open, and then every read, for good, and a device
 * has no end to read to.  NULL with errno set otherwise (EISDIR for a
 * folder, EINVAL for a file of another kind).  A pseudo-file (procfs) is regular, of size 0 whatever
 * it holds: read it to its end. */
FILE *qorb_file_open_regular(const char *path);

/* Removes from folder, and from its subfolders down to depth levels, the
 * temporaries that a writer which no longer runs left behind (a process
 * killed between making one and renaming it).  A temporary of a live
 * process stays: it may be about to be renamed.  Symbolic links to folders
 * are not followed.  Each removal is logged.  Returns 0 or the errno value
 * of opening folder; *removed (when not NULL) is set on success. */
int qorb_file_remove_stale_temps(const char *folder, int depth, unsigned *removed);
/* The same for the temporaries of the one file path names, in its folder
 * only: a tool that replaces a file calls it first, so that a run killed
 * before its rename leaves nothing for good. */
int qorb_file_remove_stale_temps_of(const char *path, unsigned *removed);

#ifdef __cplusplus
}
#endif

#endif /* QORB_FILE_H */
