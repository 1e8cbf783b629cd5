/* Arbitrary bytes from a peer through a connection's request reader: the
 * input is written into one end of a socket pair, whose end is then shut,
 * and the connection is served on the other end until it ends. */
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cmd_channel.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

/* Input and replies both fit the socket buffers, so nothing blocks and no
 * helper thread is needed (a reply is never longer than its request plus
 * the status document). */
static const size_t kMaxInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    qorb_log_mask = 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    int buf = 4 * (int)kMaxInput;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    if (size == 0 || send(sv[1], data, size, MSG_NOSIGNAL) == (ssize_t)size) {
        shutdown(sv[1], SHUT_WR);
        cmd_thread_info info;
        info.code = 0;
        cmd_conn_serve(sv[0], &info);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
