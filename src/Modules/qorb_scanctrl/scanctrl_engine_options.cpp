/* Engine-side module options, at their load-time defaults. */
#include "scanctrl_engine_options.h"

extern "C" {
int urvo_paging_enable = 1;
int filetype_cache_enable = 0;
int32_t virus_info_count = SCTRL_INFO_COUNT_DEFAULT;
int32_t object_info_count = SCTRL_INFO_COUNT_DEFAULT;
int32_t error_info_count = SCTRL_INFO_COUNT_DEFAULT;
}
