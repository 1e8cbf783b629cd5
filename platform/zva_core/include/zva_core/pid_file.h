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
/* Takes an exclusive lock on the file at path (made 0600 when missing),
 * never through a link.  Only a regular file of this user that no one else
 * may open is taken: anyone who could open it could hold it and so keep
 * every start out.  The descriptor (close-on-exec; the lock lasts while it
 * or a copy a fork inherited is open), or -1 with errno set: EWOULDBLOCK
 * when another process holds it, EPERM for a file of another owner or
 * mode. */
int TakeLockFile(const char *path);
}

} // namespace ZvaCore

#endif
