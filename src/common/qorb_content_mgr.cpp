/* Content cipher: AES-256-GCM keystream over buffers and whole files. */
#include "qorb_content_mgr.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "qorb_file.h"
#include "qorb_log.h"

/* Every file of this kind in the field is encrypted under these values;
 * changing them makes every shipped feature map unreadable. */
static const unsigned char content_key[32] = {
    0x6b, 0x1f, 0xd2, 0x93, 0x0e, 0x57, 0xa8, 0x3c, 0xf4, 0x21, 0x9d, 0x66, 0xb0, 0x4a, 0x7e, 0x15,
    0xc9, 0x38, 0x02, 0xe7, 0x5d, 0x8f, 0x71, 0xaa, 0x1b, 0xd6, 0x44, 0x0c, 0x97, 0xe3, 0x2f, 0x58,
};
/* GCM takes only the first 12 bytes (its default IV length). */
static const unsigned char content_iv[16] = {
    0x3a, 0x94, 0x5e, 0x07, 0xc1, 0x7b, 0x26, 0xf8, 0x8d, 0x40, 0xbe, 0x19, 0x62, 0xd5, 0x0f, 0xa3,
};

/* Files are read, transformed in place and written in blocks of this
 * size, so a file of any size needs about this much memory. */
#define CONTENT_FILE_BLOCK (1 << 20)
/* A pseudo-file (procfs, sysfs) states no true size: it is read to its end
 * up to this bound, and refused past it, as one without end
 * (/proc/self/pagemap) would fill the disk.  The kernel's text files stay
 * far below it (a large process's /proc/<pid>/maps is a few MiB), and the
 * content kept here (the feature map, small lists) is smaller still. */
#define CONTENT_PSEUDO_FILE_MAX (64LL << 20)

ContentMgr *ContentMgr::GetInstance()
{
    static ContentMgr instance;
    return &instance;
}

/* OpenSSL's text for the thread's last error, in the caller's buffer:
 * ERR_error_string(.., NULL) would share a static one between threads. */
static const char *content_ssl_error(char *buf, size_t len)
{
    ERR_error_string_n(ERR_get_error(), buf, len);
    return buf;
}

struct content_ops {
    int (*init)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *, const unsigned char *,
                const unsigned char *);
    int (*update)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int);
    int (*final)(EVP_CIPHER_CTX *, unsigned char *, int *);
    const char *init_name;
    const char *update_name;
};

static const content_ops content_encrypt_ops = {
    EVP_EncryptInit_ex, EVP_EncryptUpdate, EVP_EncryptFinal_ex,
    "EVP_EncryptInit_ex", "EVP_EncryptUpdate",
};
static const content_ops content_decrypt_ops = {
    EVP_DecryptInit_ex, EVP_DecryptUpdate, EVP_DecryptFinal_ex,
    "EVP_DecryptInit_ex", "EVP_DecryptUpdate",
};

/* A cipher context set up with the content key and IV; NULL (logged) when
 * that fails. */
