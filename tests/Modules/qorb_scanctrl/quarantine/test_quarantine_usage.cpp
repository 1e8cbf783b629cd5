/* Space accounting: size units, the recount over every machine's folder,
 * the total limit, the quarantine-full event and its re-arming by status
 * queries, and auto-purge. */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "events_test_util.h"
#include "qorb_log_capture.h"
#include "qorb_qtn_full.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"

using namespace qorb_test;

namespace {

struct FullEvent {
    uint64_t size;
    std::vector<uint8_t> bytes;
    QORB_MODULE_ID source;
};

std::mutex g_mutex;
std::vector<FullEvent> g_events;

int collect(qorb_event *ev, void **, uint64_t *)
{
    if (ev->event_id != QORB_EVENT_CMDHANDLER_QUARANTINE_FULL)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(ev->payload);
    std::lock_guard<std::mutex> guard(g_mutex);
    g_events.push_back({ev->payload_size, std::vector<uint8_t>(p, p + ev->payload_size), ev->source});
    return 0;
}

uint64_t GetLe(const std::vector<uint8_t> &b, size_t off, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; i++)
        v |= (uint64_t)b[off + i] << (8 * i);
    return v;
}

/* The command handler's place, taken once for the whole program. */
bool RegisterCommandHandler()
{
    static TestModule cmdhandler;
    static bool registered = [] {
        if (!init_qorb_ctx())
            return false;
        cmdhandler.on_event = collect;
        return RegisterTestModule(&cmdhandler, QORB_MODULE_CMDHANDLER);
    }();
    return registered;
}

class QuarantineUsage : public QuarantineTest {
protected:
    void SetUp() override
    {
        QuarantineTest::SetUp();
        ASSERT_TRUE(RegisterCommandHandler());
        std::lock_guard<std::mutex> guard(g_mutex);
        g_events.clear();
    }
    void TearDown() override
    {
        ASSERT_TRUE(WaitIdle());
        QuarantineTest::TearDown();
    }

    /* Fills a machine's folder with a file of `kb` KB (whole blocks). */
    void Occupy(const std::string &uuid, int64_t kb)
    {
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(uuid)));
        qorbtest::WriteFile(Folder(uuid) + "/filler.qtn", std::string((size_t)kb * 1024, 'f'));
        quarantine_check_usage();
        ASSERT_EQ(Used(), kb);
    }

    int Quarantine(size_t bytes)
    {
        TestPlugin p(std::string(bytes, 'q'));
        qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/in"), bytes);
        char qid[QTN_ID_MAX] = "x";
        uint64_t qsize = 0;
        int rc = quarantine_file(p.plugin(), r, qid, &qsize, 0);
        if (rc == QTN_ETOO_LARGE) {
            EXPECT_EQ(qid[0], '\0');
        }
        qorb_event_free_scan_result(r);
        return rc;
    }

    size_t Events()
    {
        EXPECT_TRUE(WaitIdle());
        std::lock_guard<std::mutex> guard(g_mutex);
        return g_events.size();
    }
};

}  // namespace

TEST(QuarantineUnits, WholeFourKilobyteBlocks)
{
    struct { uint64_t bytes; int64_t kb; } cases[] = {
        {0, 0}, {1, 4}, {4096, 4}, {4097, 8}, {8192, 8}, {(5ull << 30) + 1, (int64_t)(5ull << 20) + 4},
    };
    for (const auto &k : cases)
        EXPECT_EQ(quarantine_size_units_kb(k.bytes), k.kb) << k.bytes;
}

/* The recount measures what the store, restore and delete count: every
 * machine's entries, a ".qtn" with its ".inf" and ".meta".  Anything else
 * (a quarantine's copy under way, a side file left without its ".qtn", a
 * folder, a link) counts for nothing. */
TEST_F(QuarantineUsage, TheRecountAddsEveryMachinesEntries)
{
    for (const char *uuid : {"vm-a", "vm-b"})
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(uuid)));
    qorbtest::WriteFile(Folder("vm-a") + "/Empty1.qtn", "");
    qorbtest::WriteFile(Folder("vm-a") + "/One111.qtn", "1");
    qorbtest::WriteFile(Folder("vm-a") + "/One111.inf", std::string(4097, 'i'));
    qorbtest::WriteFile(Folder("vm-a") + "/Copy11", std::string(9000, 'c'));
    qorbtest::WriteFile(Folder("vm-a") + "/Lost11.inf", "/lost");
    qorbtest::WriteFile(Folder("vm-b") + "/More11.qtn", std::string(4097, 'm'));
    qorbtest::WriteFile(Folder("vm-b") + "/More11.meta", "m");
    ASSERT_EQ(0, mkdir((Folder("vm-b") + "/sub.qtn").c_str(), 0755));
    ASSERT_EQ(0, symlink("/etc/passwd", (Folder("vm-b") + "/link.qtn").c_str()));
    qorbtest::WriteFile(guests + "/not-a-folder", "x");
    quarantine_check_usage();
    EXPECT_EQ(Used(), 4 + 8 + 8 + 4);
}

