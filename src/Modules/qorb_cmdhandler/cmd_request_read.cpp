/* Request reading under the channel's time and memory bounds. */
#include "cmd_request_read.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>

#include "cmd_channel.h"
#include "cmd_doc_work.h"
#include "qorb_log.h"

/* Bytes of bodies reserved by the connections that are reading or serving
 * a request. */
static std::atomic<int64_t> cmd_body_reserved(0);

int64_t cmd_body_buffered(void)
{
    return cmd_body_reserved.load();
}

/* Takes n bytes of the budget, or nothing when they would pass it. */
static bool cmd_body_reserve(int64_t n)
{
    int64_t held = cmd_body_reserved.load();
    do {
        if (n > CMD_BODY_BUDGET - held)
            return false;
    } while (!cmd_body_reserved.compare_exchange_weak(held, held + n));
    return true;
}

static void cmd_body_unreserve(int64_t n)
{
    cmd_body_reserved.fetch_sub(n);
}

uint64_t cmd_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* The time one request may take: unbounded until its first byte, then
 * CMD_REQUEST_DEADLINE_S.  late is set once that has passed. */
struct cmd_deadline {
    bool started;
    bool late;
    uint64_t end_ms;
};

/* The first bytes of a request: one blocking receive, bounded by the
 * socket's receive time-out, which the server sets to the idle close when
 * it accepts the connection.  Between requests that is one system call
 * where a look, a wait and a read would take three. */
static ssize_t cmd_recv_first(int fd, void *buf, size_t n, cmd_deadline *dl)
{
    for (;;) {
        ssize_t r = recv(fd, buf, n, 0);
        if (r > 0) {
            dl->started = true;
            dl->end_ms = cmd_now_ms() + (uint64_t)CMD_REQUEST_DEADLINE_S * 1000u;
            return r;
        }
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;   /* the idle close (EAGAIN) or a failure */
    }
}

/* Up to n bytes.  A request's first bytes come through cmd_recv_first; the
 * rest of a request already started waits at most the idle close for each
 * piece and never beyond the deadline.  The count, 0 when the peer closed,
 * -1 on a failure, the idle close or the deadline. */
static ssize_t cmd_recv_bounded(int fd, void *buf, size_t n, cmd_deadline *dl)
{
    if (!dl->started)
        return cmd_recv_first(fd, buf, n, dl);
    for (;;) {
        int wait_ms = CMD_RECV_TIMEOUT_S * 1000;
        uint64_t now = cmd_now_ms();
        if (now >= dl->end_ms) {
            dl->late = true;
            return -1;
        }
        if (dl->end_ms - now < (uint64_t)wait_ms)
            wait_ms = (int)(dl->end_ms - now);
        ssize_t r = recv(fd, buf, n, MSG_DONTWAIT);
        if (r > 0)
            return r;
        if (r == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno != EINTR)
            return -1;
        /* Nothing for the whole idle time: the peer is gone or stalled.
         * A wait cut short by the deadline is caught at the loop's top. */
        if (ready == 0 && wait_ms == CMD_RECV_TIMEOUT_S * 1000)
            return -1;
    }
}

/* Exactly n bytes: 1 when all came, 0 when the peer closed before the
 * first, -1 on a failure, a time-out or a close midway. */
static int cmd_recv_full(int fd, void *buf, size_t n, cmd_deadline *dl)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = cmd_recv_bounded(fd, (char *)buf + got, n - got, dl);
        if (r > 0) {
            got += (size_t)r;
            continue;
        }
        return r == 0 && got == 0 ? 0 : -1;
    }
    return 1;
}

/* The body in pieces of at most CMD_BODY_CHUNK bytes.  Its bytes were
 * reserved from the budget; pages the peer never fills are never touched. */
static int cmd_read_body(int fd, int32_t len, uint8_t **out, cmd_deadline *dl)
{
    size_t want = (size_t)len, got = 0;
    uint8_t *buf = (uint8_t *)malloc(want);
    if (buf == NULL)
        return -1;
    while (got < want) {
        size_t piece = want - got < CMD_BODY_CHUNK ? want - got : CMD_BODY_CHUNK;
        ssize_t r = cmd_recv_bounded(fd, buf + got, piece, dl);
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    if (got < want) {
        free(buf);
        return -1;
    }
    *out = buf;
    return 0;
}

static void cmd_log_late(int fd)
{
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] request on fd=%d not whole within %d seconds, connection closed", fd,
             CMD_REQUEST_DEADLINE_S);
}

cmd_read_result cmd_request_read(int fd, cmd_request *rq)
{
    rq->body = NULL;
    cmd_deadline dl = {false, false, 0};
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    int rc = cmd_recv_full(fd, raw, sizeof(raw), &dl);
    if (rc == 0)
        return CMD_READ_CLOSED;
    if (rc < 0) {
        if (dl.late)
            cmd_log_late(fd);
        else
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] agent/log disconnect");
        return CMD_READ_FAILED;
    }
    cmd_reader rd;
    cmd_reader_init(&rd, raw, sizeof(raw));
    if (zvam_rq_hdr_decode(&rd, &rq->hdr) != 0)
        return CMD_READ_FAILED;
    if (!zvam_rq_body_len_ok(&rq->hdr)) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] request read body failed: length %d is not from 0 to %d",
                 (int)rq->hdr.data_len, ZVAM_RQ_BODY_MAX);
        return CMD_READ_REFUSED;
    }
    if (rq->hdr.data_len == 0)
        return CMD_READ_OK;
    /* Refused like an oversized body: closed before anything is taken. */
    if (!cmd_body_reserve(rq->hdr.data_len)) {
        QORB_LOG(QORB_LOG_ERR,
                 "[AMCMDIPC] request body of %d bytes refused: %jd bytes of bodies are buffered already",
                 (int)rq->hdr.data_len, (intmax_t)cmd_body_buffered());
        return CMD_READ_REFUSED;
    }
    if (cmd_read_body(fd, rq->hdr.data_len, &rq->body, &dl) != 0) {
        cmd_body_unreserve(rq->hdr.data_len);
        if (dl.late)
            cmd_log_late(fd);
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] request read body failed");
        return CMD_READ_FAILED;
    }
    return CMD_READ_OK;
}

/* A large body lies in its thread's allocator arena, which keeps it once
 * freed (the allocator learns from the first large block it gives back to
 * keep the next ones): every connection thread would keep its largest
 * body.  It is given back with the documents' work. */
void cmd_request_release(cmd_request *rq)
{
    if (rq->body != NULL) {
        free(rq->body);
        cmd_body_unreserve(rq->hdr.data_len);
        if ((uint64_t)rq->hdr.data_len >= CMD_DOC_TRIM_BYTES)
            cmd_doc_give_back();
    }
    rq->body = NULL;
}
