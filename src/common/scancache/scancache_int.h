/* Inside the scan-result cache: the digest used for keys and ids. */
#ifndef SCANCACHE_INT_H
#define SCANCACHE_INT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <openssl/evp.h>

/* SHA-256 over several inputs; integers go in little-endian. */
class ScanCacheDigest {
public:
    ScanCacheDigest();
    ~ScanCacheDigest();
    void Add(const void *data, size_t len);
    void AddU32(uint32_t v);
    void AddU64(uint64_t v);
    /* False when any step failed: the digest is unusable. */
    bool Finish(unsigned char out[32]);

private:
    ScanCacheDigest(const ScanCacheDigest &) = delete;
    ScanCacheDigest &operator=(const ScanCacheDigest &) = delete;
    EVP_MD_CTX *m_ctx;
    bool m_ok;
};

/* Two lower-case hexadecimal digits and a space per byte. */
std::string scancache_hex_spaced(const void *data, size_t len);

#endif /* SCANCACHE_INT_H */
