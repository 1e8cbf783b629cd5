/* File-reputation module (libqorb_nebu): the operation table through which
 * scan control drives it.  Scan control takes the table from the linked
 * entry get_nebu_operations, or opens the library by name. */
#ifndef QORB_NEBU_H
#define QORB_NEBU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct qorb_global_config;

/* The reputation handle of one engine generation, handed to the engine. */
typedef void *KX_NEBU_HANDLE;

/* Asks the real-time scan to drop its cached verdicts; the argument is
 * ignored.  The module may call it from any thread at any time after init. */
typedef int (*nebu_purge_cache_fn)(void *arg);

typedef struct nebu_init_record {
    nebu_purge_cache_fn purge_cache;
    int32_t try_update;           /* option nebu_try_update */
    int32_t ipresolve_mode;       /* option nebu_ipresolve_mode, 0 to 2 */
} nebu_init_record;

/* Slots in this order.  Every slot accepts the NULL handle of a failed init. */
typedef struct nebu_operations {
    void *(*init)(const nebu_init_record *record);                     /* NULL on failure */
    void (*fini)(void *handle);
    void (*start_server_check)(void *handle);
    void (*stop_server_check)(void *handle);
    KX_NEBU_HANDLE (*new_generation_handle)(void *handle);
    int (*apply_config)(void *handle, const struct qorb_global_config *config);  /* 0 to go on */
    void (*report_query_error)(void *handle, int count);
} nebu_operations;

#define NEBU_OPERATION_SLOTS 7

const nebu_operations *get_nebu_operations(void);

#ifdef __cplusplus
}
#define QORB_NEBU_ASSERT static_assert
#else
#define QORB_NEBU_ASSERT _Static_assert
#endif
QORB_NEBU_ASSERT(sizeof(nebu_operations) == NEBU_OPERATION_SLOTS * sizeof(void (*)(void)),
                 "the table is seven function pointers");
#undef QORB_NEBU_ASSERT

#endif /* QORB_NEBU_H */
