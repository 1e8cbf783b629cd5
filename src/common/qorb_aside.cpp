/* Names a removal sets a file aside under, and the check that tells a file
 * set aside by its content. */
#include "qorb_aside.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include <openssl/evp.h>

namespace {

const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

/* The SHA-1 of the rest of fd compared with sha1: 1 same, 0 not, or a
 * negative errno. */
int same_digest(int fd, const uint8_t sha1[20])
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx)
        return -ENOMEM;
    int rc = EVP_DigestInit_ex(ctx, EVP_sha1(), NULL) == 1 ? 0 : -ENOMEM;
    static const size_t CHUNK = 65536;
    unsigned char *buf = rc == 0 ? new (std::nothrow) unsigned char[CHUNK] : NULL;
    if (rc == 0 && !buf)
        rc = -ENOMEM;
    while (rc == 0) {
        ssize_t n = read(fd, buf, CHUNK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            rc = -errno;
        else if (n == 0)
            break;
        else if (EVP_DigestUpdate(ctx, buf, (size_t)n) != 1)
            rc = -EIO;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (rc == 0)
        rc = EVP_DigestFinal_ex(ctx, md, &len) == 1 ? 0 : -EIO;
    delete[] buf;
    EVP_MD_CTX_free(ctx);
    if (rc != 0)
        return rc;
    return len == 20 && memcmp(md, sha1, 20) == 0 ? 1 : 0;
}

}  // namespace

extern "C" int qorb_aside_name(char out[QORB_ASIDE_NAME_MAX])
{
    uint8_t r[QORB_ASIDE_RANDOM];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
        return -EIO;
    size_t at = sizeof QORB_ASIDE_PREFIX - 1;
    memcpy(out, QORB_ASIDE_PREFIX, at);
    for (uint8_t b : r)
        out[at++] = DIGITS[b % 36];
    out[at] = '\0';
    return 0;
}

extern "C" int qorb_aside_is_name(const char *name)
{
    size_t n = sizeof QORB_ASIDE_PREFIX - 1;
    if (!name || strncmp(name, QORB_ASIDE_PREFIX, n) != 0)
        return 0;
    size_t r = strspn(name + n, DIGITS);
    return r == QORB_ASIDE_RANDOM && name[n + r] == '\0';
}

extern "C" int qorb_aside_same_content(int dirfd, const char *name, uint64_t size, const uint8_t sha1[20])
{
    /* Only a regular file is opened (a device put at the name is never
     * touched), and without blocking, so that a FIFO exchanged in after
     * the look holds nothing. */
    struct stat look;
    if (fstatat(dirfd, name, &look, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -errno;
    if (!S_ISREG(look.st_mode) || (uint64_t)look.st_size != size)
        return 0;
    int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR ? 0 : -errno;
    int rc = qorb_aside_same_content_fd(fd, size, sha1);
    close(fd);
    return rc;
}

extern "C" int qorb_aside_same_content_fd(int fd, uint64_t size, const uint8_t sha1[20])
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size != size)
        return 0;
    if (lseek(fd, 0, SEEK_SET) != 0)
        return -errno;
    return same_digest(fd, sha1);
}

extern "C" int qorb_move_noreplace(int from_dir, const char *from, int to_dir, const char *to)
{
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -errno;
    if (linkat(from_dir, from, to_dir, to, 0) != 0)
        return -errno;
    /* The old name goes only while it is still the file just linked: a
     * file put there meanwhile (a program saving by rename) stays. */
    struct stat was, now;
    if (fstatat(to_dir, to, &was, AT_SYMLINK_NOFOLLOW) != 0 || fstatat(from_dir, from, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        was.st_dev != now.st_dev || was.st_ino != now.st_ino) {
        unlinkat(to_dir, to, 0);
        return -ESTALE;
    }
    return unlinkat(from_dir, from, 0) == 0 ? 0 : -errno;
}

extern "C" int qorb_move_aside(int dir, const char *from, const char *aside)
{
    if (renameat2(dir, from, dir, aside, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -errno;
    /* One rename moves whatever file stands at the name at that moment, so
     * a file saved there by rename meanwhile is moved too, found unlike the
     * file held by the caller's compare and put back; a link and an unlink
     * by name would lose it.  The aside name is random and found absent
     * just before, so the rename replaces nothing. */
    struct stat st;
    if (fstatat(dir, aside, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return -EEXIST;
    if (errno != ENOENT)
        return -errno;
    return renameat(dir, from, dir, aside) == 0 ? 0 : -errno;
}
