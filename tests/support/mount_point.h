/* A file system mounted over a folder for the length of a test: a small
 * tmpfs (a disk that fills up) or a read-only view of the folder.  Only
 * where the machine lets the test mount (root, in a namespace that
 * allows it); otherwise Mount says why, for the test to skip. */
#ifndef QORB_TEST_MOUNT_POINT_H
#define QORB_TEST_MOUNT_POINT_H

#include <stddef.h>

#include <string>

namespace qorbtest {

class MountPoint {
public:
    MountPoint() = default;
    /* Unmounts (detached, so that a process still inside does not stop it). */
    ~MountPoint();
    MountPoint(const MountPoint &) = delete;
    MountPoint &operator=(const MountPoint &) = delete;

    /* A tmpfs of bytes over dir: what dir held is hidden meanwhile. */
    bool Tmpfs(const std::string &dir, size_t bytes, std::string *why);
    /* dir as it is, read-only: root's writes fail with EROFS there too. */
    bool ReadOnly(const std::string &dir, std::string *why);
    void Unmount();

private:
    std::string m_dir;
};

/* Fills the file system of dir with a file of that name until a write
 * fails for want of room; false when it failed for another reason. */
bool FillUp(const std::string &path);

} // namespace qorbtest

#endif
