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
 * cf_Replace first moves what stands at name to a fresh name beside it
 * (qorb_aside.h; nothing is ever replaced) and compares it there with the
 * file opened: only that file, as it was opened (or as the plug-in last
 * wrote it), is removed or replaced, and a removal is confirmed on the
 * file held (no name left); anything else is put back (under a new name,
 * logged, when name is taken again meanwhile) and -ESTALE returned.  A
 * file with another name too (a hard link) is kept: -EMLINK.  No folder or
 * file of the scan's is ever made beside it.
 * cf_Write and cf_SetSize open the file for writing on their first call,
 * from the same folder and only while name is still the file opened. */
qorb_ioplugin *odscan_plugin_open_at(int dirfd, const char *name, const char *path);

/* The same over path, its folders walked without following a link. */
qorb_ioplugin *odscan_plugin_open(const char *path);

/* The opened file's modification time in nanoseconds since the epoch, as
 * requests carry it; 0 or a negative errno. */
int odscan_plugin_mtime(const qorb_ioplugin *plugin, int64_t *mtime_ns);

/* Test seam: called with the step cf_Replace is at, "move" just before
 * the name is moved aside, "act" just before the file moved aside is
 * removed or replaced (NULL: none). */
typedef void (*odscan_plugin_hook_fn)(const char *step);
void odscan_plugin_set_hook(odscan_plugin_hook_fn hook);

#endif /* QORB_ODSCAN_PLUGIN_H */
