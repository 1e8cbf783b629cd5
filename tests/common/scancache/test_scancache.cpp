/* The scan-result cache: identity, GreedyDual eviction, expiry, collisions,
 * policies, shared stores, statistics and the cost helpers. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "scancache.h"
#include "scancache_test_util.h"
#include "qorb_log_capture.h"

using qorbtest::LogCapture;
using namespace scancachetest;

namespace {

// Fixed clock second that every test of the fixture starts at, so lifetimes count from a known
// point.
const uint32_t kNow = 1700000000;

class ScanCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Policies are cleared and stores emptied first, then sizes go back to the default (0
        // selects it), and each store is bound to a zeroed block that the cache writes its
        // counters into, so m_stats[i] reads store i live.
        internal_scancache_policy_reset_for_test();
        scancache_flush_all();
        scancache_config_s sizes = {0, 0, 0};
        scancache_cfg(&sizes);
        memset(m_stats, 0, sizeof(m_stats));
        for (int i = 0; i < SCANCACHE_STORES; i++)
            scancache_cfgstats((scancache_type_t)i, &m_stats[i]);
        // Pinned last, so every add in a test is stamped with kNow.
        internal_scancache_set_time_for_test(kNow);
    }
    void TearDown() override
    {
        // Flushing before the counter blocks are unbound lets the flush still update m_stats,
        // which goes away with the fixture.
        scancache_flush_all();
        for (int i = 0; i < SCANCACHE_STORES; i++)
            scancache_cfgstats((scancache_type_t)i, nullptr);
        internal_scancache_policy_reset_for_test();
        internal_scancache_set_time_for_test(0);
    }

    /* Values after "key=" in the captured lines that hold text. */
    static std::vector<long> Values(LogCapture &log, const std::string &text, const std::string &key)
    {
        // strtol reads the number just after key, so key "H=" on "... L=100 H=110" gives 110;
        // lines without the key are skipped and the log order is kept.
        std::vector<long> out;
        for (const std::string &line : log.Lines()) {
            if (line.find(text) == std::string::npos)
                continue;
            size_t at = line.find(key);
            if (at != std::string::npos)
                out.push_back(strtol(line.c_str() + at + key.size(), nullptr, 10));
        }
        return out;
    }

    // Indexed by store, not by kind: AM and AM_S both count in [0], AM_RT in [2], IM in [3].
    scancache_stats m_stats[SCANCACHE_STORES];
};

