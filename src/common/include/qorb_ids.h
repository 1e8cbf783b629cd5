/* Module and event identifiers of the daemon and their catalogue.
 *
 * A module ID is its category << 20 plus its number * 0x400, so its low ten
 * bits are always clear.  An event ID is its owning module's ID plus 1 to
 * 0x3FF; the common events belong to 0xFFFFC00, which no module has. */
#ifndef QORB_IDS_H
#define QORB_IDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QORB_MODULE_ID and QORB_EVENT_ID are both plain uint32_t, so the compiler lets one pass where
   the other is expected and also accepts any number. The ID macros below and the catalogues are
   the only way to tell a module ID from an event ID. */
typedef uint32_t QORB_MODULE_ID;
typedef uint32_t QORB_EVENT_ID;

/* The number has to stay below 0x400 (1024), because number * 0x400 then stays below 1 << 20 and
   cannot carry into the category bits. A category above 0xFFF is lost in the 32-bit shift.
   Example: category 1, number 0x64 gives 0x100000 + 0x19000 = 0x119000, which is
   QORB_MODULE_DISPATCHER. Category 1, number 1 gives 0x100400, which is QORB_MODULE_MAIN. */
#define QORB_MODULE_ID_MAKE(category, number) \
    ((QORB_MODULE_ID)(((uint32_t)(category) << 20) + (uint32_t)(number) * 0x400u))
/* Clears the low ten bits, which hold the event's own number from 1 to 0x3FF. This leaves the
   owner's ID. Example: 0x11900D & ~0x3FF = 0x119000, the dispatcher. 0xFFFFC07 gives 0xFFFFC00,
   the common owner. An ID with zero low bits, such as a module ID, maps to itself. */
#define QORB_EVENT_OWNER(event_id) ((QORB_MODULE_ID)((event_id) & ~(uint32_t)0x3FF))
/* This is the value QORB_MODULE_ID_MAKE(0xFF, 0x3FF) gives: 0xFF00000 + 0xFFC00 = 0xFFFFC00. It is
   the largest number in category 0xFF, and it has no entry in QORB_MODULE_LIST. Events owned by it
   are therefore not tied to one module. */
#define QORB_EVENT_COMMON_OWNER 0xFFFFC00u

/* X(name, id) lists: the enums and the name tables below come from one list,
 * so a name can never disagree with its value. */
#define QORB_MODULE_LIST(X)                       \
    X(QORB_MODULE_MAIN, 0x100400)                 \
    X(QORB_MODULE_DISPATCHER, 0x119000)           \
    X(QORB_MODULE_CMDHANDLER, 0x132000)           \
    X(QORB_MODULE_ODSCAN, 0x232000)               \
    X(QORB_MODULE_PROCEXCL, 0x24B000)             \
    X(QORB_MODULE_RTSCAN, 0x319000)               \
    X(QORB_MODULE_RTS_ADAPTER, 0x332000)          \
    X(QORB_MODULE_SCANENGINE, 0x47D000)           \
    X(QORB_MODULE_AMSCAN_MS, 0x500400)            \
    X(QORB_MODULE_AC, 0x525800)                   \
    X(QORB_MODULE_RECOMMENDATION_SCAN, 0x54B000)  \
    X(QORB_MODULE_SAP, 0x564000)                  \
    X(QORB_MODULE_QSNE, 0x57D000)                 \
    X(QORB_MODULE_IM, 0x596000)                   \
    X(QORB_MODULE_HANG_TEST, 0x600400)

/* Entries are kept in ascending ID order, the order the catalogues are declared to have, so a new
   event goes in at its place by value. Each ID's QORB_EVENT_OWNER is a module in QORB_MODULE_LIST
   or the common owner. Numbers are not contiguous (there is no 0x119004 or 0x119006), so an ID
   received from elsewhere may have no catalogue name. */