/* A file is measured by the entry it makes on disk: its ".qtn" (the file
 * and the engine's 1164-byte header) and its ".inf", in whole blocks. */
TEST_F(QuarantineUsage, UsedPlusTheEntrysUnitsAtTheLimitIsRefused)
{
    SetLimits(100000, 1, 0);
    Occupy("vm-a", 1012);
    EXPECT_EQ(Quarantine(2933), QTN_ETOO_LARGE);     /* 1012 + 8 + 4 = 1024: refused */
    EXPECT_EQ(Quarantine(2932), 0);                  /* 1012 + 4 + 4: fits */
    EXPECT_EQ(Used(), 1020);
}

TEST_F(QuarantineUsage, TwoRefusalsSendOneFullEventAndTwoStatusQueriesRearmIt)
{
    SetLimits(100000, 1, 0);
    Occupy("vm-a", 1024);
    EXPECT_EQ(Quarantine(5000), QTN_ETOO_LARGE);
    EXPECT_EQ(Quarantine(6000), QTN_ETOO_LARGE);
    ASSERT_EQ(Events(), 1u);
    EXPECT_EQ(FullState(), 1);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        const FullEvent &e = g_events[0];
        ASSERT_EQ(e.size, 80u);
        ASSERT_EQ(e.bytes.size(), 80u);
        EXPECT_EQ(std::string((const char *)e.bytes.data()), QTN_LOCAL);
        EXPECT_EQ(e.bytes[47], 0);
        EXPECT_EQ(GetLe(e.bytes, 48, 4), 0u);       /* kind: the total limit */
        EXPECT_EQ(GetLe(e.bytes, 52, 4), 0u);
        EXPECT_EQ(GetLe(e.bytes, 56, 8), 1024u);    /* used, KB */
        EXPECT_EQ(GetLe(e.bytes, 64, 8), 1u);       /* limit, MB */
        EXPECT_EQ(GetLe(e.bytes, 72, 8), 5000u);    /* the file that did not fit */
        EXPECT_EQ(e.source, (QORB_MODULE_ID)QORB_MODULE_SCANENGINE);
    }
    quarantine_reset_status();
    EXPECT_EQ(FullState(), 2);
    EXPECT_EQ(Quarantine(5000), QTN_ETOO_LARGE);
    EXPECT_EQ(Events(), 1u);
    quarantine_reset_status();
    EXPECT_EQ(FullState(), 0);
    EXPECT_EQ(Quarantine(5000), QTN_ETOO_LARGE);
    EXPECT_EQ(Events(), 2u);
    quarantine_reset_status();
    quarantine_reset_status();
    quarantine_reset_status();
    EXPECT_EQ(FullState(), 0);
}

/* Scanning threads decide against what is stored and what the others are
 * storing, under one lock: the limit holds and one full event goes out, as
 * with a single thread. */
TEST_F(QuarantineUsage, ParallelQuarantinesKeepTheLimitAndSendOneFullEvent)
{
    const int threads = 4, files = 6;
    const size_t bytes = 300 * 1024;
    SetLimits(400000, 1, 0);
    std::atomic<int> next{0}, stored{0}, refused{0}, other{0}, ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&] {
            ready++;
            while (ready.load() < threads)
                std::this_thread::yield();
            while (next.fetch_add(1) < files) {
                int rc = Quarantine(bytes);
                (rc == 0 ? stored : rc == QTN_ETOO_LARGE ? refused : other)++;
            }
        });
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(stored.load(), 3);
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(Used(), 3 * (304 + 4));          /* ".qtn" and ".inf" of each */
    EXPECT_EQ(Events(), 1u);
    size_t qtn = 0;
    int64_t on_disk = 0;
    for (const std::string &name : Entries(QTN_LOCAL)) {
        qtn += name.size() > 4 && name.compare(name.size() - 4, 4, ".qtn") == 0;
        on_disk += Size(Folder(QTN_LOCAL) + "/" + name);
    }
    EXPECT_EQ(qtn, 3u);
    EXPECT_LT(on_disk, 1024 * 1024);
}

