#ifndef ZVA_CORE_PROCESS_H
#define ZVA_CORE_PROCESS_H

namespace ZvaCore {

extern "C" {
/* Runs argv[0] (searched in PATH) with the NULL-terminated argv and waits
 * for it.  0 when it ran; *exitStatus is its exit status, or 128 plus the
 * signal that ended it.  -1 with errno set when it could not be started. */
int Execute(const char *const *argv, int *exitStatus);
}

} // namespace ZvaCore

#endif
