/* De-duplication cache stand-in (libfarlocache).  For each quarantine
 * folder it remembers, per (file SHA-1, path SHA-1), the name under which a
 * copy of a suspicious file is kept and when that copy was last reported, so
 * that one file met again and again is copied once and reported once per
 * time-to-live. */
#ifndef FARLOCACHE_H
#define FARLOCACHE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answers of query_copy_file. */
#define FARLOCACHE_HIT            0x20000002u  /* kept and reported within the time-to-live */
#define FARLOCACHE_TTL_EXPIRED    0x20000003u  /* kept; time-to-live over: report again (name given) */
#define FARLOCACHE_MISS           0xE0000001u  /* not kept: copy it under the fresh name given */
#define FARLOCACHE_EINVAL         0xE0000002u  /* an argument is missing or the name buffer is too short */
#define FARLOCACHE_EIO            0xE0000003u  /* the folder's record file cannot be read or written */

#define FARLOCACHE_SHA1_LEN   20
#define FARLOCACHE_NAME_MAX   64               /* name buffer handed in, NUL included */
#define FARLOCACHE_DB_NAME    ".farlocache"    /* the record file inside the folder */

/* folder: the quarantine folder, ending in '/'.  *name_len holds the size
 * of name on entry and the name's length (without NUL) on return whenever a
 * name is given.  The records live in FARLOCACHE_DB_NAME in the folder and
 * are rewritten through a temporary file and rename; a record whose copy
 * (<name>.qtn, or <name> while it is being made) is gone is dropped. */
uint32_t query_copy_file(const char *folder, const uint8_t *file_sha1, const uint8_t *path_sha1, int32_t level,
                         const char *detection_name, uint64_t ttl, uint32_t *name_len, char *name);

#ifdef __cplusplus
}
#endif

#endif /* FARLOCACHE_H */
