/* Command server and connection threads. */
#include "cmd_channel.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmd_event_send.h"
#include "cmd_iov_send.h"
#include "cmd_reply.h"
#include "cmd_request_read.h"
#include "cmd_rq.h"
#include "cmd_watchdog.h"
#include "cmd_wire.h"
#include "qorb_log.h"
#include "qorb_time.h"

/* Replies up to this size, header included, leave from one buffer. */
#define CMD_REPLY_ONE_BUFFER 4096

/* Sends everything the cursor holds; returns the bytes that went out.  A
 * closed peer gives EPIPE, never a signal. */
static size_t cmd_send_all(int fd, cmd_iov_cursor *c, uint64_t end_ms)
{
    size_t total = c->left;
    while (c->left > 0) {
        ssize_t w = cmd_iov_send(c, fd);
        if (w <= 0 && !(w < 0 && errno == EINTR))
            break;
        /* Each send waits at most the send time-out; a peer taking a
         * byte now and then must not stretch the whole reply for ever. */
        if (c->left > 0 && cmd_now_ms() >= end_ms)
            break;
    }
    return total - c->left;
}

bool cmd_write_reply(int fd, const ZvAmRspHdr *rsp, const void *text, size_t text_len,
                     const void *bin, int32_t bin_len)
{
    uint64_t end_ms = cmd_now_ms() + (uint64_t)CMD_REQUEST_DEADLINE_S * 1000u;
    uint8_t raw[ZVAM_RSP_HDR_SIZE];
    zvam_rsp_hdr_encode(rsp, raw);
    /* The body follows only a result of 0: text first, else binary. */
    struct iovec iov[2] = {{raw, sizeof(raw)}, {NULL, 0}};
    bool body_is_text = rsp->result == 0 && text_len > 0;
    if (body_is_text) {
        iov[1].iov_base = (void *)text;
        iov[1].iov_len = text_len;
    } else if (rsp->result == 0 && bin != NULL && bin_len > 0) {
        iov[1].iov_base = (void *)bin;
        iov[1].iov_len = (size_t)bin_len;
    }
    /* A small reply is copied behind its header and goes out in one plain
     * send: the same bytes, less work in the kernel per round trip. */
    uint8_t one[CMD_REPLY_ONE_BUFFER];
    int cnt = 2;
    if (iov[1].iov_len <= sizeof(one) - sizeof(raw)) {
        memcpy(one, raw, sizeof(raw));
        if (iov[1].iov_len > 0)
            memcpy(one + sizeof(raw), iov[1].iov_base, iov[1].iov_len);
        iov[0].iov_base = one;
        iov[0].iov_len = sizeof(raw) + iov[1].iov_len;
        cnt = 1;
    }
    cmd_iov_cursor c;
    cmd_iov_init(&c, iov, cnt);
    size_t total = c.left;
    size_t put = cmd_send_all(fd, &c, end_ms);
    if (put < sizeof(raw)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write rsp len failed");
        return false;
    }
    if (put < total) {
        if (body_is_text)
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write rsp body failed with utf8");
        else
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write rsp body failed with binary data");
        return false;
    }
    return true;
}

/* One request read whole and answered; false ends the connection. */
static bool cmd_serve_one(int fd, cmd_thread_info *info)
{
    cmd_request rq;
    cmd_read_result got = cmd_request_read(fd, &rq);
    if (got == CMD_READ_REFUSED) {
        ZvAmRspHdr rsp = {rq.hdr.seq, -1, 0};
        cmd_write_reply(fd, &rsp, NULL, 0, NULL, 0);
        return false;
    }
    if (got != CMD_READ_OK)
        return false;
    /* The body's share of the budget comes back even when a command throws. */
    struct release_at_exit {
        cmd_request *rq;
        ~release_at_exit() { cmd_request_release(rq); }
    } release{&rq};
    info->code.store(rq.hdr.code, std::memory_order_relaxed);
    /* From here a command runs: the watchdog measures its age. */
    info->command_started_ns.store(QORBTimeGetTimeStampNS(), std::memory_order_relaxed);

    cmd_reply_text text;
    cmd_reply_text_init(&text);
    void *bin = NULL;
    int32_t bin_len = 0;
    ZvAmRspHdr rsp;
    rsp.seq = rq.hdr.seq;
    rsp.result = do_rq(&rq.hdr, rq.body, rq.hdr.data_len, &text, &bin, &bin_len);
    cmd_request_release(&rq);

    /* The text's cap keeps its length within the header's int32. */
    rsp.length = text.len > 0 ? (int32_t)text.len : bin_len;
    bool sent = cmd_write_reply(fd, &rsp, text.data, text.len, bin, bin_len);
    cmd_reply_text_free(&text);
    free(bin);
    info->command_started_ns.store(0, std::memory_order_relaxed);
    return sent;
}

