/* LRU and top-N caches: eviction by rank, hit counts, reports, flushing and
 * concurrent use. */
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "scanctrl_topn.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
typedef QORBTopNScannedFilesValue Value;

// Fields in order: path, size, open count, close count.
static Value value(const std::string &path, uint64_t size, uint64_t open, uint64_t close)
{
    return Value{path, size, open, close};
}

// Counts calls to the free callback; the test resets it right before each step it checks.
static int freed = 0;
static void count_free(std::string &, Value &) { freed++; }

TEST(LruCache, RankedEvictionPrefersTheLessHitSecondOldest)
{
    // When the cache is full, the oldest and second-oldest entries are compared and the one with
    // fewer hits goes; on a tie the oldest goes.
    QORBTopNScannedFiles c(3, QORB_CACHE_BY_COUNT);
    c.AddCacheNode("/a", value("/a", 1, 1, 0), Value::Dump, count_free, 10);
    c.AddCacheNode("/a", value("/a", 1, 1, 0), Value::Dump, count_free, 10);   /* /a: 2 hits */
    c.AddCacheNode("/b", value("/b", 1, 1, 0), Value::Dump, count_free, 10);
    c.AddCacheNode("/c", value("/c", 1, 1, 0), Value::Dump, count_free, 10);
    /* Oldest /a (2 hits), second-oldest /b (1 hit): /b goes. */
    freed = 0;
    c.AddCacheNode("/d", value("/d", 1, 1, 0), Value::Dump, count_free, 10);
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(c.IsCacheExist("/a"));
    EXPECT_FALSE(c.IsCacheExist("/b"));
    /* Now oldest is /c (1 hit), then /d (1 hit): the oldest goes. */
    c.AddCacheNode("/e", value("/e", 1, 1, 0), Value::Dump, count_free, 10);
    EXPECT_FALSE(c.IsCacheExist("/c"));
    EXPECT_EQ(c.Size(), 3u);
    // Shrinking to one drops entries down to that size; the flush that follows then frees the last
    // one through the callback.
    c.Resize(1);
    EXPECT_EQ(c.Size(), 1u);
    freed = 0;
    c.FlushCache();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(c.Size(), 0u);
}

TEST(LruCache, TimeRankingAndPlainCaches)
{
    // Ranked by the last argument, a duration: adding /new compares the oldest /slow (900) with
    // the second-oldest /fast (5), and /fast goes.
    QORBTopNScannedFiles t(2, QORB_CACHE_BY_TIME);
    t.AddCacheNode("/slow", value("/slow", 1, 1, 0), Value::Dump, NULL, 900);
    t.AddCacheNode("/fast", value("/fast", 1, 1, 0), Value::Dump, NULL, 5);
    t.AddCacheNode("/new", value("/new", 1, 1, 0), Value::Dump, NULL, 50);
    EXPECT_TRUE(t.IsCacheExist("/slow"));
    EXPECT_FALSE(t.IsCacheExist("/fast"));
    char *json = NULL;
    t.GetTopNMetrics(json, 10, true);
    ASSERT_NE(json, nullptr);
    // The second "item" key, found from offset 20, is followed by /new; seven characters cover
    // "item" in quotes plus the colon, so /slow (900) comes first and /new (50) second.
    EXPECT_EQ(std::string(json).find("\"/new\""), std::string(json).find("\"item\"", 20) + 7);
    free(json);

    // A plain cache keeps entries but reports an empty array.
    QORBTopNScannedFiles plain(10, QORB_CACHE_PLAIN);
    plain.AddCacheNode("/a", value("/a", 1, 1, 0), Value::Dump, NULL, 1);
    json = NULL;
    plain.GetTopNMetrics(json, 10, true);
    EXPECT_STREQ(json, "[]");
    free(json);
    plain.FlushCache();
    t.FlushCache();
}

