/* Opening files the way the agent core does for its callers. */
#ifndef ZVA_CORE_ZV_FILE_H
#define ZVA_CORE_ZV_FILE_H

#include <cstdio>

namespace ZvaCore {

/* fopen with the descriptor closed on exec, so that programs the process
 * starts never inherit a configuration file; EINTR is retried.  NULL (errno
 * set) on failure, also for a NULL path or mode. */
FILE *zvFopen(const char *path, const char *mode);

} // namespace ZvaCore

#endif
