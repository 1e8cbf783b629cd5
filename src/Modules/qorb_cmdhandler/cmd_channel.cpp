/* Command server and connection threads. */
#include "cmd_channel.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmd_reply.h"
#include "cmd_rq.h"
#include "cmd_watchdog.h"
#include "cmd_wire.h"
#include "qorb_log.h"

/* Exactly n bytes: 1 when all came, 0 when the peer closed before the
 * first, -1 on a failure, the receive time-out or a close midway. */
static int cmd_recv_full(int fd, void *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, (char *)buf + got, n - got, 0);
        if (r > 0) {
            got += (size_t)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        return r == 0 && got == 0 ? 0 : -1;
    }
    return 1;
}

/* Writes all of buf; a closed peer gives EPIPE, never a signal. */
static size_t cmd_send_all(int fd, const void *buf, size_t n)
{
    size_t put = 0;
    while (put < n) {
        ssize_t w = send(fd, (const char *)buf + put, n - put, MSG_NOSIGNAL);
        if (w > 0)
            put += (size_t)w;
        else if (!(w < 0 && errno == EINTR))
            break;
    }
    return put;
}

static int cmd_read_header(int fd, ZvAmRqHdr *hdr)
{
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    int rc = cmd_recv_full(fd, raw, sizeof(raw));
    if (rc <= 0) {
        if (rc < 0)
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] agent/log disconnect");
        return -1;
    }
    cmd_reader rd;
    cmd_reader_init(&rd, raw, sizeof(raw));
    return zvam_rq_hdr_decode(&rd, hdr);
}

/* The body in pieces of at most CMD_BODY_CHUNK bytes.  The buffer grows
 * with what arrives, so a length that the peer never sends costs nothing. */
static int cmd_read_body(int fd, int32_t len, uint8_t **out)
{
    size_t want = (size_t)len, got = 0, cap = 0;
    uint8_t *buf = NULL;
    while (got < want) {
        size_t piece = want - got < CMD_BODY_CHUNK ? want - got : CMD_BODY_CHUNK;
        if (got + piece > cap) {
            size_t ncap = cap == 0 ? 64 * 1024 : cap * 2;
            if (ncap > want)
                ncap = want;
            uint8_t *nbuf = (uint8_t *)realloc(buf, ncap);
            if (nbuf == NULL)
                break;
            buf = nbuf;
            cap = ncap;
        }
        ssize_t r = recv(fd, buf + got, piece, 0);
        if (r > 0)
            got += (size_t)r;
        else if (!(r < 0 && errno == EINTR))
            break;
    }
    if (got < want) {
        free(buf);
        return -1;
    }
    *out = buf;
    return 0;
}

static void cmd_write_reply(int fd, const ZvAmRspHdr *rsp, const void *text, size_t text_len,
                            const void *bin, int32_t bin_len)
{
    uint8_t raw[ZVAM_RSP_HDR_SIZE];
    zvam_rsp_hdr_encode(rsp, raw);
    if (cmd_send_all(fd, raw, sizeof(raw)) != sizeof(raw))
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write rsp len failed");
    if (rsp->result != 0)
        return;
    if (text_len > 0) {
        if (cmd_send_all(fd, text, text_len) != text_len)
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write rsp body failed with utf8");
    } else if (bin != NULL && bin_len > 0) {
        if (cmd_send_all(fd, bin, (size_t)bin_len) != (size_t)bin_len)
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write rsp body failed with binary data");
    }
}

/* One request read whole and answered; false ends the connection. */
static bool cmd_serve_one(int fd, cmd_thread_info *info)
{
    ZvAmRqHdr hdr;
    if (cmd_read_header(fd, &hdr) != 0)
        return false;
    info->code.store(hdr.code, std::memory_order_relaxed);
    uint8_t *body = NULL;
    if (!zvam_rq_body_len_ok(&hdr) ||
        (hdr.data_len > 0 && cmd_read_body(fd, hdr.data_len, &body) != 0)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] request read body failed");
        return false;
    }

    cmd_reply_text text;
    cmd_reply_text_init(&text);
    void *bin = NULL;
    int32_t bin_len = 0;
    ZvAmRspHdr rsp;
    rsp.seq = hdr.seq;
    rsp.result = do_rq(&hdr, body, hdr.data_len, &text, &bin, &bin_len);
    free(body);

    /* The text's cap keeps its length within the header's int32. */
    rsp.length = text.len > 0 ? (int32_t)text.len : bin_len;
    cmd_write_reply(fd, &rsp, text.data, text.len, bin, bin_len);
    cmd_reply_text_free(&text);
    free(bin);
    return true;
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

static int cmd_listen_open(void)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Error on socket creation: %s", strerror(errno));
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    static_assert(sizeof(CMD_SOCKET_NAME) <= sizeof(addr.sun_path), "socket name fits");
    memcpy(addr.sun_path, CMD_SOCKET_NAME, sizeof(CMD_SOCKET_NAME));
    unlink(CMD_SOCKET_NAME);
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Error on socket bind: %s", strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, CMD_LISTEN_BACKLOG) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Error on socket listen: %s", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

static void cmd_set_recv_timeout(int fd)
{
    struct timeval tv = {CMD_RECV_TIMEOUT_S, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] Set socket option (SO_RCVTIMEO) for fd=%d failed: %s(%d)",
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

void am_cmd_handler(void)
{
    int lfd = cmd_listen_open();
    if (lfd < 0) {
        /* Nothing to accept; only the stop flag ends the server. */
        while (am_cmd_handler_stop.load() == 0)
            poll(NULL, 0, CMD_SELECT_TIMEOUT_US / 1000);
        return;
    }
    while (am_cmd_handler_stop.load() == 0) {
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
        cmd_set_recv_timeout(fd);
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
