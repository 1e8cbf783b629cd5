/* Module options of scan control (the init argument string) and the
 * module-wide settings derived from them and from the global configuration.
 * The options are set once at init, before any other thread reads them.
 * The derived settings change while scans run: they are written under
 * sctrl_mutex and read without it, always through the two accessors below. */
#ifndef SCANCTRL_OPTIONS_H
#define SCANCTRL_OPTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options, with their defaults. */
extern int extract_file_count;              /* -1: the configuration's value */
extern int extract_file_ratio;              /* -1: the configuration's value */
extern int extract_file_size;               /* -1: the configuration's value */
extern int kxapix_enable;                   /* -1: follows the global configuration */
extern int hypersensitive_mode_enabled;     /* -1: left to the configuration */
extern int suspicious_trigger_type;         /* 0: the global configuration's */
extern int nebu_try_update;                 /* 1 */
extern int nebu_ipresolve_mode;             /* 0 to 2; 0 */

/* Derived settings. */
extern int final_hypersensitive_mode_enabled;   /* 1 at load */
extern int final_suspicious_trigger_type;       /* 0 at load */

/* Extended-scan setting: bit 0 the engine's extended scan, bit 1 assessment
 * mode (detections named "KXX_" are passed). */
#define SCTRL_KXAPIX_SCAN        0x1
#define SCTRL_KXAPIX_ASSESSMENT  0x2
extern int kxapix_scan_config;
extern int kxapix_white_parent_process;

static inline int sctrl_setting_get(const int *setting)
{
    return __atomic_load_n(setting, __ATOMIC_ACQUIRE);
}

static inline void sctrl_setting_set(int *setting, int value)
{
    __atomic_store_n(setting, value, __ATOMIC_RELEASE);
}

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_OPTIONS_H */
