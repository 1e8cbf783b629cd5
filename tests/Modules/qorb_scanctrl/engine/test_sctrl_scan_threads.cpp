/* The whole scan path on eight threads while the engine generation is
 * replaced every five files: every file gets the verdict one thread gives
 * it, and no engine or generation is ended under a scan. */
#include "corpus_fixture.h"
#include "events_test_util.h"
#include "qorb_ctx_int.h"
#include "scanbench_driver.h"

using namespace enginetest;

namespace {

class ScanThreads : public EngineTest {
protected:
    qorb_event_router saved = nullptr;
    std::vector<std::string> paths;

    void SetUp() override
    {
        EngineTest::SetUp();
        /* The purge events go nowhere. */
        saved = qorb_event_set_router([](qorb_event *, void **, uint64_t *) { return 0; });
        Pattern("mox$gar.001", CorpusPattern());
        std::vector<std::pair<std::string, std::string>> files = CorpusFiles();
        for (int copy = 0; copy < 6; copy++)
            for (const auto &f : files) {
                std::string rel = "corpus/" + std::to_string(copy) + "/" + f.first;
                root.Write(rel, f.second);
            }
        paths.push_back(root.Path("corpus"));
    }
    /* Purge events still on their way would reach the next router. */
    void TearDown() override
    {
        EXPECT_TRUE(qorb_test::WaitIdle());
        qorb_event_set_router(saved);
        EngineTest::TearDown();
    }

    std::vector<std::string> Verdicts(int threads, unsigned long restart_every, uint64_t *restarts)
    {
        scanbench::Bench b;
        std::vector<scanbench::FileJob> jobs;
        EXPECT_TRUE(scanbench::Collect(paths, jobs));
        if (!scanbench::BuildModule(b)) {
            ADD_FAILURE() << "no generation";
            scanbench::EndModule(b);
            return {};
        }
        scanbench::ScanAll(b, jobs, threads, 0x4, restart_every);
        scanbench::EndModule(b);
        *restarts = b.restarts.load();
        std::vector<std::string> lines;
        for (const scanbench::FileJob &j : jobs) {
            EXPECT_TRUE(j.scanned) << j.path;
            lines.push_back(j.line);
        }
        return lines;
    }
};

}  // namespace

TEST_F(ScanThreads, EightThreadsRestartingGiveTheOneThreadVerdicts)
{
    uint64_t restarts = 0;
    std::vector<std::string> one = Verdicts(1, 0, &restarts);
    ASSERT_EQ(one.size(), 60u);
    EXPECT_EQ(restarts, 0u);
    std::vector<std::string> eight = Verdicts(8, 5, &restarts);
    EXPECT_GT(restarts, 0u);
    EXPECT_EQ(eight, one);
    int infected = 0;
    for (const std::string &line : one)
        infected += line.compare(0, 2, "2\t") == 0;
    EXPECT_EQ(infected, 6 * 5);   /* test file, two signatures, level 2, nested */
}
