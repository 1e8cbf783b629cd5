/* Gathered sends on the command and event sockets. */
#include "cmd_iov_send.h"

#include <limits.h>
#include <string.h>
#include <sys/socket.h>

void cmd_iov_init(cmd_iov_cursor *c, struct iovec *iov, int cnt)
{
    c->iov = iov;
    c->cnt = cnt;
    c->left = 0;
    for (int i = 0; i < cnt; i++)
        c->left += iov[i].iov_len;
}

/* Drops the n bytes that went out from the front of the cursor. */
static void cmd_iov_advance(cmd_iov_cursor *c, size_t n)
{
    c->left -= n;
    // Whole buffers that went out are dropped, and so are empty ones reached on the way; e.g.
    // buffers of 4 and 10 bytes with n = 6 drop the first and leave n = 2.
    while (c->cnt > 0 && n >= c->iov->iov_len) {
        n -= c->iov->iov_len;
        c->iov++;
        c->cnt--;
    }
    // The rest of n ends inside the current buffer, which is trimmed in place, so the caller's
    // array changes: in the example the 10-byte buffer becomes 8 bytes, starting 2 bytes in.
    if (n > 0) {
        c->iov->iov_base = (char *)c->iov->iov_base + n;
        c->iov->iov_len -= n;
    }
}

ssize_t cmd_iov_send(cmd_iov_cursor *c, int fd)
{
    if (c->left == 0)
        return 0;
    if (c->iov[0].iov_len == c->left) {
        ssize_t r = send(fd, c->iov->iov_base, c->iov->iov_len, MSG_NOSIGNAL);
        if (r > 0)
            cmd_iov_advance(c, (size_t)r);
        return r;
    }
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = c->iov;
    // sendmsg takes at most IOV_MAX buffers per call, so a longer array goes out over several
    // calls, each resuming from where the cursor stopped.
    msg.msg_iovlen = (size_t)(c->cnt < IOV_MAX ? c->cnt : IOV_MAX);
    ssize_t r = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r > 0)
        cmd_iov_advance(c, (size_t)r);
    return r;
}
