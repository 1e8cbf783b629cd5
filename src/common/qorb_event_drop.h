/* Events lost outside the event core: a module that could not hand an
 * event on (the command handler's event channel, with no plugin taking
 * events) counts it among the daemon's dropped events, under the same log
 * policy as the core's own drops. */
#ifndef QORB_EVENT_DROP_H
#define QORB_EVENT_DROP_H

#include "qorb_ctx_int.h"

/* Counts one lost event of ctx.  The first loss has its own line (what,
 * a short text naming the event), then at most one line an interval,
 * with how many followed; the drop timer tells the rest. */
void qorb_event_drop_lost(_qorb_ctx *ctx, const char *what);

#endif /* QORB_EVENT_DROP_H */
