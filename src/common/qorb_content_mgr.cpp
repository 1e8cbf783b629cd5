/* Content cipher: AES-256-GCM keystream over buffers and whole files. */
#include "qorb_content_mgr.h"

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

/* Cipher steps are fed at most one AES block at a time. */
#define CONTENT_STEP 16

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

static bool content_transform(const content_ops &ops, const unsigned char *in, int in_len,
                              unsigned char *out, int &out_len)
{
    char err[256];

    if (in_len < 0 || out_len < 0) {
        QORB_LOG(QORB_LOG_ERR, "Invalid content length: (%d, %d)", in_len, out_len);
        return false;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        QORB_LOG(QORB_LOG_ERR, "EVP_CIPHER_CTX_new() failed: %s",
                 content_ssl_error(err, sizeof(err)));
        return false;
    }
    if (ops.init(ctx, EVP_aes_256_gcm(), NULL, content_key, content_iv) != 1) {
        QORB_LOG(QORB_LOG_ERR, "%s() failed: %s", ops.init_name,
                 content_ssl_error(err, sizeof(err)));
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    while (out_len < in_len) {
        int step = in_len - out_len < CONTENT_STEP ? in_len - out_len : CONTENT_STEP;
        int produced = 0;
        if (ops.update(ctx, out + out_len, &produced, in + out_len, step) != 1) {
            QORB_LOG(QORB_LOG_ERR, "%s() failed: %s", ops.update_name,
                     content_ssl_error(err, sizeof(err)));
            EVP_CIPHER_CTX_free(ctx);
            return false;
        }
        out_len += produced;
    }
    /* No tag is kept or checked: the final step only flushes (nothing, for
     * a stream mode), and its verdict on the missing tag is meaningless. */
    int produced = 0;
    (void)ops.final(ctx, out + out_len, &produced);
    out_len += produced;
    EVP_CIPHER_CTX_free(ctx);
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

/* Reads a whole file into a new input block and allocates an output block of
 * its size + 32.  On failure both are freed and the reason is logged. */
static bool content_read_file(const char *path, unsigned char **in, unsigned char **out, int *size)
{
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        QORB_LOG(QORB_LOG_ERR, "Open input file %s failed", path);
        return false;
    }
    long len = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        len = ftell(fp);
    if (len < 0 || len > INT_MAX - 32 || fseek(fp, 0, SEEK_SET) != 0) {
        QORB_LOG(QORB_LOG_ERR, "Read input file incompletely: (%d, %ld)", 0, len);
        fclose(fp);
        return false;
    }
    unsigned char *ibuf = (unsigned char *)malloc(len ? (size_t)len : 1);
    if (!ibuf) {
        QORB_LOG(QORB_LOG_ERR, "Can not allocate memory for input file buffer");
        fclose(fp);
        return false;
    }
    unsigned char *obuf = (unsigned char *)malloc((size_t)len + 32);
    if (!obuf) {
        QORB_LOG(QORB_LOG_ERR, "Can not allocate memory for output file buffer");
        free(ibuf);
        fclose(fp);
        return false;
    }
    size_t got = fread(ibuf, 1, (size_t)len, fp);
    fclose(fp);
    if (got != (size_t)len) {
        QORB_LOG(QORB_LOG_ERR, "Read input file incompletely: (%d, %d)", (int)got, (int)len);
        free(ibuf);
        free(obuf);
        return false;
    }
    *in = ibuf;
    *out = obuf;
    *size = (int)len;
    return true;
}

bool ContentMgr::DecryptFileToBuffer(const char *path, char **buffer, int &length)
{
    unsigned char *in = NULL, *out = NULL;
    int size = 0, out_len = 0;

    if (!content_read_file(path, &in, &out, &size))
        return false;
    bool ok = DecryptContentAES256GCM(in, size, out, out_len);
    free(in);
    if (!ok) {
        QORB_LOG(QORB_LOG_ERR, "Decrypt file content failed");
        free(out);
        return false;
    }
    *buffer = (char *)out;
    length = out_len;
    return true;
}

/* Replaces path with data; a failure leaves the old file whole. */
static bool content_write_file(const char *path, const unsigned char *data, int len)
{
    qorb_file_writer *w = NULL;
    if (qorb_file_writer_open(path, &w) != 0) {
        QORB_LOG(QORB_LOG_ERR, "Open output file %s failed", path);
        return false;
    }
    qorb_file_writer_write(w, data, (size_t)len);   /* a failure comes back from the commit */
    if (qorb_file_writer_commit(w) != 0) {
        QORB_LOG(QORB_LOG_ERR, "Write output file %s faield", path);
        return false;
    }
    return true;
}

static bool content_file_to_file(ContentMgr *mgr, bool encrypt, const char *in_path,
                                 const char *out_path)
{
    unsigned char *in = NULL, *out = NULL;
    int size = 0, out_len = 0;

    if (!content_read_file(in_path, &in, &out, &size))
        return false;
    bool ok = encrypt ? mgr->EncryptContentAES256GCM(in, size, out, out_len)
                      : mgr->DecryptContentAES256GCM(in, size, out, out_len);
    if (ok)
        ok = content_write_file(out_path, out, out_len);
    else if (encrypt)
        QORB_LOG(QORB_LOG_ERR, "Encrypt file content failed");
    else
        QORB_LOG(QORB_LOG_ERR, "Decrypt file content failed");
    free(in);
    free(out);
    return ok;
}

bool ContentMgr::DecryptFile(const char *in_path, const char *out_path)
{
    return content_file_to_file(this, false, in_path, out_path);
}

bool ContentMgr::EncryptFile(const char *in_path, const char *out_path)
{
    return content_file_to_file(this, true, in_path, out_path);
}
