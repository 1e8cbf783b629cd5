/* Several scanning threads quarantine at once while others read the usage,
 * acknowledge status queries and set the limits: every file is stored once
 * and counted once. */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qtn_fixture.h"
#include "wait_for.h"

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

/* A guest whose plug-in stalls half way through its copy holds no other
 * machine: meanwhile the local host's quarantine, its restore, another
 * guest's delete, a status query and a recount all finish, the recount
 * counting nothing of the stalled entry; released, the stalled quarantine
 * completes and is counted once. */
TEST_F(QuarantineTest, AStalledCopyOnOneMachineHoldsNoOther)
{
    SetLimits(1 << 30, 100, 0);
    for (const char *uuid : {"guest-slow", "guest-other"})
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(uuid)));
    std::mutex lock;
    std::condition_variable changed;
    bool stalled = false, released = false;
    TestPlugin slow(std::string(200000, 's'));
    slow.on_read = [&](int n) {
        if (n != 3)
            return;
        std::unique_lock<std::mutex> guard(lock);
        stalled = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    };
    int slow_rc = -1;
    std::thread guest([&] {
        qorb_scan_result *r = Result("guest-slow", "/remote/slow", 200000);
        char qid[QTN_ID_MAX];
        uint64_t qsize = 0;
        slow_rc = quarantine_file(slow.plugin(), r, qid, &qsize, 0);
        qorb_event_free_scan_result(r);
    });
    auto release = [&] {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    };
    bool began = qorbtest::WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return stalled;
    });
    if (!began) {
        release();
        guest.join();
    }
    ASSERT_TRUE(began) << "the stalled copy never began";

    std::atomic<bool> others_done{false};
    int local_rc = -1, restore_rc = -1, delete_rc = -1, other_rc = -1;
    int64_t recounted = -1;
    std::thread others([&] {
        const std::string file = root.Path("data/fast.bin");
        Stored s = StoreLocalFile(file, "fast bytes");
        local_rc = s.rc;
        restore_rc = restore_file(s.qid.c_str());
        Stored other = StoreBytes("guest-other", "/remote/other", std::string(4097, 'o'));
        other_rc = other.rc;
        delete_rc = delete_file(("../guests/guest-other/quarantined/" + other.qid).c_str());
        qtn_usage_t u;
        quarantine_get_usage(&u);
        quarantine_reset_status();
        quarantine_check_usage();
        recounted = Used();
        others_done = true;
    });
    bool finished = qorbtest::WaitFor([&] { return others_done.load(); });
    release();
    guest.join();
    others.join();
    ASSERT_TRUE(finished) << "the other machines waited for the stalled copy";
    EXPECT_EQ(local_rc, 0);
    EXPECT_EQ(restore_rc, 0);
    EXPECT_EQ(other_rc, 0);
    EXPECT_EQ(delete_rc, 0);
    EXPECT_EQ(recounted, 0);
    EXPECT_EQ(slow_rc, 0);
    EXPECT_TRUE(slow.removed);
    int64_t counted = Used();
    quarantine_check_usage();
    EXPECT_EQ(Used(), counted);
    EXPECT_GT(counted, 0);
}