#define QORB_EVENT_LIST(X)                                            \
    X(QORB_EVENT_MAIN_EXIT, 0x100401)                                 \
    X(QORB_EVENT_MAIN_RELOAD_MODULE, 0x100402)                        \
    X(QORB_EVENT_MAIN_CHANGE_THREAD_POOL_MODE, 0x100403)              \
    X(QORB_EVENT_MAIN_CHANNEL_READY, 0x100404)                        \
    X(QORB_EVENT_MAIN_START_FAILED, 0x100405)                         \
    X(QORB_EVENT_DISPATCHER_REGISTER, 0x119001)                       \
    X(QORB_EVENT_DISPATCHER_UNREGISTER, 0x119002)                     \
    X(QORB_EVENT_DISPATCHER_DUMP, 0x119003)                           \
    X(QORB_EVENT_DISPATCHER_SCAN_REQ5, 0x119005)                      \
    X(QORB_EVENT_DISPATCHER_QUERY_VM, 0x119009)                       \
    X(QORB_EVENT_DISPATCHER_DELETE_VM, 0x11900A)                      \
    X(QORB_EVENT_DISPATCHER_VMOTION_SAVE, 0x11900B)                   \
    X(QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, 0x11900C)              \
    X(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, 0x11900D)                  \
    X(QORB_EVENT_DISPATCHER_VM_CONFIG, 0x11900E)                      \
    X(QORB_EVENT_DISPATCHER_PATTERN_UPDATE, 0x11900F)                 \
    X(QORB_EVENT_DISPATCHER_GET_METRICS, 0x119010)                    \
    X(QORB_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, 0x119011)             \
    X(QORB_EVENT_DISPATCHER_DISABLE_HOOK, 0x119013)                   \
    X(QORB_EVENT_DISPATCHER_STATE_READY, 0x119016)                    \
    X(QORB_EVENT_DISPATCHER_REGISTER_EVENTS, 0x119017)                \
    X(QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS, 0x119018)              \
    X(QORB_EVENT_DISPATCHER_SCAN_REQ80, 0x119080)                     \
    X(QORB_EVENT_DISPATCHER_SCAN_REQ83, 0x119083)                     \
    X(QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED, 0x132001)                \
    X(QORB_EVENT_CMDHANDLER_SCAN_VM_PAUSED, 0x132002)                 \
    X(QORB_EVENT_CMDHANDLER_SCAN_VM_RESUMED, 0x132003)                \
    X(QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, 0x132004)                \
    X(QORB_EVENT_CMDHANDLER_SCAN_VM_STALLED, 0x132005)                \
    X(QORB_EVENT_CMDHANDLER_SCAN_RESULT, 0x132006)                    \
    X(QORB_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED, 0x132009)  \
    X(QORB_EVENT_CMDHANDLER_QUARANTINE_FULL, 0x13200A)                \
    X(QORB_EVENT_CMDHANDLER_HC_CAT_COMMON, 0x13200B)                  \
    X(QORB_EVENT_CMDHANDLER_NEBU_CONNECTION, 0x13200C)                \
    X(QORB_EVENT_CMDHANDLER_GET_NOTIFICATIONS, 0x13200D)              \
    X(QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG, 0x13200E)              \
    X(QORB_EVENT_CMDHANDLER_GET_AC_NOTIFICATIONS, 0x13200F)           \
    X(QORB_EVENT_CMDHANDLER_GET_AC_INV_REPORT, 0x132010)              \
    X(QORB_EVENT_CMDHANDLER_GET_RTIM_REPORT, 0x132011)                \
    X(QORB_EVENT_CMDHANDLER_GET_BM_REPORT, 0x132012)                  \
    X(QORB_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS, 0x132013)        \
    X(QORB_EVENT_CMDHANDLER_IM_BASELINE_SCAN_COMPLETED, 0x132014)     \
    X(QORB_EVENT_CMDHANDLER_IM_SCAN_FOR_CHANGES_COMPLETE, 0x132015)   \
    X(QORB_EVENT_CMDHANDLER_IM_EVENT_FQ, 0x132016)                    \
    X(QORB_EVENT_CMDHANDLER_IM_PARTIAL_BASELINE_SCAN_COMPLETED, 0x132017) \
    X(QORB_EVENT_CMDHANDLER_GET_SUSPICIOUS_EVENT, 0x132018)           \
    X(QORB_EVENT_CMDHANDLER_GET_ADC_REPORT, 0x132019)                 \
    X(QORB_EVENT_ODSCAN_START_SCAN, 0x232001)                         \
    X(QORB_EVENT_ODSCAN_STOP_SCAN, 0x232002)                          \
    X(QORB_EVENT_ODSCAN_SET_NUM_WORKERS, 0x232005)                    \
    X(QORB_EVENT_PROCESS_EXCLUSION_QUERY, 0x24B001)                   \
    X(QORB_EVENT_RTSCAN_PURGE_ALL_CACHE, 0x319003)                    \
    X(QORB_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM, 0x319005)               \
    X(QORB_EVENT_RTS_ADAPTER_TOPN_BUSY_PROCESS, 0x33200A)             \
    X(QORB_EVENT_RTS_ADAPTER_TOPN_DIR_PATH, 0x33200B)                 \
    X(QORB_EVENT_RTS_ADAPTER_SELF_PROTECTION, 0x33200F)               \
    X(QORB_EVENT_SCANENGINE_RESTART, 0x47D005)                        \
    X(QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG, 0x47D008)                \
    X(QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, 0x47D009)        \
    X(QORB_EVENT_SCANENGINE_GET_ENGINE_VER, 0x47D00A)                 \
    X(QORB_EVENT_SCANENGINE_GET_PATTERNS_VER, 0x47D00B)               \
    X(QORB_EVENT_SCANENGINE_SCAN_REQC, 0x47D00C)                      \
    X(QORB_EVENT_SCANENGINE_SCAN_REQD, 0x47D00D)                      \
    X(QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES, 0x47D00E)        \
    X(QORB_EVENT_SCANENGINE_GET_DUP_MS_CONFIG, 0x47D00F)              \
    X(QORB_EVENT_SCANENGINE_SCAN_SYNC, 0x47D010)                      \
    X(QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, 0x47D011)         \
    X(QORB_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC, 0x47D012)           \
    X(QORB_EVENT_SCANENGINE_SUSPICIOUS_EVENT, 0x47D013)               \
    X(QORB_EVENT_SCANENGINE_CLONE_KXC, 0x47D014)                      \
    X(QORB_EVENT_AMSCAN_MS_SYNC, 0x500401)                            \
    X(QORB_EVENT_AC_BUILD_INVENTORY, 0x525801)                        \
    X(QORB_EVENT_AC_SET_RULESETS, 0x525802)                           \
    X(QORB_EVENT_AC_SET_CONFIG, 0x525803)                             \
    X(QORB_EVENT_AC_GET_STATUS, 0x525804)                             \
    X(QORB_EVENT_AC_GET_INVENTORY, 0x525805)                          \
    X(QORB_EVENT_AC_GET_METRICS, 0x525806)                            \
    X(QORB_EVENT_AC_CHECK_RUNNING_PROCESS_STATUS, 0x525807)           \
    X(QORB_EVENT_RECOMMENDATION_SCAN_START, 0x54B001)                 \
    X(QORB_EVENT_SAP_SET_ABILITY, 0x564002)                           \
    X(QORB_EVENT_SAP_SET_VM_CONFIG, 0x564003)                         \
    X(QORB_EVENT_SAP_GET_STATUS, 0x564004)                            \
    X(QORB_EVENT_QSNE_GET_SENSOR_INDICATOR, 0x57D001)                 \
    X(QORB_EVENT_QSNE_GET_SENSOR_ACTIVITY, 0x57D002)                  \
    X(QORB_EVENT_QSNE_SET_XDR_CONFIG, 0x57D004)                       \
    X(QORB_EVENT_QSNE_HANDLE_COMMAND, 0x57D005)                       \
    X(QORB_EVENT_IM_RTIM_SET_CONFIG, 0x596001)                        \
    X(QORB_EVENT_IM_BUILD_BASELINE, 0x596002)                         \
    X(QORB_EVENT_IM_SCAN_FOR_CHANGES, 0x596003)                       \
    X(QORB_EVENT_IM_SET_RULESET, 0x596004)                            \
    X(QORB_EVENT_IM_GET_STATUS, 0x596005)                             \
    X(QORB_EVENT_IM_MIGRATE_BASELINE, 0x596006)                       \
    X(QORB_EVENT_IM_GET_BASELINE, 0x596007)                           \
    X(QORB_EVENT_HANG_TEST_IPC_HANG, 0x600401)                        \
    X(QORB_EVENT_COMMON_VMOTION_RESTORE, 0xFFFFC03)                   \
    X(QORB_EVENT_COMMON_QUERY_VM, 0xFFFFC04)                          \
    X(QORB_EVENT_COMMON_DELETE_VM, 0xFFFFC05)                         \
    X(QORB_EVENT_COMMON_STOP_VM, 0xFFFFC06)                           \
    X(QORB_EVENT_COMMON_RELOAD_ALL_CONFIG, 0xFFFFC07)                 \
    X(QORB_EVENT_COMMON_SCANCTRL_UNLOADED, 0xFFFFC08)                 \
    X(QORB_EVENT_COMMON_START_ODS, 0xFFFFC09)                         \
    X(QORB_EVENT_COMMON_STOP_ODS, 0xFFFFC0C)                          \
    X(QORB_EVENT_COMMON_SCAN_SYNC, 0xFFFFC0D)                         \
    X(QORB_EVENT_COMMON_SCAN_ASYNC, 0xFFFFC0E)

