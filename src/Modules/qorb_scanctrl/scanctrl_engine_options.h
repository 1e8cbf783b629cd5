/* Module options read by the engine side of scan control: the engine
 * manager, the scan of one file and its callbacks.  The module's init sets
 * them from its argument string before any engine exists; afterwards they
 * are only read. */
#ifndef SCANCTRL_ENGINE_OPTIONS_H
#define SCANCTRL_ENGINE_OPTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int urvo_paging_enable;       /* 1: the engine pages its patterns */
extern int filetype_cache_enable;    /* 1: data types come from the metadata library */
extern int32_t virus_info_count;     /* most records of each list in one scan result */
extern int32_t object_info_count;
extern int32_t error_info_count;

#define SCTRL_INFO_COUNT_DEFAULT 2147483647

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_ENGINE_OPTIONS_H */
