/* The largest read of an active-content scan, set by the scan control
 * module from its option debug_read_unit; the default never limits. */
#include "sapscan_scan.h"

int sctrl_debug_read_unit = 2147483647;
