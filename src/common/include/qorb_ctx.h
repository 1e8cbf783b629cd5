/* What the runtime library shows of its one event context: the settings
 * that shape it, which the daemon program writes before the context exists
 * and which modules may read, the thread-pool mode, and the release-function
 * table.  The context itself is the library's and the daemon program's
 * (qorb_ctx_int.h). */
#ifndef QORB_CTX_H
#define QORB_CTX_H

#include <stdbool.h>
#include <stdint.h>

#include "qorb_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Settings, written by the daemon program before the context exists. */
extern int qorb_thread_pool_mode;      /* 1 or 2 */
extern int qorb_thread_pool_mode_ini;  /* mode forced by the settings; 0 = none */
extern int qorb_sync_process_tp_cnt;
extern int qorb_sync_file_tp_cnt;
extern int qorb_async_common_tp_cnt;
extern int qorb_max_event;             /* pending limit for droppable events; 0 = none */

/* Release-function table: a registry that modules may use. */
typedef struct qorb_event_destructor {
    uint32_t event_id;
    qorb_release_fn first;
    qorb_release_fn second;
} qorb_event_destructor;

int set_qorb_event_destructor(uint32_t event_id, qorb_release_fn first, qorb_release_fn second);
qorb_event_destructor *get_qorb_event_destructor(uint32_t event_id);
int clear_qorb_event_destructor(uint32_t event_id);

/* Thread-pool mode. */
bool qorb_thread_pool_mode_valid(uint32_t mode);
bool qorb_thread_pool_mode_set(uint32_t mode);
bool qorb_thread_pool_mode_changed(int mode);
void qorb_thread_pool_mode_set_default(void);
int qorb_thread_pool_mode_get_from_config(void);
bool qorb_event_source_mode_valid(int mode);

#ifdef __cplusplus
}
#endif

#endif /* QORB_CTX_H */