TEST(LruCache, ExistingPathsAccumulateAndReadsDoNotCount)
{
    // Re-adding a path replaces size and duration with the latest (4096 and 120), sums the open
    // and close counts (1+1+0=2, 0+0+1=1) and counts each add as a hit, giving 3.
    QORBTopNScannedFiles c(1000, QORB_CACHE_BY_COUNT);
    c.AddCacheNode("/x/a", value("/x/a", 4096, 1, 0), Value::Dump, NULL, 120);
    c.AddCacheNode("/x/a", value("/x/a", 8192, 1, 0), Value::Dump, NULL, 100);
    c.AddCacheNode("/x/a", value("/x/a", 4096, 0, 1), Value::Dump, NULL, 120);
    c.AddCacheNode("/x/b", value("/x/b", 1, 1, 0), Value::Dump, NULL, 7);
    c.AddCacheNode("/x/c", value("/x/c", 2, 0, 1), Value::Dump, NULL, 8);
    c.AddCacheNode("/x/c", value("/x/c", 2, 0, 1), Value::Dump, NULL, 8);
    Value v;
    // Reading the value does not add a hit: the report below still shows count 3.
    ASSERT_TRUE(c.GetCacheValue("/x/a", v));
    EXPECT_EQ(v.size, 4096u);
    EXPECT_EQ(v.openCount, 2u);
    EXPECT_EQ(v.closeCount, 1u);
    EXPECT_FALSE(c.GetCacheValue("/none", v));
    char *json = NULL;
    c.GetTopNMetrics(json, 10, true);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::string(json).substr(0, 87),
              "[{\"item\":\"/x/a\",\"count\":3,\"timeInUs\":120,\"size\":4096,\"openCount\":2,\"closeCount\":1},{\"it");
    EXPECT_NE(std::string(json).find("{\"item\":\"/x/b\",\"count\":1,\"timeInUs\":7,\"size\":1"), std::string::npos);
    free(json);
    json = NULL;
    // Passing false drops timeInUs, and a limit of 1 keeps only the top entry.
    c.GetTopNMetrics(json, 1, false);
    EXPECT_STREQ(json, "[{\"item\":\"/x/a\",\"count\":3,\"size\":4096,\"openCount\":2,\"closeCount\":1}]");
    free(json);

    std::string d;
    Value big = value("/big", 5000000000ull, 1, 0);
    std::string key = "/big";
    // The 5000000000 size exceeds 32 bits and must print in full.
    Value::Dump(key, big, d);
    EXPECT_EQ(d, "file[/big] size[5000000000] openCount[1] closeCount[0]");
    c.DumpCache();
    c.FlushCache();
}

TEST(LruCache, FileReport)
{
    // The file report orders by hit count, so /twice (2 hits, latest duration 5, open and close
    // summed to 1 and 1) comes before /once.
    qorbtest::TempDir dir("topn_test");
    std::string path = dir.Path("topn.txt");
    QORBTopNScannedFiles c(1000, QORB_CACHE_BY_COUNT);
    c.AddCacheNode("/once", value("/once", 5000000000ull, 1, 0), Value::Dump, NULL, 3);
    c.AddCacheNode("/twice", value("/twice", 10, 1, 0), Value::Dump, NULL, 4);
    c.AddCacheNode("/twice", value("/twice", 10, 0, 1), Value::Dump, NULL, 5);
    c.DumpTopNToFile(path.c_str(), 10, "Scanned File");
    EXPECT_EQ(qorbtest::ReadFile(path),
              "Top 10 Scanned File [1]:\n Name                 = /twice\n Count                = 2\n"
              " LastScanDuration(us) = 5\n Size                 = 10\n OpenCount            = 1\n"
              " CloseCount           = 1\n"
              "Top 10 Scanned File [2]:\n Name                 = /once\n Count                = 1\n"
              " LastScanDuration(us) = 3\n Size                 = 5000000000\n OpenCount            = 1\n"
              " CloseCount           = 0\n");
    c.FlushCache();
    // After a flush the report rewrites the file as empty.
    c.DumpTopNToFile(path.c_str(), 10, "Scanned File");
    EXPECT_EQ(fs::file_size(path), 0u);
}

