/* A configuration engine: an engine handle that shares its generation's
 * patterns and carries the settings of one configuration info.  Every scan
 * with that configuration makes a short-lived handle from it. */
#ifndef AM_ENGINE_H
#define AM_ENGINE_H

#include <stdint.h>

#include "scanctrl_am_config.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type tag, compared by address. */
extern const char am_engine_t_str[];    /* "scanctrl_am_engine_t" */

typedef struct _am_engine {
    const char *type;                           /* am_engine_t_str */
    scanctrl_am_config_info_t *config_info;     /* one counted reference */
    KXHANDLE handle;
    int32_t scan_mode;                          /* the configuration's scan_mode */
} am_engine_t;

#ifdef __cplusplus
}
#endif

#endif /* AM_ENGINE_H */
