/* One pass over the plug-in feeds every asked digest; the file type comes
 * from the engine's own typing of the same plug-in. */
#include <stdio.h>
#include <string.h>

#include <new>

#include <openssl/evp.h>

#include "DalmetUtil.h"

// Only bits 1, 2 and 4 count and any other bit is dropped; for example 5 maps to DALMET_QUERY_MD5
// | DALMET_QUERY_SHA1 (0x030).
extern "C" uint32_t AMHashFlagToDalmetHashFlag(uint32_t am)
{
    return (am & 1 ? DALMET_QUERY_MD5 : 0) | (am & 2 ? DALMET_QUERY_SHA1 : 0) | (am & 4 ? DALMET_QUERY_SHA256 : 0);
}

// done_ starts at 0, so every getter gives DALMET_E_NOT_ASKED until a QueryMeta has filled its
// value; type and subtype stay -1 until then.
DalmetUtil::DalmetUtil() : done_(0), type_(-1), subtype_(-1)
{
    memset(&user_, 0, sizeof user_);
    memset(&option_, 0, sizeof option_);
}

DalmetUtil::~DalmetUtil() = default;

void DalmetUtil::SetPrivateUserData(const MetaUtilUserData_t *data)
{
    if (data)
        user_ = *data;
}

void DalmetUtil::SetQueryOption(const MetaUtilQueryOption_t *option)
{
    if (option)
        option_ = *option;
}

// Hashes the path's strlen bytes, without the terminator, and fails unless the digest is exactly
// 20 bytes.
static bool digest_path(const char *path, uint8_t out[20])
{
    unsigned int l = 0;
    return EVP_Digest(path, strlen(path), out, &l, EVP_sha1(), nullptr) == 1 && l == 20;
}

/* Bytes a file may grow by while it is hashed: past them it changed, and a
 * pseudo-file that reports one size and reads on cannot hold the query. */
static const uint64_t GROWTH_MARGIN = 1024 * 1024;

/* The most the hashes read: the size the plug-in reports (its size query,
 * else its end) and the margin; UINT64_MAX when neither answers. */
static uint64_t read_limit(KXIOPlugIn *pl)
{
    // The plug-in's size query answers in 32 bits, and a negative answer falls through to the
    // seek. Seeking to the end moves the read position, which is why QueryMeta seeks back to 0
    // afterwards.
    int32_t size = 0;
    int64_t end = -1;
    if (pl->cf_GetSize && pl->cf_GetSize(pl->handle, &size) == 0 && size >= 0)
        return (uint64_t)size + GROWTH_MARGIN;
    if (pl->cf_Seek(pl->handle, 0, &end, 2) == 0 && end >= 0)
        return (uint64_t)end + GROWTH_MARGIN;
    return UINT64_MAX;
}

