/* Payload checks of the forwarding handlers. */
#include "cmd_event_payload.h"

#include "qorb_log.h"

const void *cmd_event_payload(const qorb_event *event, size_t size, const char *handler)
{
    if (event == NULL || event->payload == NULL) {
        // With no event at all the line shows id 0, so a NULL event and an event numbered 0 log
        // alike.
        QORB_LOG(QORB_LOG_ERR, "%s() - event 0x%X without payload ignored", handler,
                 event != NULL ? event->event_id : 0u);
        return NULL;
    }
    // Only a shortfall is refused: a 12-byte payload passes a check for 8, and the extra bytes go
    // unread.
    if (event->payload_size < size) {
        QORB_LOG(QORB_LOG_ERR, "%s() - payload of event 0x%X has %llu bytes, %zu needed: ignored",
                 handler, event->event_id, (unsigned long long)event->payload_size, size);
        return NULL;
    }
    return event->payload;
}
