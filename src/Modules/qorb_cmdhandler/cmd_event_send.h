/* Sending one daemon event to the module that owns a matter, as the
 * command operations do, and reading the small answers they take back. */
#ifndef CMD_EVENT_SEND_H
#define CMD_EVENT_SEND_H

#include <stddef.h>
#include <stdint.h>

#include "qorb_event.h"
#include "qorb_ids.h"

/* An event carrying payload (handed over: freed with release, free when
 * NULL, also when no event could be made); NULL when memory is short. */
qorb_event *cmd_event_new(QORB_MODULE_ID source, QORB_MODULE_ID destination, QORB_EVENT_ID id,
                          void *payload, uint64_t payload_size, qorb_release_fn release);

/* Sends synchronously (async false: queues) and drops the sender's
 * reference; the send's result.  The event must not be used afterwards. */
int cmd_event_send(qorb_event *ev, bool sync);

/* The int32 at the head of the event's reply; false when there is none or
 * it is shorter than four bytes. */
bool cmd_event_reply_int32(const qorb_event *ev, int32_t *value);

/* What the module that received a synchronous event answered: its refusal
 * (a non-zero return), else the int32 at the head of its reply, else 0.
 * false, and the line names op, when no module received the event (gone
 * meanwhile): without an answer nothing is known to be done. */
bool cmd_event_answer(const char *op, const qorb_event *ev, int32_t *answer);

/* Sends synchronously and drops the sender's reference (NULL: -1): the
 * module's answer as cmd_event_answer reads it, -1 when there is none. */
int cmd_event_send_answered(const char *op, qorb_event *ev);

/* Whether the module that carries out op runs here; a command sent to a
 * module that does not would be answered by nobody, so it is refused and
 * the line says why. */
bool cmd_module_ready(const char *op, QORB_MODULE_ID id);

/* A payload of a machine identifier text, or of any text: a malloc'ed
 * copy; NULL when memory is short. */
char *cmd_text_copy(const char *text);

#endif /* CMD_EVENT_SEND_H */
