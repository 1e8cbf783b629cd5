/* The four stores of the scan-result cache: entries found by key, evicted by
 * the lowest GreedyDual priority H = L + cost, expired by time, counted into
 * the states file's statistics blocks. */
#include "scancache.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>

#include "qorb_log.h"
#include "qorb_time.h"
#include "scancache_int.h"

struct cachenode {
    unsigned char key[SCANCACHE_KEY_LEN];
    uint32_t expire;      /* absolute, seconds */
    uint32_t cost;        /* milliseconds */
    uint32_t H;
    uint32_t seq;
    uint32_t blob_size;
    void *blob;           /* owned */
};

/* By H, then seq, as signed differences: the order survives wrap-around
 * while live values lie within 2^31 of each other. */
struct cachenode_cmpH {
    bool operator()(const cachenode *a, const cachenode *b) const
    {
        int32_t d = (int32_t)(a->H - b->H);
        if (d != 0)
            return d < 0;
        return (int32_t)(a->seq - b->seq) < 0;
    }
};

struct cachenode_cmp_hash {
    bool operator()(const cachenode *a, const cachenode *b) const
    {
        return memcmp(a->key, b->key, SCANCACHE_KEY_LEN) < 0;
    }
};

struct ScanCache {
    std::set<cachenode *, cachenode_cmpH> by_h;
    std::set<cachenode *, cachenode_cmp_hash> by_key;
    uint32_t L = 0;
    int32_t N = 0;
    int32_t capacity = SCANCACHE_DEFAULT_CAPACITY;
    uint32_t seq = 0;
    std::mutex mutex;
    scancache_stats *stats = NULL;   /* under mutex; a states-file block */
    ~ScanCache();
};

static ScanCache g_stores[SCANCACHE_STORES];
static std::atomic<uint32_t> g_test_now{0};

#define STORE_COUNT(store, field)           \
    do {                                    \
        if ((store)->stats != NULL)         \
            (store)->stats->field++;        \
    } while (0)

static uint32_t scancache_now(void)
{
    uint32_t now = g_test_now.load(std::memory_order_relaxed);
    return now != 0 ? now : (uint32_t)QORBTimeNsToSec(QORBTimeGetTimeStampNS());
}

extern "C" void internal_scancache_set_time_for_test(uint32_t now)
{
    g_test_now.store(now, std::memory_order_relaxed);
}

/* Kinds 0 and 1 share store 0; NULL for kinds above 3. */
static ScanCache *scancache_store(scancache_type_t type)
{
    unsigned index = (unsigned)type;
    if (index >= SCANCACHE_STORES)
        return NULL;
    return &g_stores[index == SCANCACHE_TYPE_AM_S ? (unsigned)SCANCACHE_TYPE_AM : index];
}

static cachenode *cachenode_alloc(void)
{
    return (cachenode *)calloc(1, sizeof(cachenode));
}

static void cachenode_free(cachenode *node)
{
    if (node == NULL)
        return;
    free(node->blob);
    free(node);
}

/* ---- one store; the caller holds its mutex ---- */

static void store_remove(ScanCache *store, cachenode *node)
{
    store->by_h.erase(node);
    store->by_key.erase(node);
    cachenode_free(node);
    store->N--;
}

static void store_remove_lowest(ScanCache *store)
{
    store_remove(store, *store->by_h.begin());
}

static void store_add(ScanCache *store, cachenode *node, uint32_t now)
{
    node->seq = store->seq++;
    STORE_COUNT(store, add);
    if (store->N >= store->capacity) {
        if (store->by_h.empty()) {
            cachenode_free(node);
            return;
        }
        cachenode *lowest = *store->by_h.begin();
        uint32_t seq = lowest->seq;
        store->L = lowest->H;
        store_remove(store, lowest);
        STORE_COUNT(store, evict);
        QORB_LOG(QORB_LOG_DEBUG, "evict entry seq=%d N->%d L->%d", (int)seq, store->N,
                 (int)store->L);
    }
    node->H = store->L + node->cost;
    try {
        if (!store->by_h.insert(node).second) {
            STORE_COUNT(store, collision);
            cachenode_free(node);
            return;
        }
        if (!store->by_key.insert(node).second) {
            store->by_h.erase(node);
            cachenode_free(node);
            STORE_COUNT(store, collision);
            return;
        }
    } catch (const std::bad_alloc &) {
        store->by_h.erase(node);
        cachenode_free(node);
        QORB_LOG(QORB_LOG_ERR, "alloc node failed");
        return;
    }
    store->N++;
    if (store->stats != NULL)
        store->stats->size = store->N;
    QORB_LOG(QORB_LOG_DEBUG, "added entry seq=%d cost=%d expire=%d(%ld) H=%d N->%d, L=%d",
             (int)node->seq, (int)node->cost, (int)node->expire,
             (long)((int64_t)node->expire - (int64_t)now), (int)node->H, store->N,
             (int)store->L);
}

