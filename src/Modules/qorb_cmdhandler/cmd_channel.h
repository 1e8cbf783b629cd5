/* The command channel: the UNIX stream socket "am_cmd_socket" in the working
 * folder, one detached thread per connection (at most CMD_MAX_CONNECTIONS),
 * many requests per connection, each answered with a 12-byte reply header
 * and, on success, its reply. */
#ifndef CMD_CHANNEL_H
#define CMD_CHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include "cmd_watchdog.h"
#include "cmd_wire.h"

#define CMD_SOCKET_NAME "am_cmd_socket"
#define CMD_RECV_TIMEOUT_S 3
#define CMD_SELECT_TIMEOUT_US 500000
#define CMD_BODY_CHUNK 4096

/* Bounds that keep peers that are slow, stalled or hostile from taking the
 * daemon's threads, descriptors and memory, while the plugin's own requests
 * (a few connections, small bodies, sent at once) never meet them:
 * - at most CMD_MAX_CONNECTIONS connections are served at once, one thread
 *   each; further peers wait in a listen backlog of CMD_LISTEN_BACKLOG and
 *   are taken as places free, so a burst is queued rather than refused;
 * - a request (header and body) must arrive whole within
 *   CMD_REQUEST_DEADLINE_S of its first byte, else the connection is closed
 *   without a reply: a peer sending a byte now and then cannot hold a place
 *   for ever (the idle close of CMD_RECV_TIMEOUT_S between bytes stays);
 *   likewise a reply that the peer does not take within that time ends the
 *   connection, so a peer that sends but never reads cannot hold it either;
 * - at most CMD_BODY_BUDGET bytes of request bodies are buffered across all
 *   connections: one body may take ZVAM_RQ_BODY_MAX, but 64 of them would
 *   take 4 GB.  A request that would pass it is refused as an oversized
 *   body is, before its memory is taken. */
#define CMD_MAX_CONNECTIONS 64
#define CMD_LISTEN_BACKLOG 128
#define CMD_REQUEST_DEADLINE_S 10
#define CMD_BODY_BUDGET ((int64_t)256 * 1024 * 1024)

/* The command server; returns after the stop flag was seen.  listening
 * (may be NULL) runs once the socket listens and the daemon was told so,
 * before the first connection is accepted. */
void am_cmd_handler(void (*listening)(void));
/* A connection thread: takes a malloc'ed int holding the descriptor. */
void *processRequest(void *fd_holder);
/* Serves one connection until it ends; does not close fd. */
void cmd_conn_serve(int fd, struct cmd_thread_info *info);

/* Writes one reply in a single send where the socket takes it: the 12-byte
 * header and, when its result is 0, the text (when there is any) or else
 * the binary reply.  True when every byte went out within the request
 * deadline; a reply cut short has lost its place in the stream, so the
 * caller ends the connection. */
bool cmd_write_reply(int fd, const ZvAmRspHdr *rsp, const void *text, size_t text_len,
                     const void *bin, int32_t bin_len);

/* notify-stop: set the flag and shut live connections down. */
void cmd_channel_notify_stop(void);
/* After the server returned: wait for every connection thread. */
void cmd_channel_wait_stopped(void);
void cmd_channel_reset(void);

#endif /* CMD_CHANNEL_H */
