/* Small helpers shared by the payload record files.  Library-internal: the
 * symbols stay hidden so that modules bind only the records' own functions. */
#ifndef QORB_REC_UTIL_H
#define QORB_REC_UTIL_H

#include <stddef.h>

#define QORB_REC_HIDDEN __attribute__((visibility("hidden")))

#ifdef __cplusplus
extern "C" {
#endif

/* Duplicates src into *dst; a NULL src leaves *dst NULL.  Returns 0, or -1
 * when memory is short (then *dst is NULL). */
QORB_REC_HIDDEN int rec_strdup(char **dst, const char *src);

/* As rec_strdup for a raw block of len bytes. */
QORB_REC_HIDDEN int rec_memdup(void **dst, const void *src, size_t len);

/* Copies at most size - 1 characters of src (NULL: none) into dst and
 * terminates it, so that a fixed-size field never overflows. */
QORB_REC_HIDDEN void rec_strlcpy(char *dst, const char *src, size_t size);

/* Text to log for a string field: "(null)" when absent. */
QORB_REC_HIDDEN const char *rec_str(const char *s);

/* Frees each present entry of a counted string array, then the array. */
QORB_REC_HIDDEN void rec_free_strv(char **v, int count);

/* Copies a counted string array; absent entries stay absent.  0 or -1. */
QORB_REC_HIDDEN int rec_copy_strv(char ***dst, char *const *src, int count);

/* Releases an I/O plug-in through its own release operation, else frees
 * it; NULL is ignored. */
typedef struct qorb_ioplugin qorb_ioplugin;
QORB_REC_HIDDEN void rec_ioplugin_release(qorb_ioplugin *plugin);

#ifdef __cplusplus
}
#endif

#endif /* QORB_REC_UTIL_H */
