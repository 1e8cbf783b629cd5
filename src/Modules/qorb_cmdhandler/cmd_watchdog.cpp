/* Stop flag, registry of command connection threads and the hang watchdog. */
#include "cmd_watchdog.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <new>

#include "cmd_wire.h"
#include "qorb_log.h"
#include "qorb_time.h"

// Nonzero makes should_execute_ipc_command refuse every command. The timeout is in seconds and is
// read at each watchdog scan, so a change takes effect at the next scan.
std::atomic<int> am_cmd_handler_stop(0);
std::atomic<int> qorb_ipc_conn_timeout(600);

// This one mutex guards the thread map, the live count, the stopping flag and the closing of
// connection fds.
static pthread_mutex_t procCmdThreadMutex = PTHREAD_MUTEX_INITIALIZER;
// Broadcast only when the live count drops to 0; cmd_conn_wait_all waits on it.
static pthread_cond_t cmd_conn_done = PTHREAD_COND_INITIALIZER;
/* Signalled whenever a place is given back. */
static pthread_cond_t cmd_conn_place_freed = PTHREAD_COND_INITIALIZER;
/* Keyed by the full pthread_t: on Linux it does not fit 32 bits. */
static std::map<pthread_t, cmd_thread_info *> activeCmdThreadMap;
/* Reserved or registered connection threads, all under the mutex. */
static int cmd_conn_live;
// Set by cmd_conn_shutdown_all and cleared by cmd_conn_reopen. While it is set, every reserve and
// every enter fails.
static bool cmd_conn_stopping;

bool should_execute_ipc_command(const char *name)
{
    if (am_cmd_handler_stop.load() != 0) {
        QORB_LOG(QORB_LOG_WARNING, "cmd_handler - Ingore %s() since QORB is not at ready state",
                 name);
        return false;
    }
    return true;
}

// Counts a place before the connection thread exists, so cmd_conn_wait_all waits for it even
// before it registers. A true result is given back exactly once: by cmd_conn_unreserve if the
// thread never enters, by cmd_conn_enter when it refuses, or by cmd_conn_leave.
bool cmd_conn_reserve(void)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    bool ok = !cmd_conn_stopping;
    if (ok)
        cmd_conn_live++;
    pthread_mutex_unlock(&procCmdThreadMutex);
    return ok;
}

/* Caller holds the mutex. */
static void cmd_conn_release_place(void)
{
    // The place waiter is signalled on every release, and the all-done waiters are woken only when
    // the count reaches zero.
    if (--cmd_conn_live == 0)
        pthread_cond_broadcast(&cmd_conn_done);
    pthread_cond_signal(&cmd_conn_place_freed);
}

// The deadline is monotonic and is taken before locking. The loop ends when a place frees up, or
// when clockwait returns nonzero on timeout; either way the count is checked again. For example,
// with limit 8, 8 live and 500 ms, it waits at most about 500 ms.
bool cmd_conn_wait_for_place(int limit, int timeout_ms)
{
    struct timespec deadline;
    QORBTimeMonotonicDeadlineWithUs(deadline, QORBTimeMsToUs((uint64_t)timeout_ms));
    pthread_mutex_lock(&procCmdThreadMutex);
    while (cmd_conn_live >= limit &&
           pthread_cond_clockwait(&cmd_conn_place_freed, &procCmdThreadMutex, CLOCK_MONOTONIC,
                                  &deadline) == 0) {
    }
    bool free_place = cmd_conn_live < limit;
    pthread_mutex_unlock(&procCmdThreadMutex);
    return free_place;
}

void cmd_conn_unreserve(void)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    cmd_conn_release_place();
    pthread_mutex_unlock(&procCmdThreadMutex);
}

// The info is filled in before locking, with code and start time 0 so the watchdog sees an idle
// connection. If it is refused while stopping, or the map insert cannot allocate, the place is
// released here, and the caller must not call cmd_conn_leave.
bool cmd_conn_enter(cmd_thread_info *info, int fd)
{
    info->code.store(0, std::memory_order_relaxed);
    info->thread_id = (uint64_t)get_thread_ID();
    info->command_started_ns.store(0, std::memory_order_relaxed);
    snprintf(info->name, sizeof(info->name), "CMDFD_%.05d", fd);
    info->fd = fd;
    info->self = pthread_self();

    pthread_mutex_lock(&procCmdThreadMutex);
    bool ok = !cmd_conn_stopping;
    if (ok) {
        try {
            activeCmdThreadMap[info->self] = info;
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    if (!ok)
        cmd_conn_release_place();
    pthread_mutex_unlock(&procCmdThreadMutex);
    return ok;
}

// Removing the entry, closing the fd and releasing the place all happen under one lock, so a
// concurrent shutdown sees either the live fd or no entry.
void cmd_conn_leave(cmd_thread_info *info)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    activeCmdThreadMap.erase(info->self);
    /* Closed under the mutex: a shutdown of all never meets a reused fd. */
    close(info->fd);
    cmd_conn_release_place();
    pthread_mutex_unlock(&procCmdThreadMutex);
}

// Only registered threads are reached. A reserved thread that has not entered yet is turned away
// by the stopping flag. shutdown rather than close leaves each fd owned by its thread, which
// closes it in cmd_conn_leave.
void cmd_conn_shutdown_all(void)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    cmd_conn_stopping = true;
    for (auto &entry : activeCmdThreadMap)
        shutdown(entry.second->fd, SHUT_RDWR);
    pthread_mutex_unlock(&procCmdThreadMutex);
}

