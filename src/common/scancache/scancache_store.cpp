/* The four stores of the scan-result cache: entries found by key, evicted by
 * the lowest GreedyDual priority H = L + cost, expired by time, counted into
 * the states file's statistics blocks. */
#include "scancache.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>

#include "qorb_log.h"
#include "scancache_int.h"

/* Lowest (H, seq) first in by_h, as evictions take them; by_key finds an
 * entry by its key (its order was never used, so it is a hash index). */
struct ScanCache {
    // Holds every stored node ordered by (H, seq); begin() is the next entry to evict.
    cachenode_by_h by_h;
    // Holds the same nodes as by_h. Each path that adds or removes keeps the two sets equal.
    ScanCacheIndex by_key;
    // Rises to the H of each evicted entry, so later entries start above it. For example, evicting
    // H=500 makes a new entry of cost 120 get H=620.
    uint32_t L = 0;
    int32_t N = 0;
    int32_t capacity = SCANCACHE_DEFAULT_CAPACITY;
    // A ticket per add or refresh that breaks ties on H; it wraps, which the signed comparison
    // tolerates.
    uint32_t seq = 0;
    std::mutex mutex;
    scancache_stats *stats = NULL;   /* under mutex; a states-file block */
    ~ScanCache();
};

// Indexed by type. scancache_store never returns g_stores[SCANCACHE_TYPE_AM_S], since that kind
// maps to the AM store.
static ScanCache g_stores[SCANCACHE_STORES];
// Zero means the real clock is used.
static std::atomic<uint32_t> g_test_now{0};

/* The states file holds each counter as an int32, read as such by every
 * process that maps it: a counter stays at its largest value rather than
 * wrap to a negative one. */
#define STORE_COUNT(store, field)                                        \
    do {                                                                 \
        if ((store)->stats != NULL && (store)->stats->field < INT32_MAX) \
            (store)->stats->field++;                                     \
    } while (0)

/* Whole seconds of the real-time clock. */
static uint32_t scancache_now(void)
{
    // Relaxed order suffices: only the value is read, and no other data is published with it.
    uint32_t now = g_test_now.load(std::memory_order_relaxed);
    return now != 0 ? now : (uint32_t)time(NULL);
}

extern "C" void internal_scancache_set_time_for_test(uint32_t now)
{
    g_test_now.store(now, std::memory_order_relaxed);
}

/* Kinds 0 and 1 share store 0; NULL for kinds above 3. */
static ScanCache *scancache_store(scancache_type_t type)
{
    // The unsigned cast also sends any negative kind past the bound, so it is rejected.
    unsigned index = (unsigned)type;
    if (index >= SCANCACHE_STORES)
        return NULL;
    return &g_stores[index == SCANCACHE_TYPE_AM_S ? (unsigned)SCANCACHE_TYPE_AM : index];
}

static cachenode *cachenode_alloc(void)
{
    // Zeroed, so blob is NULL and sizes are 0 until filled; the key is set by hashing.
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
    // The node must be in both containers. The index removal reads node->key, so it runs before
    // the free.
    store->by_h.erase(node->h_pos);
    store->by_key.Remove(node);
    cachenode_free(node);
    store->N--;
}

static void store_remove_lowest(ScanCache *store)
{
    // Precondition: by_h is not empty.
    store_remove(store, *store->by_h.begin());
}

