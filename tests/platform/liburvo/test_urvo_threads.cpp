/* Scans on several threads, each with a per-scan handle made from one
 * engine, while the engine's patterns are reloaded and handles come and go. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "mem_plugin.h"
#include "temp_dir.h"
#include "urvo.h"

static const std::string EICAR =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

static int count_cb(void *, KXPFCB *pfcb, int, int *)
{
    // Counts every call that carries virus information; pfcb_UserData is read as the counter
    // passed to KXScanResource.
    if (pfcb->pfcb_VirusInfo)
        static_cast<std::atomic<int> *>(pfcb->pfcb_UserData)->fetch_add(1);
    return 0;
}

TEST(UrvoThreads, PerScanHandlesShareOneEngine)
{
    qorbtest::TempDir dir("urvo_threads");
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("mox$gar.001"), "URVO-PATTERN 1\nsig T.A hex=544852454144\n"));
    KXHANDLE engine = 0;
    ASSERT_EQ(KXInit(0, "QRB", 0, &engine), 0);
    ASSERT_EQ(KXSetPatternPath(engine, dir.Path().c_str()), 0);
    ASSERT_EQ(KXReadVirusPattern(engine, 0, "mox$gar.", nullptr), 0);
    // The callback is set only on the engine, so per-scan handles, which set none of their own,
    // count only through what they get from it.
    ASSERT_EQ(KXSetProcessFileCallBackFunc(engine, count_cb), 0);

    std::atomic<int> found{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> scanners;
    for (int t = 0; t < 4; t++)
        scanners.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                KXHANDLE h = 0;
                ASSERT_EQ(KXInit(0, "QRB", engine, &h), 0);
                // Each scan handle takes its patterns from the engine while the reloader may be
                // rereading them.
                ASSERT_EQ(KXReadVirusPattern(h, engine, nullptr, nullptr), 0);
                MemFile f(i % 2 ? EICAR : "..THREAD..");
                RESOURCE *res = nullptr;
                KXOpenResource(f.plugin(), KX_RES_PLUGIN, 1, 0, 0, &res);
                KXRESOURCE_DESC d = {"/t", "/t", res, KX_RES_PLUGIN};
                // The third argument is the atomic counter that count_cb expects in pfcb_UserData.
                EXPECT_EQ(KXScanResource(h, &d, &found), 0);
                KXCloseResource(res);
                KXQuit(h);
            }
        });
    std::thread reloader([&] {
        // Keeps reloading and querying until all scanners are done; the results are ignored, since
        // only concurrent use is being exercised.
        while (!done.load()) {
            KXReadVirusPattern(engine, 0, "mox$gar.", nullptr);
            char buf[256];
            KXGENERIC_DATA g = {0, sizeof buf, buf};
            KXGetGenericData(1, 0, &g, nullptr);
        }
    });
    for (auto &t : scanners)
        t.join();
    // Set only after every scanner has joined, so reloads go on for the whole scanning phase.
    done = true;
    reloader.join();
    // 800 is 4 threads times 200 scans each.
    EXPECT_EQ(found.load(), 800);
    KXQuit(engine);
}
