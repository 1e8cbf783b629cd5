/* Binding of the file-reputation module: its operation table comes from the
 * linked entry get_nebu_operations, else from the library opened by name.
 * Without a table there is no reputation and every call below does nothing
 * (apply answers 0, a new generation gets no handle). */
#ifndef SCANCTRL_NEBU_H
#define SCANCTRL_NEBU_H

#include <stdint.h>

#include "qorb_global_config.h"
#include "qorb_nebu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCTRL_NEBU_LIBRARY "libqorb_nebu.so"

typedef struct sctrl_nebu {
    void *library;                  /* dlopen handle when opened by name, else NULL */
    const nebu_operations *ops;     /* NULL: no reputation */
    void *handle;                   /* the module's init handle, NULL when init failed */
} sctrl_nebu_t;

/* Fills nebu (zeroed first) and calls the module's init with the record
 * {purge, try_update, ipresolve_mode}.  0 when a table was obtained, -1
 * when there is no reputation. */
int sctrl_nebu_bind(sctrl_nebu_t *nebu, const char *library_name, nebu_purge_cache_fn purge,
                    int32_t try_update, int32_t ipresolve_mode);
/* fini with a handle, then dlclose a library opened by name; nebu ends zeroed. */
void sctrl_nebu_unbind(sctrl_nebu_t *nebu);

void sctrl_nebu_start_server_check(const sctrl_nebu_t *nebu);
void sctrl_nebu_stop_server_check(const sctrl_nebu_t *nebu);
KX_NEBU_HANDLE sctrl_nebu_new_generation_handle(const sctrl_nebu_t *nebu);
int sctrl_nebu_apply_config(const sctrl_nebu_t *nebu, const qorb_global_config *config);
void sctrl_nebu_report_query_error(const sctrl_nebu_t *nebu);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_NEBU_H */
