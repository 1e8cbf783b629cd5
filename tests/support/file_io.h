/* Whole-file reads and writes for tests. */
#ifndef QORB_TEST_FILE_IO_H
#define QORB_TEST_FILE_IO_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qorbtest {

/* The whole file; empty when it cannot be read (missing, a folder). */
std::string ReadFile(const std::string &path);
/* Replaces the file's content (a link is written at its target); true when
 * every byte was written, false with errno set otherwise. */
bool WriteFile(const std::string &path, const std::string &content);
/* Whether path names anything, a dangling symbolic link included. */
bool Exists(const std::string &path);
/* The names in a folder but "." and "..", sorted (empty when it cannot
 * be read): a temporary file left behind shows here. */
std::vector<std::string> FolderNames(const std::string &dir);
/* Makes the folder and its missing parents; true when path is a folder. */
bool MakeDirs(const std::string &path);
/* The number after "key:" in /proc/<pid>/status (pid 0: this process),
 * as the kernel writes it (kB for the sizes); -1 when there is no such line. */
long long ProcStatusValue(int pid, const std::string &key);
/* Whether thread tid of this process sleeps in a system call that writes
 * (write, writev, send, sendto, sendmsg), as /proc/self/task/<tid>/syscall
 * shows it: a sender blocked on a full socket. */
bool BlockedInAWrite(pid_t tid);
/* The same for any thread of process pid (of the same user), on a socket. */
bool AnyThreadBlockedInAWrite(pid_t pid);

} // namespace qorbtest

#endif