int DalmetUtil::QueryMeta()
{
    // Values from an earlier call do not survive. A file type found here stays readable even when
    // a later hash step fails.
    done_ = 0;
    KXIOPlugIn *pl = user_.plugin;
    uint32_t want = option_.query_flags;
    if (!pl || !pl->cf_Seek || !pl->cf_Read)
        return DALMET_E_PARAM;
    if (want & DALMET_QUERY_FILETYPE) {
        int16_t t[2];
        if (!user_.engine || KXResourceDataType(*user_.engine, pl, KX_RES_PLUGIN, 0, 0, t) != 0)
            return DALMET_E_IO;
        type_ = t[0];
        subtype_ = t[1];
        done_ |= DALMET_QUERY_FILETYPE;
    }
    uint32_t hashes = want & (DALMET_QUERY_MD5 | DALMET_QUERY_SHA1 | DALMET_QUERY_SHA256);
    if (!hashes)
        return 0;
    // The SHA-1 flag also needs a path, and the path digest is taken before any file byte is read.
    if ((hashes & DALMET_QUERY_SHA1) && (!option_.path || !digest_path(option_.path, path_sha1_)))
        return DALMET_E_PARAM;
    const EVP_MD *mds[3] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
    uint32_t bits[3] = {DALMET_QUERY_MD5, DALMET_QUERY_SHA1, DALMET_QUERY_SHA256};
    uint8_t *outs[3] = {md5_, sha1_, sha256_};
    EVP_MD_CTX *ctx[3] = {};
    int rc = 0;
    // Contexts are made only for the asked digests, and the loop stops at the first failure; the
    // rest stay null, which EVP_MD_CTX_free accepts.
    for (int i = 0; i < 3 && rc == 0; i++)
        if (hashes & bits[i]) {
            ctx[i] = EVP_MD_CTX_new();
            if (!ctx[i] || EVP_DigestInit_ex(ctx[i], mds[i], nullptr) != 1)
                rc = DALMET_E_CRYPTO;
        }
    uint64_t limit = rc == 0 ? read_limit(pl) : 0, total = 0;
    int64_t pos = 0;
    // read_limit may have left the position at the end, so hashing must restart from offset 0.
    if (rc == 0 && (pl->cf_Seek(pl->handle, 0, &pos, 0) != 0 || pos != 0))
        rc = DALMET_E_IO;
    static const uint32_t CHUNK = 128 * 1024;
    uint8_t *buf = rc == 0 ? new (std::nothrow) uint8_t[CHUNK] : nullptr;
    if (rc == 0 && !buf)
        rc = DALMET_E_CRYPTO;
    while (rc == 0) {
        uint32_t n = 0;
        // A count above the buffer size is treated as a read error, not trusted.
        if (pl->cf_Read(pl->handle, buf, CHUNK, &n) != 0 || n > CHUNK) {
            rc = DALMET_E_IO;
            break;
        }
        if (n == 0)
            break;
        // Written as n > limit - total so the sum cannot overflow. For example, with a reported
        // size of 10 the limit is 10 + 1048576, and reading 1048587 bytes gives DALMET_E_CHANGED.
        if (n > limit - total) {
            rc = DALMET_E_CHANGED;
            break;
        }
        total += n;
        for (auto *c : ctx)
            if (c && EVP_DigestUpdate(c, buf, n) != 1)
                rc = DALMET_E_CRYPTO;
    }
    delete[] buf;
    // A digest is finished only while every step so far succeeded. Each context is freed either
    // way.
    for (int i = 0; i < 3; i++) {
        if (ctx[i] && rc == 0) {
            unsigned int l = 0;
            if (EVP_DigestFinal_ex(ctx[i], outs[i], &l) == 1)
                done_ |= bits[i];
            else
                rc = DALMET_E_CRYPTO;
        }
        EVP_MD_CTX_free(ctx[i]);
    }
    return rc;
}

int DalmetUtil::GetFileType(int &type, int &subtype) const
{
    if (!(done_ & DALMET_QUERY_FILETYPE))
        return DALMET_E_NOT_ASKED;
    type = type_;
    subtype = subtype_;
    return 0;
}

// Needs 2n+1 bytes: 33 for MD5, 41 for SHA-1 and 65 for SHA-256. Each snprintf writes a
// terminator, and the last one lands at out[2n].
static int to_hex(const uint8_t *in, size_t n, char *out, size_t size)
{
    if (!out || size < 2 * n + 1)
        return DALMET_E_SMALL;
    for (size_t i = 0; i < n; i++)
        snprintf(out + 2 * i, 3, "%02x", in[i]);
    return 0;
}

static int to_raw(const uint8_t *in, size_t n, uint8_t *out, size_t size)
{
    if (!out || size < n)
        return DALMET_E_SMALL;
    memcpy(out, in, n);
    return 0;
}

int DalmetUtil::GetFileMD5String(char *out, size_t size) const
{
    return done_ & DALMET_QUERY_MD5 ? to_hex(md5_, 16, out, size) : DALMET_E_NOT_ASKED;
}

int DalmetUtil::GetFileSHA1(uint8_t *out, size_t size) const
{
    return done_ & DALMET_QUERY_SHA1 ? to_raw(sha1_, 20, out, size) : DALMET_E_NOT_ASKED;
}

// The path digest is gated by the SHA-1 bit because the same query fills both.
int DalmetUtil::GetFilePathSHA1(uint8_t *out, size_t size) const
{
    return done_ & DALMET_QUERY_SHA1 ? to_raw(path_sha1_, 20, out, size) : DALMET_E_NOT_ASKED;
}

int DalmetUtil::GetFileSHA1String(char *out, size_t size) const
{
    return done_ & DALMET_QUERY_SHA1 ? to_hex(sha1_, 20, out, size) : DALMET_E_NOT_ASKED;
}

int DalmetUtil::GetFilePathSHA1String(char *out, size_t size) const
{
    return done_ & DALMET_QUERY_SHA1 ? to_hex(path_sha1_, 20, out, size) : DALMET_E_NOT_ASKED;
}

int DalmetUtil::GetFileSHA256String(char *out, size_t size) const
{
    return done_ & DALMET_QUERY_SHA256 ? to_hex(sha256_, 32, out, size) : DALMET_E_NOT_ASKED;
}
