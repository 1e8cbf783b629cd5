/* Small file helpers of scan control. */
#ifndef SCANCTRL_FILEIO_H
#define SCANCTRL_FILEIO_H

#include <stddef.h>
#include <stdint.h>

#include "qorb_scan_request.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes all n bytes, retrying after signals; 0, or -1 with errno set
 * (ENOSPC for a write that made no progress). */
int sctrl_write_all(int fd, const void *buf, size_t n);

/* The file's size as the plug-in reports it: the 64-bit query when the
 * plug-in has one, else the 32-bit one.  A size that does not fit a signed
 * 64-bit value comes back negative.  0 or the query's error. */
int sctrl_plugin_size(qorb_ioplugin *p, int64_t *size);

/* Bytes a file may grow by while scan control reads it through its
 * plug-in, as the engine allows: past them it changed, and a pseudo-file
 * that reports one size and reads on cannot hold a reader. */
#define SCTRL_READ_GROWTH_MARGIN (1024 * 1024)

/* The most a reader takes from the plug-in: the size it reports and the
 * margin; UINT64_MAX when it reports none. */
uint64_t sctrl_plugin_read_limit(qorb_ioplugin *p);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_FILEIO_H */
