/* One send for a header and its body on a stream socket.  Sent apart, the
 * two cost the peer a second wake-up and the sender a second system call;
 * gathered, they leave in one sendmsg while the bytes on the wire stay the
 * same.  A send that takes only part goes on from where it stopped. */
#ifndef CMD_IOV_SEND_H
#define CMD_IOV_SEND_H

#include <stddef.h>
#include <sys/types.h>
#include <sys/uio.h>

/* The part of the caller's iovec array still to be sent.  The array is
 * advanced in place: a cursor owns it until the send is over. */
typedef struct cmd_iov_cursor {
    struct iovec *iov;
    int cnt;
    size_t left;   /* bytes still to go */
} cmd_iov_cursor;

/* A cursor over iov[0..cnt); buffers of length 0 are allowed. */
void cmd_iov_init(cmd_iov_cursor *c, struct iovec *iov, int cnt);

/* One send of what is left (no SIGPIPE on a closed peer), the cursor
 * moved past what went out: a plain send when one buffer is left, which
 * spares the kernel reading a message header and an iovec array, else a
 * sendmsg.  Returns the call's result; 0 at once when nothing is left. */
ssize_t cmd_iov_send(cmd_iov_cursor *c, int fd);

#endif /* CMD_IOV_SEND_H */
