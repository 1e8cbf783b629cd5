/* Arbitrary bytes from a peer through a connection's request reader and
 * the command table: the input is written into one end of a socket pair,
 * whose end is then shut, and the connection is served on the other end
 * until it ends. */
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cmd_channel.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

/* Input and replies both fit the socket buffers, so nothing blocks and no
 * helper thread is needed (a reply is never longer than its request plus
 * the status document). */
static const size_t kMaxInput = 64 * 1024;

/* The table's operations keep files by names relative to the working
 * folder and its parent ("../guests/..."): both are private to the run. */
static char fuzz_base[] = "/tmp/qorb_fuzz_cmd.XXXXXX";

static int fuzz_remove(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static void fuzz_leave(void)
{
    if (chdir("/") == 0)
        nftw(fuzz_base, fuzz_remove, 16, FTW_DEPTH | FTW_PHYS);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (mkdtemp(fuzz_base) == NULL)
        return 0;
    std::string work = std::string(fuzz_base) + "/work";
    if (mkdir(work.c_str(), 0700) == 0 && chdir(work.c_str()) == 0)
        atexit(fuzz_leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    qorb_log_set_mask(0);
    /* A shutdown command of an earlier input must not refuse this one. */
    am_cmd_handler_stop.store(0);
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
