/* The module's init argument string: comma-separated "key=value" items,
 * each value read whole and held to its option's range. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_log.h"
#include "qorb_number.h"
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

// The argument string is copied into a buffer of this size, so text past 511 bytes is cut off by
// snprintf: a last item such as "max_objs=12" cut after the "1" is read as max_objs=1.
enum { ARG_BUFFER = 512 };

// One option: value points at the global it sets, fallback is written there at the start of every
// parse, and min and max bound an accepted value.
struct option_row {
    const char *key;
    int *value;
    int fallback;
    int min;      /* -1 only where -1 means "follow the configuration" */
    int max;
};

/* In the order of the option table; the values are int-sized.  A count of
 * records kept per scan below 1 would drop every detection in silence. */
const option_row option_rows[] = {
    {"max_objs", &max_objs, SCTRL_MAX_OBJS, 1, SCTRL_MAX_OBJS},
    {"mmap_threshold", &mmap_threshold, 4096, 0, INT_MAX},
    {"audit_performance", &audit_performance, 0, 0, INT_MAX},
    {"extract_file_count", &extract_file_count, -1, -1, INT_MAX},
    {"extract_file_ratio", &extract_file_ratio, -1, -1, INT_MAX},
    {"extract_file_size", &extract_file_size, -1, -1, INT_MAX},
    {"active_content_quick", &active_content_quick, 0, 0, INT_MAX},
    {"debug_xqdt", &sctrl_debug_xqdt, 0, 0, INT_MAX},
    {"virus_info_count", &virus_info_count, SCTRL_INFO_COUNT_DEFAULT, 1, INT_MAX},
    {"object_info_count", &object_info_count, SCTRL_INFO_COUNT_DEFAULT, 1, INT_MAX},
    {"error_info_count", &error_info_count, SCTRL_INFO_COUNT_DEFAULT, 1, INT_MAX},
    {"debug_read_unit", &sctrl_debug_read_unit, 2147483647, 1, INT_MAX},
    {"urvo_paging_enable", &urvo_paging_enable, 1, 0, 1},
    {"kxapix_enable", &kxapix_enable, -1, -1, 1},
    {"kxapix_telemetry_enable", &kxapix_telemetry_enable, 1, 0, 1},
    {"kxapix_telemetry_thread_count", &kxapix_telemetry_thread_count, 3, 1, INT_MAX},
    {"kxapix_telemetry_stop_timeout", &kxapix_telemetry_stop_timeout, 3, 0, INT_MAX},
    {"filetype_cache_enable", &filetype_cache_enable, 0, 0, 1},
    {"nebu_try_update", &nebu_try_update, 1, 0, 1},
    {"nebu_ipresolve_mode", &nebu_ipresolve_mode, 0, 0, 2},
    {"deep_scan_enable", &deep_scan_enable, 1, 0, 1},
    {"hypersensitive_mode_enabled", &hypersensitive_mode_enabled, -1, -1, 1},
    {"suspicious_trigger_type", &suspicious_trigger_type, 0, 0, INT_MAX},
    {"xdr_wave_fields_enabled", &xdr_wave_fields_enabled, -1, -1, INT_MAX},
    {"process_chain_info_size_threshold_kb", (int *)&process_chain_info_size_threshold_kb, 0, 0, INT_MAX},
};

/* The whole text as a number of the row's range; "-1" only where the row
 * allows it. */
bool option_value(const option_row &row, const char *text, int *out)
{
    // "-1" is matched as exact text before any parsing, because the unsigned parse below cannot
    // yield a negative number; "kxapix_enable=-1" is accepted while "max_objs=-1" is rejected.
    if (row.min < 0 && strcmp(text, "-1") == 0) {
        *out = -1;
        return true;
    }
    unsigned long v;
    // row.max is handed to the parser as its upper bound and the lower bound is checked here; v is
    // then at most INT_MAX, so the casts keep its value, and "0" for virus_info_count (min 1)
    // fails.
    if (!qorb_parse_ulong(text, (unsigned long)row.max, &v) || (long)v < row.min)
        return false;
    *out = (int)v;
    return true;
}

void set_option(const char *key, const char *value)
{
    // Keys are compared exactly and case-sensitively; a key that matches no row is ignored without
    // a log line.
    for (const option_row &row : option_rows) {
        if (strcmp(row.key, key) != 0)
            continue;
        int v;
        // A rejected value leaves the option as it was, either the fallback written at the start
        // of this parse or the value of an earlier item with the same key; among duplicate valid
        // items the last one wins.
        if (option_value(row, value, &v))
            *row.value = v;
        else
            QORB_LOG(QORB_LOG_WARNING, "[SCAN] module argument %s=%s is no number from %d to %d; %d kept", key,
                     value, row.min, row.max, *row.value);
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
    // Every table option goes back to its fallback first, so an option left out of args keeps
    // nothing from an earlier call; the final_* settings and sctrl_sap_enable are not in the table
    // and are not reset here.
    for (const option_row &row : option_rows)
        *row.value = row.fallback;
    if (args) {
        // strtok_r writes NULs into the text it splits and args is const, so the parse works on
        // this copy.
        char buffer[ARG_BUFFER];
        snprintf(buffer, sizeof buffer, "%s", args);
        char *save = NULL;
        // strtok_r skips empty items, so "a=1,,b=2" and a leading comma still reach both items.
        for (char *item = strtok_r(buffer, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
            // The item is split at its first '=', so in "max_objs=1=2" the value is "1=2", which
            // fails as a number and leaves max_objs unchanged.
            char *eq = strchr(item, '=');
            /* An item without a key or a value ends the parsing. */
            if (!eq || eq == item || eq[1] == '\0')
                break;
            *eq = '\0';
            // Items before a malformed one are already applied: "max_objs=4,junk,mmap_threshold=0"
            // sets max_objs to 4 and leaves mmap_threshold at 4096.
            set_option(item, eq + 1);
        }
    }
    // Logging runs after parsing, so the lines show the values in force, which are the fallbacks
    // when args is NULL.
    log_options();
}
