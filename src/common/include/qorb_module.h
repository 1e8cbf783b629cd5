/* The operation table of a daemon module: nine slots, in this order, that a
 * module library hands out from its exported get_qorb_operations(). */
#ifndef QORB_MODULE_H
#define QORB_MODULE_H

#include <stdint.h>

#include "qorb_event.h"
#include "qorb_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qorb_module_operations {
    /* Once per load, after the ID check; the module's context, NULL = failed. */
    void *(*init)(const char *args);
    /* At unload, after notify_stop and stop; frees the context. */
    void (*destroy)(void *context);
    /* 0 = started. */
    int (*start)(void *context);
    /* Only for a started module. */
    void (*stop)(void *context);
    /* Never called by the manager. */
    QORB_MODULE_ID (*interested_event)(void);
    /* Every event for the started module, on the sender's thread or a pool
     * thread; *reply becomes the event's reply when the sender placed none. */
    int (*receive_event)(void *context, qorb_event *event, void **reply, uint64_t *reply_size);
    /* Must exist and return the module's ID; called before init. */
    QORB_MODULE_ID (*id)(void);
    /* Slot 7 is empty. */
    void *reserved;
    /* Optional: announces a coming stop. */
    int (*notify_stop)(void *context);
} qorb_module_operations;

typedef qorb_module_operations *(*qorb_get_operations_fn)(void);

#define QORB_GET_OPERATIONS_SYMBOL "get_qorb_operations"

#ifdef __cplusplus
}
#endif

#endif /* QORB_MODULE_H */