void cmd_conn_serve(int fd, cmd_thread_info *info)
{
    while (cmd_serve_one(fd, info)) {
    }
}

void *processRequest(void *fd_holder)
{
    int fd = *(int *)fd_holder;
    free(fd_holder);
    cmd_thread_info info;
    if (!cmd_conn_enter(&info, fd)) {
        close(fd);
        return NULL;
    }
    pthread_setname_np(pthread_self(), info.name);
    try {
        cmd_conn_serve(fd, &info);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s ended by an exception", info.name);
    }
    /* Closes fd too; afterwards stop may return and the module go. */
    cmd_conn_leave(&info);
    return NULL;
}

/* Tells the daemon program how the set-up went: it reports the start to
 * its starter only once the channel listens, and a channel that cannot
 * serve ends the start with the channel's line. */
static void cmd_listen_report(const char *failure)
{
    void *text = failure != NULL ? cmd_text_copy(failure) : NULL;
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_MAIN,
                                   failure != NULL ? QORB_EVENT_MAIN_START_FAILED
                                                   : QORB_EVENT_MAIN_CHANNEL_READY,
                                   text, text != NULL ? strlen((char *)text) : 0, NULL);
    if (ev != NULL)
        cmd_event_send(ev, false);
}

/* The socket file of another server that still answers is live: taking it
 * would leave that daemon deaf.  Only one that refuses connections is
 * stale.  0 when the name is free (or was stale and is gone), else the
 * errno value of the step that failed, EADDRINUSE for a live server. */
static int cmd_listen_claim(const struct sockaddr_un *addr)
{
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return errno;
    int rc;
    do
        rc = connect(probe, (const struct sockaddr *)addr, sizeof(*addr));
    while (rc != 0 && errno == EINTR);
    int err = rc == 0 ? EADDRINUSE : errno;
    close(probe);
    if (err == ENOENT)
        return 0;
    if (err == ECONNREFUSED)
        return unlink(addr->sun_path) == 0 || errno == ENOENT ? 0 : errno;
    /* A full backlog (EAGAIN) is a live server too. */
    return err == EAGAIN ? EADDRINUSE : err;
}

static int cmd_listen_open(void)
{
    char line[PATH_MAX + 128];
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        snprintf(line, sizeof(line), "[AMCMDIPC] Error on socket creation: %s", strerror(errno));
        QORB_LOG(QORB_LOG_ERR, "%s", line);
        cmd_listen_report(line);
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    static_assert(sizeof(CMD_SOCKET_NAME) <= sizeof(addr.sun_path), "socket name fits");
    memcpy(addr.sun_path, CMD_SOCKET_NAME, sizeof(CMD_SOCKET_NAME));
    int err = cmd_listen_claim(&addr);
    if (err == EADDRINUSE) {
        char cwd[PATH_MAX];
        snprintf(line, sizeof(line), "[AMCMDIPC] another daemon answers on %s/%s",
                 getcwd(cwd, sizeof(cwd)) != NULL ? cwd : ".", CMD_SOCKET_NAME);
        QORB_LOG(QORB_LOG_ERR, "%s", line);
        cmd_listen_report(line);
        close(fd);
        return -1;
    }
    if (err != 0)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Probe of %s failed: %s", CMD_SOCKET_NAME,
                 strerror(err));
    /* Only the daemon's user may connect, whatever the umask of whoever
     * started it: the socket is made with its mode by bind itself, which
     * takes it from the socket, so no name is followed to set it after. */
    if (fchmod(fd, 0600) != 0) {
        snprintf(line, sizeof(line), "[AMCMDIPC] Error on socket mode: %s", strerror(errno));
        QORB_LOG(QORB_LOG_ERR, "%s", line);
        cmd_listen_report(line);
        close(fd);
        return -1;
    }
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        snprintf(line, sizeof(line), "[AMCMDIPC] Error on socket bind: %s", strerror(errno));
        QORB_LOG(QORB_LOG_ERR, "%s", line);
        cmd_listen_report(line);
        close(fd);
        return -1;
    }
    if (listen(fd, CMD_LISTEN_BACKLOG) != 0) {
        snprintf(line, sizeof(line), "[AMCMDIPC] Error on socket listen: %s", strerror(errno));
        QORB_LOG(QORB_LOG_ERR, "%s", line);
        cmd_listen_report(line);
        close(fd);
        return -1;
    }
    cmd_listen_report(NULL);
    return fd;
}

