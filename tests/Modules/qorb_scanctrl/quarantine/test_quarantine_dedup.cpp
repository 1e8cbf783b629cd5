/* Suspicious files kept once through the de-duplication cache: a miss
 * stores a copy under the cache's name, a hit stores nothing, an expired
 * entry gives the stored copy's id and size again. */
#include "farlocache.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"

namespace {

class Dedup : public QuarantineTest {
protected:
    qorb_scan_result *Suspicious(const std::string &target, size_t size)
    {
        qorb_scan_result *r = Result(QTN_LOCAL, target, size);
        qorb_scan_virus_info *vi = (qorb_scan_virus_info *)calloc(1, sizeof *vi);
        snprintf(vi->name, sizeof vi->name, "%s", "Suspicious.Level3");
        r->virus_info = r->virus_info_tail = vi;
        r->n_virus_info = 1;
        r->urvo_detection_level = 3;
        return r;
    }
};

}  // namespace

TEST_F(Dedup, MissStoresHitStoresNothingExpiredGivesTheStoredCopy)
{
    std::string content(3000, 'd');
    TestPlugin p(content);
    qorb_scan_result *r = Suspicious(root.Path("data/suspicious.bin"), content.size());

    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 1), 0);
    std::string name = qid;
    EXPECT_EQ(name.size(), 12u);
    std::string qtn = Folder(QTN_LOCAL) + "/" + name + ".qtn";
    EXPECT_EQ((int64_t)qsize, Size(qtn));
    EXPECT_FALSE(p.removed);                  /* a kept copy leaves the file alone */
    EXPECT_FALSE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + name));
    int64_t used = Used();
    EXPECT_EQ(used, 8 + 4);                   /* ".qtn" of 3000 + 1164 bytes, ".inf" */

    char again[QTN_ID_MAX] = "caller's";
    uint64_t again_size = 77;
    ASSERT_EQ(quarantine_file(p.plugin(), r, again, &again_size, 1), 0);
    EXPECT_STREQ(again, "caller's");
    EXPECT_EQ(again_size, 77u);
    EXPECT_EQ(Used(), used);

    dedup_cache_ttl = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, again, &again_size, 1), 0);
    EXPECT_EQ(std::string(again), name);
    EXPECT_EQ((int64_t)again_size, Size(qtn));
    EXPECT_EQ(Used(), used);

    /* A copy that is gone is kept no more: the next query copies again. */
    dedup_cache_ttl = 43200;
    ASSERT_EQ(unlink(qtn.c_str()), 0);
    char fresh[QTN_ID_MAX] = "";
    ASSERT_EQ(quarantine_file(p.plugin(), r, fresh, &qsize, 1), 0);
    EXPECT_NE(std::string(fresh), name);
    EXPECT_TRUE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + fresh + ".qtn"));
    qorb_event_free_scan_result(r);
}

TEST_F(Dedup, WithoutAVirusInfoNothingIsAsked)
{
    TestPlugin p(std::string(10, 'n'));
    qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/n"), 10);
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 1), QTN_ENO_DETECTION);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    qorb_event_free_scan_result(r);
}
