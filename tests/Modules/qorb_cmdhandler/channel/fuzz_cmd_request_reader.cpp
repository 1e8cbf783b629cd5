/* Arbitrary bytes from a peer through a connection's request reader: the
 * input is written into one end of a socket pair, the connection is served
 * on the other until the peer's end closes, and the replies are drained. */
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cmd_channel.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qorb_log_mask = 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    int peer = sv[1];
    std::thread writer([=] {
        size_t put = 0;
        while (put < size) {
            ssize_t w = send(peer, data + put, size - put, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            put += (size_t)w;
        }
        shutdown(peer, SHUT_WR);
    });
    std::thread drainer([=] {
        char buf[4096];
        while (recv(peer, buf, sizeof(buf), 0) > 0) {
        }
    });
    cmd_thread_info info;
    info.code = 0;
    cmd_conn_serve(sv[0], &info);
    /* Closing our end ends the drainer; the writer ends with its input. */
    shutdown(sv[0], SHUT_RDWR);
    writer.join();
    drainer.join();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
