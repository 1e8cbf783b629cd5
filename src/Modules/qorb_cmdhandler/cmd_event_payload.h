/* The payload of a daemon event as a record of a known size: the handlers
 * read fixed fields of it only when the event carries one that is large
 * enough. */
#ifndef CMD_EVENT_PAYLOAD_H
#define CMD_EVENT_PAYLOAD_H

#include <stddef.h>

#include "qorb_event.h"

/* The payload, or NULL (logged at level 3, naming the handler) when the
 * event has none or its payload_size is below size. */
const void *cmd_event_payload(const qorb_event *event, size_t size, const char *handler);

#endif /* CMD_EVENT_PAYLOAD_H */