/* The report's path is the plugin's: what stands there that is not a
 * regular file, or a link on the way, is refused and left as it was; a
 * pipe is never opened (a write would wait for a reader for good). */
TEST(LruCache, FileReportRefusesWhatIsNoRegularFile)
{
    qorbtest::TempDir dir("topn_refuse");
    dir.Write("outside/secret", "keep");
    const std::string outside = dir.Path("outside/secret");
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("real")));
    ASSERT_EQ(0, symlink(outside.c_str(), dir.Path("link").c_str()));
    ASSERT_EQ(0, symlink(dir.Path("outside").c_str(), dir.Path("folderlink").c_str()));
    ASSERT_EQ(0, mkfifo(dir.Path("fifo").c_str(), 0600));
    QORBTopNScannedFiles c(1000, QORB_CACHE_BY_COUNT);
    c.AddCacheNode("/a", value("/a", 1, 1, 0), Value::Dump, NULL, 3);
    // Each refusal returns the listed errno value, and success returns 0.
    const struct {
        const char *name;
        int err;
    } cases[] = {
        {"link", ELOOP},               /* a link to a file outside */
        {"folderlink/secret", ELOOP},  /* a link as a folder on the way */
        {"real", EISDIR},
        {"fifo", EINVAL},
        {"missing/topn.txt", ENOENT},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.err, c.DumpTopNToFile(dir.Path(k.name).c_str(), 10, "Scanned File")) << k.name;
        // After every refused attempt the file outside the folder still holds its original text.
        EXPECT_EQ("keep", qorbtest::ReadFile(outside)) << k.name;
    }
    // Nothing was created in the directory or through the folder link.
    EXPECT_TRUE(qorbtest::FolderNames(dir.Path("real")).empty());
    EXPECT_EQ(std::vector<std::string>({"secret"}), qorbtest::FolderNames(dir.Path("outside")));
    EXPECT_EQ(0, c.DumpTopNToFile(dir.Path("real/topn.txt").c_str(), 10, "Scanned File"));
    EXPECT_EQ(0u, qorbtest::ReadFile(dir.Path("real/topn.txt")).find("Top 10 Scanned File [1]:\n Name                 = /a\n"));
    // An empty path is refused with EINVAL.
    EXPECT_EQ(EINVAL, c.DumpTopNToFile("", 10, "Scanned File"));
}

TEST(LruCacheThreads, ConcurrentAddsReportsAndFlushes)
{
    // Four threads share the cache by reference, each adding 2000 times over 100 paths into 64
    // slots while reporting every 250 adds, and thread 0 flushing every 700; afterwards the size
    // must not exceed the capacity.
    QORBTopNScannedFiles c(64, QORB_CACHE_BY_COUNT);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&c, t] {
            for (int i = 0; i < 2000; i++) {
                std::string p = "/f/" + std::to_string((i * 7 + t) % 100);
                c.AddCacheNode(p, value(p, (uint64_t)i, 1, 0), Value::Dump, NULL, (unsigned long)i);
                if (i % 250 == 0) {
                    char *json = NULL;
                    c.GetTopNMetrics(json, 10, true);
                    free(json);
                }
                if (t == 0 && i % 700 == 0)
                    c.FlushCache();
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_LE(c.Size(), 64u);
    c.FlushCache();
    EXPECT_EQ(c.Size(), 0u);
}

TEST(LruCache, ModuleCacheShape)
{
    // The module's shared cache ranks by count and is expected to be empty when this test runs.
    EXPECT_EQ(topNScannedFiles.GetCacheType(), QORB_CACHE_BY_COUNT);
    EXPECT_EQ(topNScannedFiles.Size(), 0u);
}
