/* Versions of the scan engine and of the loaded pattern families, as the
 * replies of the version queries, and the engine's telemetry service. */
#ifndef SCTRL_VERSIONS_H
#define SCTRL_VERSIONS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "am_engine_manager.h"
#include "qorb_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCTRL_ENGINE_NAME_LEN      64
#define SCTRL_TELEMETRY_TEXT_MAX   6400    /* each telemetry text's buffer */

/* The engine version reply: 88 bytes, freed with free. */
typedef struct sctrl_engine_version {
    char name[SCTRL_ENGINE_NAME_LEN];  /* "KXAPI" */
    uint32_t major;
    uint32_t minor;
    uint32_t build;                    /* the fourth value of KXGetVersion */
    uint32_t reserved;                 /* zero */
    int64_t time;                      /* seconds: the engine library's change, else now */
} sctrl_engine_version_t;

#ifdef __cplusplus
static_assert(sizeof(sctrl_engine_version_t) == 88, "the engine version reply is 88 bytes");
static_assert(offsetof(sctrl_engine_version_t, time) == 80, "the time stamp follows four zero bytes");
#endif

/* Rows {base name, display name} of the pattern families in reply order. */
typedef struct sctrl_pattern_name {
    const char *base;
    const char *display;
} sctrl_pattern_name_t;

extern const sctrl_pattern_name_t sctrl_pattern_name_table[6];

/* The result word bits of am_engine_get_telemetry. */
#define SCTRL_TLM_NO_ENABLED    0x80000001u
#define SCTRL_TLM_NO_METRICS    0x80000002u
#define SCTRL_TLM_NO_TELEMETRY  0x80000004u

/* Makes reply the event's reply unless the sender placed one, which is
 * kept (logged with what): false then, and reply stays the caller's. */
bool sctrl_place_reply(qorb_event *event, void *reply, uint64_t size, qorb_release_fn release, const char *what);

/* Puts the engine version reply into the event's reply (release: free). 0. */
int sctrl_get_engine_version(qorb_event *event);
/* Puts the list of pattern versions (none when empty) into the event's
 * reply (release: qorb_event_free_patterns_version). 0. */
int sctrl_get_patterns_version(am_engine_manager_t *manager, qorb_event *event);

int am_engine_start_telemetry_service(int thread_count, int enable);
int am_engine_stop_telemetry_service(int timeout);
/* Each output may be NULL (its bit is then set in the word); the texts are
 * the caller's to free. */
uint32_t am_engine_get_telemetry(uint32_t *scan_setting, uint32_t *disable_reason, bool *enabled, char **metrics,
                                 char **telemetry);

#ifdef __cplusplus
}
#endif

#endif /* SCTRL_VERSIONS_H */