// Takes ownership of node and its blob. On every rejection both are freed and N stays as it was.
static void store_add(ScanCache *store, cachenode *node, uint32_t now)
{
    // A seq is used up even when the node is rejected later.
    node->seq = store->seq++;
    STORE_COUNT(store, add);
    // A full store evicts only its lowest entry and raises L to that entry's H. Shrinking below N
    // is left to store_resize.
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
    // Unsigned addition; for example, L=500 and cost=120 give H=620. A wrap past 2^32 still orders
    // correctly under the signed comparison.
    node->H = store->L + node->cost;
    try {
        /* The newest seq and a risen L usually place it last. */
        node->h_pos = store->by_h.insert(store->by_h.end(), node);
    } catch (const std::bad_alloc &) {
        cachenode_free(node);
        QORB_LOG(QORB_LOG_ERR, "alloc node failed");
        return;
    }
    // The set returned an existing node with the same (H, seq) and left this one out.
    if (*node->h_pos != node) {
        STORE_COUNT(store, collision);
        cachenode_free(node);
        return;
    }
    // On a duplicate key the stored entry stays unrefreshed. The new node is taken out of by_h
    // again, so both containers keep the same nodes.
    switch (store->by_key.Insert(node)) {
    case ScanCacheIndex::ADDED:
        break;
    case ScanCacheIndex::SAME_KEY:
        store->by_h.erase(node->h_pos);
        cachenode_free(node);
        STORE_COUNT(store, collision);
        return;
    case ScanCacheIndex::NO_MEMORY:
        store->by_h.erase(node->h_pos);
        cachenode_free(node);
        QORB_LOG(QORB_LOG_ERR, "alloc node failed");
        return;
    }
    store->N++;
    // Mirrors N into the shared statistics block.
    if (store->stats != NULL)
        store->stats->size = store->N;
    QORB_LOG(QORB_LOG_DEBUG, "added entry seq=%d cost=%d expire=%d(%ld) H=%d N->%d, L=%d",
             (int)node->seq, (int)node->cost, (int)node->expire,
             (long)((int64_t)node->expire - (int64_t)now), (int)node->H, store->N,
             (int)store->L);
}

/* Whether (H, seq) may replace node's own in place: it still sorts after
 * the entry before node and before the one after it. */
static bool store_stays(const ScanCache *store, const cachenode *node, uint32_t H, uint32_t seq)
{
    // Only H and seq are set; the comparator reads nothing else.
    cachenode probe;
    probe.H = H;
    probe.seq = seq;
    cachenode_cmpH less;
    auto next = std::next(node->h_pos);
    // Not less than the next entry: keeping it in place would break the order.
    if (next != store->by_h.end() && !less(&probe, *next))
        return false;
    return node->h_pos == store->by_h.begin() || less(*std::prev(node->h_pos), &probe);
}

/* Gives a found entry its new priority; false when it could not be placed
 * again (it is then gone, counted as a miss). */
static bool store_refresh(ScanCache *store, cachenode *node, uint32_t cost)
{
    // A fresh seq makes the refreshed entry sort after any others of equal H.
    uint32_t seq = store->seq++;
    uint32_t H = store->L + cost;
    QORB_LOG(QORB_LOG_DEBUG, "refresh entry H -> L(%d) + cost %d = %d", (int)store->L, (int)cost,
             (int)H);
    if (store_stays(store, node, H, seq)) {
        node->H = H;
        node->seq = seq;
        return true;
    }
    /* Moved without giving up the tree's own node: no allocation. */
    cachenode_by_h::node_type moving = store->by_h.extract(node->h_pos);
    node->H = H;
    node->seq = seq;
    node->h_pos = store->by_h.insert(store->by_h.end(), std::move(moving));
    // An empty handle means the node was inserted. On failure the handle still owns the tree node,
    // which is destroyed at return without touching the cachenode.
    if (moving.empty())
        return true;
    /* Another entry has the same (H, seq), possible only once seq has
     * wrapped: dropped rather than left half-indexed. */
    store->by_key.Remove(node);
    cachenode_free(node);
    store->N--;
    STORE_COUNT(store, miss);
    return false;
}

/* Finds the entry of key; a valid one is refreshed and, when copy is set,
 * its blob copied out (malloc) while the store is still locked. */
