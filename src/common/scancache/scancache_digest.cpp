/* SHA-256 of cache keys and configuration ids, through libcrypto's SHA-256
 * functions rather than its EVP layer: with OpenSSL 3.0 every EVP digest
 * init frees and allocates the digest's state again, which costs more than
 * hashing a key.  The key only names a cached verdict; it protects nothing. */
#include "scancache_int.h"

ScanCacheDigest::ScanCacheDigest() : m_ok(SHA256_Init(&m_ctx) == 1) {}

void ScanCacheDigest::Add(const void *data, size_t len)
{
    if (m_ok && len > 0)
        m_ok = SHA256_Update(&m_ctx, data, len) == 1;
}

void ScanCacheDigest::AddU32(uint32_t v)
{
    unsigned char b[4];
    for (int i = 0; i < 4; i++)
        b[i] = (unsigned char)(v >> (8 * i));
    Add(b, sizeof(b));
}

void ScanCacheDigest::AddU64(uint64_t v)
{
    unsigned char b[8];
    for (int i = 0; i < 8; i++)
        b[i] = (unsigned char)(v >> (8 * i));
    Add(b, sizeof(b));
}

bool ScanCacheDigest::Finish(unsigned char out[32])
{
    if (m_ok)
        m_ok = SHA256_Final(out, &m_ctx) == 1;
    return m_ok;
}

bool scancache_sha256(const void *data, size_t len, unsigned char out[SCANCACHE_KEY_LEN])
{
    ScanCacheDigest digest;
    digest.Add(data, len);
    return digest.Finish(out);
}

std::string scancache_hex_spaced(const void *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::string text;
    text.reserve(len * 3);
    for (size_t i = 0; i < len; i++) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 0x0f];
        text += ' ';
    }
    return text;
}
