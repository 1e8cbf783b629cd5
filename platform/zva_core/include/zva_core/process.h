#ifndef ZVA_CORE_PROCESS_H
#define ZVA_CORE_PROCESS_H

namespace ZvaCore {

extern "C" {
/* Runs argv[0] (searched in PATH) with the NULL-terminated argv and waits
 * for it.  0 when it ran; *exitStatus is its exit status, or 128 plus the
 * signal that ended it.  -1 with errno set when it could not be started. */
int Execute(const char *const *argv, int *exitStatus);

/* Runs the program at argv[0] (a path, never searched) as a root-run
 * script is run: only when it belongs to root or to this user and no one
 * else may write it; with an environment of its own (a fixed PATH and
 * ZV_AGENT_ROOT when set), every signal at its default and none blocked,
 * in a process group of its own; for at most seconds, and no longer than
 * stopAsked (when given) answers false, polled while it runs.  One that
 * runs longer is killed with its group.  0 when it ended, with
 * *exitStatus as for Execute; -1 with errno set otherwise: EPERM (another
 * owner, or writable by others; not run), ETIMEDOUT or ECANCELED (killed),
 * or the cause it could not be started. */
int ExecuteChecked(const char *const *argv, int seconds, bool (*stopAsked)(void), int *exitStatus);

/* Fills each closed one of descriptors 0-2 from /dev/null, so that no file
 * the program opens later becomes one of them and receives its output.
 * Called first in main; false when one could not be filled. */
bool FillStandardStreams(void);
}

} // namespace ZvaCore

#endif
