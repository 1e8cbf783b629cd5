/*
 * Whole-file reads and writes over open, read and write, plus readers of the kernel's /proc files.
 * ReadFile and WriteFile retry on EINTR and report other failures as an empty string or false.
 * MakeDirs makes each slash-ended prefix in turn. The syscall helpers read a thread's /proc
 * syscall file, which holds the call number and then its arguments in hex, and follow the first
 * argument through the process's /proc fd links.
 */
#include "file_io.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace qorbtest {

std::string ReadFile(const std::string &path)
{
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        // An interrupted read is retried; any other error or end of file stops the loop, so a
        // failing read gives a short string rather than an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, (size_t)n);
    }
    close(fd);
    return data;
}

bool WriteFile(const std::string &path, const std::string &content)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write would loop forever, so it counts as a failure with EIO; errno is saved
        // because close may overwrite it.
        if (n <= 0) {
            int saved = n < 0 ? errno : EIO;
            close(fd);
            errno = saved;
            return false;
        }
        done += (size_t)n;
    }
    // close can report a deferred write error, so its result decides the answer.
    return close(fd) == 0;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool MakeDirs(const std::string &path)
{
    // The search starts at index 1 so a leading slash gives no empty prefix: "/a/b/c" tries "/a",
    // then "/a/b". EEXIST is accepted because parents may already exist.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    // mkdir's EEXIST also covers a file that is not a folder, so stat checks what the path really
    // is.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::vector<std::string> FolderNames(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

long long ProcStatusValue(int pid, const std::string &key)
{
    std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
    std::string text = ReadFile(path);
    std::string head = key + ":";
    // The key only matches at a line start: key "Vm" gives head "Vm:", which does not match
    // "VmRSS:". strtoll skips the whitespace after the colon.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, head.size(), head) == 0)
            return strtoll(text.c_str() + at + head.size(), nullptr, 10);
        at = end + 1;
    }
    return -1;
}

/* A running thread shows "running", a sleeping one its call's number. */
static bool SyscallIsAWrite(const std::string &path)
{
    std::string text = ReadFile(path);
    long nr = -1;
    // A running thread's "running" has no leading number, so sscanf fails and the thread counts as
    // not writing.
    if (sscanf(text.c_str(), "%ld ", &nr) != 1)
        return false;
    return nr == SYS_sendto || nr == SYS_sendmsg || nr == SYS_write || nr == SYS_writev;
}

bool BlockedInAWrite(pid_t tid)
{
    return SyscallIsAWrite("/proc/self/task/" + std::to_string(tid) + "/syscall");
}

/* A thread sleeping in a send whose descriptor (the call's first argument)
 * is a socket: not a log or pipe write under disk pressure. */
static bool SyscallIsASendOnASocket(pid_t pid, const std::string &path)
{
    if (!SyscallIsAWrite(path))
        return false;
    long nr = -1;
    unsigned long fd = 0;
    // The second field is the call's first argument in hex, which for these calls is the
    // descriptor.
    if (sscanf(ReadFile(path).c_str(), "%ld %lx", &nr, &fd) != 2)
        return false;
    char target[64] = {};
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    // One byte is held back so the zeroed buffer stays terminated, since readlink adds no
    // terminator.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && strncmp(target, "socket:", 7) == 0;
}

bool AnyThreadBlockedInAWrite(pid_t pid)
{
    std::string task = "/proc/" + std::to_string(pid) + "/task/";
    // Any one thread suffices; each must be sleeping in a write-type call on a socket descriptor.
    for (const std::string &tid : FolderNames(task))
        if (SyscallIsASendOnASocket(pid, task + tid + "/syscall"))
            return true;
    return false;
}

} // namespace qorbtest
