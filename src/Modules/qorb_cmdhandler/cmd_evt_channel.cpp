/* Event channel: connection, numbering and the writes of every event. */
#include "cmd_evt_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "cmd_iov_send.h"
#include "qorb_atomic.h"
#include "qorb_ctx_int.h"
#include "qorb_event_drop.h"
#include "qorb_log.h"

/* Process lifetime, guarded by evtChannelMutex.  -1: not connected. */
static int ac_evt_fd = -1;
static int am_evt_fd = -1;
static int32_t evt_seq = 0;
/* Recursive, statically initialised: usable from the library's load on,
 * whatever thread sends first. */
static pthread_mutex_t evtChannelMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* Stopping: a stalled plugin must not hold the daemon's stop for the
 * send time-out of every event still queued.  While the module stops, a
 * send waits ZVAM_EVT_STOP_TIMEOUT_S at most, and once one has failed no
 * new connection is made.  The connected sockets are also kept here, under
 * a mutex of their own that no send holds while it blocks, so that stop can
 * reach a blocked send's socket; a socket is closed only after it left
 * this list, so stop never touches a descriptor that another file has
 * taken over. */
static pthread_mutex_t evtStopMutex = PTHREAD_MUTEX_INITIALIZER;
static bool evt_stopping = false;                 /* under evtStopMutex */
static bool evt_refusing = false;                 /* under evtStopMutex */
static int evt_watched_fd[2] = {-1, -1};          /* am, ac; under evtStopMutex */

namespace {

class EvtChannelLock {
public:
    EvtChannelLock() { pthread_mutex_lock(&evtChannelMutex); }
    ~EvtChannelLock() { pthread_mutex_unlock(&evtChannelMutex); }
    EvtChannelLock(const EvtChannelLock &) = delete;
    EvtChannelLock &operator=(const EvtChannelLock &) = delete;
};

} // namespace

/* "ac" has a socket of its own; every other name shares the "am" one. */
static int *zvam_evt_slot(const char *channel)
{
    return strcmp(channel, ZVAM_EVT_CHANNEL_AC) == 0 ? &ac_evt_fd : &am_evt_fd;
}

static int *zvam_evt_watched(const int *slot)
{
    return slot == &ac_evt_fd ? &evt_watched_fd[1] : &evt_watched_fd[0];
}

static void zvam_evt_set_send_timeout(int fd, int seconds)
{
    struct timeval tv = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

static bool zvam_evt_refusing(void)
{
    pthread_mutex_lock(&evtStopMutex);
    bool refusing = evt_refusing;
    pthread_mutex_unlock(&evtStopMutex);
    return refusing;
}

/* A new connection is kept for stop to reach; false (nothing kept) when
 * the stop found the plugin not reading. */
static bool zvam_evt_watch(int *slot, int fd)
{
    pthread_mutex_lock(&evtStopMutex);
    bool ok = !evt_refusing;
    if (ok) {
        *zvam_evt_watched(slot) = fd;
        if (evt_stopping)
            zvam_evt_set_send_timeout(fd, ZVAM_EVT_STOP_TIMEOUT_S);
    }
    pthread_mutex_unlock(&evtStopMutex);
    return ok;
}

/* Closes the channel's connection after a failed write, with the channel's
 * mutex held.  During a stop the plugin has shown that it does not take
 * events: none is tried again. */
static void zvam_evt_close(int *slot)
{
    pthread_mutex_lock(&evtStopMutex);
    int *watched = zvam_evt_watched(slot);
    if (*watched == *slot)
        *watched = -1;
    if (evt_stopping)
        evt_refusing = true;
    pthread_mutex_unlock(&evtStopMutex);
    close(*slot);
    *slot = -1;
}

/* Whole seconds of a clock that never jumps back. */
static long zvam_evt_now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec;
}

static void zvam_evt_set_blocking(int fd, bool blocking)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

static void zvam_evt_set_timeouts(int fd)
{
    struct timeval tv = {ZVAM_EVT_IO_TIMEOUT_S, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] setsockopt() SO_RCVTIMEO failed: %s", strerror(errno));
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] setsockopt() SO_SNDTIMEO failed: %s", strerror(errno));
}