static bool store_lookup(ScanCache *store, const unsigned char *key, uint32_t now, bool copy,
                         void **blob, unsigned *blob_size)
{
    STORE_COUNT(store, query);
    cachenode *node = store->by_key.Find(key);
    if (node == NULL) {
        QORB_LOG(QORB_LOG_DEBUG, "not found in cache");
        STORE_COUNT(store, miss);
        return false;
    }
    // Valid up to and including its expire second: with expire=1000, a lookup at now=1000 still
    // hits.
    if (node->expire < now) {
        QORB_LOG(QORB_LOG_DEBUG, "remove expired entry from cache");
        store_remove(store, node);
        STORE_COUNT(store, expire);
        return false;
    }
    /* 64 bits: a lifetime of over 49.7 days in milliseconds overflows 32. */
    uint64_t remaining_ms = (uint64_t)(node->expire - now) * 1000u;
    uint32_t cost = node->cost;
    // An entry about to expire is worth less. For example, 3 s left and a cost of 5000 ms refresh
    // it with cost 3000.
    if (remaining_ms < cost) {
        cost = (uint32_t)remaining_ms;
        QORB_LOG(QORB_LOG_DEBUG, "truncate cost to remaining expiry %d ms", (int)cost);
    }
    if (!store_refresh(store, node, cost))
        return false;
    STORE_COUNT(store, hit);
    if (copy) {
        // At least one byte, so a copied hit always yields a non-NULL pointer even for an empty
        // blob.
        void *dup = malloc(node->blob_size > 0 ? node->blob_size : 1);
        if (dup == NULL) {
            QORB_LOG(QORB_LOG_ERR, "copy of cached blob failed");
            // The entry was already refreshed and counted as a hit, but the caller sees a miss.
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
    // A capacity of zero or below means the default.
    if (capacity <= 0)
        capacity = SCANCACHE_DEFAULT_CAPACITY;
    std::lock_guard<std::mutex> guard(store->mutex);
    // Evicts lowest (H, seq) first until the store fits.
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
    // After every node has been removed, this releases the index's table memory as well.
    store->by_key.Clear();
    store->N = 0;
    if (store->stats != NULL)
        store->stats->size = 0;
}

// Runs at static destruction; the index frees its own table in its destructor.
ScanCache::~ScanCache()
{
    for (cachenode *node : by_h)
        cachenode_free(node);
}

/* ---- keys ---- */

static size_t key_le(unsigned char *out, uint64_t v, int bytes)
{
    // Writes the low `bytes` bytes of v, least significant first, and returns the count.
    for (int i = 0; i < bytes; i++)
        out[i] = (unsigned char)(v >> (8 * i));
    return (size_t)bytes;
}

/* Hands the key's inputs, in their order, to put(data, len). */
template <typename Put>
static void scancache_key_inputs(Put &&put, const char *file_name, size_t name_len,
                                 uint32_t policy_id, const _qorb_file_attr_basic *attr,
                                 const void *extra, unsigned extra_size,
                                 const scancache_vmconfig_s *cfg, bool use_usn)
{
    unsigned char le[8];
    // The name goes in without its terminator. The order and widths of the inputs define the key,
    // so any change makes earlier entries unreachable.
    put(file_name, name_len);
    put(le, key_le(le, policy_id, 4));
    put(le, key_le(le, attr->ctime, 8));
    put(le, key_le(le, attr->mtime, 8));
    put(le, key_le(le, attr->size, 8));
    // The config id and usn enter only when present. A key therefore changes with the VM's
    // configuration and, under a USN policy, with usn.
    if (extra != NULL)
        put(extra, extra_size);
    if (cfg != NULL)
        put(cfg->id, SCANCACHE_KEY_LEN);
    if (use_usn)
        put(le, key_le(le, attr->usn, 8));
}

/* The inputs of most keys fit a buffer on the stack and are hashed in one
 * pass; longer names or extras are hashed piece by piece. */
#define SCANCACHE_KEY_INPUT_STACK 1024

// Both paths give the same digest, since SHA-256 of a concatenation does not depend on how the
// pieces are fed. The result is false when hashing failed.
static bool scancache_hashkey(const char *file_name, const scancache_policy_s *policy,
                              const _qorb_file_attr_basic *attr, const void *extra,
                              unsigned extra_size, const scancache_vmconfig_s *cfg,
                              unsigned char key[SCANCACHE_KEY_LEN])
{
    uint32_t policy_id = policy != NULL ? policy->policy : 0;
    bool use_usn = policy != NULL && policy->use_usn;
    size_t name_len = strlen(file_name);
    // Picks the path. For example, a 20-byte name with a config and USN but no extra needs
    // 20+4+24+32+8 = 88 bytes, which fits on the stack.
    size_t total = name_len + 4 + 3 * 8 + (extra != NULL ? extra_size : 0) +
                   (cfg != NULL ? SCANCACHE_KEY_LEN : 0) + (use_usn ? 8 : 0);
    bool ok;
    if (total <= SCANCACHE_KEY_INPUT_STACK) {
        unsigned char buf[SCANCACHE_KEY_INPUT_STACK];
        size_t len = 0;
        scancache_key_inputs(
            [&](const void *data, size_t n) {
                if (n > 0)
                    memcpy(buf + len, data, n);
                len += n;
            },
            file_name, name_len, policy_id, attr, extra, extra_size, cfg, use_usn);
        ok = scancache_sha256(buf, len, key);
    } else {
        ScanCacheDigest digest;
        scancache_key_inputs([&](const void *data, size_t n) { digest.Add(data, n); }, file_name,
                             name_len, policy_id, attr, extra, extra_size, cfg, use_usn);
        ok = digest.Finish(key);
    }
    // The hex texts are built only when debug logging is on.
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
    // Outputs are cleared first, so every return path leaves NULL and 0 unless there is a hit.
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

    // References to the config and policy are taken here and dropped at the end.
    scancache_vmconfig_s *cfg = scancache_vm_cfg_get(vm_uuid, type);
    scancache_policy_s *policy = NULL;
    if (cfg != NULL) {
        policy = scancache_policy_get(cfg->tenant, cfg->policy);
        QORB_LOG(QORB_LOG_DEBUG, "scancache_get get config policy->%d", (int)cfg->policy);
    }
    int status = 0;
    unsigned char key[SCANCACHE_KEY_LEN];
    bool found = false;
    // Hashing and reading the clock happen outside the lock; only the lookup runs under it.
    if (scancache_hashkey(file_name, policy, attr, extra, extra_size, cfg, key)) {
        uint32_t now = scancache_now();
        std::lock_guard<std::mutex> guard(store->mutex);
        // The blob is copied only with a policy, since without one the status cannot become 1.
        found = store_lookup(store, key, now, policy != NULL, &blob, &blob_size);
    }
    // A found entry counts only if the current policy still matches the name. Otherwise the entry
    // has been refreshed and counted as a hit, yet 0 is returned.
    if (!found) {
        QORB_LOG(QORB_LOG_DEBUG, "scancache fn=%s not in cache", file_name);
    } else if (policy != NULL && scancache_policy_match(policy, file_name)) {
        QORB_LOG(QORB_LOG_DEBUG, "scancache fn=%s hit in cache", file_name);
        status = 1;
    } else if (policy != NULL) {
        QORB_LOG(QORB_LOG_INFO, "fn=%s scancache hit but excluded by policy", file_name);
    }
    // Only on status 1 does the copied blob pass to the caller; otherwise the free below releases
    // it.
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

// Takes ownership of blob in every case: it is freed on rejection or handed to the node.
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
        // The node's blob field is still NULL here, so the blob is freed separately.
        free(node);
        free(blob);
    } else {
        uint32_t now = scancache_now();
        node->cost = cost;
        // Absolute seconds in 32 bits, checked against now at lookup.
        node->expire = now + policy->expiry;
        node->blob = blob;
        node->blob_size = blob_size;
        // Copied before the lock, since store_add may free the node; the log below reads nothing
        // from it.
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

// Each store is resized under its own lock. AM_S has no size of its own, as it shares the AM
// store.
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

// Uses the raw index, not scancache_store's mapping. The store keeps writing through block until a
// later call replaces it; NULL detaches it.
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
    // Flushes the AM store a second time, which then finds it empty.
    scancache_flush(SCANCACHE_TYPE_AM_S);
    scancache_flush(SCANCACHE_TYPE_AM_RT);
    scancache_flush(SCANCACHE_TYPE_IM);
}

// Wall-clock seconds and microseconds, truncated to 32 bits.
extern "C" scancache_time_s scancache_stamp(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    scancache_time_s t;
    t.sec = (uint32_t)tv.tv_sec;
    t.usec = (uint32_t)tv.tv_usec;
    return t;
}

// Elapsed milliseconds between two stamps, borrowing a second through end. For example, start
// 10.900000 and end 12.100000 give usec 1100000 and ms=1000, then 2000 + 200 - 1000 = 1200 ms.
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
