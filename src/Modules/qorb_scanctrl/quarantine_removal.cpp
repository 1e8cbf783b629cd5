/* Finishing at start a quarantine of this host's file that a kill cut short
 * while its file was being removed: the entry was still pending then, and
 * the removal's note tells by the file's size and content whether the file
 * is still at its name, was set aside beside it, or is gone. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qorb_aside.h"
#include "qorb_log.h"
#include "quarantine_int.h"

namespace {

/* Up to max bytes of the regular file name in dir, not through a link;
 * false when it cannot be read. */
bool read_small(int dir, const std::string &name, size_t max, std::string &out)
{
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n = 0;
    out.clear();
    while (out.size() <= max && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return n == 0 && out.size() <= max;
}

/* Whether a failure to reach the file's folder says it is gone from its
 * name (the folder removed or replaced: the path names nothing of it) or
 * only that it cannot be told now. */
bool cannot_tell(int err)
{
    return err == -ENOMEM || err == -EMFILE || err == -ENFILE || err == -EIO || err == -EINTR || err == -EAGAIN;
}

/* Copies of the file left at names the removal set it aside under, in the
 * folder open at dir, removed: the removal finished.  false when the
 * folder cannot be read or a name cannot be checked. */
bool remove_set_aside(int dir, const std::string &path, uint64_t size, const uint8_t *sha1)
{
    int fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool told = true;
    while (struct dirent *e = readdir(d)) {
        if (!qorb_aside_is_name(e->d_name))
            continue;
        int same = qorb_aside_same_content(dir, e->d_name, size, sha1);
        if (same < 0)
            told = false;
        else if (same == 1 && unlinkat(dir, e->d_name, 0) == 0)
            QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s, set aside as %s by a removal cut short, is removed",
                     path.c_str(), e->d_name);
    }
    closedir(d);
    return told;
}

uint64_t get_u64le(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

bool qtn_finish_cut_removal(int folder_fd, const std::string &folder, const std::string &id)
{
    std::string pending = id + QTN_PENDING_EXT, qtn = id + ".qtn", note, inf;
    struct stat st;
    if (fstatat(folder_fd, pending.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;   /* committed already, or never written */
    if (!read_small(folder_fd, id + QTN_REMOVAL_NOTE_EXT, QTN_REMOVAL_NOTE_LEN, note) ||
        note.size() != QTN_REMOVAL_NOTE_LEN || !read_small(folder_fd, id + ".inf", 65536, inf) || inf.empty() ||
        inf.back() != '\0') {
        QORB_LOG(QORB_LOG_ERR, "quarantine: %s/%s: the note of a removal cut short cannot be read; the pending "
                 "entry is kept for a later start", folder.c_str(), id.c_str());
        return true;
    }
    std::string path(inf.c_str());
    const uint8_t *raw = (const uint8_t *)note.data();
    uint64_t size = get_u64le(raw);
    std::string name, failed_at;
    int dir = qtn_open_parent_nofollow(path, name, failed_at);
    int there = dir >= 0 ? qorb_aside_same_content(dir, name.c_str(), size, raw + 8) : dir;
    bool told = there >= 0 || !cannot_tell(there);
    if (there == 0 && dir >= 0 && !remove_set_aside(dir, path, size, raw + 8)) {
        told = false;
        there = -EIO;
    }
    if (dir >= 0)
        close(dir);
    if (!told) {
        QORB_LOG(QORB_LOG_ERR, "quarantine: %s/%s: whether %s was removed cannot be told now (%s); the pending entry "
                 "is kept for a later start", folder.c_str(), id.c_str(), path.c_str(), strerror(-there));
        return true;
    }
    if (there == 1) {
        QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s/%s: a removal of %s was cut short before the file left its name; "
                 "the file stays and the pending entry goes", folder.c_str(), id.c_str(), path.c_str());
        return false;
    }
    if (renameat(folder_fd, pending.c_str(), folder_fd, qtn.c_str()) != 0) {
        QORB_LOG(QORB_LOG_ERR, "quarantine: %s/%s: the entry of the removed %s cannot be committed: %s(%d); it is "
                 "kept pending", folder.c_str(), id.c_str(), path.c_str(), strerror(errno), errno);
        return true;
    }
    QORB_LOG(QORB_LOG_NOTICE, "quarantine: %s/%s: a removal of %s was cut short after the file left its name; the "
             "entry is committed", folder.c_str(), id.c_str(), path.c_str());
    return false;
}
