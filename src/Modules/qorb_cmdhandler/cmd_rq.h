/* The command table: one request in, the command's result, text or binary
 * reply out. */
#ifndef CMD_RQ_H
#define CMD_RQ_H

#include <stdint.h>

#include "cmd_reply.h"
#include "cmd_wire.h"

/* Runs the command of one request whose body (data_len bytes, NULL when 0)
 * was read whole.  Text is appended to text; a binary reply is a malloc'ed
 * block in *bin that the caller sends and frees.  Returns the reply's
 * result; a command that succeeded but whose text could not be collected
 * whole gives -1. */
int do_rq(const ZvAmRqHdr *hdr, const uint8_t *body, int32_t data_len, cmd_reply_text *text,
          void **bin, int32_t *bin_len);

/* Logs the header's fields at QORB_LOG_ERR. */
void printRQ(const ZvAmRqHdr *hdr);

#endif /* CMD_RQ_H */