// Waits in rounds of one second and logs each round while threads remain. It returns only when
// every reserved and registered place has been given back.
void cmd_conn_wait_all(void)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    while (cmd_conn_live > 0) {
        struct timespec deadline;
        QORBTimeMonotonicDeadlineWithUs(deadline, 1000000);
        if (pthread_cond_clockwait(&cmd_conn_done, &procCmdThreadMutex, CLOCK_MONOTONIC,
                                   &deadline) != 0 &&
            cmd_conn_live > 0)
            QORB_LOG(QORB_LOG_WARNING, "[CmdHandler] Waiting for %d command thread(s) to end",
                     cmd_conn_live);
    }
    pthread_mutex_unlock(&procCmdThreadMutex);
}

// Until this runs after a shutdown, every reserve and every enter fails.
void cmd_conn_reopen(void)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    cmd_conn_stopping = false;
    pthread_mutex_unlock(&procCmdThreadMutex);
}

int cmd_conn_count(void)
{
    pthread_mutex_lock(&procCmdThreadMutex);
    int n = cmd_conn_live;
    pthread_mutex_unlock(&procCmdThreadMutex);
    return n;
}

// Rebuilds info from scratch under the mutex. A command start at or after now_ns means it began
// after the timestamp was taken, so a fresh time is fetched. A thread times out only when its age
// is strictly greater than the timeout; 600 s is 600000000000 ns. The summary log takes the level
// of the last timed-out thread.
void cmd_watchdog_scan(cmd_handler_ipc_info_t &info, uint64_t now_ns)
{
    uint64_t timeout_ns = QORBTimeSecToNs((uint64_t)(unsigned)qorb_ipc_conn_timeout.load());
    int timeout_s = qorb_ipc_conn_timeout.load();
    info = cmd_handler_ipc_info_t();
    int summary_level = QORB_LOG_NOTICE;

    pthread_mutex_lock(&procCmdThreadMutex);
    info.numOfActiveCmdThreads = (int64_t)activeCmdThreadMap.size();
    for (auto &entry : activeCmdThreadMap) {
        const cmd_thread_info *t = entry.second;
        uint64_t started = t->command_started_ns.load(std::memory_order_relaxed);
        if (started != 0 && started >= now_ns) {
            uint64_t fresh = QORBTimeGetTimeStampNS();
            QORB_LOG(QORB_LOG_WARNING, "Warning: Get a new currentTime. %ju (ns) -> %ju (ns)",
                     (uintmax_t)now_ns, (uintmax_t)fresh);
            now_ns = fresh;
        }
        /* A connection between commands is never old; a clock stepped back
         * makes a command young, never old. */
        uint64_t age = started != 0 && now_ns > started ? now_ns - started : 0;
        int32_t code = t->code.load(std::memory_order_relaxed);
        int timedout = timeout_ns < age;
        /* These two may rightly run long. */
        int restart = timedout && code != ZvAmRqHdr::RECOMMENDATION_SCAN &&
                      code != ZvAmRqHdr::AC_CHECK_RUNNING_PROCESS_STATUS;
        int level = QORB_LOG_DEBUG;
        if (timedout) {
            info.numOfActiveCmdThreadsOverTimeout++;
            level = restart ? QORB_LOG_CRIT : QORB_LOG_WARNING;
            summary_level = level;
        }
        if (restart)
            info.shouldRestart = 1;
        QORB_LOG(level,
                 "[CmdHandler] Cmd processing thread[0x%X] name=%s, code=%d, createdTime=%ju (ns), "
                 "liveTime=%ju (ns), timedout=%d, shouldRestart=%d",
                 (unsigned)t->thread_id, t->name, code, (uintmax_t)started, (uintmax_t)age,
                 timedout, restart);
    }
    if (!activeCmdThreadMap.empty())
        QORB_LOG(summary_level,
                 "[CmdHandler] IPC info summary: conn_timeout=%d, numOfActiveCmdThreads=%jd, "
                 "numOfActiveCmdThreadsOverTimeout=%jd, shouldRestart=%d",
                 timeout_s, (intmax_t)info.numOfActiveCmdThreads,
                 (intmax_t)info.numOfActiveCmdThreadsOverTimeout, info.shouldRestart);
    pthread_mutex_unlock(&procCmdThreadMutex);
}

void get_qorb_ipc_cmd_thread_info(cmd_handler_ipc_info_t &info)
{
    cmd_watchdog_scan(info, QORBTimeGetTimeStampNS());
}

// Writes shouldRestart, 0 or 1, into the sender's reply block and returns 0. It returns -1 without
// a scan when there is no event, no reply block, or a reply block too small.
int handle_check_cmd_thread_status(qorb_event *event)
{
    /* The answer goes into the sender's own block: it must hold an int32. */
    if (event == NULL || event->reply == NULL || event->reply_size < sizeof(int32_t))
        return -1;
    cmd_handler_ipc_info_t info;
    get_qorb_ipc_cmd_thread_info(info);
    int32_t should_restart = info.shouldRestart;
    memcpy(event->reply, &should_restart, sizeof(should_restart));
    if (should_restart == 1)
        QORB_LOG(QORB_LOG_CRIT,
                 "[CmdHandler] Forced to restart QORB since one of IPC thread is over timeout.");
    return 0;
}
