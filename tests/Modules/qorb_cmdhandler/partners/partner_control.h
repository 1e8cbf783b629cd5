/* Control of the partner fixture modules (application control, integrity
 * monitoring, the sensor) that a test loaded into its own process: each
 * module records the events it receives and answers with the reply the
 * test set for the event ID.  The functions are looked up in the loaded
 * module by name. */
#ifndef PARTNER_CONTROL_H
#define PARTNER_CONTROL_H

#include <stdint.h>

extern "C" {

/* What one received event carried. */
struct qorbtest_partner_seen {
    uint32_t source;
    uint64_t payload_size;
    const void *payload;    /* the pointer as received; not to be read after */
    int32_t copied;         /* bytes of the payload copied to bytes */
    uint8_t bytes[2048];    /* the first payload_size bytes (at most 2048) */
};

/* The reply to each later event with this ID: a malloc'ed copy of len
 * bytes; len -1: no reply. */
typedef void (*qorbtest_partner_set_reply_fn)(uint32_t event_id, const void *bytes, int32_t len);
/* Events received with this ID since the last reset; the last one in
 * *seen when not NULL. */
typedef int (*qorbtest_partner_received_fn)(uint32_t event_id, qorbtest_partner_seen *seen);
/* Forgets the events and the replies. */
typedef void (*qorbtest_partner_reset_fn)(void);

}

#endif /* PARTNER_CONTROL_H */