/* Finds the entry of key; a valid one is refreshed and, when copy is set,
 * its blob copied out (malloc) while the store is still locked. */
static bool store_lookup(ScanCache *store, const unsigned char *key, uint32_t now, bool copy,
                         void **blob, unsigned *blob_size)
{
    STORE_COUNT(store, query);
    cachenode probe;
    memcpy(probe.key, key, SCANCACHE_KEY_LEN);
    auto it = store->by_key.find(&probe);
    if (it == store->by_key.end()) {
        QORB_LOG(QORB_LOG_DEBUG, "not found in cache");
        STORE_COUNT(store, miss);
        return false;
    }
    cachenode *node = *it;
    if (node->expire < now) {
        QORB_LOG(QORB_LOG_DEBUG, "remove expired entry from cache");
        store_remove(store, node);
        STORE_COUNT(store, expire);
        return false;
    }
    /* 64 bits: a lifetime of over 49.7 days in milliseconds overflows 32. */
    uint64_t remaining_ms = (uint64_t)(node->expire - now) * 1000u;
    uint32_t cost = node->cost;
    if (remaining_ms < cost) {
        cost = (uint32_t)remaining_ms;
        QORB_LOG(QORB_LOG_DEBUG, "truncate cost to remaining expiry %d ms", (int)cost);
    }
    store->by_h.erase(node);
    node->seq = store->seq++;
    node->H = store->L + cost;
    QORB_LOG(QORB_LOG_DEBUG, "refresh entry H -> L(%d) + cost %d = %d", (int)store->L, (int)cost,
             (int)node->H);
    bool placed;
    try {
        placed = store->by_h.insert(node).second;
    } catch (const std::bad_alloc &) {
        placed = false;
    }
    if (!placed) {
        /* Not orderable any more: dropped rather than left half-indexed. */
        store->by_key.erase(node);
        cachenode_free(node);
        store->N--;
        STORE_COUNT(store, miss);
        return false;
    }
    STORE_COUNT(store, hit);
    if (copy) {
        void *dup = malloc(node->blob_size > 0 ? node->blob_size : 1);
        if (dup == NULL) {
            QORB_LOG(QORB_LOG_ERR, "copy of cached blob failed");
            return false;
        }
        if (node->blob_size > 0)
            memcpy(dup, node->blob, node->blob_size);
        *blob = dup;
        *blob_size = node->blob_size;
    }
    return true;
}

/* Removals of a resize change neither L nor the evict count. */
static void store_resize(ScanCache *store, int32_t capacity)
{
    if (capacity <= 0)
        capacity = SCANCACHE_DEFAULT_CAPACITY;
    std::lock_guard<std::mutex> guard(store->mutex);
    while (store->N > capacity && !store->by_h.empty())
        store_remove_lowest(store);
    store->capacity = capacity;
    if (store->stats != NULL) {
        store->stats->max = store->capacity;
        store->stats->size = store->N;
    }
}

static void store_flush(ScanCache *store)
{
    std::lock_guard<std::mutex> guard(store->mutex);
    while (!store->by_h.empty())
        store_remove_lowest(store);
    store->N = 0;
    if (store->stats != NULL)
        store->stats->size = 0;
}

ScanCache::~ScanCache()
{
    for (cachenode *node : by_key)
        cachenode_free(node);
}

/* ---- keys ---- */