/* Connects fd to addr: 0, or -1 with errno of the last try.  A plugin that
 * is not there (refused, no socket file) is given up at once; anything
 * else, such as a full backlog, is tried again until the window closes. */
static int zvam_evt_connect_window(int fd, const struct sockaddr_un *addr)
{
    const long deadline = zvam_evt_now_s() + ZVAM_EVT_CONNECT_WINDOW_S;
    for (;;) {
        if (connect(fd, (const struct sockaddr *)addr, sizeof(*addr)) == 0 || errno == EISCONN)
            return 0;
        int err = errno;
        long now = zvam_evt_now_s();
        if (err == ECONNREFUSED || err == ENOENT || now > deadline) {
            errno = err;
            return -1;
        }
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] retry connect to amsocket %ld seconds left",
                 deadline - now);
        poll(NULL, 0, (int)(deadline - now) * 1000 + ZVAM_EVT_CONNECT_PAUSE_MS);
    }
}

/* The errno value of the last connect that failed, 0 after one that did
 * not; under the channel's mutex, as every connect is. */
static int evt_connect_errno;

int zvam_evt_connect(const char *channel)
{
    int *slot = zvam_evt_slot(channel);
    if (*slot >= 0)
        return *slot;
    if (zvam_evt_refusing())
        return -1;   /* the caller logs the event as not sent */

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    int n = snprintf(addr.sun_path, sizeof(addr.sun_path), "%s%s", ZVAM_EVT_SOCKET_PREFIX, channel);
    if (n < 0 || (size_t)n >= sizeof(addr.sun_path)) {
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] event socket name too long for channel '%s'", channel);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] amsocket connect failed errno=%d %s", errno,
                 strerror(errno));
        return -1;
    }
    *slot = fd;
    zvam_evt_set_blocking(fd, false);
    if (zvam_evt_connect_window(fd, &addr) != 0) {
        int err = errno;
        /* A plugin that does not listen fails every event the same way:
         * the first failure of a kind is an error, its repeats are told by
         * the lost events' drop lines. */
        QORB_LOG(err == evt_connect_errno ? QORB_LOG_DEBUG : QORB_LOG_ERR,
                 "[AMEVENTIPC] amsocket connect failed errno=%d %s", err, strerror(err));
        evt_connect_errno = err;
        close(fd);
        *slot = -1;
        return -1;
    }
    evt_connect_errno = 0;
    zvam_evt_set_blocking(fd, true);
    zvam_evt_set_timeouts(fd);
    if (!zvam_evt_watch(slot, fd)) {
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] amsocket not connected: the plugin does not take events");
        close(fd);
        *slot = -1;
        return -1;
    }
    QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] 2 connect to amsocket fd=%d on %s", fd, addr.sun_path);
    return fd;
}

int do_writev(int fd, struct iovec *iov, int cnt, size_t *written)
{
    cmd_iov_cursor c;
    cmd_iov_init(&c, iov, cnt);
    size_t total = c.left;
    ssize_t r = 0;
    while (c.left > 0) {
        size_t asked = c.left;
        r = cmd_iov_send(&c, fd);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if ((size_t)r < asked)
            QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] evt_sync() write: %d <= %d", (int)r, (int)asked);
    }
    if (written != NULL)
        *written = total - c.left;
    return (int)r;
}

int do_write(int fd, const void *data, int length)
{
    struct iovec iov = {(void *)data, length > 0 ? (size_t)length : 0};
    return do_writev(fd, &iov, 1, NULL);
}

int do_read(int fd, void *buffer, int size)
{
    char *p = (char *)buffer;
    int left = size;
    while (left > 0) {
        ssize_t r = recv(fd, p, (size_t)left, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (r < left)
            QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] evt_sync() read: %d <= %d", (int)r, left);
        p += r;
        left -= (int)r;
    }
    return 0;
}

