/* Copies of a file or a buffer into a new temporary file.  A copy that
 * cannot be written whole is removed: the caller never finds a short one. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "am_engine_action.h"
#include "scanctrl_fileio.h"

static int discard(int fd, const char *path)
{
    close(fd);
    unlink(path);
    return -1;
}

extern "C" int backup_file(const char *source, char *tmpl)
{
    if (!source || !tmpl)
        return -1;
    int out = mkstemp(tmpl);
    if (out < 0)
        return -1;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return discard(out, tmpl);
    char buf[1024];
    int rc = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && sctrl_write_all(out, buf, (size_t)n) != 0))
            rc = -1;
        if (n <= 0 || rc != 0)
            break;
    }
    close(in);
    if (rc != 0 || fsync(out) != 0)
        return discard(out, tmpl);
    return close(out) == 0 ? 0 : (unlink(tmpl), -1);
}

extern "C" int save_file(const char *data, int length, char *tmpl)
{
    if (!tmpl || length < 0 || (!data && length > 0))
        return -1;
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return -1;
    if (sctrl_write_all(fd, data, (size_t)length) != 0 || fsync(fd) != 0)
        return discard(fd, tmpl);
    return close(fd) == 0 ? 0 : (unlink(tmpl), -1);
}