/* Expands each X(name, id) into "name = (id)," inside an enum body. The trailing comma after the
   last entry is legal in C99 and C++11. */
#define QORB_IDS_ENUM_ENTRY(name, id) name = (id),
/* Both enums are anonymous, so they only define int constants and no type. Every ID must therefore
   fit in an int, below 0x80000000; the largest here is 0xFFFFC0E. Module and event names share one
   namespace, so no name may appear in both lists. */
enum { QORB_MODULE_LIST(QORB_IDS_ENUM_ENTRY) };
enum { QORB_EVENT_LIST(QORB_IDS_ENUM_ENTRY) };
#undef QORB_IDS_ENUM_ENTRY

/* One catalogue row, which pairs a module or event ID with its name. The same row type serves both
   catalogues. */
typedef struct qorb_id_name {
    /* A QORB_MODULE_ID in qorb_module_catalogue and a QORB_EVENT_ID in qorb_event_catalogue. The
       field itself does not tell which. */
    uint32_t id;
    const char *name;
} qorb_id_name;

/* Ascending by ID. */
extern const qorb_id_name qorb_module_catalogue[];
/* The number of rows in qorb_module_catalogue. The arrays are declared without a size, so this
   count is the only bound on indexing them from another file. */
extern const size_t qorb_module_catalogue_count;
/* Rows follow the same ascending order as QORB_EVENT_LIST, with the common events last because
   their IDs are the highest. */
extern const qorb_id_name qorb_event_catalogue[];
/* The number of rows in qorb_event_catalogue, the bound for any loop over it. */
extern const size_t qorb_event_catalogue_count;

/* The catalogue name of an ID, or NULL when the catalogue has none. */
const char *qorb_module_id_name(QORB_MODULE_ID id);
/* Looks only in the event catalogue. A module ID passed here, or an event ID passed to
   qorb_module_id_name, compiles without complaint because both are uint32_t. */
const char *qorb_event_id_name(QORB_EVENT_ID id);

#ifdef __cplusplus
}
#endif

#endif /* QORB_IDS_H */
