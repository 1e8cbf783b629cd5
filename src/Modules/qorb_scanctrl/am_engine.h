/* A configuration engine: an engine handle that shares its generation's
 * patterns and carries the settings of one configuration info.  Every scan
 * with that configuration makes a short-lived handle from it.
 *
 * Engines are reference counted: the engine manager's list holds one
 * reference, and so does every scan or clone that uses the engine.  A scan
 * takes its reference through the configuration info (am_engine_take) under
 * sctrl_mutex, so that a generation restart or the dropping of an info can
 * never free an engine while a scan still uses it; deleting an engine drops
 * the list's reference and clears the info's pointer when it still names the
 * engine, so that later scans find none. */
#ifndef AM_ENGINE_H
#define AM_ENGINE_H

#include <pthread.h>
#include <stdint.h>

#include "scanctrl_am_config.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type tag, compared by address. */
extern const char am_engine_t_str[];    /* "scanctrl_am_engine_t" */

/* Serialises every KXInit, KXReadVirusPattern and KXQuit of configuration,
 * per-scan and cloned handles. */
extern pthread_mutex_t am_engine_mutex;

typedef struct _am_eng_info am_engine_manager_t;   /* am_engine_manager.h */

typedef struct _am_engine {
    const char *type;                           /* am_engine_t_str */
    scanctrl_am_config_info_t *config_info;     /* one counted reference */
    KXHANDLE handle;
    int32_t scan_mode;                          /* the configuration's scan_mode */
    volatile int32_t ref;                       /* the list's, each scan's and clone's; atomic */
} am_engine_t;

/* A configuration engine for info, sharing manager's patterns, with the
 * module's callbacks and info's settings; prepended to manager's list and
 * named by info->engine.  Called with sctrl_mutex held.  NULL on failure
 * (info keeps the engine it had). */
am_engine_t *am_engine_new(am_engine_manager_t *manager, scanctrl_am_config_info_t *info);
/* Drops the reference of the manager's list (the caller has unlinked the
 * engine) and clears info->engine when it still names this engine; the
 * handle is quit when the last reference goes.  Called with sctrl_mutex
 * held, or when no other thread can reach the engine. */
void am_engine_delete(am_engine_t *engine);
/* The type tag when engine is valid, else NULL with a level-3 line. */
const char *am_engine_check(const am_engine_t *engine);

/* The engine info names, with one reference for the caller; NULL when the
 * info has none.  The first takes sctrl_mutex, the second expects it held. */
am_engine_t *am_engine_take(scanctrl_am_config_info_t *info);
am_engine_t *am_engine_take_locked(scanctrl_am_config_info_t *info);
/* Releases a reference of am_engine_take; needs no lock.  NULL is ignored. */
void am_engine_put(am_engine_t *engine);

/* A handle sharing engine's patterns and settings, for a caller that scans
 * on its own and quits it (under am_engine_mutex) when done: 0, or 14 with
 * *out left 0.  The caller holds a reference on engine meanwhile. */
int am_engine_clone_kxc(KXHANDLE *out, am_engine_t *engine);

#ifdef __cplusplus
}
#endif

#endif /* AM_ENGINE_H */
