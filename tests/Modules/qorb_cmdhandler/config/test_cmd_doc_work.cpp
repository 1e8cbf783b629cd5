/* The work a configuration document costs: documents in work at once stay
 * within their budget (one larger than it works alone), a stop ends the
 * wait, and a value no setting needs is refused before any parse. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd_doc_work.h"
#include "cmd_watchdog.h"

namespace {

TEST(CmdDocWork, DocumentsInWorkStayWithinTheBudget)
{
    const uint64_t mb = 1024 * 1024;
    cmd_doc_work_peak_take();
    std::atomic<int> done(0);
    std::vector<std::thread> ts;
    for (int i = 0; i < 12; i++)
        ts.emplace_back([&] {
            cmd_doc_work w("test", 6 * mb);
            EXPECT_TRUE(w.held());
            std::this_thread::yield();
            done++;
        });
    for (std::thread &t : ts)
        t.join();
    EXPECT_EQ(12, done.load());
    EXPECT_LE(cmd_doc_work_peak_take(), CMD_DOC_WORK_BUDGET);
    {
        /* Larger than the whole budget: it works, alone. */
        cmd_doc_work big("test", CMD_DOC_WORK_BUDGET + mb);
        EXPECT_TRUE(big.held());
    }
    EXPECT_EQ(CMD_DOC_WORK_BUDGET + mb, cmd_doc_work_peak_take());
}

TEST(CmdDocWork, StopEndsTheWait)
{
    std::atomic<int> held(-1);
    {
        cmd_doc_work first("test", CMD_DOC_WORK_BUDGET);
        ASSERT_TRUE(first.held());
        std::thread waiter([&] {
            cmd_doc_work second("test", 1);
            held = second.held() ? 1 : 0;
        });
        am_cmd_handler_stop.store(1);
        waiter.join();
        am_cmd_handler_stop.store(0);
    }
    EXPECT_EQ(0, held.load());
    /* The turn given up does not hold the next one. */
    cmd_doc_work next("test", 1);
    EXPECT_TRUE(next.held());
}

/* Work nested in a share on the same thread (the stored machines a global
 * configuration applies again) is covered by it: it never waits for the
 * thread's own share, nor behind a document queued meanwhile, and holds
 * nothing more. */
TEST(CmdDocWork, NestedWorkNeverWaitsForItsOwnShare)
{
    const uint64_t mb = 1024 * 1024;
    cmd_doc_work_peak_take();
    std::atomic<int> queued_held(-1);
    std::thread queued;
    {
        cmd_doc_work outer("global", 12 * mb);
        ASSERT_TRUE(outer.held());
        queued = std::thread([&] {
            cmd_doc_work w("queued", 8 * mb);
            queued_held = w.held() ? 1 : 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));   /* its turn is taken */
        {
            cmd_doc_work inner("machine", 6 * mb);
            EXPECT_TRUE(inner.held());
            cmd_doc_work deeper("machine", CMD_DOC_WORK_BUDGET);
            EXPECT_TRUE(deeper.held());
        }
        EXPECT_EQ(-1, queued_held.load()) << "the queued document waits for the outer share";
        EXPECT_EQ(12 * mb, cmd_doc_work_peak_take());
    }
    queued.join();
    EXPECT_EQ(1, queued_held.load());
}

/* The JSON requests' entries are counted before any parse; commas and
 * brackets inside strings are no entries. */
TEST(CmdDocWork, JsonEntriesAreBounded)
{
    std::string list = "{\"fileLists\":[";
    for (size_t i = 0; i < CMD_DOC_JSON_ENTRIES_MAX - 10; i++)
        list += "0,";
    list += "0]}";
    EXPECT_EQ(0, cmd_doc_check_json_entries("test", list.c_str()));
    std::string strings = "[\"" + std::string(3 * CMD_DOC_JSON_ENTRIES_MAX, ',') + "\\\",[{\"]";
    EXPECT_EQ(0, cmd_doc_check_json_entries("test", strings.c_str()));
    std::string many = "[" + std::string(CMD_DOC_JSON_ENTRIES_MAX + 1, ',') + "]";
    EXPECT_EQ(-1, cmd_doc_check_json_entries("test", many.c_str()));
    std::string nested(CMD_DOC_JSON_ENTRIES_MAX + 1, '[');
    EXPECT_EQ(-1, cmd_doc_check_json_entries("test", nested.c_str()));
}

TEST(CmdDocWork, LargestValueIsBounded)
{
    const std::string big(CMD_DOC_VALUE_MAX + 1, 'x');
    const std::string most(CMD_DOC_VALUE_MAX, 'x');
    const struct {
        std::string doc;
        int rc;
    } cases[] = {
        {"<A a=\"" + most + "\"/>", 0},
        {"<A a=\"" + big + "\"/>", -1},
        {"<A a='" + big + "'/>", -1},
        {"<A>" + big + "</A>", -1},
        {"<A>" + most + "</A><B>" + most + "</B>", 0},
        {"<A a=\"" + most + "\" b=\"" + most + "\"/>", 0},
        {"", 0},
        /* markup read as the parser reads it */
        {"<A><!-- don't edit by hand --><B a=\"" + most + "\"/>" + most + "</A>", 0},
        {"<A><!-- \" --><B a=\"" + big + "\"/></A>", -1},
        {"<?pi ' ?><A a='" + big + "'/>", -1},
        {"<A><![CDATA[" + big + "]]></A>", -1},
        {"<A><!--" + big + "--></A>", 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(k.rc, cmd_doc_check_values("test", (const uint8_t *)k.doc.data(), k.doc.size()))
            << k.doc.size();
}

}  // namespace
