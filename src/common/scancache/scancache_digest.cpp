/* SHA-256 of cache keys and configuration ids. */
#include "scancache_int.h"

/* One digest context per thread, reused: making one and fetching the
 * algorithm cost more than hashing a key. */
struct ScanCacheDigestContext {
    EVP_MD_CTX *ctx = NULL;
    EVP_MD *sha256 = NULL;
    bool busy = false;
    ~ScanCacheDigestContext()
    {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(sha256);
    }
};

static thread_local ScanCacheDigestContext t_digest;

ScanCacheDigest::ScanCacheDigest() : m_ctx(NULL), m_ok(false)
{
    ScanCacheDigestContext &d = t_digest;
    if (d.busy)
        return;   /* one digest at a time per thread */
    if (d.ctx == NULL)
        d.ctx = EVP_MD_CTX_new();
    if (d.sha256 == NULL)
        d.sha256 = EVP_MD_fetch(NULL, "SHA256", NULL);
    if (d.ctx == NULL || d.sha256 == NULL)
        return;
    m_ctx = d.ctx;
    d.busy = true;
    m_ok = EVP_DigestInit_ex(m_ctx, d.sha256, NULL) == 1;
}

ScanCacheDigest::~ScanCacheDigest()
{
    if (m_ctx != NULL)
        t_digest.busy = false;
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
