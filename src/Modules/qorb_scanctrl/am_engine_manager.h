/* The engine manager of one engine generation: an engine handle that loads
 * the pattern families of the working folder once, the custom
 * suspicious-object lists, and the configuration engines that share its
 * patterns (am_engine.h).  It records the loaded pattern files in
 * "pattern.info" and the engine version for "engines.xml". */
#ifndef AM_ENGINE_MANAGER_H
#define AM_ENGINE_MANAGER_H

#include <glib.h>
#include <stdint.h>

#include "am_engine.h"
#include "qorb_nebu.h"
#include "scanctrl_am_config.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCTRL_PATTERN_INFO      "pattern.info"
#define SCTRL_TAVRIN_CDF_FILE   "TavrinListCDF.dat"
#define SCTRL_TAVRIN_UDF_FILE   "TavrinListUDF.dat"
#define SCTRL_TAVRIN_CDF        1     /* list types: suspicious objects */
#define SCTRL_TAVRIN_UDF        2     /* user-defined */

/* The custom list files: a little-endian int32 count, then count records of
 * 64 bytes; the engine's block: a 12-byte header, then 48-byte records. */
#define SCTRL_TAVRIN_FILE_RECORD   64
#define SCTRL_TAVRIN_BLOCK_HEADER  12
#define SCTRL_TAVRIN_BLOCK_RECORD  48
#define SCTRL_TAVRIN_NAME_MAX      16

/* Type tag, compared by address. */
extern const char am_engine_manager_t_str[];    /* "scanctrl_am_engine_manager_t" */

struct _am_eng_info {
    const char *type;                   /* am_engine_manager_t_str */
    KXHANDLE m_handle;                  /* loads the patterns; quit without am_engine_mutex */
    int32_t m_read_count;               /* out value of the pattern reads */
    GList *m_engine_list;               /* am_engine_t, newest first; under sctrl_mutex */
    KX_NEBU_HANDLE m_pnebu_handle;      /* NULL without the reputation service */
};

/* Loads the base family ("nebu$oth." with reputation_flag, "mox$gar."
 * without; none ends the manager), then "xqblack.", "xqwhite." and, without
 * reputation, "tudwen." when present; a family that fails to load is
 * skipped.  NULL on failure. */
am_engine_manager_t *am_engine_manager_new(int reputation_flag, KX_NEBU_HANDLE reputation);
/* Deletes every configuration engine (dropping the list's references) and
 * quits the handle.  Called with sctrl_mutex held, or when no other thread
 * can reach the manager. */
void am_engine_manager_delete(am_engine_manager_t *manager);
/* The type tag when valid, else NULL (no log). */
const char *am_engine_manager_check(const am_engine_manager_t *manager);

/* An engine for every configuration info of config_manager, failures
 * ignored; nothing unless both pass their checks.  0.  Called with
 * sctrl_mutex held. */
int am_vm_engine_manager_start(scanctrl_am_config_manager_t *config_manager, am_engine_manager_t *manager);

/* Loads a custom list file into the engine: the engine's result, 0 for a
 * missing or empty file, -errno when the file cannot be read, -1 when its
 * count is negative or too large or the block cannot be allocated. */
int load_tavrin_list(KXHANDLE handle, const char *path, int list_type);
/* Appends "<base><file>\n" to "pattern.info". */
void save_pattern_info(const char *base, const char *file);
/* The engine version text "%u.%.3u.%u" of major, minor (times 10 while it
 * lies between 1 and 99) and build. */
void am_engine_version_text(const uint32_t version[4], char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* AM_ENGINE_MANAGER_H */