static EVP_CIPHER_CTX *content_cipher_new(const content_ops &ops)
{
    char err[256];
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        QORB_LOG(QORB_LOG_ERR, "EVP_CIPHER_CTX_new() failed: %s",
                 content_ssl_error(err, sizeof(err)));
        return NULL;
    }
    if (ops.init(ctx, EVP_aes_256_gcm(), NULL, content_key, content_iv) != 1) {
        QORB_LOG(QORB_LOG_ERR, "%s() failed: %s", ops.init_name,
                 content_ssl_error(err, sizeof(err)));
        EVP_CIPHER_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

/* Feeds len bytes through the cipher, out may be in; the keystream goes on
 * where the last call left it, so any split of the input gives the same
 * bytes.  GCM gives back as many bytes as it takes. */
static bool content_update(EVP_CIPHER_CTX *ctx, const content_ops &ops, const unsigned char *in,
                           int len, unsigned char *out)
{
    char err[256];
    int produced = 0;
    if (ops.update(ctx, out, &produced, in, len) != 1 || produced != len) {
        QORB_LOG(QORB_LOG_ERR, "%s() failed: %s", ops.update_name,
                 content_ssl_error(err, sizeof(err)));
        return false;
    }
    return true;
}

/* No tag is kept or checked: the final step only flushes (nothing, for a
 * stream mode), and its verdict on the missing tag is meaningless. */
static int content_final(EVP_CIPHER_CTX *ctx, const content_ops &ops, unsigned char *out)
{
    int produced = 0;
    (void)ops.final(ctx, out, &produced);
    EVP_CIPHER_CTX_free(ctx);
    return produced;
}

static bool content_transform(const content_ops &ops, const unsigned char *in, int in_len,
                              unsigned char *out, int &out_len)
{
    if (in_len < 0 || out_len < 0) {
        QORB_LOG(QORB_LOG_ERR, "Invalid content length: (%d, %d)", in_len, out_len);
        return false;
    }
    EVP_CIPHER_CTX *ctx = content_cipher_new(ops);
    if (!ctx)
        return false;
    /* The rest of the input in one call: the cipher takes any length. */
    if (out_len < in_len) {
        if (!content_update(ctx, ops, in + out_len, in_len - out_len, out + out_len)) {
            EVP_CIPHER_CTX_free(ctx);
            return false;
        }
        out_len = in_len;
    }
    out_len += content_final(ctx, ops, out + out_len);
    return true;
}

bool ContentMgr::EncryptContentAES256GCM(unsigned char *in, int in_len, unsigned char *out,
                                         int &out_len)
{
    return content_transform(content_encrypt_ops, in, in_len, out, out_len);
}

bool ContentMgr::DecryptContentAES256GCM(unsigned char *in, int in_len, unsigned char *out,
                                         int &out_len)
{
    return content_transform(content_decrypt_ops, in, in_len, out, out_len);
}

/* Whether fd lies on a file system of the kernel's pseudo-files, whose
 * stated sizes (0 in procfs, 4096 in sysfs) say nothing of their content. */
static bool content_is_pseudo_file(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    switch ((unsigned long)fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

/* An input file opened for reading (a regular file only, the open never
 * waiting), its size in *size_out: 0 for a pseudo-file whatever it states
 * or holds, which is read to its end up to CONTENT_PSEUDO_FILE_MAX.
 * False (logged, errno set) otherwise. */
static bool content_open_input(const char *path, FILE **fp_out, long long *size_out)
{
    FILE *fp = qorb_file_open_regular(path);
    struct stat st;
    int err = fp == NULL ? errno : fstat(fileno(fp), &st) != 0 ? errno : 0;
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "Open input file %s failed", path);
        if (err == EINVAL)
            QORB_LOG(QORB_LOG_ERR, "%s is not a regular file", path);
        else
            QORB_LOG(QORB_LOG_ERR, "%s: %s", path, strerror(err));
        if (fp != NULL)
            fclose(fp);
        errno = err;
        return false;
    }
    *fp_out = fp;
    *size_out = content_is_pseudo_file(fileno(fp)) ? 0 : (long long)st.st_size;
    return true;
}

/* The most bytes an input of that size may give: its size, or for a
 * pseudo-file the bound. */
static long long content_input_max(long long size)
{
    return size > 0 ? size : CONTENT_PSEUDO_FILE_MAX;
}

/* Logs why an input that gave more than most bytes is refused; errno set. */
static void content_too_long(long long most, long long size)
{
    if (size > 0)
        QORB_LOG(QORB_LOG_ERR, "Input file grew while read: more than its %lld bytes", size);
    else
        QORB_LOG(QORB_LOG_ERR, "Input pseudo-file longer than %lld bytes, more than such content holds", most);
    errno = EFBIG;
}

/* Up to len bytes into buf, fewer only at the end of the file; -1 (logged
 * with the bytes read of the whole file so far, errno set) when the read
 * fails. */
static long long content_read_block(FILE *fp, unsigned char *buf, size_t len, long long done)
{
    size_t got = fread(buf, 1, len, fp);
    if (got < len && ferror(fp)) {
        int err = errno;
        QORB_LOG(QORB_LOG_ERR, "Read input file incompletely: (%lld, %lld)", done + (long long)got,
                 done + (long long)len);
        errno = err != 0 ? err : EIO;
        return -1;
    }
    return (long long)got;
}

/* A file read whole must end at the size measured at its open: one that
 * shrank meanwhile is refused rather than taken in part.  Size 0 is a
 * pseudo-file's, and says nothing. */
static bool content_read_whole(long long done, long long size)
{
    if (size == 0 || done == size)
        return true;
    QORB_LOG(QORB_LOG_ERR, "Read input file incompletely: (%lld, %lld)", done, size);
    QORB_LOG(QORB_LOG_ERR, "Input file ended at %lld of the %lld bytes it had at its open", done, size);
    errno = EIO;
    return false;
}

/* The rest of fp in one malloc'ed buffer with 32 bytes of room after it:
 * size bytes are expected, no more (0 for a pseudo-file, which says no
 * size: up to CONTENT_PSEUDO_FILE_MAX), and at most INT_MAX - 32 in all.
 * False (logged, errno set) when the read fails or the file is longer. */
static bool content_read_all(FILE *fp, long long size, unsigned char **buf_out, size_t *len_out)
{
    const long long most = content_input_max(size);
    if (most > (long long)INT_MAX - 32) {
        QORB_LOG(QORB_LOG_ERR, "Read input file incompletely: (%d, %lld)", 0, size);
        QORB_LOG(QORB_LOG_ERR, "Input file of %lld bytes, more than the %d this read takes", size, INT_MAX - 32);
        errno = EFBIG;
        return false;
    }
    size_t room = size > 0 ? (size_t)size : CONTENT_FILE_BLOCK;
    size_t done = 0;
    unsigned char *buf = (unsigned char *)malloc(room + 32);
    for (;;) {
        if (buf == NULL) {
            QORB_LOG(QORB_LOG_ERR, "Can not allocate memory for output file buffer");
            errno = ENOMEM;
            return false;
        }
        long long got = content_read_block(fp, buf + done, room - done, (long long)done);
        if (got < 0) {
            free(buf);
            return false;
        }
        done += (size_t)got;
        if (done < room)
            break;
        /* Full: one more byte tells the end from a file that goes on. */
        unsigned char next;
        got = content_read_block(fp, &next, 1, (long long)done);
        if (got == 0)
            break;
        if (got < 0 || (long long)room >= most) {
            free(buf);
            if (got > 0)
                content_too_long(most, size);
            return false;
        }
        room = (long long)room < most / 2 ? room * 2 : (size_t)most;
        unsigned char *bigger = (unsigned char *)realloc(buf, room + 32);
        if (bigger == NULL)
            free(buf);
        else
            bigger[done++] = next;
        buf = bigger;
    }
    *buf_out = buf;
    *len_out = done;
    return true;
}

/* The whole file, decrypted in the one buffer it is read into: its length
 * + 32 bytes, as callers may expect room after the content. */
bool ContentMgr::DecryptFileToBuffer(const char *path, char **buffer, int &length)
{
    FILE *fp = NULL;
    long long size = 0;
    if (!content_open_input(path, &fp, &size))
        return false;
    unsigned char *buf = NULL;
    size_t len = 0;
    bool ok = content_read_all(fp, size, &buf, &len) && content_read_whole((long long)len, size);
    fclose(fp);
    int out_len = 0;
    if (ok && !DecryptContentAES256GCM(buf, (int)len, buf, out_len)) {
        QORB_LOG(QORB_LOG_ERR, "Decrypt file content failed");
        errno = EIO;
        ok = false;
    }
    if (!ok) {
        free(buf);
        return false;
    }
    *buffer = (char *)buf;
    length = out_len;
    return true;
}

/* Streams in_path through the cipher into a temporary beside out_path,
 * block by block, and puts it in place only once all of the input was
 * read, transformed and written; any failure leaves out_path as it was. */
static bool content_file_to_file(bool encrypt, const char *in_path, const char *out_path)
{
    const content_ops &ops = encrypt ? content_encrypt_ops : content_decrypt_ops;
    const char *failed = encrypt ? "Encrypt file content failed" : "Decrypt file content failed";
    FILE *in = NULL;
    long long size = 0;
    if (!content_open_input(in_path, &in, &size))
        return false;
    qorb_file_writer *w = NULL;
    int err = qorb_file_writer_open(out_path, &w);
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "Open output file %s failed", out_path);
        QORB_LOG(QORB_LOG_ERR, "%s: %s", out_path, strerror(err));
        fclose(in);
        errno = err;
        return false;
    }
    bool ok = false;
    EVP_CIPHER_CTX *ctx = NULL;
    unsigned char *buf = (unsigned char *)malloc(CONTENT_FILE_BLOCK);
    if (!buf) {
        QORB_LOG(QORB_LOG_ERR, "Can not allocate memory for input file buffer");
        errno = ENOMEM;
    } else if (!(ctx = content_cipher_new(ops))) {
        QORB_LOG(QORB_LOG_ERR, "%s", failed);
        errno = EIO;
    } else {
        ok = true;
    }
    long long done = 0;
    const long long most = content_input_max(size);
    while (ok) {
        long long n = content_read_block(in, buf, CONTENT_FILE_BLOCK, done);
        if (n <= 0) {
            ok = n == 0 && content_read_whole(done, size);
            break;
        }
        if (n > most - done) {
            content_too_long(most, size);
            ok = false;
        } else if (!content_update(ctx, ops, buf, (int)n, buf)) {
            QORB_LOG(QORB_LOG_ERR, "%s", failed);
            errno = EIO;
            ok = false;
        } else if ((err = qorb_file_writer_write(w, buf, (size_t)n)) != 0) {
            /* a full disk ends the read at once, and is named */
            QORB_LOG(QORB_LOG_ERR, "Write output file %s faield", out_path);
            QORB_LOG(QORB_LOG_ERR, "%s: %s", out_path, strerror(err));
            errno = err;
            ok = false;
        }
        done += n;
    }
    err = errno;
    if (ctx) {
        int tail = content_final(ctx, ops, buf);
        if (ok && tail > 0)
            qorb_file_writer_write(w, buf, (size_t)tail);
    }
    fclose(in);
    free(buf);
    if (!ok) {
        qorb_file_writer_abort(w);
        errno = err;
        return false;
    }
    err = qorb_file_writer_commit(w);
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "Write output file %s faield", out_path);
        QORB_LOG(QORB_LOG_ERR, "%s: %s", out_path, strerror(err));
        errno = err;
        return false;
    }
    return true;
}

bool ContentMgr::DecryptFile(const char *in_path, const char *out_path)
{
    return content_file_to_file(false, in_path, out_path);
}

bool ContentMgr::EncryptFile(const char *in_path, const char *out_path)
{
    return content_file_to_file(true, in_path, out_path);
}
