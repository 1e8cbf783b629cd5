/* Inside the scan-result cache: the digest used for keys and ids. */
#ifndef SCANCACHE_INT_H
#define SCANCACHE_INT_H

#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

/* SHA256_Init and its siblings are deprecated in OpenSSL 3 in favour of
 * EVP, which is slower for short inputs (scancache_digest.cpp). */
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include "scancache.h"

struct cachenode;

/* By H, then seq, as signed differences: the order survives wrap-around
 * while live values lie within 2^31 of each other. */
struct cachenode_cmpH {
    bool operator()(const cachenode *a, const cachenode *b) const;
};

typedef std::set<cachenode *, cachenode_cmpH> cachenode_by_h;

/* One cached verdict. */
struct cachenode {
    unsigned char key[SCANCACHE_KEY_LEN];
    uint32_t expire;      /* absolute, seconds */
    uint32_t cost;        /* milliseconds */
    uint32_t H;
    uint32_t seq;
    uint32_t blob_size;
    void *blob;           /* owned */
    cachenode_by_h::iterator h_pos;   /* the entry's place in by_h, once placed */
};

inline bool cachenode_cmpH::operator()(const cachenode *a, const cachenode *b) const
{
    int32_t d = (int32_t)(a->H - b->H);
    if (d != 0)
        return d < 0;
    return (int32_t)(a->seq - b->seq) < 0;
}

/* The store's look-up of an entry by its key: open addressing with linear
 * probing and backward-shift removal.  Each slot keeps the key's first
 * eight bytes (a digest: as good as any hash) beside the entry, so a probe
 * rarely reads an entry that is not the one looked for. */
class ScanCacheIndex {
public:
    ScanCacheIndex() = default;
    ~ScanCacheIndex();
    cachenode *Find(const unsigned char key[SCANCACHE_KEY_LEN]) const;
    enum Added { ADDED, SAME_KEY, NO_MEMORY };
    Added Insert(cachenode *node);
    void Remove(const cachenode *node);
    /* Forgets every entry (the entries themselves stay the caller's). */
    void Clear();

private:
    ScanCacheIndex(const ScanCacheIndex &) = delete;
    ScanCacheIndex &operator=(const ScanCacheIndex &) = delete;
    struct Slot {
        uint64_t tag;
        cachenode *node;   /* NULL: free */
    };
    bool Grow();
    size_t Home(uint64_t tag) const { return (size_t)tag & m_mask; }
    Slot *m_slots = nullptr;
    size_t m_mask = 0;    /* slot count - 1; the count is a power of two */
    size_t m_count = 0;
};

/* SHA-256 of inputs laid end to end (so that a key is hashed in one pass
 * over one buffer); integers go in little-endian. */
class ScanCacheDigest {
public:
    ScanCacheDigest();
    void Add(const void *data, size_t len);
    void AddU32(uint32_t v);
    void AddU64(uint64_t v);
    /* False when any step failed: the digest is unusable. */
    bool Finish(unsigned char out[32]);

private:
    ScanCacheDigest(const ScanCacheDigest &) = delete;
    ScanCacheDigest &operator=(const ScanCacheDigest &) = delete;
    SHA256_CTX m_ctx;
    bool m_ok;
};

/* SHA-256 of one buffer, with the calling thread's digest context; false
 * when the digest failed. */
bool scancache_sha256(const void *data, size_t len, unsigned char out[SCANCACHE_KEY_LEN]);

/* Two lower-case hexadecimal digits and a space per byte. */
std::string scancache_hex_spaced(const void *data, size_t len);

#endif /* SCANCACHE_INT_H */
