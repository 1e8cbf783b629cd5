/* The I/O plug-in of one file of an on-demand scan: the engine reads the
 * file through it, the actions rewrite, replace or remove it. */
#ifndef QORB_ODSCAN_PLUGIN_H
#define QORB_ODSCAN_PLUGIN_H

#include "qorb_scan_request.h"

/* A plug-in over path, opened without following a final symbolic link;
 * NULL (errno set) when the file cannot be opened.  Freed by its own
 * cf_Release, which the request's free calls.  Its cf_Replace removes or
 * rewrites the file at path only while path still names the file opened and
 * the file is as it was opened (or as the plug-in last wrote it); otherwise
 * it touches nothing and returns -ESTALE. */
qorb_ioplugin *odscan_plugin_open(const char *path);

/* The opened file's modification time in nanoseconds since the epoch, as
 * requests carry it; 0 or a negative errno. */
int odscan_plugin_mtime(const qorb_ioplugin *plugin, int64_t *mtime_ns);

#endif /* QORB_ODSCAN_PLUGIN_H */
