/* Daemon events: the reference-counted record that carries a request from one
 * module to another and brings back its reply, and the two sends.
 *
 * Ownership: qorb_event_alloc gives the caller one reference.  Each send adds
 * one for the delivery, which the handler drops when done; the sender drops
 * its own after the send returns (after reading the reply of a synchronous
 * send).  The last release frees the payload and the reply through their
 * release functions (free when none) and then the record.  A payload or reply
 * the event does not own must be detached (set to NULL) before that. */
#ifndef QORB_EVENT_H
#define QORB_EVENT_H

#include <stdint.h>

#include "qorb_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only senders set flags. */
#define QORB_EVENT_FLAG_DROPPABLE 0x02u          /* async send may be dropped under load */
#define QORB_EVENT_FLAG_SINGLE_POOL 0x04u        /* single-thread pool, in submit order */
#define QORB_EVENT_FLAG_ASYNC_POOL 0x08u         /* async pool / async-common pool */
#define QORB_EVENT_FLAG_SYNC_PROCESS_POOL 0x10u  /* sync-process pool (mode 2) */
#define QORB_EVENT_FLAG_SYNC_FILE_POOL 0x20u     /* sync-file pool (mode 2) */
#define QORB_EVENT_POOL_FLAGS 0x3Cu

typedef void (*qorb_release_fn)(void *);

typedef struct _qorb_event {
    QORB_MODULE_ID destination;        /* routing key */
    QORB_MODULE_ID source;             /* set by senders; routing ignores it */
    QORB_EVENT_ID event_id;
    qorb_release_fn payload_release;   /* NULL: free */
    void *payload;
    uint64_t payload_size;
    qorb_release_fn reply_release;     /* NULL: free */
    void *reply;
    uint64_t reply_size;
    uint16_t seq;                      /* stamped by the submit step; wraps */
    int32_t ref_count;                 /* changed only atomically */
    int32_t sync;                      /* 1: send_qorb_event_sync, 0: async */
    uint32_t flags;
    uint64_t enqueue_ns;               /* real-time clock at submit */
    uint64_t handler_start_ns;         /* real-time clock when handling began */
    /* Set by the delivery for the sender of a synchronous event, who reads
     * them once the send returned: whether a started module's receive_event
     * ran, and what it returned.  A refusal travels as that return, so a
     * sender can tell "refused" and "nobody there" from "done". */
    int32_t received;
    int32_t receive_result;
} qorb_event;

/* A zeroed event with one reference and, when size > 0, a zeroed payload of
 * that size (freed with free).  NULL when memory is short. */
qorb_event *qorb_event_alloc(uint64_t size);
void qorb_event_retain(qorb_event *ev);
/* 0 when this dropped the last reference and freed the event, else 1. */
int qorb_event_release(qorb_event *ev);

/* Both return 0 once they have an event; a NULL event is logged and gives -1.
 * The synchronous send has run the handler on this thread when it returns. */
int send_qorb_event_sync(qorb_event *ev);
int send_qorb_event_async(qorb_event *ev);

/* The common submit step of both sends and the delivery of one event; the
 * handler is the function of every pool.  The second argument is ignored. */
long qorb_event_submit(qorb_event *ev, unsigned long sync);
void qorb_event_handler(qorb_event *ev, void *unused);

/* The text helpers of the daemon. */
char *qorb_gen_guid(void);
int qorb_gen_cmdline(char *buf, uint64_t size, const char *dir, const char *name,
                     char **argv, const char *extra);
int escape_snprintf(char *buf, uint64_t size, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* QORB_EVENT_H */
