/* The command channel: the UNIX stream socket "am_cmd_socket" in the working
 * folder, one detached thread per connection, many requests per connection,
 * each answered with a 12-byte reply header and, on success, its reply. */
#ifndef CMD_CHANNEL_H
#define CMD_CHANNEL_H

#include "cmd_watchdog.h"

#define CMD_SOCKET_NAME "am_cmd_socket"
#define CMD_LISTEN_BACKLOG 5
#define CMD_RECV_TIMEOUT_S 3
#define CMD_SELECT_TIMEOUT_US 500000
#define CMD_BODY_CHUNK 4096

/* The command server; returns after the stop flag was seen. */
void am_cmd_handler(void);
/* A connection thread: takes a malloc'ed int holding the descriptor. */
void *processRequest(void *fd_holder);
/* Serves one connection until it ends; does not close fd. */
void cmd_conn_serve(int fd, struct cmd_thread_info *info);

/* notify-stop: set the flag and shut live connections down. */
void cmd_channel_notify_stop(void);
/* After the server returned: wait for every connection thread. */
void cmd_channel_wait_stopped(void);
void cmd_channel_reset(void);

#endif /* CMD_CHANNEL_H */
