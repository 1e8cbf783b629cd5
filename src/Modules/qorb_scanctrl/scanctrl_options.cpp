/* Module options and derived settings, at their load-time values. */
#include "scanctrl_options.h"

extern "C" {
int extract_file_count = -1;
int extract_file_ratio = -1;
int extract_file_size = -1;
int kxapix_enable = -1;
int hypersensitive_mode_enabled = -1;
int suspicious_trigger_type = 0;
int nebu_try_update = 1;
int nebu_ipresolve_mode = 0;

int final_hypersensitive_mode_enabled = 1;
int final_suspicious_trigger_type = 0;
int kxapix_scan_config = 0;
int kxapix_white_parent_process = 0;
}
