// Look-ups per second of the scan-result cache (every one a hit: key digest,
// two ordered sets, refresh and a copy of the verdict) next to a plain
// GHashTable that maps the same file names to the same verdicts.  At the end
// the ratio of the two rates is printed (below 1: the cache is slower).
#include <benchmark/benchmark.h>
#include <glib.h>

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

void BM_ghashtable_lookup(benchmark::State &state)
{
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (const std::string &name : names())
        g_hash_table_insert(table, g_strdup(name.c_str()), g_memdup2(kVerdict, sizeof(kVerdict)));
    int i = 0;
    for (auto _ : state) {
        gpointer verdict = g_hash_table_lookup(table, names()[i].c_str());
        benchmark::DoNotOptimize(verdict);
        i = (i + 1) % kFiles;
    }
    state.SetItemsProcessed(state.iterations());
    g_hash_table_destroy(table);
}
BENCHMARK(BM_ghashtable_lookup);

}  // namespace

int main(int argc, char **argv)
{
    // Console output plus the ratio of the cache's rate to the hash table's.
    qorbbench::PeerReporter reporter("items_per_second");
    reporter.Compare("BM_scancache_get", "BM_ghashtable_lookup", [](double cache, double table) {
        printf("scan-cache look-ups: %.0f/s vs GHashTable %.0f/s, ratio %.4f\n", cache, table, cache / table);
    });
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    scancache_flush_all();
    return rc;
}
