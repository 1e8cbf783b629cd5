/* The I/O plug-in of one file of an on-demand scan: the engine reads the
 * file through it, the actions rewrite, replace or remove it. */
#ifndef QORB_ODSCAN_PLUGIN_H
#define QORB_ODSCAN_PLUGIN_H

#include "qorb_scan_request.h"

/* A plug-in over the regular file name in the folder open at dirfd, path
 * being what the file is called in requests and the log.  The file is
 * opened read-only and without following a link (NULL, errno set, when it
 * cannot be, or is no regular file); the plug-in keeps its own descriptor
 * of the folder, and every later action works from it, never through path.
 * Freed by its own cf_Release, which the request's free calls.
 *
 * cf_Replace first moves what stands at name into a folder of its own made
 * beside it (out of every other user's reach) and compares it there with
 * the file opened: only that file, as it was opened (or as the plug-in last
 * wrote it), is removed or replaced; anything else is put back (under a
 * new name, logged, when name is taken again meanwhile) and -ESTALE
 * returned.  A file with another name too (a hard link) is kept: -EMLINK.
 * Where no inode is left for the folder, a removal moves the name aside in
 * the same folder instead; -EPERM when the folder was replaced by another
 * user's at once (the file kept).
 * cf_Write and cf_SetSize open the file for writing on their first call,
 * from the same folder and only while name is still the file opened. */
qorb_ioplugin *odscan_plugin_open_at(int dirfd, const char *name, const char *path);

/* The same over path, its folders walked without following a link. */
qorb_ioplugin *odscan_plugin_open(const char *path);

/* The opened file's modification time in nanoseconds since the epoch, as
 * requests carry it; 0 or a negative errno. */
int odscan_plugin_mtime(const qorb_ioplugin *plugin, int64_t *mtime_ns);

/* Whether name in dirfd is one of the scan's private folders left by a
 * removal cut short (its name form, the daemon's, mode 0700, carrying the
 * mark only a privileged process can set): then its files are put back at
 * their own names (under a new name, logged, when one is taken) and the
 * empty folder removed, unless a removal still holds it.  Answers how many
 * files were put back (0 also for a folder in use); -ENOENT when name is
 * not of the name form (an ordinary entry); another negative errno (-EPERM
 * for a folder of the name form without the mark) when it is of the form
 * but not to be touched nor entered.  path is name's path, for the log. */
int odscan_plugin_recover(int dirfd, const char *name, const char *path);

/* Test seam: called with the step cf_Replace is at, "made" just after its
 * folder is made, "move" just before
 * the name is moved aside, "act" just before the file moved aside is
 * removed or replaced (NULL: none). */
typedef void (*odscan_plugin_hook_fn)(const char *step);
void odscan_plugin_set_hook(odscan_plugin_hook_fn hook);

#endif /* QORB_ODSCAN_PLUGIN_H */
