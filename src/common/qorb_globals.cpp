/* The daemon's process settings, defined here with their defaults so that
 * the program and every module share one copy. */
#include "qorb_globals.h"

extern "C" {
int qorb_mem_limit = 536870912;
int qorb_fips_mode_on = 0;
int qorb_running_on_zvva = 0;
uint64_t qorb_started_time_us = 0;
}
