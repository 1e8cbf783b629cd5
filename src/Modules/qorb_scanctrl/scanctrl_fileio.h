/* Small file helpers of scan control. */
#ifndef SCANCTRL_FILEIO_H
#define SCANCTRL_FILEIO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes all n bytes, retrying after signals; 0, or -1 with errno set
 * (ENOSPC for a write that made no progress). */
int sctrl_write_all(int fd, const void *buf, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_FILEIO_H */
