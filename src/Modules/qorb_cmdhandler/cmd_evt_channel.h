/* The event channel: what the daemon reports on its own to the agent's
 * plugin, one framed event at a time on the plugin's UNIX stream sockets
 * "../event_socket_<channel>" (beside the daemon's working folder).  One
 * connection per channel, opened by the first send and kept; one sequence
 * counter for both; one recursive mutex around every send, so that events
 * never interleave and their numbers grow in the order they are written.
 * The state is the library's own from load: nothing needs to start it. */
#ifndef CMD_EVT_CHANNEL_H
#define CMD_EVT_CHANNEL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "cmd_evt_wire.h"
#include "cmd_vm_id.h"

#define ZVAM_EVT_SOCKET_PREFIX "../event_socket_"
#define ZVAM_EVT_CHANNEL_AM "am"
#define ZVAM_EVT_CHANNEL_AC "ac"
/* Send and receive time-out of a connected event socket. */
#define ZVAM_EVT_IO_TIMEOUT_S 30
/* A connect that the plugin neither accepts nor refuses is tried again
 * until this many whole seconds after the first try have passed. */
#define ZVAM_EVT_CONNECT_WINDOW_S 1
#define ZVAM_EVT_CONNECT_PAUSE_MS 100
/* While the module stops: the send time-out of a connected socket, and
 * how long stop lets a send under way finish before it shuts the sockets. */
#define ZVAM_EVT_STOP_TIMEOUT_S 1
#define ZVAM_EVT_STOP_GRACE_MS 1000
#define ZVAM_EVT_STOP_STEP_MS 10

extern "C" {

/* Sends one event of kind code with length body bytes (no body when 0) to
 * the channel's socket; vm NULL makes it a global event.  A failed write
 * closes the connection and the event is sent once more, in full and with
 * a new number, over a new one.  Returns a positive value once the header
 * and the whole body were written, -1 when no connection could be made or
 * the arguments are unusable, otherwise the failed write's result (0 or
 * negative): callers count 0 or less as a lost event. */
int32_t zvamipc_evt_sync(const ZvAm_VmId *vm, int32_t code, const void *body, int32_t length,
                         const char *channel);

}

/* Stop of the module: a send waits at most ZVAM_EVT_STOP_TIMEOUT_S, and a
 * send that still blocks after ZVAM_EVT_STOP_GRACE_MS has its socket shut,
 * so that a plugin that stopped reading cannot hold the daemon's stop.
 * Once a send has failed during the stop no new connection is made: later
 * events fail at once (-1), as with no plugin.  A plugin that reads gets
 * every event.  Resume (module start) undoes it. */
void zvam_evt_channels_stop(void);
void zvam_evt_channels_resume(void);
/* One line with the count of events that could not be sent while the
 * module stopped (each also counted among the dropped events); nothing
 * when there were none. */
void zvam_evt_report_lost_at_stop(void);
/* While the module stops: waits as long as the daemon's queue of events
 * still shrinks (the events for this module then fail at once and are
 * counted), so that few are left for the module manager to drop uncounted
 * once the stop has returned. */
void zvam_evt_drain_at_stop(void);

/* The channel's connected socket, connecting first when there is none;
 * -1 on failure.  Only with the channel's mutex held (zvamipc_evt_sync). */
int zvam_evt_connect(const char *channel);

/* Writes all length bytes (EINTR repeated, partial writes logged and
 * continued, no SIGPIPE); the last write's result: positive when all was
 * written, 0 when a write wrote nothing or length is 0, else negative. */
int do_write(int fd, const void *data, int length);
/* do_write of the buffers iov[0..cnt) one after the other, gathered into
 * as few sends as the socket allows (the array is used up); *written, when
 * given, gets the bytes that went out. */
int do_writev(int fd, struct iovec *iov, int cnt, size_t *written);
/* Reads until size bytes arrived, the end of the stream or an error;
 * always 0.  The channel itself never reads. */
int do_read(int fd, void *buffer, int size);

#endif /* CMD_EVT_CHANNEL_H */
