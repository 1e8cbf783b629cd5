/* The causes the daemon gives for its own files (lock, pid file, log) that
 * it could not open or write. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "qorb_main.h"

const char *qorb_main_file_cause(const char *path, int err, char *text, size_t size)
{
    /* The calls that refuse a FIFO, a socket or a device say EINVAL or,
     * for a FIFO nobody reads, ENXIO: the kind of file is the cause. */
    struct stat st;
    if ((err == EINVAL || err == ENXIO) && lstat(path, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        snprintf(text, size, "not a regular file");
    else
        snprintf(text, size, "%s(%d)", strerror(err), err);
    return text;
}
