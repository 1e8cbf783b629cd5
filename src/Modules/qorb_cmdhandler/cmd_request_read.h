/* One request read from a command connection: the 68-byte header and its
 * body, whole within the request deadline of the first byte, every wait for
 * more bytes bounded by the idle close, and the body's memory taken only
 * within the budget that all connections share. */
#ifndef CMD_REQUEST_READ_H
#define CMD_REQUEST_READ_H

#include <stdint.h>

#include "cmd_wire.h"

enum cmd_read_result {
    CMD_READ_OK,      /* header and body are here */
    CMD_READ_CLOSED,  /* the peer closed before a request began */
    CMD_READ_REFUSED, /* a whole header whose body is not taken (a length
                         out of range, or past the budget): answered -1,
                         then the connection ends, as its body's bytes
                         cannot be told from the next request's */
    CMD_READ_FAILED,  /* anything else: the connection ends without a reply */
};

/* A request read whole.  body is NULL when data_len is 0; otherwise it
 * holds data_len bytes of the body budget until cmd_request_release. */
struct cmd_request {
    ZvAmRqHdr hdr;
    uint8_t *body;
};

/* Reads the next request on fd into rq (released by the caller on OK; left
 * empty otherwise, with the header read on REFUSED).  Failures are logged
 * here. */
cmd_read_result cmd_request_read(int fd, cmd_request *rq);
void cmd_request_release(cmd_request *rq);

/* Milliseconds of the monotonic clock that the channel's deadlines use. */
uint64_t cmd_now_ms(void);

/* Bytes of request bodies buffered now, across all connections. */
int64_t cmd_body_buffered(void);

#endif /* CMD_REQUEST_READ_H */