static bool scancache_hashkey(const char *file_name, const scancache_policy_s *policy,
                              const _qorb_file_attr_basic *attr, const void *extra,
                              unsigned extra_size, const scancache_vmconfig_s *cfg,
                              unsigned char key[SCANCACHE_KEY_LEN])
{
    uint32_t policy_id = policy != NULL ? policy->policy : 0;
    bool use_usn = policy != NULL && policy->use_usn;
    ScanCacheDigest digest;
    digest.Add(file_name, strlen(file_name));
    digest.AddU32(policy_id);
    digest.AddU64(attr->ctime);
    digest.AddU64(attr->mtime);
    digest.AddU64(attr->size);
    if (extra != NULL)
        digest.Add(extra, extra_size);
    if (cfg != NULL)
        digest.Add(cfg->id, SCANCACHE_KEY_LEN);
    if (use_usn)
        digest.AddU64(attr->usn);
    bool ok = digest.Finish(key);
    if (QORB_LOG_ENABLED(QORB_LOG_DEBUG)) {
        std::string id = cfg != NULL ? scancache_hex_spaced(cfg->id, SCANCACHE_KEY_LEN) : "";
        std::string ex = extra != NULL ? scancache_hex_spaced(extra, extra_size) : "";
        QORB_LOG(QORB_LOG_DEBUG,
                 "hashing key policy_id=%d use_usn=%d ctime=%lu mtime=%lu size=%lu usn=%d "
                 "digest=%s extra=%s",
                 (int)policy_id, (int)use_usn, (unsigned long)attr->ctime,
                 (unsigned long)attr->mtime, (unsigned long)attr->size, (int)attr->usn,
                 id.c_str(), ex.c_str());
        if (ok)
            QORB_LOG(QORB_LOG_DEBUG, "hashkey -> %s",
                     scancache_hex_spaced(key, SCANCACHE_KEY_LEN).c_str());
    }
    return ok;
}

/* ---- exported ---- */

extern "C" int scancache_get(const char *vm_uuid, scancache_type_t type, const char *file_name,
                             _qorb_file_attr_basic *attr, void *extra, unsigned extra_size,
                             void **blob_out, unsigned *blob_size_out)
{
    void *blob = NULL;
    unsigned blob_size = 0;
    if (blob_out != NULL)
        *blob_out = NULL;
    if (blob_size_out != NULL)
        *blob_size_out = 0;
    if (vm_uuid == NULL)
        vm_uuid = "";
    if (file_name == NULL)
        file_name = "";
    QORB_LOG(QORB_LOG_INFO, "scancache_get uuid=%s type=%d fn=%s", vm_uuid, (int)type, file_name);
    ScanCache *store = scancache_store(type);
    if (store == NULL || attr == NULL)
        return 0;

    scancache_vmconfig_s *cfg = scancache_vm_cfg_get(vm_uuid, type);
    scancache_policy_s *policy = NULL;
    if (cfg != NULL) {
        policy = scancache_policy_get(cfg->tenant, cfg->policy);
        QORB_LOG(QORB_LOG_DEBUG, "scancache_get get config policy->%d", (int)cfg->policy);
    }
    int status = 0;
    unsigned char key[SCANCACHE_KEY_LEN];
    bool found = false;
    if (scancache_hashkey(file_name, policy, attr, extra, extra_size, cfg, key)) {
        uint32_t now = scancache_now();
        std::lock_guard<std::mutex> guard(store->mutex);
        found = store_lookup(store, key, now, policy != NULL, &blob, &blob_size);
    }
    if (!found) {
        QORB_LOG(QORB_LOG_DEBUG, "scancache fn=%s not in cache", file_name);
    } else if (policy != NULL && scancache_policy_match(policy, file_name)) {
        QORB_LOG(QORB_LOG_DEBUG, "scancache fn=%s hit in cache", file_name);
        status = 1;
    } else if (policy != NULL) {
        QORB_LOG(QORB_LOG_INFO, "fn=%s scancache hit but excluded by policy", file_name);
    }
    if (status == 1 && blob_out != NULL) {
        *blob_out = blob;
        blob = NULL;
        if (blob_size_out != NULL)
            *blob_size_out = blob_size;
    }
    free(blob);
    scancache_policy_put(policy);
    scancache_vm_cfg_put(cfg);
    QORB_LOG(QORB_LOG_DEBUG, "scancache fn=%s cache status -> %d", file_name, status);
    return status;
}

