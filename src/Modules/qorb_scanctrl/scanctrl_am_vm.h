/* The machine table: per machine, the configuration info of each hour of the
 * week for real-time scans and those of manual and scheduled scans. */
#ifndef SCANCTRL_AM_VM_H
#define SCANCTRL_AM_VM_H

#include <glib.h>
#include <stdint.h>
#include <time.h>

#include "scanctrl_am_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCANCTRL_VM_UUID_LEN      48
#define SCANCTRL_VM_SLOTS         170
#define SCANCTRL_VM_SLOT_MANUAL   168
#define SCANCTRL_VM_SLOT_SCHEDULE 169
#define SCANCTRL_LOCAL_HOST_UUID  "0000-0000-0000"

extern const char scanctrl_am_vm_t_str[];
extern const char scanctrl_am_vm_manager_t_str[];

typedef struct _scanctrl_vm {
    const char *type;                                   /* scanctrl_am_vm_t_str */
    char vm_uuid[SCANCTRL_VM_UUID_LEN];                 /* NUL-terminated, zero-padded */
    uint32_t conf_from_agent;
    scanctrl_am_config_info_t *config[SCANCTRL_VM_SLOTS];   /* each non-NULL slot holds a reference */
} scanctrl_am_vm_t;

typedef struct _scanctrl_am_vm_manager {
    const char *type;                                   /* scanctrl_am_vm_manager_t_str */
    GList *list;                                        /* newest first; under sctrl_mutex */
} scanctrl_am_vm_manager_t;

scanctrl_am_vm_manager_t *scanctrl_am_vm_manager_new(void);
const char *scanctrl_am_vm_manager_check(const scanctrl_am_vm_manager_t *table);
void scanctrl_am_vm_manager_delete(scanctrl_am_vm_manager_t *table);
const char *scanctrl_am_vm_check(const scanctrl_am_vm_t *vm);
scanctrl_am_vm_t *scanctrl_am_vm_new(void);
void scanctrl_am_vm_delete(scanctrl_am_vm_t *vm);
void clear_vm_config(scanctrl_am_vm_t *vm);
void update_vm_config(scanctrl_am_vm_t *vm);
int scanctrl_am_vm_equal(const scanctrl_am_vm_t *a, const scanctrl_am_vm_t *b);
scanctrl_am_vm_t *scanctrl_am_vm_copy(const scanctrl_am_vm_t *vm);
scanctrl_am_vm_t *scanctrl_am_vm_add(scanctrl_am_vm_manager_t *table, scanctrl_am_vm_t *vm);

/* Slot of a profile (1 real-time, 2 manual, 3 scheduled) at a local time;
 * -1 for another profile. */
int scanctrl_am_vm_slot(int profile, const struct tm *local);
/* The info of a machine (its 48-byte uuid field compared exactly) for a
 * profile at a moment, with one reference added; NULL when none.  The
 * caller holds sctrl_mutex and releases the reference when done. */
scanctrl_am_config_info_t *scanctrl_am_vm_lookup(scanctrl_am_vm_manager_t *table, const char vm_uuid[SCANCTRL_VM_UUID_LEN],
                                                 int profile, time_t when);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_AM_VM_H */
