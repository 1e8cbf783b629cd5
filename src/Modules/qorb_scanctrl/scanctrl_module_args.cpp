/* The module's init argument string: comma-separated "key=value" items,
 * each value read with atoi. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_log.h"
#include "sapscan_scan.h"
#include "scanctrl_engine_options.h"
#include "scanctrl_module.h"
#include "scanctrl_options.h"

extern "C" {
int max_objs = SCTRL_MAX_OBJS;
int mmap_threshold = 4096;
int audit_performance = 0;
int active_content_quick = 0;
int sctrl_debug_xqdt = 0;
int kxapix_telemetry_enable = 1;
int kxapix_telemetry_thread_count = 3;
int kxapix_telemetry_stop_timeout = 3;
int deep_scan_enable = 1;
int xdr_wave_fields_enabled = -1;
unsigned int process_chain_info_size_threshold_kb = 0;
int final_xdr_wave_fields_enabled = 0;
unsigned int final_process_chain_info_size_threshold_kb = 128;
int sctrl_sap_enable = 0;
}

namespace {

enum { ARG_BUFFER = 512 };

struct option_row {
    const char *key;
    int *value;
    int fallback;
};

/* In the order of the option table; the values are int-sized. */
const option_row option_rows[] = {
    {"max_objs", &max_objs, SCTRL_MAX_OBJS},
    {"mmap_threshold", &mmap_threshold, 4096},
    {"audit_performance", &audit_performance, 0},
    {"extract_file_count", &extract_file_count, -1},
    {"extract_file_ratio", &extract_file_ratio, -1},
    {"extract_file_size", &extract_file_size, -1},
    {"active_content_quick", &active_content_quick, 0},
    {"debug_xqdt", &sctrl_debug_xqdt, 0},
    {"virus_info_count", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT},
    {"object_info_count", &object_info_count, SCTRL_INFO_COUNT_DEFAULT},
    {"error_info_count", &error_info_count, SCTRL_INFO_COUNT_DEFAULT},
    {"debug_read_unit", &sctrl_debug_read_unit, 2147483647},
    {"urvo_paging_enable", &urvo_paging_enable, 1},
    {"kxapix_enable", &kxapix_enable, -1},
    {"kxapix_telemetry_enable", &kxapix_telemetry_enable, 1},
    {"kxapix_telemetry_thread_count", &kxapix_telemetry_thread_count, 3},
    {"kxapix_telemetry_stop_timeout", &kxapix_telemetry_stop_timeout, 3},
    {"filetype_cache_enable", &filetype_cache_enable, 0},
    {"nebu_try_update", &nebu_try_update, 1},
    {"nebu_ipresolve_mode", &nebu_ipresolve_mode, 0},
    {"deep_scan_enable", &deep_scan_enable, 1},
    {"hypersensitive_mode_enabled", &hypersensitive_mode_enabled, -1},
    {"suspicious_trigger_type", &suspicious_trigger_type, 0},
    {"xdr_wave_fields_enabled", &xdr_wave_fields_enabled, -1},
    {"process_chain_info_size_threshold_kb", (int *)&process_chain_info_size_threshold_kb, 0},
};

void set_option(const char *key, const char *value)
{
    for (const option_row &row : option_rows) {
        if (strcmp(row.key, key) != 0)
            continue;
        int v = atoi(value);
        if (row.value == &max_objs && (v < 1 || v > SCTRL_MAX_OBJS))
            v = SCTRL_MAX_OBJS;
        if (row.value == &nebu_ipresolve_mode && (v < 0 || v > 2))
            v = 0;
        *row.value = v;
        return;
    }
}

/* One line per option at level 5; the logging stops at the first line whose
 * level is off. */
void log_options()
{
    if (!QORB_LOG_ENABLED(QORB_LOG_NOTICE))
        return;
    QORB_LOG(QORB_LOG_NOTICE, "mmap_threshold=%d", mmap_threshold);
    QORB_LOG(QORB_LOG_NOTICE, "audit_performance=%d", audit_performance);
    QORB_LOG(QORB_LOG_NOTICE, "extract_file_count=%d", extract_file_count);
    QORB_LOG(QORB_LOG_NOTICE, "extract_file_radio=%d", extract_file_ratio);
    QORB_LOG(QORB_LOG_NOTICE, "extract_file_size=%d", extract_file_size);
    QORB_LOG(QORB_LOG_NOTICE, "active_content_quick=%d", active_content_quick);
    QORB_LOG(QORB_LOG_NOTICE, "sctrl_debug_xqdt=%d", sctrl_debug_xqdt);
    QORB_LOG(QORB_LOG_NOTICE, "virus_info_count=%d", virus_info_count);
    QORB_LOG(QORB_LOG_NOTICE, "object_info_count=%d", object_info_count);
    QORB_LOG(QORB_LOG_NOTICE, "error_info_count=%d", error_info_count);
    QORB_LOG(QORB_LOG_NOTICE, "debug_read_unit=%d", sctrl_debug_read_unit);
    QORB_LOG(QORB_LOG_NOTICE, "urvo_paging_enable=%d", urvo_paging_enable);
    QORB_LOG(QORB_LOG_NOTICE, "kxapix_enable=%d", kxapix_enable);
    QORB_LOG(QORB_LOG_NOTICE, "kxapix_telemetry_enable=%d", kxapix_telemetry_enable);
    QORB_LOG(QORB_LOG_NOTICE, "kxapix_telemetry_thread_count=%d", kxapix_telemetry_thread_count);
    QORB_LOG(QORB_LOG_NOTICE, "kxapix_telemetry_stop_timeout=%d", kxapix_telemetry_stop_timeout);
    QORB_LOG(QORB_LOG_NOTICE, "filetype_cache_enable=%d", filetype_cache_enable);
    QORB_LOG(QORB_LOG_NOTICE, "nebu_try_update=%d", nebu_try_update);
    QORB_LOG(QORB_LOG_NOTICE, "nebu_ipresolve_mode=%d", nebu_ipresolve_mode);
    QORB_LOG(QORB_LOG_NOTICE, "deep_scan_enable=%d", deep_scan_enable);
    QORB_LOG(QORB_LOG_NOTICE, "hypersensitive_mode_enabled=%d", hypersensitive_mode_enabled);
    QORB_LOG(QORB_LOG_NOTICE, "suspicious_trigger_type=%u", (unsigned)suspicious_trigger_type);
    QORB_LOG(QORB_LOG_NOTICE, "xdr_wave_fields_enabled_level=%d", xdr_wave_fields_enabled);
    QORB_LOG(QORB_LOG_NOTICE, "process_chain_info_size_threshold_kb=%u", process_chain_info_size_threshold_kb);
}

}  // namespace

extern "C" void scanctrl_parse_args(const char *args)
{
    for (const option_row &row : option_rows)
        *row.value = row.fallback;
    if (args) {
        char buffer[ARG_BUFFER];
        snprintf(buffer, sizeof buffer, "%s", args);
        char *save = NULL;
        for (char *item = strtok_r(buffer, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
            char *eq = strchr(item, '=');
            /* An item without a key or a value ends the parsing. */
            if (!eq || eq == item || eq[1] == '\0')
                break;
            *eq = '\0';
            set_option(item, eq + 1);
        }
    }
    log_options();
}
