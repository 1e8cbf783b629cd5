/* Configuration infos: scan control's compiled, reference-counted form of
 * one anti-malware configuration, with its lists split into arrays, and the
 * per-file exclusion decision built on them. */
#ifndef SCANCTRL_AM_CONFIG_H
#define SCANCTRL_AM_CONFIG_H

#include <glib.h>
#include <stdint.h>

#include "qorb_am_config.h"
#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest target and list token, in characters. */
#define SCANCTRL_PATH_MAX        1024
#define SCANCTRL_WILDCARD_DIR_MAX 1022

/* Results of file_in_exclude_table. */
#define SCANCTRL_EXCL_NONE        0
#define SCANCTRL_EXCL_EXTENSION   5    /* excluded or unlisted extension */
#define SCANCTRL_EXCL_DIRECTORY   6    /* excluded directory, or outside the scan directories */
#define SCANCTRL_EXCL_FILE        7
#define SCANCTRL_EXCL_BLOCKED_EXT 9
#define SCANCTRL_EXCL_PROCESS     15

extern const char scanctrl_am_config_info_t_str[];

typedef struct _am_engine am_engine_t;  /* am_engine.h */

extern const char scanctrl_am_config_manager_t_str[];

typedef struct _scanctrl_am_config_info {
    const char *type;                   /* scanctrl_am_config_info_t_str */
    qorb_am_config *config;             /* own deep copy */
    gint64 created_real;                /* both the creation time, microseconds */
    gint64 created_mono;
    volatile int32_t ref;               /* changed atomically */
    am_engine_t *engine;                /* per-configuration engine, owned by its manager */
    char **scan_dir_list;               /* NULL-terminated arrays, or NULL */
    char **exception_file_list;
    char **exception_dir_list;
    char **extlist_ProcessExclude;
    char **extlist_ProcessBlock;
    char **extlist_Process;
    char **mime_typelist_ProcessExclude;
    char **mime_typelist_ProcessBlock;
    char **mime_typelist_Process;
    uint32_t extlist_flags;             /* the configuration's cfg_reserved */
} scanctrl_am_config_info_t;

typedef struct _scanctrl_am_config_manager {
    const char *type;                   /* scanctrl_am_config_manager_t_str */
    GList *list;                        /* config infos, newest first; under sctrl_mutex */
    volatile int32_t last_id;           /* changed atomically */
    void *module;                       /* the module object, set at module init */
} scanctrl_am_config_manager_t;

scanctrl_am_config_manager_t *scanctrl_am_config_manager_new(void);
const char *scanctrl_am_config_manager_check(const scanctrl_am_config_manager_t *manager);
void scanctrl_am_config_manager_delete(scanctrl_am_config_manager_t *manager);
int32_t qorb_am_config_get_new_id(scanctrl_am_config_manager_t *manager);

const char *am_config_info_check(const scanctrl_am_config_info_t *info);
int32_t am_config_info_ref_inc(scanctrl_am_config_info_t *info);
int32_t am_config_info_ref_dec(scanctrl_am_config_info_t *info);
scanctrl_am_config_info_t *am_config_info_new(qorb_am_config *config);
void am_config_info_delete(scanctrl_am_config_info_t *info);
scanctrl_am_config_info_t *scanctrl_am_config_add(scanctrl_am_config_manager_t *manager, const qorb_am_config *config);

/* Splits a comma list; NULL when it has no item or a token of 1024 or more
 * characters.  Free with g_strfreev. */
char **am_config_strsplit(const char *text, int keep_blank);

int file_in_exclude_table(void *handle, const scanctrl_am_config_info_t *info, qorb_scan_result *result);
int cmp_path(void *handle, qorb_scan_result *result, const char *entry, int prefix_mode);
int dir_prefix_match(const char *path, const char *dir);
int wildcard_matching(void *handle, const char *target, const char *dir, const scanctrl_am_config_info_t *info,
                      qorb_scan_result *result);
int wildcard_folder_matching(void *handle, const char *dir, const scanctrl_am_config_info_t *info,
                             qorb_scan_result *result);
int wildcard_filename_matching(const char *target, const scanctrl_am_config_info_t *info);
int wildcard_process_matching(const char *image_path, const scanctrl_am_config_info_t *info);
int exclusion_matching(const char *text, char *const *patterns);
int scanctrl_mime_type_matching(const char *mime_type, char *const *patterns);
void scanctrl_get_fname_offset(const char *path, int *name_offset, int *ext_offset, int *ads_offset);
int scanctrl_dump_kxc(KXHANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_AM_CONFIG_H */
