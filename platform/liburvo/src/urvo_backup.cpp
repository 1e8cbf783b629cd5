/* Backup (quarantine) files: a fixed little-endian header followed by the
 * file's bytes under AES-128-CTR.  The cipher only keeps the copy from being
 * run or matched as it lies; the header's SHA-1 lets a restore prove that
 * it gives back the original bytes exactly.
 *
 *   0    8   magic "URVOBK01"
 *   8    4   u32 format 1
 *   12   4   u32 mode bits of the source
 *   16   4   i32 1: the name is UTF-8
 *   20   4   u32 length of the name (< 1024)
 *   24   8   i64 backup time, seconds
 *   32   8   u64 size of the source
 *   40   20  SHA-1 of the source
 *   60   16  counter block
 *   76   64  platform name, NUL-padded
 *   140  1024 source path, NUL-padded
 *   1164     encoded content */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "urvo.h"
#include "urvo_internal.h"

extern "C" {
void (*urvo_restore_observer)(int fd, const char *step) = nullptr;
}

namespace {

const size_t BK_HEADER = KX_BACKUP_HEADER_SIZE;
const size_t BK_NAME_OFF = 140;
static_assert(BK_NAME_OFF + KX_BACKUP_NAME_MAX == BK_HEADER, "header layout");
static_assert(sizeof(KXVIRUS_PROPERTY) == 22, "property record is 22 bytes");
const unsigned char BK_KEY[16] = {0x75, 0x72, 0x76, 0x6f, 0x2d, 0x71, 0x75, 0x61,
                                  0x72, 0x61, 0x6e, 0x74, 0x69, 0x6e, 0x65, 0x21};

void put_u32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i)); }
void put_u64(uint8_t *p, uint64_t v) { for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i)); }
uint32_t get_u32(const uint8_t *p) { uint32_t v = 0; for (int i = 3; i >= 0; i--) v = v << 8 | p[i]; return v; }
uint64_t get_u64(const uint8_t *p) { uint64_t v = 0; for (int i = 7; i >= 0; i--) v = v << 8 | p[i]; return v; }

