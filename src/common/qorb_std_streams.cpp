/* Closed standard streams are filled from /dev/null before a program of
 * the project opens anything. */
#include "qorb_std_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool qorb_fill_std_streams(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        /* The lowest free number is fd itself: the ones below are open. */
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            if (got >= 0)
                close(got);
            return false;
        }
    }
    return true;
}
