/* Engine configuration mapping: one anti-malware configuration becomes the
 * settings of a configuration engine; the global configuration gives the
 * module-wide extended-scan and suspicious-event settings. */
#ifndef AM_ENGINE_CONFIG_H
#define AM_ENGINE_CONFIG_H

#include "am_engine.h"
#include "qorb_global_config.h"
#include "scanctrl_am_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Applies info's configuration to engine->handle and sets engine->scan_mode;
 * sets the configuration's cfg_greyarea from cfg_spyware.  Every failing
 * engine call is logged and the next setting applied. */
void am_engine_set_config(scanctrl_am_config_info_t *info, am_engine_t *engine);

/* 1 when the extended-scan setting changed, else 0. */
int on_kxapix_config_change(const qorb_global_config *config);
/* 1 when the final hypersensitive mode changed, else 0. */
int on_suspicious_event_config_change(const qorb_global_config *config);

#ifdef __cplusplus
}
#endif

#endif /* AM_ENGINE_CONFIG_H */