extern "C" void scancache_add(const char *vm_uuid, scancache_type_t type, const char *file_name,
                              unsigned cost, _qorb_file_attr_basic *attr, void *extra,
                              unsigned extra_size, void *blob, unsigned blob_size)
{
    ScanCache *store = scancache_store(type);
    if (vm_uuid == NULL)
        vm_uuid = "";
    if (store == NULL || file_name == NULL || attr == NULL) {
        free(blob);
        return;
    }
    scancache_vmconfig_s *cfg = scancache_vm_cfg_get(vm_uuid, type);
    scancache_policy_s *policy = cfg != NULL ? scancache_policy_get(cfg->tenant, cfg->policy) : NULL;
    cachenode *node = NULL;
    if (policy == NULL) {
        free(blob);
    } else if (!scancache_policy_match(policy, file_name)) {
        QORB_LOG(QORB_LOG_INFO, "scancache policy match(%s) -> false not adding", file_name);
        free(blob);
    } else if ((node = cachenode_alloc()) == NULL) {
        QORB_LOG(QORB_LOG_ERR, "alloc node failed");
        free(blob);
    } else if (!scancache_hashkey(file_name, policy, attr, extra, extra_size, cfg, node->key)) {
        QORB_LOG(QORB_LOG_ERR, "hash node failed");
        free(node);
        free(blob);
    } else {
        uint32_t now = scancache_now();
        node->cost = cost;
        node->expire = now + policy->expiry;
        node->blob = blob;
        node->blob_size = blob_size;
        uint32_t policy_id = policy->policy;
        {
            std::lock_guard<std::mutex> guard(store->mutex);
            store_add(store, node, now);
        }
        QORB_LOG(QORB_LOG_INFO,
                 "added uuid=%s fn=%s to cache=%d policy=%d cost=%d file-size=%u extra-sz=%d "
                 "blob %p #%d",
                 vm_uuid, file_name, (int)type, (int)policy_id, (int)cost, (unsigned)attr->size,
                 (int)extra_size, blob, (int)blob_size);
    }
    scancache_policy_put(policy);
    scancache_vm_cfg_put(cfg);
}

extern "C" void scancache_cfg(const scancache_config_s *cfg)
{
    if (cfg == NULL)
        return;
    QORB_LOG(QORB_LOG_NOTICE, "resizing caches to im=%d am=%d am-rt=%d", cfg->im, cfg->am,
             cfg->am_rt);
    store_resize(&g_stores[SCANCACHE_TYPE_IM], cfg->im);
    store_resize(&g_stores[SCANCACHE_TYPE_AM], cfg->am);
    store_resize(&g_stores[SCANCACHE_TYPE_AM_RT], cfg->am_rt);
}

extern "C" void scancache_cfgstats(scancache_type_t type, scancache_stats *block)
{
    unsigned index = (unsigned)type;
    if (index >= SCANCACHE_STORES)
        return;
    ScanCache *store = &g_stores[index];
    std::lock_guard<std::mutex> guard(store->mutex);
    store->stats = block;
    if (block != NULL)
        block->max = store->capacity;
}

extern "C" void scancache_flush(scancache_type_t type)
{
    ScanCache *store = scancache_store(type);
    if (store != NULL)
        store_flush(store);
}

extern "C" void scancache_flush_all(void)
{
    scancache_flush(SCANCACHE_TYPE_AM);
    scancache_flush(SCANCACHE_TYPE_AM_S);
    scancache_flush(SCANCACHE_TYPE_AM_RT);
    scancache_flush(SCANCACHE_TYPE_IM);
}

extern "C" scancache_time_s scancache_stamp(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    scancache_time_s t;
    t.sec = (uint32_t)tv.tv_sec;
    t.usec = (uint32_t)tv.tv_usec;
    return t;
}

extern "C" unsigned scancache_cost(const scancache_time_s *start, scancache_time_s *end)
{
    if (start == NULL || end == NULL)
        return 0;
    uint32_t ms = 0;
    if (end->usec < start->usec) {
        end->usec += 1000000;
        ms = 1000;   /* the second borrowed from sec */
    }
    return (end->sec - start->sec) * 1000u + (end->usec - start->usec) / 1000u - ms;
}