/* The machine id text of the channel's log lines. */
static const char *zvam_evt_uuid_text(const ZvAmEvtHdr &hdr, char buf[ZVAM_VM_ID_SIZE + 1])
{
    if (hdr.flags & ZVAM_EVT_FLAG_IS_GLOBAL)
        return "global";
    memcpy(buf, hdr.vm_id, ZVAM_VM_ID_SIZE);
    buf[ZVAM_VM_ID_SIZE] = '\0';
    return buf;
}

/* Events that never reached the plugin while the module stopped: counted
 * here and logged once, at the end of the stop, instead of a line each. */
static std::atomic<int32_t> evt_lost_at_stop{0};

/* An event that never reaches the plugin counts among the daemon's
 * dropped events, which the metrics show.  Outside a stop it is logged as
 * the core's drops are, so that a plugin that takes no events makes one
 * line now and then, not one per event; without the daemon's context (a
 * test) it has its own line. */
static void zvam_evt_log_lost(const ZvAmEvtHdr &hdr)
{
    _qorb_ctx *ctx = qorb_ctx_peek();
    pthread_mutex_lock(&evtStopMutex);
    bool stopping = evt_stopping;
    pthread_mutex_unlock(&evtStopMutex);
    if (stopping) {
        if (ctx != NULL)
            qorb_atomic_increment_32(&ctx->dropped);
        evt_lost_at_stop.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    char uuid[ZVAM_VM_ID_SIZE + 1];
    char line[160];
    snprintf(line, sizeof(line), "[AMEVENTIPC] Could not send event - event_code: %d, seq: %d, uuid: %s", hdr.code,
             hdr.seq, zvam_evt_uuid_text(hdr, uuid));
    if (ctx != NULL)
        qorb_event_drop_lost(ctx, line);
    else
        QORB_LOG(QORB_LOG_ERR, "%s", line);
}

/* Events still queued for this module when it stops would be dropped
 * by the module manager without a count once the stop returns.  With the
 * plugin not taking events each fails at once here and is counted, so the
 * queue is given the time to drain while it still shrinks. */
#define ZVAM_EVT_DRAIN_STALL_MS 50
/* The whole wait is bounded too: the daemon's exit countdown runs meanwhile. */
#define ZVAM_EVT_DRAIN_MAX_MS 1000

void zvam_evt_drain_at_stop(void)
{
    _qorb_ctx *ctx = qorb_ctx_peek();
    if (ctx == NULL)
        return;
    int32_t before = __atomic_load_n(&ctx->pending, __ATOMIC_ACQUIRE);
    int stalled_ms = 0;
    for (int waited = 0; before > 0 && stalled_ms < ZVAM_EVT_DRAIN_STALL_MS && waited < ZVAM_EVT_DRAIN_MAX_MS;
         waited += ZVAM_EVT_STOP_STEP_MS) {
        poll(NULL, 0, ZVAM_EVT_STOP_STEP_MS);
        int32_t now = __atomic_load_n(&ctx->pending, __ATOMIC_ACQUIRE);
        stalled_ms = now < before ? 0 : stalled_ms + ZVAM_EVT_STOP_STEP_MS;
        before = now;
    }
}

void zvam_evt_report_lost_at_stop(void)
{
    int32_t lost = evt_lost_at_stop.exchange(0, std::memory_order_relaxed);
    if (lost > 0)
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] Could not send %d events while stopping: the plugin did not take them",
                 (int)lost);
}

/* One attempt with the mutex held: the result of the last write, or -1
 * (*connected false) when there was no connection. */
