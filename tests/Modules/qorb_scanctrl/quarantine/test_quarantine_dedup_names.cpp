/* Names from the de-duplication cache are used as file names in the
 * quarantine folder: a name that is not one plain path component, or has no
 * NUL within its 64 bytes, stores nothing.  This program puts its own
 * query_copy_file in place of the cache library's. */
#include "farlocache.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"

namespace {

// The stub's answer and call count, shared by every test in this program; each test sets the
// status and name before it quarantines.
uint32_t g_status = FARLOCACHE_MISS;
char g_name[FARLOCACHE_NAME_MAX];
int g_queries = 0;

}  // namespace

// Replaces the cache library's query: it counts the call and hands back g_status with g_name as
// the name.
extern "C" uint32_t query_copy_file(const char *, const uint8_t *, const uint8_t *, int32_t, const char *, uint64_t,
                                    uint32_t *name_len, char *name)
{
    g_queries++;
    // The whole 64-byte buffer is copied, so a name with no NUL reaches the caller unterminated,
    // and its length is capped at 64 by strnlen.
    memcpy(name, g_name, sizeof g_name);
    *name_len = (uint32_t)strnlen(g_name, sizeof g_name);
    return g_status;
}

TEST_F(QuarantineTest, CacheNamesThatAreNotPlainNamesStoreNothing)
{
    std::string decoy = am + "/decoy";
    // The decoy's contents must still read "old" at the end, so no case may write to it.
    qorbtest::WriteFile(decoy + ".qtn", "old");
    struct { uint32_t status; std::string name; } cases[] = {
        {FARLOCACHE_MISS, ""},
        {FARLOCACHE_MISS, "."},
        {FARLOCACHE_MISS, ".."},
        {FARLOCACHE_MISS, "../../am/decoy"},
        {FARLOCACHE_MISS, "a/b"},
        {FARLOCACHE_MISS, std::string(64, 'n')},    /* no NUL within 64 bytes */
        {FARLOCACHE_TTL_EXPIRED, "../../am/decoy"},
        {FARLOCACHE_TTL_EXPIRED, std::string(64, 'n')},
    };
    // Each case gets a fresh plug-in and scan result, and the name buffer is zeroed so no earlier
    // name's tail stays behind.
    for (const auto &k : cases) {
        g_status = k.status;
        memset(g_name, 0, sizeof g_name);
        memcpy(g_name, k.name.data(), k.name.size());
        TestPlugin p(std::string(100, 'x'));
        qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/s"), 100);
        // A virus info must be present, or quarantine_file returns QTN_ENO_DETECTION without
        // asking the cache.
        r->virus_info = r->virus_info_tail = (qorb_scan_virus_info *)calloc(1, sizeof(qorb_scan_virus_info));
        char qid[QTN_ID_MAX] = "caller's";
        uint64_t qsize = 5;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 1), QTN_ECREATE) << k.name;
        EXPECT_STREQ(qid, "caller's");
        EXPECT_EQ(qsize, 5u);
        qorb_event_free_scan_result(r);
    }
    // Eight cases mean eight queries: each bad name is rejected only after the cache has answered.
    EXPECT_EQ(g_queries, 8);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    EXPECT_EQ(qorbtest::ReadFile(decoy + ".qtn"), "old");
}

TEST_F(QuarantineTest, AMissNeverOverwritesAKeptCopy)
{
    // A miss whose name matches an existing ".qtn" must fail with QTN_ECREATE and leave that
    // file's bytes as they were.
    std::string kept = Folder(QTN_LOCAL) + "/abc123.qtn";
    qorbtest::WriteFile(kept, "an older quarantined file");
    g_status = FARLOCACHE_MISS;
    memset(g_name, 0, sizeof g_name);
    strcpy(g_name, "abc123");
    TestPlugin p(std::string(100, 'x'));
    qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/s"), 100);
    r->virus_info = r->virus_info_tail = (qorb_scan_virus_info *)calloc(1, sizeof(qorb_scan_virus_info));
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 1), QTN_ECREATE);
    EXPECT_EQ(qorbtest::ReadFile(kept), "an older quarantined file");
    qorb_event_free_scan_result(r);
}

TEST_F(QuarantineTest, OtherCacheStatusesGiveUpQuietly)
{
    // Statuses other than a miss or an expiry, including 0, return 0, store nothing and leave the
    // caller's id and size as passed.
    for (uint32_t status : {FARLOCACHE_EINVAL, FARLOCACHE_EIO, 0u}) {
        g_status = status;
        TestPlugin p(std::string(100, 'x'));
        qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/s"), 100);
        r->virus_info = r->virus_info_tail = (qorb_scan_virus_info *)calloc(1, sizeof(qorb_scan_virus_info));
        char qid[QTN_ID_MAX] = "caller's";
        uint64_t qsize = 5;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 1), 0) << std::hex << status;
        EXPECT_STREQ(qid, "caller's");
        EXPECT_EQ(qsize, 5u);
        qorb_event_free_scan_result(r);
    }
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
}
