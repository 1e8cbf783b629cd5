/* Helpers shared by the payload record files. */
#include "qorb_rec_util.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

// *dst is cleared first, so on every return it is either NULL or a new copy that the caller owns.
int rec_strdup(char **dst, const char *src)
{
    *dst = NULL;
    if (src == NULL)
        return 0;
    *dst = strdup(src);
    return *dst != NULL ? 0 : -1;
}

int rec_memdup(void **dst, const void *src, size_t len)
{
    *dst = NULL;
    if (src == NULL)
        return 0;
    *dst = malloc(len);
    if (*dst == NULL)
        return -1;
    memcpy(*dst, src, len);
    return 0;
}

// Example: size 4 and src "abcdef" give "abc" plus the terminator; strnlen stops at size - 1, so
// src need not be terminated within that range.
void rec_strlcpy(char *dst, const char *src, size_t size)
{
    size_t n = 0;

    if (size == 0)
        return;
    if (src != NULL) {
        n = strnlen(src, size - 1);
        memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

const char *rec_str(const char *s)
{
    return s != NULL ? s : "(null)";
}

void rec_free_strv(char **v, int count)
{
    if (v == NULL)
        return;
    for (int i = 0; i < count; i++)
        free(v[i]);
    free(v);
}

// The array is zeroed so that a failure midway can free all count entries: those not yet copied
// are NULL.
int rec_copy_strv(char ***dst, char *const *src, int count)
{
    *dst = NULL;
    if (src == NULL || count <= 0)
        return 0;
    char **v = (char **)calloc((size_t)count, sizeof(char *));
    if (v == NULL)
        return -1;
    for (int i = 0; i < count; i++) {
        if (rec_strdup(&v[i], src[i]) != 0) {
            rec_free_strv(v, count);
            return -1;
        }
    }
    *dst = v;
    return 0;
}

} /* extern "C" */