static int32_t zvam_evt_attempt(ZvAmEvtHdr &hdr, const void *body, const char *channel,
                                bool *connected)
{
    int fd = zvam_evt_connect(channel);
    *connected = fd >= 0;
    if (fd < 0)
        return -1;
    hdr.seq = evt_seq;
    evt_seq = (int32_t)((uint32_t)evt_seq + 1);   /* wraps as a 32-bit counter */

    uint8_t raw[ZVAM_EVT_HDR_SIZE];
    zvam_evt_hdr_encode(&hdr, raw);
    /* Header and body in one send: the plugin wakes once per event. */
    struct iovec iov[2] = {{raw, sizeof(raw)}, {(void *)body, (size_t)hdr.data_len}};
    size_t written = 0;
    int rc = do_writev(fd, iov, hdr.data_len > 0 ? 2 : 1, &written);
    if (rc > 0)
        return rc;
    int err = errno;
    /* the failed event's number: evt_seq already names the next one */
    if (written < sizeof(raw))
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] evt_sync() write evt_hdr failed: seq=%d,errno=%d(%s)",
                 hdr.seq, err, strerror(err));
    else
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] evt_sync() write evt_body failed: seq=%d, errno=%d(%s)",
                 hdr.seq, err, strerror(err));
    /* The connection is broken or out of step: drop it. */
    zvam_evt_close(zvam_evt_slot(channel));
    return rc;
}

extern "C" int32_t zvamipc_evt_sync(const ZvAm_VmId *vm, int32_t code, const void *body,
                                    int32_t length, const char *channel)
{
    if (channel == NULL || length < 0 || (length > 0 && body == NULL)) {
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] refused event - event_code: %d, length: %d, channel: %s",
                 code, length, channel != NULL ? channel : "");
        return -1;
    }
    /* Zeroed first: the machine id's bytes after its text and the unused
     * flag bits go out as zero. */
    ZvAmEvtHdr hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.version = ZVAM_EVT_VERSION;
    hdr.code = code;
    hdr.data_len = length;
    if (vm != NULL)
        memcpy(hdr.vm_id, *vm, strnlen(*vm, ZVAM_VM_ID_SIZE));
    else
        hdr.flags = ZVAM_EVT_FLAG_IS_GLOBAL;
    hdr.seq = -1;   /* none until a connection numbers it */

    int32_t rc = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        EvtChannelLock lock;
        bool connected;
        int32_t r = zvam_evt_attempt(hdr, body, channel, &connected);
        if (!connected) {
            /* The connect step had its own window: no second try here. */
            zvam_evt_log_lost(hdr);
            return rc;
        }
        rc = r;
        if (rc > 0)
            return rc;
        if (attempt == 1)
            zvam_evt_log_lost(hdr);
    }
    return rc;
}

void zvam_evt_channels_stop(void)
{
    pthread_mutex_lock(&evtStopMutex);
    evt_stopping = true;
    for (int fd : evt_watched_fd)
        if (fd >= 0)
            zvam_evt_set_send_timeout(fd, ZVAM_EVT_STOP_TIMEOUT_S);
    pthread_mutex_unlock(&evtStopMutex);

    /* A send that is under way while a healthy plugin reads ends at once;
     * one that still holds the channel after the grace is blocked by a
     * plugin that does not read: its socket is shut, the send fails and,
     * with no new connection made, so does its second attempt and every
     * event after it. */
    for (int waited = 0; waited < ZVAM_EVT_STOP_GRACE_MS; waited += ZVAM_EVT_STOP_STEP_MS) {
        if (pthread_mutex_trylock(&evtChannelMutex) == 0) {
            pthread_mutex_unlock(&evtChannelMutex);
            return;
        }
        poll(NULL, 0, ZVAM_EVT_STOP_STEP_MS);
    }
    pthread_mutex_lock(&evtStopMutex);
    evt_refusing = true;
    for (int fd : evt_watched_fd) {
        if (fd >= 0) {
            QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] event socket fd=%d does not take events: shut down",
                     fd);
            shutdown(fd, SHUT_RDWR);
        }
    }
    pthread_mutex_unlock(&evtStopMutex);
}

void zvam_evt_channels_resume(void)
{
    pthread_mutex_lock(&evtStopMutex);
    evt_stopping = false;
    evt_refusing = false;
    for (int fd : evt_watched_fd)
        if (fd >= 0)
            zvam_evt_set_send_timeout(fd, ZVAM_EVT_IO_TIMEOUT_S);
    pthread_mutex_unlock(&evtStopMutex);
}