bool write_all(int fd, const void *buf, size_t n)
{
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

ssize_t read_some(int fd, void *buf, size_t n)
{
    for (;;) {
        ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

bool read_all(int fd, void *buf, size_t n)
{
    char *p = (char *)buf;
    while (n > 0) {
        ssize_t r = read_some(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

struct Header {
    uint32_t mode;
    int32_t unicode;
    int64_t time;
    uint64_t size;
    uint8_t sha1[20];
    uint8_t iv[16];
    char platform[64];
    char name[KX_BACKUP_NAME_MAX];
};

int parse_header(const uint8_t *h, Header &out)
{
    if (memcmp(h, "URVOBK01", 8) != 0 || get_u32(h + 8) != 1)
        return KX_RC_BAD_BACKUP;
    uint32_t name_len = get_u32(h + 20);
    if (name_len >= KX_BACKUP_NAME_MAX)
        return KX_RC_BAD_BACKUP;
    memset(&out, 0, sizeof out);
    out.mode = get_u32(h + 12);
    out.unicode = (int32_t)get_u32(h + 16);
    out.time = (int64_t)get_u64(h + 24);
    out.size = get_u64(h + 32);
    memcpy(out.sha1, h + 40, 20);
    memcpy(out.iv, h + 60, 16);
    memcpy(out.platform, h + 76, 63);
    memcpy(out.name, h + BK_NAME_OFF, name_len);
    return 0;
}

int read_header(int fd, Header &out)
{
    uint8_t h[BK_HEADER];
    if (!read_all(fd, h, sizeof h))
        return KX_RC_BAD_BACKUP;
    return parse_header(h, out);
}

/* Streams in to out through the cipher, hashing the plain side. */
bool transcode(int in, int out, const uint8_t iv[16], bool encoding, uint8_t sha1[20], uint64_t &bytes)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    bool ok = c && md && EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, BK_KEY, iv) == 1 &&
              EVP_DigestInit_ex(md, EVP_sha1(), nullptr) == 1;
    unsigned char buf[65536], enc[65536 + 16];
    bytes = 0;
    while (ok) {
        ssize_t n = read_some(in, buf, sizeof buf);
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        int l = 0;
        ok = EVP_EncryptUpdate(c, enc, &l, buf, (int)n) == 1 && l == n &&
             EVP_DigestUpdate(md, encoding ? buf : enc, (size_t)n) == 1 && write_all(out, enc, (size_t)l);
        bytes += (uint64_t)n;
    }
    unsigned int dl = 0;
    if (ok)
        ok = EVP_DigestFinal_ex(md, sha1, &dl) == 1 && dl == 20;
    EVP_CIPHER_CTX_free(c);
    EVP_MD_CTX_free(md);
    return ok;
}

/* A new temporary file beside the backup being written, its name in tmp;
 * -1 when it cannot be made. */
int open_temp_beside(const char *path, std::string &tmp)
{
    tmp = std::string(path) + ".tmpXXXXXX";
    return mkstemp(&tmp[0]);
}

/* Closes the temporary file and, when everything written went well, renames
 * it over path; otherwise removes it.  Whether the file is in place; errno
 * tells why not. */
bool commit_temp(int out, const std::string &tmp, const char *path, bool ok)
{
    int err = errno;
    if (close(out) != 0) {
        err = errno;
        ok = false;
    }
    if (ok && rename(tmp.c_str(), path) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok)
        unlink(tmp.c_str());
    errno = err;
    return ok;
}

/* Moves tmp to name in dir when nothing is at name (EEXIST otherwise).  A
 * file system without the no-replace rename gets a hard link, which refuses
 * an existing name just as well. */
int place_new_at(int dir, const char *tmp, const char *name)
{
    if (renameat2(dir, tmp, dir, name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (linkat(dir, tmp, dir, name, 0) != 0)
        return -1;
    unlinkat(dir, tmp, 0);
    return 0;
}

/* A short temporary name for a restore into path's folder: the target's
 * own name may already be as long as a name can be. */
std::string restore_temp_name()
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint8_t r[8];
    if (RAND_bytes(r, sizeof r) != 1)
        for (size_t i = 0; i < sizeof r; i++)
            r[i] = (uint8_t)(rand() >> 3);
    std::string name = ".kxrst";
    for (uint8_t b : r)
        name += digits[b % 36];
    return name;
}

void restore_step(int fd, const char *step)
{
    if (urvo_restore_observer)
        urvo_restore_observer(fd, step);
}

/* Decodes the backup open at in (past its header) into tmp_name in dir:
 * made 0600, owned as asked, then given the backup's mode, flushed.  0 or a
 * KX_RC code with errno set; tmp_name is removed on failure. */
int restore_into_temp(int in, const Header &hd, int dir, const char *tmp_name, uid_t uid, gid_t gid)
{
    int out = openat(dir, tmp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return KX_RC_WRITE_FAIL;
    restore_step(out, "created");
    int rc = 0;
    uint8_t sha1[20];
    uint64_t bytes = 0;
    if (fchown(out, uid, gid) != 0) {
        rc = KX_RC_WRITE_FAIL;
    } else {
        restore_step(out, "owned");
        if (!transcode(in, out, hd.iv, false, sha1, bytes)) {
            rc = KX_RC_WRITE_FAIL;
        } else if (bytes != hd.size || memcmp(sha1, hd.sha1, 20) != 0) {
            rc = KX_RC_BAD_BACKUP;
            errno = EBADMSG;
        } else if (fchmod(out, hd.mode & 07777) != 0 || fsync(out) != 0) {
            rc = KX_RC_WRITE_FAIL;
        } else {
            restore_step(out, "moded");
        }
    }
    int err = errno;
    if (close(out) != 0 && rc == 0) {
        err = errno;
        rc = KX_RC_WRITE_FAIL;
    }
    if (rc != 0)
        unlinkat(dir, tmp_name, 0);
    errno = err;
    return rc;
}

}  // namespace

extern "C" int KXEncBackupFile(const char *source, const char *destination)
{
    if (!source || !destination)
        return KX_BK_OPEN_SOURCE;
    int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool examined = in >= 0 && fstat(in, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        int err = examined ? EINVAL : errno;
        if (in >= 0) close(in);
        errno = err;
        return KX_BK_OPEN_SOURCE;
    }
    std::string tmp;
    int out = open_temp_beside(destination, tmp);
    if (out < 0) {
        int err = errno;
        close(in);
        errno = err;
        return KX_BK_CREATE_DEST;
    }
    uint8_t h[BK_HEADER];
    memset(h, 0, sizeof h);
    memcpy(h, "URVOBK01", 8);
    put_u32(h + 8, 1);
    put_u32(h + 12, st.st_mode & 07777);
    put_u32(h + 16, 1);
    size_t name_len = strnlen(source, KX_BACKUP_NAME_MAX - 1);
    put_u32(h + 20, (uint32_t)name_len);
    put_u64(h + 24, (uint64_t)time(nullptr));
    snprintf((char *)h + 76, 64, "%s", "Linux");
    memcpy(h + BK_NAME_OFF, source, name_len);
    uint8_t iv[16];
    if (RAND_bytes(iv, sizeof iv) != 1)
        memset(iv, 0x5a, sizeof iv);
    memcpy(h + 60, iv, 16);
    uint8_t sha1[20];
    uint64_t bytes = 0;
    bool ok = write_all(out, h, sizeof h) && transcode(in, out, iv, true, sha1, bytes);
    if (ok) {
        put_u64(h + 32, bytes);
        memcpy(h + 40, sha1, 20);
        ok = pwrite(out, h, sizeof h, 0) == (ssize_t)sizeof h && fchmod(out, 0600) == 0 && fsync(out) == 0;
    }
    int err = errno;
    close(in);
    errno = err;
    return commit_temp(out, tmp, destination, ok) ? 0 : KX_BK_WRITE_DEST;
}

extern "C" int KXGetBackupFileInfo(const char *backup, KXBACKUP_INFO *info)
{
    if (!backup || !info)
        return KX_RC_INVALID_PARAM;
    int fd = open(backup, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return KX_RC_OPEN_FAIL;
    Header hd;
    int rc = read_header(fd, hd);
    close(fd);
    if (rc != 0)
        return rc;
    memset(info, 0, sizeof *info);
    memcpy(info->FileName, hd.name, sizeof info->FileName);
    memcpy(info->PlatformName, hd.platform, sizeof info->PlatformName);
    info->FileAttrib = hd.mode;
    info->IsUnicode = hd.unicode;
    info->backupTime = hd.time;
    info->FileSize = hd.size;
    return 0;
}

extern "C" int KXRestoreFileAt(const char *backup, int dir, const char *name, const char *tmp_name, uid_t uid,
                               gid_t gid)
{
    /* Both names are names in dir, never paths that leave it. */
    if (!backup || !name || !*name || !tmp_name || !*tmp_name || strchr(name, '/') || strchr(tmp_name, '/')) {
        errno = EINVAL;
        return KX_RC_INVALID_PARAM;
    }
    int in = open(backup, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return KX_RC_OPEN_FAIL;
    Header hd;
    int rc = read_header(in, hd);
    if (rc != 0) {
        close(in);
        errno = EBADMSG;
        return rc;
    }
    rc = restore_into_temp(in, hd, dir, tmp_name, uid, gid);
    close(in);
    if (rc != 0)
        return rc;
    /* A file at the target now is not the one that was quarantined (the
     * user may have written it since): it is never replaced. */
    if (place_new_at(dir, tmp_name, name) != 0) {
        int err = errno;
        unlinkat(dir, tmp_name, 0);
        errno = err;
        return KX_RC_WRITE_FAIL;
    }
    return 0;
}

extern "C" int KXRestoreFile(const char *backup, const char *target)
{
    if (!backup || !target || !*target)
        return KX_RC_INVALID_PARAM;
    std::string path(target);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return KX_RC_WRITE_FAIL;
    int rc = KXRestoreFileAt(backup, dir, name.c_str(), restore_temp_name().c_str(), (uid_t)-1, (gid_t)-1);
    int err = errno;
    close(dir);
    errno = err;
    return rc;
}
