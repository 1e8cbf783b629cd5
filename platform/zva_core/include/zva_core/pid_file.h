#ifndef ZVA_CORE_PID_FILE_H
#define ZVA_CORE_PID_FILE_H

#include <sys/types.h>

namespace ZvaCore {

extern "C" {
/* The process id in path (decimal text), 0 when the file is missing, empty
 * or holds anything but one positive number. */
pid_t ReadPidFile(const char *path);
/* Writes pid as decimal text through a temporary file and a rename; 0 on
 * success, -1 with errno set otherwise (an old file stays untouched). */
int WritePidFile(const char *path, pid_t pid);
}

} // namespace ZvaCore

#endif
