/* A guest's file is encoded on a worker thread while the quarantining
 * thread keeps the plug-in's connection alive by reading its last bytes. */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qorb_log_capture.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"
#include "urvo.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cond;
int g_ticks = 0;
std::thread::id g_encoder_thread;

/* Encodes only after the plug-in has been ticked twice, so the ticks are
 * seen whatever the machine's speed; the bound only turns a hang into a
 * failure. */
int encode_after_ticks(const char *source, const char *destination)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_encoder_thread = std::this_thread::get_id();
    if (!g_cond.wait_for(lock, std::chrono::seconds(120), [] { return g_ticks >= 2; }))
        return -10;
    lock.unlock();
    return KXEncBackupFile(source, destination);
}

/* A guest's folder or quarantine folder of another user, made after the
 * start, receives no copy: that user could take it or swap the folder.
 * The scanned file stays where it was. */
TEST_F(QuarantineTest, AQuarantineFolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    for (bool machine : {true, false}) {
        const std::string guest = machine ? "7a1e-theirs" : "7a1e-theirs-inside";
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(guest)));
        std::string theirs = machine ? guests + "/" + guest : Folder(guest);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        TestPlugin p(std::string(100, 't'));
        qorb_scan_result *r = Result(guest, "/guest/theirs.exe", 100);
        char qid[QTN_ID_MAX] = "";
        uint64_t qsize = 0;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), QTN_ECREATE) << guest;
        EXPECT_EQ(Entries(guest), std::set<std::string>{}) << guest;
        EXPECT_FALSE(p.removed) << guest;
        qorb_event_free_scan_result(r);
    }
}

}  // namespace

TEST_F(QuarantineTest, GuestsEncodeOnAWorkerWhileThePluginIsTicked)
{
    qorbtest::LogCapture log;
    const std::string guest = "5f2c-guest";
    ASSERT_TRUE(qorbtest::MakeDirs(Folder(guest)));
    quarantine_set_encoder(encode_after_ticks);
    quarantine_set_tick_interval_ms(1);
    std::string content(20000, 'g');
    content[19999] = 'E';
    TestPlugin p(content);
    p.on_tick = [&] {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_ticks++;
        g_cond.notify_all();
    };
    qorb_scan_result *r = Result(guest, "/guest/path/file.exe", content.size());
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_NE(g_encoder_thread, std::this_thread::get_id());
    EXPECT_GE(p.ticks.load(), 2);
    EXPECT_GE(log.Count("quarantine_file(): force tick"), 2);
    EXPECT_EQ(Entries(guest), std::set<std::string>{std::string(qid) + ".qtn"});
    EXPECT_EQ((int64_t)qsize, Size(Folder(guest) + "/" + qid + ".qtn"));
    EXPECT_TRUE(p.removed);

    /* The encoded copy holds the file's bytes. */
    KXBACKUP_INFO info;
    ASSERT_EQ(KXGetBackupFileInfo((Folder(guest) + "/" + qid + ".qtn").c_str(), &info), 0);
    EXPECT_EQ(info.FileSize, content.size());

    /* The next job starts afresh: done is not left over from this one. */
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_ticks = 0;
    }
    TestPlugin second(std::string(100, 's'));
    second.on_tick = p.on_tick;
    ASSERT_EQ(quarantine_file(second.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_GE(second.ticks.load(), 2);
    EXPECT_EQ(Entries(guest).size(), 2u);
    qorb_event_free_scan_result(r);
}

/* A guest's folders are made on its first detection; only the daemon may
 * read the quarantine folder.  What stands in the folder's place is left
 * alone and the file with it. */
TEST_F(QuarantineTest, AGuestsFirstDetectionMakesItsQuarantineFolder)
{
    const std::string guest = "7a1e-first-seen";
    ASSERT_FALSE(qorbtest::Exists(guests + "/" + guest));
    TestPlugin p(std::string(3000, 'f'));
    qorb_scan_result *r = Result(guest, "/guest/first.exe", 3000);
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_EQ(Entries(guest), std::set<std::string>{std::string(qid) + ".qtn"});
    struct stat st;
    ASSERT_EQ(stat(Folder(guest).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(p.removed);
    EXPECT_EQ(Used(), 8);      /* 3000 + 1164 bytes */
    qorb_event_free_scan_result(r);

    const std::string blocked = "7a1e-blocked";
    ASSERT_TRUE(qorbtest::MakeDirs(guests + "/" + blocked));
    qorbtest::WriteFile(Folder(blocked), "not a folder");
    TestPlugin q(std::string(3000, 'b'));
    r = Result(blocked, "/guest/second.exe", 3000);
    EXPECT_EQ(quarantine_file(q.plugin(), r, qid, &qsize, 0), QTN_ECREATE);
    EXPECT_EQ(qorbtest::ReadFile(Folder(blocked)), "not a folder");
    EXPECT_FALSE(q.removed);
    EXPECT_EQ(Used(), 8);
    qorb_event_free_scan_result(r);
}

/* A guest's quarantine folder made beforehand by someone else, open to
 * everyone, is narrowed to the daemon alone at its first use. */
TEST_F(QuarantineTest, AnExistingQuarantineFolderIsNarrowedAtItsFirstUse)
{
    const std::string guest = "7a1e-made-before";
    ASSERT_TRUE(qorbtest::MakeDirs(Folder(guest)));
    ASSERT_EQ(chmod(Folder(guest).c_str(), 0755), 0);
    TestPlugin p(std::string(100, 'n'));
    qorb_scan_result *r = Result(guest, "/guest/narrow.exe", 100);
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(Folder(guest).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    qorb_event_free_scan_result(r);
}
