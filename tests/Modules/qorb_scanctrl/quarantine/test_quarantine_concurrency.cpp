/* Several scanning threads quarantine at once while others read the usage,
 * acknowledge status queries and set the limits: every file is stored once
 * and counted once. */
#include <atomic>
#include <thread>
#include <vector>

#include "qtn_fixture.h"

TEST_F(QuarantineTest, ConcurrentQuarantinesAreEachStoredAndCounted)
{
    const int threads = 4, files = 5;
    for (int t = 0; t < threads; t++)
        ASSERT_TRUE(qorbtest::MakeDirs(Folder("guest-" + std::to_string(t))));
    quarantine_set_tick_interval_ms(1);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        qorb_global_config *g = qorb_event_new_global_config(0);
        g->max_quarantined_file_size_b = 100000;
        g->max_quarantined_space_mb = 10;
        while (!done.load()) {
            qtn_usage_t u;
            quarantine_get_usage(&u);
            if (u.used_kb < 0)
                failures++;
            quarantine_reset_status();
            quarantine_set_config(g);
        }
        qorb_event_free_global_config(g);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            /* Even threads work for the local host, odd ones for a guest. */
            std::string uuid = t % 2 ? "guest-" + std::to_string(t) : QTN_LOCAL;
            for (int i = 0; i < files; i++) {
                TestPlugin p(std::string(4097, (char)('a' + i)));
                qorb_scan_result *r = Result(uuid, "/remote/t" + std::to_string(t) + "/f" + std::to_string(i), 4097);
                char qid[QTN_ID_MAX];
                uint64_t qsize = 0;
                if (quarantine_file(p.plugin(), r, qid, &qsize, 0) != 0 || !p.removed || qsize == 0)
                    failures++;
                qorb_event_free_scan_result(r);
            }
        });
    }
    for (auto &w : workers)
        w.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    /* Each ".qtn" takes 8 KB, and a local file's ".inf" 4 KB more. */
    EXPECT_EQ(Used(), threads * files * 8 + threads / 2 * files * 4);
    size_t stored = 0;
    for (const char *uuid : {QTN_LOCAL, "guest-1", "guest-3"})
        for (const std::string &name : Entries(uuid))
            stored += name.size() > 4 && name.compare(name.size() - 4, 4, ".qtn") == 0;
    EXPECT_EQ(stored, (size_t)(threads * files));
}
