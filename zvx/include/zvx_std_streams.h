/* Standard streams of the filter tools (zvc, zvfc), which link neither the
 * daemon's library nor each other. */
#ifndef ZVX_STD_STREAMS_H
#define ZVX_STD_STREAMS_H

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

/* A tool started with a standard stream closed (zvfc -l x <&- >&-) would
 * hand that number to its next open: the blob or the device would become
 * descriptor 0, 1 or 2, and the tool's own lines would be written into it.
 * Fills each closed one of descriptors 0-2 from /dev/null; called first in
 * main.  0, or -1 when one could not be filled (no stream to say so on). */
static inline int zvx_fill_std_streams(void)
{
    int fd;

    for (fd = 0; fd <= 2; fd++) {
        int got;

        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        /* The lowest free number is fd itself: the ones below are open. */
        got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            if (got >= 0)
                close(got);
            return -1;
        }
    }
    return 0;
}

#endif
