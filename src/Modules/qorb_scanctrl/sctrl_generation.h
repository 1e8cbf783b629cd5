/* Engine generations ("SCTRL object"s) and the module object that holds
 * them.  A generation is one engine manager with an engine per
 * configuration info.  When what the engines are built from changes, a new
 * generation goes into a free slot and becomes current; the old one is
 * marked shut down and ended only once no request uses it.
 *
 * Locking: sctrl_mutex guards the module object's slots, counts, current
 * slot and stopping byte, every generation's busy count and shutdown flag,
 * the configuration-info and machine lists and every engine manager's
 * engine list; sctrl_cond is signalled whenever a busy count drops.  A
 * request takes the current generation (sctrl_obj_take) and the engine of
 * its configuration info (am_engine_take), scans without any module lock,
 * and puts both back (am_engine_put, then sctrl_obj_put). */
#ifndef SCTRL_GENERATION_H
#define SCTRL_GENERATION_H

#include <pthread.h>
#include <stdint.h>

#include "am_engine_manager.h"
#include "qorb_nebu.h"
#include "scanctrl_am_config.h"
#include "scanctrl_am_vm.h"
#include "scanctrl_nebu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCTRL_MAX_OBJS        8
#define SCTRL_NO_OBJ          8     /* current slot before the first generation */
#define SCTRL_STATE_INIT      1     /* created, purge not yet sent */
#define SCTRL_STATE_READY     2

/* Results of scanctrl_restart_sctrl and the generation steps. */
#define SCTRL_ENOOBJ          3     /* no generation */
#define SCTRL_ECREATE         9
#define SCTRL_ESTART          10
#define SCTRL_EFULL           11

extern pthread_mutex_t sctrl_mutex;
extern pthread_cond_t sctrl_cond;

typedef struct _sctrl_manager sctrl_manager_t;

/* An engine generation.  The busy count is 32 bits and tested apart from
 * the shutdown flag: a generation is ended only when both say so. */
typedef struct _sctrl_obj {
    uint32_t m_busy;                        /* requests using it */
    uint8_t m_shutdown;                     /* 1 once a newer one took over or the module stops */
    uint8_t m_state;                        /* SCTRL_STATE_* */
    am_engine_manager_t *m_engine_manager;
    sctrl_manager_t *m_module;
    int32_t m_nebu_enable;                  /* the reputation setting it was created with */
} sctrl_obj_t;

/* The module object: one per loaded module, created by the module's init. */
struct _sctrl_manager {
    uint16_t m_max_objs;                    /* usable slots, 1 to 8 */
    uint16_t m_cur_obj;                     /* the slot serving new work; SCTRL_NO_OBJ none yet */
    uint16_t m_working;                     /* generations created and not yet cleaned */
    sctrl_obj_t *m_objs[SCTRL_MAX_OBJS];
    scanctrl_am_config_manager_t *m_pconfig_manager;
    scanctrl_am_vm_manager_t *m_pvm_manager;
    int32_t m_nebu_available;
    sctrl_nebu_t m_nebu;                    /* library, operation table and handle of the reputation module */
    int32_t m_nebu_enable;                  /* the current reputation setting */
    int32_t m_max_file_scan_size;           /* MB */
    int32_t m_conf_from_agent;              /* the configuration origin */
    uint8_t m_stopping;
};

/* A new generation in the lowest free slot, started and made current; an
 * older current generation is marked shut down.  Called with sctrl_mutex
 * held.  0, or 11 (no free slot), 9 (not created), 10 (not started), the
 * current generation staying in service. */
int scanctrl_restart_sctrl(sctrl_manager_t *module);
/* Ends every idle shut-down generation.  Called with sctrl_mutex held. */
void sctrl_manager_clean(sctrl_manager_t *module);
/* Sends the purge-cache event once the current generation is the only
 * working one.  Called with sctrl_mutex held. */
void sctrl_manager_check_state(sctrl_manager_t *module);
/* Asks the real-time scan module to drop its cached verdicts: the send
 * result, or -1 when no event could be allocated.  Also the purge callback
 * handed to the reputation module. */
int scanctrl_send_purge_cache_event(void *ignored);

sctrl_obj_t *sctrl_do_init(int reputation_flag, KX_NEBU_HANDLE reputation);
int sctrl_do_start(sctrl_manager_t *module, sctrl_obj_t *generation);
int sctrl_do_stop(sctrl_obj_t *generation);
void sctrl_do_end(sctrl_obj_t *generation);

/* The current generation with one more busy count, for a request; NULL when
 * there is none.  The first takes sctrl_mutex, the second expects it held. */
sctrl_obj_t *sctrl_obj_take(sctrl_manager_t *module);
sctrl_obj_t *sctrl_obj_take_locked(sctrl_manager_t *module);
/* Lowers the busy count under sctrl_mutex and signals sctrl_cond; returns
 * the new count.  NULL gives 0. */
uint32_t sctrl_obj_put(sctrl_obj_t *generation);

#ifdef __cplusplus
}
#endif

#endif /* SCTRL_GENERATION_H */
