/* The cache against a model of its rules, written as plainly as the rules
 * read: GreedyDual eviction of the lowest (H, seq), refresh on a hit with
 * the cost cut to the remaining lifetime, expiry on look-up, collisions,
 * resizes and flushes.  Every step compares the outcome, the verdict handed
 * out and all nine counters, so any change in which entry goes first shows. */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "scancache.h"
#include "scancache_test_util.h"

using namespace scancachetest;

namespace {

const uint32_t kStart = 1700000000;
const unsigned kExpiry = 20;   /* seconds */

/* The rules, with the file name standing for the key. */
class CacheModel {
public:
    scancache_stats stats = {SCANCACHE_DEFAULT_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0};

    void Add(const std::string &name, uint32_t cost, uint32_t now, const std::string &verdict)
    {
        Entry e{name, verdict, now + kExpiry, cost, 0, m_seq++};
        stats.add++;
        if (N() >= m_capacity) {
            auto lowest = m_by_h.begin();
            m_L = lowest->first.first;
            m_entries.erase(lowest->second);
            m_by_h.erase(lowest);
            stats.evict++;
        }
        e.H = m_L + cost;
        if (m_entries.count(name)) {
            stats.collision++;
            return;
        }
        m_by_h[{e.H, e.seq}] = name;
        m_entries[name] = e;
        stats.size = N();
    }

    /* The verdict, or "<miss>". */
    std::string Get(const std::string &name, uint32_t now)
    {
        stats.query++;
        auto it = m_entries.find(name);
        if (it == m_entries.end()) {
            stats.miss++;
            return "<miss>";
        }
        Entry &e = it->second;
        if (e.expire < now) {
            m_by_h.erase({e.H, e.seq});
            m_entries.erase(it);
            stats.expire++;
            return "<miss>";
        }
        uint64_t remaining_ms = (uint64_t)(e.expire - now) * 1000;
        uint32_t cost = remaining_ms < e.cost ? (uint32_t)remaining_ms : e.cost;
        m_by_h.erase({e.H, e.seq});
        e.seq = m_seq++;
        e.H = m_L + cost;
        m_by_h[{e.H, e.seq}] = name;
        stats.hit++;
        return e.verdict;
    }

    void Resize(int32_t capacity)
    {
        m_capacity = capacity > 0 ? capacity : SCANCACHE_DEFAULT_CAPACITY;
        while (N() > m_capacity) {
            m_entries.erase(m_by_h.begin()->second);
            m_by_h.erase(m_by_h.begin());
        }
        stats.max = m_capacity;
        stats.size = N();
    }

    void Flush()
    {
        m_entries.clear();
        m_by_h.clear();
        stats.size = 0;
    }

private:
    struct Entry {
        std::string name, verdict;
        uint32_t expire, cost, H, seq;
    };
    int32_t N() const { return (int32_t)m_entries.size(); }
    /* No wrap-around in a test this short: plain order is the rules' order. */
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_by_h;
    std::map<std::string, Entry> m_entries;
    uint32_t m_L = 0, m_seq = 0;
    int32_t m_capacity = SCANCACHE_DEFAULT_CAPACITY;
};

bool SameCounters(const scancache_stats &a, const scancache_stats &b)
{
    return a.max == b.max && a.size == b.size && a.add == b.add && a.expire == b.expire &&
           a.evict == b.evict && a.collision == b.collision && a.query == b.query &&
           a.hit == b.hit && a.miss == b.miss;
}

std::string Show(const scancache_stats &s)
{
    return "max=" + std::to_string(s.max) + " size=" + std::to_string(s.size) +
           " add=" + std::to_string(s.add) + " expire=" + std::to_string(s.expire) +
           " evict=" + std::to_string(s.evict) + " collision=" + std::to_string(s.collision) +
           " query=" + std::to_string(s.query) + " hit=" + std::to_string(s.hit) +
           " miss=" + std::to_string(s.miss);
}

/* Small capacities and few distinct costs, so that evictions and equal
 * priorities are common; a clock that moves, so that entries expire and
 * costs are cut. */
TEST(ScanCacheModel, RandomStepsMatchTheRules)
{
    const scancache_type_t kType = SCANCACHE_TYPE_AM_RT;
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        internal_scancache_policy_reset_for_test();
        scancache_flush(kType);
        scancache_policy_set(7, 70, kExpiry, 0, "", "");
        scancache_vm_cfg_set("vm-model", kType, 70, 7, "<model/>");
        scancache_stats block = {};
        scancache_cfgstats(kType, &block);
        scancache_config_s sizes = {0, 0, 0};
        scancache_cfg(&sizes);
        /* A flush keeps the store's L and seq, so they carry over from the
         * run before while the model's start at 0: every priority then
         * differs by the same amount, which keeps every order. */
        CacheModel model;
        model.Resize(0);
        block = model.stats;

        std::mt19937 rng(seed);
        uint32_t now = kStart;
        int verdicts = 0;
        for (int step = 0; step < 3000; step++) {
            internal_scancache_set_time_for_test(now);
            std::string name = "/m/f" + std::to_string(rng() % 24);
            _qorb_file_attr_basic attr = {1, 2, 3, 0};
            unsigned what = rng() % 100;
            if (what < 45) {
                uint32_t cost = (rng() % 4) * 1000 + (rng() % 3 == 0 ? rng() % 7 : 0);
                std::string verdict = name + "#" + std::to_string(verdicts++);
                model.Add(name, cost, now, verdict);
                ::scancachetest::Add("vm-model", kType, name.c_str(), cost, attr, verdict);
            } else if (what < 93) {
                std::string want = model.Get(name, now);
                ASSERT_EQ(want, Get("vm-model", kType, name.c_str(), attr)) << "step " << step;
            } else if (what < 97) {
                int32_t capacity = 1 + (int32_t)(rng() % 12);
                model.Resize(capacity);
                sizes.am_rt = capacity;
                scancache_cfg(&sizes);
            } else if (what < 98) {
                model.Flush();
                scancache_flush(kType);
            } else {
                now += 1 + rng() % 8;
            }
            ASSERT_TRUE(SameCounters(model.stats, block))
                << "step " << step << "\nmodel " << Show(model.stats) << "\ncache " << Show(block);
        }
        scancache_cfgstats(kType, nullptr);
        scancache_flush(kType);
        internal_scancache_set_time_for_test(0);
    }
    internal_scancache_policy_reset_for_test();
}

} // namespace
