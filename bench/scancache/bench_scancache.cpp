// Look-ups per second of the scan-result cache (every one a hit: key digest,
// two ordered sets, refresh and a copy of the verdict) next to a GHashTable
// peer doing the same work: the SHA-256 key of the same fields (file name,
// policy, times, size, configuration id), a look-up under a lock and a copy
// of the verdict.  At the end the ratio of the two rates is printed (below 1:
// the cache is slower).
#include <benchmark/benchmark.h>
#include <glib.h>
/* The same one-call SHA-256 functions the cache uses (deprecated in
 * OpenSSL 3 for the EVP layer, which costs more than a key). */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_reporter.h"
#include "qorb_log.h"
#include "scancache.h"

namespace {

const int kFiles = 10000;

const std::vector<std::string> &names()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kFiles; i++)
            v.push_back("/srv/share/dir" + std::to_string(i % 97) + "/file" + std::to_string(i) +
                        ".bin");
        return v;
    }();
    return list;
}

const char kVerdict[] = "verdict: clean, engine 12.6, pattern 1234";

void fill_cache()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qorb_log_set_mask(0);   /* level checks only; the lines would cost more than the look-up */
    scancache_policy_set(1, 1, 86400, 0, "", "");
    scancache_vm_cfg_set("bench-vm", SCANCACHE_TYPE_AM, 1, 1, "<config/>");
    for (int i = 0; i < kFiles; i++) {
        _qorb_file_attr_basic attr = {1, 2, (uint64_t)i, 0};
        void *blob = malloc(sizeof(kVerdict));
        memcpy(blob, kVerdict, sizeof(kVerdict));
        scancache_add("bench-vm", SCANCACHE_TYPE_AM, names()[i].c_str(), 100, &attr, nullptr, 0,
                      blob, sizeof(kVerdict));
    }
}

void BM_scancache_get(benchmark::State &state)
{
    fill_cache();
    int i = 0;
    for (auto _ : state) {
        _qorb_file_attr_basic attr = {1, 2, (uint64_t)i, 0};
        void *blob = nullptr;
        unsigned size = 0;
        int hit = scancache_get("bench-vm", SCANCACHE_TYPE_AM, names()[i].c_str(), &attr, nullptr, 0,
                                &blob, &size);
        if (hit != 1)
            state.SkipWithError("expected a hit");
        benchmark::DoNotOptimize(blob);
        free(blob);
        i = (i + 1) % kFiles;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_scancache_get);

/* The peer's key: SHA-256 of the fields the cache hashes, in its order,
 * integers little-endian, with a 32-byte configuration id. */
struct PeerKey {
    unsigned char digest[SHA256_DIGEST_LENGTH];
};

void peer_key(const std::string &name, uint32_t policy, const _qorb_file_attr_basic &attr, PeerKey &key)
{
    static const unsigned char config_id[32] = {7, 1, 2, 3};
    unsigned char buf[1024];
    size_t len = 0;
    auto put = [&](const void *data, size_t n) {
        memcpy(buf + len, data, n);
        len += n;
    };
    auto put_le = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            buf[len++] = (unsigned char)(v >> (8 * i));
    };
    put(name.data(), name.size());
    put_le(policy, 4);
    put_le(attr.ctime, 8);
    put_le(attr.mtime, 8);
    put_le(attr.size, 8);
    put(config_id, sizeof config_id);
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, buf, len);
    SHA256_Final(key.digest, &ctx);
}

guint peer_key_hash(gconstpointer k)
{
    guint h;
    memcpy(&h, static_cast<const PeerKey *>(k)->digest, sizeof h);
    return h;
}

gboolean peer_key_equal(gconstpointer a, gconstpointer b)
{
    return memcmp(static_cast<const PeerKey *>(a)->digest, static_cast<const PeerKey *>(b)->digest,
                  SHA256_DIGEST_LENGTH) == 0;
}

struct PeerVerdict {
    void *blob;
    unsigned size;
};

void BM_ghashtable_sha256_get(benchmark::State &state)
{
    GHashTable *table = g_hash_table_new_full(peer_key_hash, peer_key_equal, g_free, [](gpointer v) {
        free(static_cast<PeerVerdict *>(v)->blob);
        g_free(v);
    });
    GMutex lock;
    g_mutex_init(&lock);
    for (int i = 0; i < kFiles; i++) {
        _qorb_file_attr_basic attr = {1, 2, (uint64_t)i, 0};
        PeerKey *key = g_new(PeerKey, 1);
        peer_key(names()[i], 1, attr, *key);
        PeerVerdict *v = g_new(PeerVerdict, 1);
        v->blob = malloc(sizeof(kVerdict));
        memcpy(v->blob, kVerdict, sizeof(kVerdict));
        v->size = sizeof(kVerdict);
        g_hash_table_insert(table, key, v);
    }
    int i = 0;
    for (auto _ : state) {
        _qorb_file_attr_basic attr = {1, 2, (uint64_t)i, 0};
        PeerKey key;
        peer_key(names()[i], 1, attr, key);
        void *blob = nullptr;
        g_mutex_lock(&lock);
        auto *v = static_cast<PeerVerdict *>(g_hash_table_lookup(table, &key));
        if (v) {
            blob = malloc(v->size);
            memcpy(blob, v->blob, v->size);
        }
        g_mutex_unlock(&lock);
        if (!blob)
            state.SkipWithError("expected a hit");
        benchmark::DoNotOptimize(blob);
        free(blob);
        i = (i + 1) % kFiles;
    }
    state.SetItemsProcessed(state.iterations());
    g_mutex_clear(&lock);
    g_hash_table_destroy(table);
}
BENCHMARK(BM_ghashtable_sha256_get);

}  // namespace

int main(int argc, char **argv)
{
    // Console output plus the ratio of the cache's rate to the hash table's.
    qorbbench::PeerReporter reporter("items_per_second");
    reporter.Compare("BM_scancache_get", "BM_ghashtable_sha256_get",
                     qorbbench::RatioLine("scan-cache look-ups",
                                          "GHashTable (SHA-256 key of the same fields, a lock, a copy of the verdict)",
                                          "look-ups/s", 1, 0));
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    scancache_flush_all();
    return rc;
}
