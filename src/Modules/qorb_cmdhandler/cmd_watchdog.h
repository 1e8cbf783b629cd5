/* The life cycle of the command connections: the module's stop flag with
 * the guard every command operation asks first, the registry of live
 * connection threads, and the watchdog that a daemon event asks whether one
 * of them has hung.
 *
 * A connection thread enters its record when it starts and leaves it just
 * before it ends, so every record in the registry lives on a running
 * thread's stack.  The registry also lets notify-stop shut every connection
 * down and lets stop wait until the last connection thread is done, so that
 * no thread runs the module's code once the library may be unloaded. */
#ifndef CMD_WATCHDOG_H
#define CMD_WATCHDOG_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "qorb_event.h"

/* One per live connection, on that connection thread's stack. */
struct cmd_thread_info {
    std::atomic<int32_t> code;   /* last request's code; 0 before the first */
    uint64_t thread_id;          /* kernel thread id */
    /* Real-time clock when the command now running was read whole; 0 while
     * the connection waits for or reads a request.  A peer that is slow to
     * send is bounded by the channel's deadline, not by the watchdog. */
    std::atomic<uint64_t> command_started_ns{0};
    char name[16];               /* "CMDFD_%.05d" with the descriptor */
    int fd;                      /* shut down at notify-stop */
    pthread_t self;              /* registry key */
};

struct cmd_handler_ipc_info_t {
    int64_t numOfActiveCmdThreads;
    int64_t numOfActiveCmdThreadsOverTimeout;
    int32_t shouldRestart;       /* 0 or 1 */
};

/* 0 after init, 1 once notify-stop was called.  Atomic, so that the
 * accepting loop and the guard read it without a lock. */
extern std::atomic<int> am_cmd_handler_stop;

/* Every command operation asks first; false (and a warning naming the
 * operation) once the module is stopping. */
bool should_execute_ipc_command(const char *name);

/* Connection time-out in seconds (default 600); set from the configuration. */
extern std::atomic<int> qorb_ipc_conn_timeout;

/* The accepting thread reserves a place before it creates a connection
 * thread, so that stop also waits for threads not yet registered.  false:
 * stopping, create none. */
bool cmd_conn_reserve(void);
void cmd_conn_unreserve(void);

/* Waits up to timeout_ms until fewer than limit connection threads live
 * (reserved ones included); true when there is a place. */
bool cmd_conn_wait_for_place(int limit, int timeout_ms);

/* Fills info and enters it.  false: the module is stopping; the place is
 * given back and the connection must not be served. */
bool cmd_conn_enter(cmd_thread_info *info, int fd);
/* Removes info, closes its descriptor and gives back the place: the
 * thread's last step. */
void cmd_conn_leave(cmd_thread_info *info);

/* notify-stop: shut every live connection down, so that each thread leaves
 * its read or write at once. */
void cmd_conn_shutdown_all(void);
/* stop: returns when no connection thread is left. */
void cmd_conn_wait_all(void);
/* init: connections may be served again. */
void cmd_conn_reopen(void);
/* Live connection threads, reserved ones included. */
int cmd_conn_count(void);

/* Registry scan; now_ns is the time stamp the scan starts from. */
void cmd_watchdog_scan(cmd_handler_ipc_info_t &info, uint64_t now_ns);
void get_qorb_ipc_cmd_thread_info(cmd_handler_ipc_info_t &info);
/* QORB_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS: writes shouldRestart as an
 * int32 into the reply the sender placed; -1 when there is none. */
int handle_check_cmd_thread_status(qorb_event *event);

#endif /* CMD_WATCHDOG_H */
