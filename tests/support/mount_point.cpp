/*
 * Mounts a tmpfs or a read-only bind over a folder and records it in m_dir, so Unmount, also run
 * by the destructor, detaches that folder once. FillUp writes zero blocks until the disk is full.
 */
#include "mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qorbtest {

MountPoint::~MountPoint()
{
    Unmount();
}

void MountPoint::Unmount()
{
    if (!m_dir.empty())
        umount2(m_dir.c_str(), MNT_DETACH);
    m_dir.clear();
}

bool MountPoint::Tmpfs(const std::string &dir, size_t bytes, std::string *why)
{
    // For example, bytes 65536 gives "size=65536,mode=0755".
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        *why = "cannot mount a tmpfs on " + dir + ": " + strerror(errno);
        return false;
    }
    m_dir = dir;
    return true;
}

bool MountPoint::ReadOnly(const std::string &dir, std::string *why)
{
    /* A bind mount takes its read-only flag only in a second step. */
    if (mount(dir.c_str(), dir.c_str(), NULL, MS_BIND, NULL) != 0) {
        *why = "cannot bind-mount " + dir + ": " + strerror(errno);
        return false;
    }
    // m_dir is set before the remount so that a failed remount undoes the bind through Unmount.
    m_dir = dir;
    if (mount(NULL, dir.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0) {
        *why = "cannot make " + dir + " read-only: " + strerror(errno);
        Unmount();
        return false;
    }
    return true;
}

bool FillUp(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // No room even to create the file already means a full disk.
    if (fd < 0)
        return errno == ENOSPC;
    static const char block[4096] = {0};
    int err = 0;
    for (;;) {
        ssize_t n = write(fd, block, sizeof(block));
        if (n > 0)
            continue;
        // A zero-byte write counts as no room; EINTR retries, and any other error ends the loop.
        err = n < 0 ? errno : ENOSPC;
        if (err != EINTR)
            break;
    }
    close(fd);
    return err == ENOSPC;
}

} // namespace qorbtest
