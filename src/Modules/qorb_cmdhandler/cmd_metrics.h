/* The metrics report: the plugin's GET_METRICS answered with one
 * "MetricsEvent" from the modules' statistics (gathered by the event
 * dispatcher), the runtime library's event context, the command channel's
 * watchdog and the worker process itself. */
#ifndef CMD_METRICS_H
#define CMD_METRICS_H

#include <stddef.h>
#include <stdint.h>

#include "am_metrics_event.h"

/* The statistics block of a metrics result and its event-provider area:
 * six groups of a 32-byte header and 288-byte event blocks. */
#define CMD_METRICS_PROVIDER_GROUP_HDR 32
#define CMD_METRICS_PROVIDER_EVENT_BLOCK 288

/* 0 with the document filled; -1 when the command may not run or the
 * dispatcher's query could not be made.  Without a usable statistics block
 * the document stays as constructed and the result is 0. */
int32_t am_get_metrics(ZvaPluginAm::CMetricsEvent &event);

/* "ProcessStatus": pid, parent, memory sizes from "/proc/self/status" and
 * the largest seen, the memory limit and the restart counters. */
void get_qorb_process_status_metrics(
    ZvaPluginAm::CPlatformSpecifiedProcessStatusMetricsEvent &status);

/* One event element and its eight consumer counters from one 288-byte
 * block. */
void fill_provider_event(const uint8_t *block,
                         ZvaPluginAm::CProviderLinuxPluginMetricsEvent &element);
/* A group: its header, then block i for event element i. */
void fill_provider_file_events(const uint8_t *group,
                               ZvaPluginAm::CProviderLinuxFileMetricsEvent &element);
void fill_provider_process_events(const uint8_t *group,
                                  ZvaPluginAm::CProviderLinuxProcMetricsEvent &element);
void fill_provider_network_events(const uint8_t *group,
                                  ZvaPluginAm::CProviderLinuxNetMetricsEvent &element);

/* Fills the document from a statistics block of
 * QORB_DISPATCH_METRICS_DATA_SIZE bytes: the modules' part of the report. */
void cmd_metrics_fill_from_block(const uint8_t *block, ZvaPluginAm::CMetricsEvent &event);

#endif /* CMD_METRICS_H */
