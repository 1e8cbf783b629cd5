/* Many threads on the cache at once: look-ups, adds, evictions, flushes and
 * replaced policies and configurations.  Every hit must carry the verdict
 * of the file it was asked for; run under ThreadSanitizer in CI. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scancache.h"
#include "scancache_test_util.h"

using namespace scancachetest;

namespace {

// 64 names against stores of 8 to 32 entries keep adds, evictions and hits overlapping.
const int kFiles = 64;
const int kIterations = 3000;

std::string Name(int i)
{
    return "/files/f" + std::to_string(i);
}

TEST(ScanCacheConcurrency, ManyThreads)
{
    // Counters are bound before the stores are sized, so the checks at the end see every update.
    scancache_stats stats[SCANCACHE_STORES] = {};
    for (int i = 0; i < SCANCACHE_STORES; i++)
        scancache_cfgstats((scancache_type_t)i, &stats[i]);
    scancache_config_s sizes = {16, 32, 8};   /* small: evictions all the time */
    scancache_cfg(&sizes);
    scancache_policy_set(1, 1, 3600, 0, "", "");
    const scancache_type_t kinds[] = {SCANCACHE_TYPE_AM, SCANCACHE_TYPE_AM_S,
                                      SCANCACHE_TYPE_AM_RT, SCANCACHE_TYPE_IM};
    // All four kinds share policy 1 and the text "cfg", so AM and AM_S reach the same keys in
    // store 0.
    for (scancache_type_t kind : kinds)
        scancache_vm_cfg_set("vm", kind, 1, 1, "cfg");

    std::atomic<int> wrong{0};
    std::atomic<int> hits{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            // Each thread runs its own linear congruential sequence seeded by its index; different
            // bits pick the file, the kind and, one time in three, an add instead of a look-up.
            unsigned seed = 12345u + t;
            for (int i = 0; i < kIterations; i++) {
                seed = seed * 1103515245u + 12345u;
                int file = (seed >> 8) % kFiles;
                scancache_type_t kind = kinds[(seed >> 20) % 4];
                std::string name = Name(file);
                if ((seed >> 4) % 3 == 0) {
                    // The size attribute is the file number and the verdict is the name, so any
                    // hit can be checked against the name asked for.
                    Add("vm", kind, name.c_str(), (seed >> 12) % 100, {1, 2, (uint64_t)file, 0},
                        name);
                } else {
                    std::string got = Get("vm", kind, name.c_str(), {1, 2, (uint64_t)file, 0});
                    if (got != "<miss>") {
                        hits++;
                        if (got != name)
                            wrong++;
                    }
                }
            }
        });
    }
    /* Configuration changes and flushes meanwhile. */
    std::thread changer([&] {
        for (int i = 0; !stop; i++) {
            // Alternates the inclusion between "*" and none and adds the "*.none" exclusion every
            // third round; flushes every 7th and resizes every 11th round, within 16-20, 26-32 and
            // 8-10.
            scancache_policy_set(1, 1, 3600, 0, i % 2 ? "*" : "", i % 3 ? "" : "*.none");
            scancache_vm_cfg_set("vm", kinds[i % 4], 1, 1, "cfg");
            if (i % 7 == 0)
                scancache_flush(kinds[i % 4]);
            if (i % 11 == 0) {
                scancache_config_s other = {16 + i % 5, 32 - i % 7, 8 + i % 3};
                scancache_cfg(&other);
            }
            std::this_thread::yield();
        }
    });
    for (std::thread &t : threads)
        t.join();
    // Set only after every worker has joined, so the changes run through the whole working phase.
    stop = true;
    changer.join();

    EXPECT_EQ(0, wrong.load());
    EXPECT_GT(hits.load(), 0);
    for (int i = 0; i < SCANCACHE_STORES; i++) {
        EXPECT_LE(stats[i].size, stats[i].max) << i;
        // Each query ends as exactly one of hit, miss or expire.
        EXPECT_EQ(stats[i].query, stats[i].hit + stats[i].miss + stats[i].expire) << i;
    }
    // No kind maps to store 1.
    EXPECT_EQ(0, stats[1].add);
    scancache_flush_all();
    for (int i = 0; i < SCANCACHE_STORES; i++)
        scancache_cfgstats((scancache_type_t)i, nullptr);
    internal_scancache_policy_reset_for_test();
}

} // namespace
