/* The string pools of the payload and packet records: strings are
 * appended and named by their offset. */
#include <string.h>

#include "zvc.h"

int addstrn(uint8_t **pool, int *length, const void *bytes, int n)
{
    int at = *length;
    *pool = (uint8_t *)xrealloc(*pool, (size_t)at + (size_t)n);
    memcpy(*pool + at, bytes, (size_t)n);
    *length = at + n;
    return at;
}

int addstr_nt(zvc_pinfo *ps, const char *text)
{
    return addstrn(&ps->pl_pool, &ps->pl_pool_len, text, (int)strlen(text) + 1);
}

int addpktstrn(uint8_t **pool, uint32_t *length, const void *bytes, int n)
{
    int len = (int)*length;
    int at = addstrn(pool, &len, bytes, n);
    *length = (uint32_t)len;
    return at;
}
