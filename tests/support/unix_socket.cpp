/*
 * Opens Unix-domain stream sockets: socket_for checks the path fits and fills the address, then
 * ListenUnix binds and listens or ConnectUnix connects, closing the socket on failure with the
 * failing call's errno kept.
 */
#include "unix_socket.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qorbtest {

namespace {

/* A stream socket and the address of path; -1 when path does not fit. */
int socket_for(const std::string &path, struct sockaddr_un *addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, so a path exactly its size is refused.
    if (path.size() >= sizeof(addr->sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int close_keeping_errno(int fd)
{
    // close may change errno, so the earlier failure's code is put back for the caller.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

} // namespace

int ListenUnix(const std::string &path, int backlog)
{
    struct sockaddr_un addr;
    int fd = socket_for(path, &addr);
    if (fd < 0)
        return -1;
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, backlog) != 0)
        return close_keeping_errno(fd);
    return fd;
}

int ConnectUnix(const std::string &path)
{
    struct sockaddr_un addr;
    int fd = socket_for(path, &addr);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0)
        return close_keeping_errno(fd);
    return fd;
}

} // namespace qorbtest