static void cmd_set_timeouts(int fd)
{
    struct timeval rcv = {CMD_RECV_TIMEOUT_S, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv)) != 0)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Set socket option (SO_RCVTIMEO) for fd=%d failed: %s(%d)",
                 fd, strerror(errno), errno);
    struct timeval snd = {CMD_REQUEST_DEADLINE_S, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd)) != 0)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Set socket option (SO_SNDTIMEO) for fd=%d failed: %s(%d)",
                 fd, strerror(errno), errno);
}

static void cmd_start_connection(int fd)
{
    int *holder = (int *)malloc(sizeof(int));
    if (holder == NULL || !cmd_conn_reserve()) {
        free(holder);
        close(fd);
        return;
    }
    *holder = fd;
    pthread_attr_t attr;
    pthread_t tid;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&tid, &attr, processRequest, holder);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Can not create thread for fd=%d: %s(%d)", fd,
                 strerror(rc), rc);
        free(holder);
        close(fd);
        cmd_conn_unreserve();
    }
}

/* Every command acts as the daemon's user: a peer running as another user
 * is refused before it is read, whatever reached the socket's file. */
static bool cmd_peer_is_owner(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] peer credentials of fd=%d unknown: %s; refused", fd,
                 strerror(errno));
        return false;
    }
    if (cred.uid != geteuid()) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] peer pid %d of user %u refused: only user %u is served",
                 (int)cred.pid, (unsigned)cred.uid, (unsigned)geteuid());
        return false;
    }
    return true;
}

/* Waits up to one select step for the listening socket: 1 readable,
 * 0 time-out or interrupted, -1 failed. */
static int cmd_wait_readable(int lfd)
{
    struct pollfd p = {lfd, POLLIN, 0};
    int rc = poll(&p, 1, CMD_SELECT_TIMEOUT_US / 1000);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    return rc > 0 ? 1 : 0;
}

/* A descriptor or memory shortage would make every accept fail at once:
 * pause a step instead of spinning on it. */
static bool cmd_accept_error_is_shortage(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void am_cmd_handler(void (*listening)(void))
{
    int lfd = cmd_listen_open();
    if (lfd < 0) {
        /* Nothing to accept; only the stop flag ends the server. */
        while (am_cmd_handler_stop.load() == 0)
            poll(NULL, 0, CMD_SELECT_TIMEOUT_US / 1000);
        return;
    }
    if (listening != NULL)
        listening();
    while (am_cmd_handler_stop.load() == 0) {
        /* With every place taken, further peers wait in the backlog. */
        if (!cmd_conn_wait_for_place(CMD_MAX_CONNECTIONS, CMD_SELECT_TIMEOUT_US / 1000))
            continue;
        int ready = cmd_wait_readable(lfd);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        int fd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EAGAIN)
                continue;
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Invalid fd=%d from accept(), %s(%d)", fd,
                     strerror(err), err);
            if (cmd_accept_error_is_shortage(err))
                poll(NULL, 0, CMD_SELECT_TIMEOUT_US / 1000);
            continue;
        }
        if (!cmd_peer_is_owner(fd)) {
            close(fd);
            continue;
        }
        cmd_set_timeouts(fd);
        cmd_start_connection(fd);
    }
    close(lfd);
}

void cmd_channel_notify_stop(void)
{
    am_cmd_handler_stop.store(1);
    cmd_conn_shutdown_all();
}

void cmd_channel_wait_stopped(void)
{
    cmd_conn_wait_all();
}

void cmd_channel_reset(void)
{
    am_cmd_handler_stop.store(0);
    cmd_conn_reopen();
}
