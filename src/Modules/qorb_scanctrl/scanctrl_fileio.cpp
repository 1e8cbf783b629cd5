/* Small file helpers of scan control. */
#include <errno.h>
#include <unistd.h>

#include "scanctrl_fileio.h"

// Partial writes advance the pointer and loop. An EINTR retries the same bytes.
extern "C" int sctrl_write_all(int fd, const void *buf, size_t n)
{
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return -1;
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

// The 64-bit query wins when present. *size is written only on success, and -ENOSYS comes back
// when neither query exists.
extern "C" int sctrl_plugin_size(qorb_ioplugin *p, int64_t *size)
{
    if (p->cf_GetSizeEx) {
        uint64_t s = 0;
        int rc = p->cf_GetSizeEx(p->handle, &s);
        if (rc == 0)
            *size = s > (uint64_t)INT64_MAX ? -1 : (int64_t)s;
        return rc;
    }
    if (!p->cf_GetSize)
        return -ENOSYS;
    int32_t s = 0;
    int rc = p->cf_GetSize(p->handle, &s);
    if (rc == 0)
        *size = s;
    return rc;
}

// A failed query or a negative size means no limit (UINT64_MAX). Otherwise the result is the size
// plus 1 MiB; for example, 10 bytes gives 1048586. Sizes within 1 MiB of UINT64_MAX also get no
// limit instead of overflowing.
extern "C" uint64_t sctrl_plugin_read_limit(qorb_ioplugin *p)
{
    int64_t size = -1;
    if (sctrl_plugin_size(p, &size) != 0 || size < 0 || (uint64_t)size > UINT64_MAX - SCTRL_READ_GROWTH_MARGIN)
        return UINT64_MAX;
    return (uint64_t)size + SCTRL_READ_GROWTH_MARGIN;
}