TEST_F(QuarantineUsage, AutoPurgeKeepsOnlyTheSizeLimit)
{
    SetLimits(100000, 1, 0);
    Occupy("vm-a", 2048);
    SetLimits(100000, 1, 1);
    qorbtest::WriteFile(Folder("vm-a") + "/second", std::string(8192, 's'));
    quarantine_check_usage();
    EXPECT_EQ(Used(), 2048);                     /* not recounted */
    EXPECT_EQ(Quarantine(5000), 0);              /* no space check */
    EXPECT_EQ(Used(), 2048 + 8 + 4);             /* a stored file still counts */
    EXPECT_EQ(Quarantine(100001), QTN_ETOO_LARGE);
    EXPECT_EQ(Events(), 0u);
}

/* The limit holds in bytes on disk, whatever mix of stores (by parallel
 * workers), restores, rescans and restarts: the ".qtn" and ".inf" files
 * together never pass it, and the count always equals a recount. */
TEST_F(QuarantineUsage, TheLimitHoldsOnDiskThroughStoresRestoresRescansAndARestart)
{
    const int files = 300, workers = 4;
    const int64_t limit = 1024 * 1024;
    SetLimits(100000, 1, 0);
    std::vector<std::string> paths;
    for (int i = 0; i < files; i++) {
        paths.push_back(root.Path("data/doc" + std::to_string(i)));
        qorbtest::WriteFile(paths.back(), std::string(4096, (char)('A' + i % 50)));
    }
    auto store_all = [&] {
        std::atomic<int> next{0}, stored{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < workers; t++) {
            threads.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < files;) {
                    if (!qorbtest::Exists(paths[i]))
                        continue;
                    TestPlugin p;
                    p.BindFile(paths[i]);
                    qorb_scan_result *r = Result(QTN_LOCAL, paths[i], 4096);
                    char qid[QTN_ID_MAX];
                    uint64_t qsize = 0;
                    stored += quarantine_file(p.plugin(), r, qid, &qsize, 0) == 0;
                    qorb_event_free_scan_result(r);
                }
            });
        }
        for (auto &t : threads)
            t.join();
        return stored.load();
    };
    auto check = [&](const char *step) {
        int64_t bytes = 0;
        for (const std::string &name : Entries(QTN_LOCAL))
            bytes += Size(Folder(QTN_LOCAL) + "/" + name);
        EXPECT_LE(bytes, limit) << step;
        int64_t counted = Used();
        quarantine_check_usage();
        EXPECT_EQ(Used(), counted) << step;
        printf("%-12s %3zu files in the folder, %7lld bytes on disk, %4lld KB counted\n", step,
               Entries(QTN_LOCAL).size(), (long long)bytes, (long long)counted);
    };

    int stored = store_all();
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, files);
    check("stored");

    std::vector<std::string> ids;
    for (const std::string &name : Entries(QTN_LOCAL))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qtn") == 0)
            ids.push_back(name.substr(0, name.size() - 4));
    for (size_t i = 0; i < ids.size() && i < 128; i++)
        EXPECT_EQ(restore_file(ids[i].c_str()), 0) << ids[i];
    check("restored");

    store_all();
    check("rescanned");

    /* A restart: leftovers go, the count starts from a recount. */
    quarantine_remove_leftovers();
    quarantine_check_usage();
    store_all();
    check("restarted");
}

/* Before the first quarantine the machines' folder is not made yet: the
 * recount says so as information; any other failure stays an error. */
TEST_F(QuarantineUsage, AMissingGuestsFolderIsNoError)
{
    struct {
        const char *what;
        bool file_in_its_place;
        const char *level;
    } cases[] = {{"missing", false, "/6] "}, {"a file in its place", true, "/3] "}};
    for (const auto &k : cases) {
        ASSERT_EQ(qorbtest::RemoveTree(guests), 0) << k.what;
        if (k.file_in_its_place)
            qorbtest::WriteFile(guests, "x");
        qorbtest::LogCapture log;
        quarantine_check_usage();
        bool logged = false;
        for (const std::string &line : log.Lines())
            logged |= line.find("open ../guests dir failed") != std::string::npos &&
                      line.find(k.level) != std::string::npos;
        EXPECT_TRUE(logged) << k.what;
        unlink(guests.c_str());
    }
}
