/* Release-function table: per event ID two functions that modules register
 * and look up.  The library itself never consults it when releasing. */
#include <stdlib.h>

#include "qorb_ctx_int.h"
#include "qorb_log.h"

extern "C" int set_qorb_event_destructor(uint32_t event_id, qorb_release_fn first,
                                         qorb_release_fn second)
{
    _qorb_ctx *ctx = qorb_ctx_require();
    int rc = 0;
    pthread_mutex_lock(&ctx->table_mutex);
    qorb_event_destructor *entry =
        (qorb_event_destructor *)g_hash_table_lookup(ctx->release_table, &event_id);
    if (entry == NULL) {
        entry = (qorb_event_destructor *)calloc(1, sizeof(*entry));
        if (entry == NULL) {
            rc = -1;
            goto out;
        }
        entry->event_id = event_id;
        /* The entry holds its own key, so it is freed with it. */
        g_hash_table_insert(ctx->release_table, &entry->event_id, entry);
    }
    if (first != NULL)
        entry->first = first;
    if (second != NULL)
        entry->second = second;
out:
    pthread_mutex_unlock(&ctx->table_mutex);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "Can not allocate release functions of event 0x%08x", event_id);
    return rc;
}

extern "C" qorb_event_destructor *get_qorb_event_destructor(uint32_t event_id)
{
    _qorb_ctx *ctx = qorb_ctx_require();
    pthread_mutex_lock(&ctx->table_mutex);
    qorb_event_destructor *entry =
        (qorb_event_destructor *)g_hash_table_lookup(ctx->release_table, &event_id);
    pthread_mutex_unlock(&ctx->table_mutex);
    return entry;
}

extern "C" int clear_qorb_event_destructor(uint32_t event_id)
{
    _qorb_ctx *ctx = qorb_ctx_require();
    pthread_mutex_lock(&ctx->table_mutex);
    g_hash_table_remove(ctx->release_table, &event_id);
    pthread_mutex_unlock(&ctx->table_mutex);
    return 0;
}
