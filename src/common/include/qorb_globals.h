/* Process settings of the daemon that every module may read: the program
 * sets them from its options and settings before the modules are loaded.
 * They live in the runtime library, so that a module sees the program's
 * values. */
#ifndef QORB_GLOBALS_H
#define QORB_GLOBALS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int qorb_mem_limit;              /* bytes the worker may use; 536870912 */
extern int qorb_fips_mode_on;           /* 1 when the FIPS provider is in use */
extern int qorb_running_on_zvva;        /* 1 in virtual-appliance mode */
extern uint64_t qorb_started_time_us;   /* start of the worker, microseconds */

#ifdef __cplusplus
}
#endif

#endif /* QORB_GLOBALS_H */
