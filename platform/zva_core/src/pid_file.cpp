/* Pid files: one decimal process id, written atomically. */
#include "zva_core/pid_file.h"

#include "number_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZvaCore {

// Returns 0 for no path, a file that cannot be opened or read, an empty file, or text that
// ParseDecimal rejects, and pids below 1 are rejected, so 0 always means no usable pid. Only one
// read of at most 31 bytes is made, so a longer file is judged by its first 31 bytes alone.
pid_t ReadPidFile(const char *path)
{
    if (!path)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[32];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return 0;
    // The buffer is read one byte short of its size, leaving room for this terminator that
    // ParseDecimal needs.
    buf[n] = '\0';
    int64_t pid;
    if (!ParseDecimal(buf, 1, 0x3fffffff, &pid))
        return 0;
    return static_cast<pid_t>(pid);
}

// Writes "pid\n" to a fresh temporary file named after path, syncs it and renames it over path, so
// a reader sees either the old content or the whole new line. On any failure the temporary file is
// removed and -1 is returned with errno set.
int WritePidFile(const char *path, pid_t pid)
{
    if (!path || pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    std::string tmp = std::string(path) + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return -1;
    char text[32];
    int len = snprintf(text, sizeof text, "%ld\n", static_cast<long>(pid));
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text, static_cast<size_t>(len)) == len && fsync(fd) == 0;
    // Keeps the errno of a failed chmod, write or fsync, because close or rename may leave errno
    // set to something else or to zero.
    int saved = errno;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path) == 0;
    if (!ok) {
        saved = errno ? errno : saved;
        unlink(name.data());
        errno = saved;
        return -1;
    }
    return 0;
}

// The returned descriptor holds the lock for as long as it stays open. A file that is a link, not
// a regular file, owned by another user or open to group or others is refused. With LOCK_NB, a
// lock already held elsewhere fails at once rather than waiting.
int TakeLockFile(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        err = EPERM;
    if (err == 0) {
        int rc;
        do
            rc = flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0)
            err = errno;
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace ZvaCore