TEST_F(ScanCacheTest, FoundForTheSameIdentityOnly)
{
    // Policy id 10 with a one-hour lifetime and use_usn set, so all four attributes take part in
    // the key.
    scancache_policy_set(1, 10, 3600, 1, "", "");
    scancache_vm_cfg_set("vm-a", SCANCACHE_TYPE_AM, 10, 1, "cfg-A");
    scancache_vm_cfg_set("vm-a", SCANCACHE_TYPE_AM_S, 10, 1, "cfg-A");
    scancache_vm_cfg_set("vm-b", SCANCACHE_TYPE_AM, 10, 1, "cfg-A");
    scancache_vm_cfg_set("vm-c", SCANCACHE_TYPE_AM, 10, 1, "cfg-C");
    // Fields in the order the cases below name them: ctime, mtime, size, usn.
    const _qorb_file_attr_basic attr = {100, 200, 300, 7};
    Add("vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", 50, attr, "verdict-1", "x");

    struct Case {
        const char *what;
        const char *vm;
        scancache_type_t type;
        const char *name;
        _qorb_file_attr_basic attr;
        std::string extra;
        bool hit;
    } cases[] = {
        {"same", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", attr, "x", true},
        {"name", "vm-a", SCANCACHE_TYPE_AM, "/data/g.bin", attr, "x", false},
        {"ctime", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", {101, 200, 300, 7}, "x", false},
        {"mtime", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", {100, 201, 300, 7}, "x", false},
        {"size", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", {100, 200, 301, 7}, "x", false},
        {"usn", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", {100, 200, 300, 8}, "x", false},
        {"extra", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", attr, "y", false},
        {"no extra", "vm-a", SCANCACHE_TYPE_AM, "/data/f.bin", attr, "", false},
        {"other configuration", "vm-c", SCANCACHE_TYPE_AM, "/data/f.bin", attr, "x", false},
        {"same configuration elsewhere", "vm-b", SCANCACHE_TYPE_AM, "/data/f.bin", attr, "x", true},
        {"kind 1 shares the store", "vm-a", SCANCACHE_TYPE_AM_S, "/data/f.bin", attr, "x", true},
        {"other store", "vm-a", SCANCACHE_TYPE_AM_RT, "/data/f.bin", attr, "x", false},
        {"no such kind", "vm-a", (scancache_type_t)4, "/data/f.bin", attr, "x", false},
    };
    // The identity is name, the four attributes, the extra bytes, the configuration text and the
    // store; the VM name is not in it, so vm-b with the same text cfg-A hits, while vm-c with
    // cfg-C misses.
    for (const Case &c : cases)
        EXPECT_EQ(c.hit ? "verdict-1" : "<miss>", Get(c.vm, c.type, c.name, c.attr, c.extra))
            << c.what;

    /* Without use_usn the USN is not part of the identity. */
    scancache_policy_set(1, 11, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-u", SCANCACHE_TYPE_IM, 11, 1, "");
    Add("vm-u", SCANCACHE_TYPE_IM, "/u", 1, {1, 2, 3, 4}, "u");
    // The USN differs (4 stored, 99 asked) yet the look-up hits.
    EXPECT_EQ("u", Get("vm-u", SCANCACHE_TYPE_IM, "/u", {1, 2, 3, 99}));
}

/* A hit hands out a copy: the store may drop its entry meanwhile. */
TEST_F(ScanCacheTest, HitIsACopyThatOutlivesTheEntry)
{
    scancache_policy_set(1, 10, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-a", SCANCACHE_TYPE_AM, 10, 1, "cfg");
    _qorb_file_attr_basic attr = {1, 2, 3, 4};
    void *stored = Blob("kept");
    // Five bytes: "kept" and its NUL.
    scancache_add("vm-a", SCANCACHE_TYPE_AM, "/f", 1, &attr, nullptr, 0, stored, 5);
    void *blob = nullptr;
    unsigned size = 0;
    ASSERT_EQ(1, scancache_get("vm-a", SCANCACHE_TYPE_AM, "/f", &attr, nullptr, 0, &blob, &size));
    // The hit points to a block of its own, not to the one stored.
    EXPECT_NE(stored, blob);
    scancache_flush(SCANCACHE_TYPE_AM);
    EXPECT_EQ(5u, size);
    EXPECT_STREQ("kept", (const char *)blob);
    free(blob);
    // The flush emptied store 0 while the copy above stayed readable.
    EXPECT_EQ(0, m_stats[0].size);
}

TEST_F(ScanCacheTest, GreedyDualEviction)
{
    // The first field sizes the IM store (counted in [3]), the third the AM_RT store ([2]).
    scancache_config_s sizes = {2, 0, 0};
    scancache_cfg(&sizes);
    EXPECT_EQ(2, m_stats[3].max);
    scancache_policy_set(2, 20, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-im", SCANCACHE_TYPE_IM, 20, 2, "");
    LogCapture log;
    Add("vm-im", SCANCACHE_TYPE_IM, "/a", 10, {1, 1, 1, 0}, "a");
    Add("vm-im", SCANCACHE_TYPE_IM, "/b", 20, {1, 1, 1, 0}, "b");
    // Each entry gets H = L + cost: /a L0+10, /b L0+20; adding /c to the full store evicts the
    // lowest H, /a, and L rises to its H, so /c gets L0+10+5 = L0+15.
    Add("vm-im", SCANCACHE_TYPE_IM, "/c", 5, {1, 1, 1, 0}, "c");

    std::vector<long> L = Values(log, "added entry", "L=");
    std::vector<long> H = Values(log, "added entry", "H=");
    ASSERT_EQ(3u, L.size());
    ASSERT_EQ(3u, H.size());
    long L0 = L[0];
    EXPECT_EQ(L0 + 10, H[0]);
    EXPECT_EQ(L0 + 20, H[1]);
    EXPECT_EQ((std::vector<long>{L0 + 10}), Values(log, "evict entry", "L->"));
    EXPECT_EQ(L0 + 10, L[2]);
    EXPECT_EQ(L0 + 15, H[2]);
    EXPECT_EQ("<miss>", Get("vm-im", SCANCACHE_TYPE_IM, "/a", {1, 1, 1, 0}));
    EXPECT_EQ("b", Get("vm-im", SCANCACHE_TYPE_IM, "/b", {1, 1, 1, 0}));
    EXPECT_EQ("c", Get("vm-im", SCANCACHE_TYPE_IM, "/c", {1, 1, 1, 0}));
    EXPECT_EQ(3, m_stats[3].add);
    EXPECT_EQ(1, m_stats[3].evict);
    EXPECT_EQ(2, m_stats[3].size);

    /* Shrinking drops the lowest entries without counting evictions. */
    sizes.im = 1;
    // By that rule /c (L0+15) goes and /b (L0+20) stays.
    scancache_cfg(&sizes);
    EXPECT_EQ(1, m_stats[3].max);
    EXPECT_EQ(1, m_stats[3].size);
    EXPECT_EQ(1, m_stats[3].evict);

    /* A store of capacity 0 has the default size. */
    sizes = {0, 0, 5};
    scancache_cfg(&sizes);
    EXPECT_EQ(100000, m_stats[3].max);
    EXPECT_EQ(100000, m_stats[0].max);
    EXPECT_EQ(5, m_stats[2].max);
    EXPECT_EQ(100000, m_stats[1].max);   /* store 1 serves no kind */
    EXPECT_EQ(0, m_stats[1].size + m_stats[1].add + m_stats[1].query);
}

TEST_F(ScanCacheTest, ExpiryAndRefresh)
{
    // Lifetime of 10 s; the cost of 5000 ms below is longer than what remains at the first
    // look-up.
    scancache_policy_set(3, 30, 10, 0, "", "");
    scancache_vm_cfg_set("vm-e", SCANCACHE_TYPE_AM_RT, 30, 3, "");
    Add("vm-e", SCANCACHE_TYPE_AM_RT, "/e", 5000, {1, 2, 3, 4}, "e");

    LogCapture log;
    internal_scancache_set_time_for_test(kNow + 7);   /* 3 s before expiry */
    // 10 - 7 = 3 s remain, 3000 ms < 5000, so the refresh sets H = L + 3000, not L + 5000.
    EXPECT_EQ("e", Get("vm-e", SCANCACHE_TYPE_AM_RT, "/e", {1, 2, 3, 4}));
    EXPECT_EQ(1, log.Count("truncate cost to remaining expiry 3000 ms"));
    std::vector<long> L = Values(log, "refresh entry", "L(");
    ASSERT_EQ(1u, L.size());
    EXPECT_EQ(1, log.Count("+ cost 3000 = " + std::to_string(L[0] + 3000) + " |"));

    internal_scancache_set_time_for_test(kNow + 10);   /* the last valid second */
    // An entry lives while now is at most its add time plus the lifetime: kNow+10 still hits,
    // kNow+11 is the first second past it.
    EXPECT_EQ("e", Get("vm-e", SCANCACHE_TYPE_AM_RT, "/e", {1, 2, 3, 4}));
    internal_scancache_set_time_for_test(kNow + 11);
    EXPECT_EQ("<miss>", Get("vm-e", SCANCACHE_TYPE_AM_RT, "/e", {1, 2, 3, 4}));
    EXPECT_EQ(1, log.Count("remove expired entry from cache"));
    EXPECT_EQ(1, m_stats[2].expire);
    // The look-up that found the entry expired counts as expire, not miss; only the next one, with
    // the entry gone, is a miss.
    EXPECT_EQ(0, m_stats[2].miss);
    EXPECT_EQ("<miss>", Get("vm-e", SCANCACHE_TYPE_AM_RT, "/e", {1, 2, 3, 4}));
    EXPECT_EQ(1, m_stats[2].miss);
    // Four queries in all: two hits, one expire, one miss.
    EXPECT_EQ(4, m_stats[2].query);
    EXPECT_EQ(2, m_stats[2].hit);

    /* 60 days in milliseconds does not fit 32 bits: no truncation of a cost below it. */
    log.Clear();
    // 60 days is 5184000 s, 5184000000 ms, above 4294967295; the cost 4000000000 stays under it,
    // so it is kept as given.
    scancache_policy_set(3, 31, 60 * 86400, 0, "", "");
    scancache_vm_cfg_set("vm-l", SCANCACHE_TYPE_AM_RT, 31, 3, "");
    Add("vm-l", SCANCACHE_TYPE_AM_RT, "/l", 4000000000u, {1, 2, 3, 4}, "l");
    EXPECT_EQ("l", Get("vm-l", SCANCACHE_TYPE_AM_RT, "/l", {1, 2, 3, 4}));
    EXPECT_EQ(0, log.Count("truncate cost"));
    EXPECT_EQ(1, log.Count("+ cost -294967296 = "));   /* 4000000000 as %d */
}

TEST_F(ScanCacheTest, SameKeyKeepsTheOlderEntry)
{
    scancache_policy_set(1, 10, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-a", SCANCACHE_TYPE_AM, 10, 1, "cfg");
    Add("vm-a", SCANCACHE_TYPE_AM, "/k", 5, {1, 2, 3, 4}, "first");
    // Same key as /k above: counted as an add and as a collision, and the first verdict stays.
    Add("vm-a", SCANCACHE_TYPE_AM, "/k", 9, {1, 2, 3, 4}, "second");   /* its blob is freed */
    EXPECT_EQ("first", Get("vm-a", SCANCACHE_TYPE_AM, "/k", {1, 2, 3, 4}));
    EXPECT_EQ(2, m_stats[0].add);
    EXPECT_EQ(1, m_stats[0].collision);
    EXPECT_EQ(1, m_stats[0].size);
}

/* The states file holds the counters as int32, and every process that maps
 * it reads them so: at its largest value a counter stays there, where a
 * wrap would show a negative count. */
TEST_F(ScanCacheTest, CountersStayAtTheirLargestValue)
{
    scancache_policy_set(1, 10, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-a", SCANCACHE_TYPE_AM, 10, 1, "cfg");
    // The blocks are written from here: query and add already at their largest value, miss one
    // below.
    m_stats[0].query = INT32_MAX;
    m_stats[0].miss = INT32_MAX - 1;
    m_stats[0].add = INT32_MAX;
    EXPECT_EQ("<miss>", Get("vm-a", SCANCACHE_TYPE_AM, "/k", {1, 2, 3, 4}));
    // The first miss lifts miss to INT32_MAX, the second leaves it there.
    EXPECT_EQ("<miss>", Get("vm-a", SCANCACHE_TYPE_AM, "/k", {1, 2, 3, 4}));
    Add("vm-a", SCANCACHE_TYPE_AM, "/k", 5, {1, 2, 3, 4}, "k");
    EXPECT_EQ(INT32_MAX, m_stats[0].query);
    EXPECT_EQ(INT32_MAX, m_stats[0].miss);
    EXPECT_EQ(INT32_MAX, m_stats[0].add);
    // size still counts the stored entry though add did not move.
    EXPECT_EQ(1, m_stats[0].size);
    EXPECT_EQ("k", Get("vm-a", SCANCACHE_TYPE_AM, "/k", {1, 2, 3, 4}));
    EXPECT_EQ(1, m_stats[0].hit);
}

TEST_F(ScanCacheTest, PolicyPatterns)
{
    struct Case {
        const char *includes;
        const char *excludes;
        const char *name;
        bool match;
    } cases[] = {
        {"", "", "anything", true},
        {"*.EXE", "", "c:/dir/sub/setup.exe", true},   /* '*' spans '/' */
        {"*.EXE", "", "readme.txt", false},
        {"", "*.tmp", "A.TMP", false},
        {"", "*.tmp", "a.doc", true},
        {"*.exe,*.dll", "*/temp/*", "/x/temp/a.exe", false},
        {"*.exe,*.dll", "*/temp/*", "/x/bin/A.DLL", true},
        {",,*.exe,,", "", "a.exe", true},
        {"?.exe", "", "ab.exe", false},
        {"?.exe", "", "a.exe", true},
        /* A name that is not UTF-8 cannot be told apart by the patterns:
         * not cached where any pattern applies. */
        {"*.exe", "", "\xff.bin", false},
        {"", "*.nocache", "/home/u/a\xff.nocache", false},
        {"", "", "/home/u/a\xff.bin", true},
        /* A pattern that cannot be read leaves nothing to cache: an
         * exclusion lost would cache what it names, an inclusion lost (the
         * only one) every name. */
        {"", "*.tmp,\xff*", "a.doc", false},
        {"\xff*,*.doc", "", "a.doc", false},
        {"*.exe\xe9", "", "/a/b.txt", false},
        {"*.ÄPP", "", "/x/y.äpp", true},
    };
    for (const Case &c : cases) {
        // Replaces policy 50 each round; get takes a reference that put releases.
        scancache_policy_set(5, 50, 1, 0, c.includes, c.excludes);
        scancache_policy_s *policy = scancache_policy_get(5, 50);
        ASSERT_NE(nullptr, policy);
        EXPECT_EQ(c.match ? 1 : 0, scancache_policy_match(policy, c.name))
            << c.includes << " / " << c.excludes << " : " << c.name;
        scancache_policy_put(policy);
    }
    // An id never set gives null, and put accepts null.
    EXPECT_EQ(nullptr, scancache_policy_get(5, 51));
    scancache_policy_put(nullptr);
}

/* A policy held by a caller outlives its replacement in the map. */
TEST_F(ScanCacheTest, ReferencesOutliveReplacement)
{
    scancache_policy_set(1, 1, 10, 0, "*.a", "");
    scancache_policy_s *held = scancache_policy_get(1, 1);
    scancache_policy_set(1, 1, 10, 0, "*.b", "");
    // The held reference still matches by "*.a" although the map now holds "*.b".
    EXPECT_EQ(1, scancache_policy_match(held, "x.a"));
    scancache_policy_put(held);

    scancache_vm_cfg_set("vm-r", SCANCACHE_TYPE_AM, 1, 1, "one");
    scancache_vmconfig_s *cfg = scancache_vm_cfg_get("vm-r", SCANCACHE_TYPE_AM);
    ASSERT_NE(nullptr, cfg);
    EXPECT_STREQ("vm-r/ 0", cfg->key);
    scancache_vm_cfg_set("vm-r", SCANCACHE_TYPE_AM, 2, 1, "two");
    // The held configuration keeps policy 1; only a new get sees 2.
    EXPECT_EQ(1u, cfg->policy);
    scancache_vm_cfg_put(cfg);
    cfg = scancache_vm_cfg_get("vm-r", SCANCACHE_TYPE_AM);
    EXPECT_EQ(2u, cfg->policy);
    scancache_vm_cfg_put(cfg);
    // No configuration was set for IM on vm-r.
    EXPECT_EQ(nullptr, scancache_vm_cfg_get("vm-r", SCANCACHE_TYPE_IM));
}

TEST_F(ScanCacheTest, KindsZeroAndOneShareAStore)
{
    scancache_policy_set(1, 10, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-s", SCANCACHE_TYPE_AM_S, 10, 1, "T");
    scancache_vm_cfg_set("vm-s", SCANCACHE_TYPE_AM, 10, 1, "T");
    // Added under AM_S but counted in store 0, as stats[0].add and stats[1].add show below.
    Add("vm-s", SCANCACHE_TYPE_AM_S, "/s", 1, {1, 2, 3, 4}, "s");
    EXPECT_EQ("s", Get("vm-s", SCANCACHE_TYPE_AM, "/s", {1, 2, 3, 4}));
    // The configuration text is part of the key, so the entry stored under "T" is not found under
    // "U".
    scancache_vm_cfg_set("vm-s", SCANCACHE_TYPE_AM, 10, 1, "U");   /* another id */
    EXPECT_EQ("<miss>", Get("vm-s", SCANCACHE_TYPE_AM, "/s", {1, 2, 3, 4}));
    EXPECT_EQ(1, m_stats[0].add);
    EXPECT_EQ(0, m_stats[1].add);
    // Flushing by AM_S empties store 0, the one AM uses too.
    scancache_flush(SCANCACHE_TYPE_AM_S);
    EXPECT_EQ("<miss>", Get("vm-s", SCANCACHE_TYPE_AM_S, "/s", {1, 2, 3, 4}));
    EXPECT_EQ(0, m_stats[0].size);
}

/* Adds that cannot store free the blob (the leak checker watches). */
TEST_F(ScanCacheTest, NothingStoredWithoutConfigurationOrPolicy)
{
    scancache_policy_set(1, 10, 3600, 0, "", "*.tmp");
    scancache_vm_cfg_set("vm-p", SCANCACHE_TYPE_AM, 10, 1, "");
    scancache_vm_cfg_set("vm-np", SCANCACHE_TYPE_AM, 99, 1, "");   /* no such policy */
    LogCapture log;
    // Unknown VM, missing policy 99, a name the policy excludes, kind 7, and a null name with null
    // attributes: none of the five adds stores anything.
    Add("vm-none", SCANCACHE_TYPE_AM, "/f", 1, {1, 2, 3, 4}, "x");
    Add("vm-np", SCANCACHE_TYPE_AM, "/f", 1, {1, 2, 3, 4}, "x");
    Add("vm-p", SCANCACHE_TYPE_AM, "/f.tmp", 1, {1, 2, 3, 4}, "x");
    Add("vm-p", (scancache_type_t)7, "/f", 1, {1, 2, 3, 4}, "x");
    scancache_add("vm-p", SCANCACHE_TYPE_AM, nullptr, 1, nullptr, nullptr, 0, Blob("x"), 2);
    EXPECT_EQ(1, log.Count("scancache policy match(/f.tmp) -> false not adding"));
    EXPECT_EQ(0, m_stats[0].add);

    /* Found, but excluded or without a policy: no hit. */
    Add("vm-p", SCANCACHE_TYPE_AM, "/f", 1, {1, 2, 3, 4}, "x");
    // The entry under /f stays; the replaced policy now excludes it.
    scancache_policy_set(1, 10, 3600, 0, "", "/f");
    EXPECT_EQ("<miss>", Get("vm-p", SCANCACHE_TYPE_AM, "/f", {1, 2, 3, 4}));
    EXPECT_EQ(1, log.Count("fn=/f scancache hit but excluded by policy"));
    // The excluded look-up still counts as a hit although "<miss>" is handed out.
    EXPECT_EQ(1, m_stats[0].hit);

    scancache_policy_set(1, 0, 3600, 0, "", "");   /* policy id 0: the key is the same without it */
    scancache_vm_cfg_set("vm-z", SCANCACHE_TYPE_AM, 0, 1, "");
    Add("vm-z", SCANCACHE_TYPE_AM, "/z", 1, {1, 2, 3, 4}, "z");
    // With no policy left, the /z entry is found but not handed out.
    internal_scancache_policy_reset_for_test();
    EXPECT_EQ("<miss>", Get("vm-z", SCANCACHE_TYPE_AM, "/z", {1, 2, 3, 4}));
    EXPECT_EQ(2, m_stats[0].hit);   /* found, not handed out */
}

TEST(ScanCacheCost, Milliseconds)
{
    scancache_time_s start = {10, 900000}, end = {12, 100000};
    // (12 s + 100000 us) - (10 s + 900000 us) = 1.2 s = 1200 ms; the borrow is taken by adding
    // 1000000 to end.usec, which the call leaves changed.
    EXPECT_EQ(1200u, scancache_cost(&start, &end));
    EXPECT_EQ(1100000u, end.usec);
    start = {10, 100};
    end = {10, 5100};
    // 5000 us gives 5 ms.
    EXPECT_EQ(5u, scancache_cost(&start, &end));
    scancache_time_s a = scancache_stamp();
    scancache_time_s b = scancache_stamp();
    // Two stamps taken back to back lie well under a minute apart.
    EXPECT_LT(scancache_cost(&a, &b), 60000u);
}

} // namespace
