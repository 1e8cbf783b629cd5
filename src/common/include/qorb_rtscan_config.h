/* Real-time scan configuration: the scan lists of each configuration of a
 * machine as counted string arrays, derived by scan control for the
 * real-time scan module.  A single filter is also the reply to an on-demand
 * scan start. */
#ifndef QORB_RTSCAN_CONFIG_H
#define QORB_RTSCAN_CONFIG_H

#include <stdint.h>

#include "qorb_vm_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each list: a count and an array of that many owned strings, an entry may
 * be NULL. */
typedef struct qorb_rtscan_filter {
    int32_t n_ext_process;      /* extensions to scan */
    char **ext_process;
    int32_t n_scan_dir;         /* directories to scan */
    char **scan_dir;
    int32_t n_ext_exclude;      /* extensions excluded */
    char **ext_exclude;
    int32_t n_exception_dir;    /* directories excluded */
    char **exception_dir;
    int32_t n_extra;            /* filled by scan control */
    char **extra;
    int32_t skip_network;       /* 1: the configuration does not scan network folders */
} qorb_rtscan_filter;

#define QORB_RTSCAN_HAS_REALTIME  0x01  /* some hour has a real-time configuration */
#define QORB_RTSCAN_SENSOR_ON     0x04  /* the machine's sensor indicator is on */

typedef struct qorb_rtscan_config {
    char vm_uuid[QORB_VM_UUID_LEN];
    int32_t n_filter;
    qorb_rtscan_filter **filters;   /* n_filter entries, owned; an entry may be NULL */
    int8_t realtime_index[QORB_HOURS_PER_WEEK];
    int8_t manual_index;
    int8_t schedule_index;
    uint8_t flags;
} qorb_rtscan_config;

/* Deep copy; NULL for NULL or when memory is short (nothing is left over). */
qorb_rtscan_filter *qorb_event_copy_rtscan_filter(const qorb_rtscan_filter *filter);

/* Copies an array of count filters; absent filters stay absent. */
qorb_rtscan_filter **qorb_event_copy_rtscan_filters(const qorb_rtscan_filter **filters, int count);

void qorb_event_free_rtscan_filter(qorb_rtscan_filter *filter);
void qorb_event_free_rtscan_filters(qorb_rtscan_filter **filters, int count);
void qorb_event_free_rtscan_config(qorb_rtscan_config *config);

#ifdef __cplusplus
}
#endif

#endif /* QORB_RTSCAN_CONFIG_H */
