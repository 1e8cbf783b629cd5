/* SHA-256 pieces of cache keys and configuration ids. */
#include "scancache_int.h"

ScanCacheDigest::ScanCacheDigest() : m_ctx(EVP_MD_CTX_new()), m_ok(false)
{
    m_ok = m_ctx != NULL && EVP_DigestInit_ex(m_ctx, EVP_sha256(), NULL) == 1;
}

ScanCacheDigest::~ScanCacheDigest()
{
    EVP_MD_CTX_free(m_ctx);
}

void ScanCacheDigest::Add(const void *data, size_t len)
{
    if (m_ok && len > 0)
        m_ok = EVP_DigestUpdate(m_ctx, data, len) == 1;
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
    unsigned int len = 0;
    if (m_ok)
        m_ok = EVP_DigestFinal_ex(m_ctx, out, &len) == 1 && len == 32;
    return m_ok;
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
