#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "qorb_log.h"
#include "temp_dir.h"

using qorbtest::Exists;
using qorbtest::ReadFile;
using qorbtest::TempDir;
using qorbtest::WriteFile;

namespace {

int Count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

/* Finds pattern (a Perl-style expression) in text; groups gets the match
 * and its captures. */
bool Search(const std::string &text, const char *pattern, std::vector<std::string> *groups = nullptr)
{
    GRegex *re = g_regex_new(pattern, G_REGEX_MULTILINE, (GRegexMatchFlags)0, nullptr);
    EXPECT_NE(nullptr, re) << pattern;
    if (!re)
        return false;
    GMatchInfo *info = nullptr;
    bool found = g_regex_match(re, text.c_str(), (GRegexMatchFlags)0, &info);
    for (int i = 0; found && groups && i < g_match_info_get_match_count(info); i++) {
        gchar *g = g_match_info_fetch(info, i);
        groups->push_back(g ? g : "");
        g_free(g);
    }
    g_match_info_free(info);
    g_regex_unref(re);
    return found;
}

/* Runs fn on a thread of its own carrying uuid (none when NULL). */
void OnThread(const char *uuid, const std::function<void()> &fn)
{
    std::thread t([&] {
        if (uuid)
            qorb_log_set_uuid(uuid);
        fn();
    });
    t.join();
}

void SetMtime(const std::string &path, time_t when)
{
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimes(path.c_str(), tv));
}

/* Each test runs the log thread in a folder of its own, which is also the
 * working folder (the guest list is read from there). */
class LogThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, getcwd(m_cwd, sizeof(m_cwd)));
        ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
        m_mask = qorb_log_get_mask();
        m_queue = qorb_log_queue_size;
        m_count = qorb_log_file_count;
        m_MB = qorb_log_file_MB;
        qorb_log_set_mask(255);
        qorb_log_path = g_strdup(m_dir.Path().c_str());
    }
    void TearDown() override
    {
        qorb_log_fini();
        g_log_set_default_handler(g_log_default_handler, nullptr);
        qorb_log_set_mask(m_mask);
        qorb_log_queue_size = m_queue;
        qorb_log_file_count = m_count;
        qorb_log_file_MB = m_MB;
        ASSERT_EQ(0, chdir(m_cwd));
    }
    std::string Main() { return ReadFile(m_dir.Path("zv_am.log")); }
    /* The descriptor the log thread writes the main file through, found
     * among this process's descriptors by the file it is open on: the
     * thread's own record is its alone to read. */
    int LiveDescriptor()
    {
        struct stat file;
        if (stat(m_dir.Path("zv_am.log").c_str(), &file) != 0)
            return -1;
        DIR *d = opendir("/proc/self/fd");
        int found = -1;
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            int fd = atoi(e->d_name);
            struct stat st;
            if (e->d_name[0] == '.' || fd == dirfd(d) || fstat(fd, &st) != 0)
                continue;
            int flags = fcntl(fd, F_GETFL);
            if (st.st_dev == file.st_dev && st.st_ino == file.st_ino && flags >= 0 && (flags & O_APPEND))
                found = fd;
        }
        if (d)
            closedir(d);
        return found;
    }
    std::string File(const std::string &name) { return ReadFile(m_dir.Path(name)); }
    /* Logs a line now and then until the main file holds text. */
    bool WaitFor(const std::string &text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Main().find(text) != std::string::npos)
                return true;
            QORB_LOG(7, "waiting");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir m_dir;
    char m_cwd[4096];
    int m_mask, m_queue, m_count, m_MB;
};

TEST_F(LogThread, LinesHaveTheLayoutAndFollowTheMask)
{
    qorb_log_init();
    qorb_log_set_mask(31);
    int tid = 0;
    OnThread("guest-7", [&] {
        tid = get_thread_ID();
        QORB_LOG(4, "hello %d", 42);
        QORB_LOG(5, "not in the mask");
        QORB_LOG(3, "two\nlines\rhere");
    });
    g_log("dom", G_LOG_LEVEL_MESSAGE, "with domain");
    qorb_log_fini();

    std::string log = Main();
    EXPECT_EQ(std::string::npos, log.find("not in the mask"));
    std::vector<std::string> m;
    ASSERT_TRUE(Search(log,
                       "^()(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6}): "
                       "\\[zv_am/4\\] \\| hello 42 \\| test_qorb_log_thread\\.cpp:\\d+:operator\\(\\) \\| "
                       "([0-9A-F]+):([0-9A-F]+):(\\d+):guest-7:$",
                       &m))
        << log;
    EXPECT_EQ(getpid(), (int)std::stoul(m[4], nullptr, 16));
    EXPECT_EQ(tid, (int)std::stoul(m[5], nullptr, 16));
    int seq = std::stoi(m[6]);
    EXPECT_NE(std::string::npos,
              log.find("[zv_am/3] | two lines here | test_qorb_log_thread.cpp:"));
    std::vector<std::string> next;
    ASSERT_TRUE(Search(log, "two lines here \\| .*:(\\d+):guest-7:$", &next));
    EXPECT_GT(std::stoi(next[1]), seq) << "sequence numbers grow";
    EXPECT_TRUE(Search(log, ": with domain \\| [0-9A-F]+:[0-9A-F]+:\\d+::dom$"));
}

TEST_F(LogThread, GuestLinesAlsoReachTheirOwnFile)
{
    WriteFile("zv_am-guest.ini", "guest-1\nguest 2\nguest_3");
    qorb_log_init();
    OnThread("guest-1", [] { QORB_LOG(4, "for guest one"); });
    OnThread("guest_3", [] { QORB_LOG(4, "underscore counts as none"); });
    OnThread("-lead", [] { QORB_LOG(4, "bad first character"); });
    OnThread("unlisted", [] { QORB_LOG(4, "not a guest"); });
    OnThread("guest-1", [] {
        qorb_log_set_uuid("guest-9");
        QORB_LOG(4, "moved on");
    });
    qorb_log_fini();

    std::string log = Main();
    std::string guest = File("zv_am-guest-guest-1.log");
    EXPECT_EQ(1, Count(log, "for guest one"));
    EXPECT_EQ(1, Count(guest, "for guest one"));
    EXPECT_EQ(1, Count(log, "[zv_am/5] | >>create log for guest-1 | "));
    EXPECT_TRUE(Search(log, "underscore counts as none \\|.*:\\d+::$"));
    EXPECT_EQ(1, Count(log, "[zv_am/5] | >> BUG below message should be fixed: (-lead)  | "));
    EXPECT_EQ(1, Count(log, "not a guest"));
    EXPECT_EQ(1, Count(log, "[zv_am/5] | thread uuid change 'guest-1' -> 'guest-9' | "));
    for (const char *other : {"underscore", "bad first", "not a guest", "moved on"})
        EXPECT_EQ(std::string::npos, guest.find(other)) << other;
    EXPECT_FALSE(Exists(m_dir.Path("zv_am-guest-unlisted.log")));
    EXPECT_FALSE(Exists(m_dir.Path("zv_am-guest-guest_3.log")));
    /* the list's line breaks are written as spaces */
    EXPECT_EQ(1, Count(log, "[zv_am/5] | >> LOG: guest-1 guest 2 guest_3 | "));
}

TEST_F(LogThread, RemovedGuestListStopsTheSplit)
{
    WriteFile("zv_am-guest.ini", "guest-1\n");
    SetMtime("zv_am-guest.ini", 1000000);
    qorb_log_init();
    OnThread("guest-1", [] { QORB_LOG(4, "before removal"); });
    ASSERT_TRUE(WaitFor(">>create log for guest-1"));
    ASSERT_EQ(0, unlink("zv_am-guest.ini"));
    ASSERT_TRUE(WaitFor("[zv_am/5] | >> LOG: zv_am-guest.ini modifytime changed! 0 -> 0 done"));
    OnThread("guest-1", [] { QORB_LOG(4, "after removal"); });
    qorb_log_fini();

    EXPECT_EQ(1, Count(Main(), "after removal"));
    std::string guest = File("zv_am-guest-guest-1.log");
    EXPECT_EQ(1, Count(guest, "before removal"));
    EXPECT_EQ(0, Count(guest, "after removal"));
}

/* The guest list's text is copied into the log: a link in its place is
 * no list, and its target is neither read nor logged. */
TEST_F(LogThread, GuestListThatIsALinkIsNone)
{
    WriteFile("secret", "guest-1\n");
    ASSERT_EQ(0, symlink("secret", "zv_am-guest.ini"));
    qorb_log_init();
    OnThread("guest-1", [] { QORB_LOG(4, "guest line"); });
    ASSERT_TRUE(WaitFor("guest line"));
    qorb_log_fini();
    EXPECT_EQ(0, Count(Main(), ">> LOG: guest-1"));
    EXPECT_FALSE(Exists(m_dir.Path("zv_am-guest-guest-1.log")));
}

/* An empty guest list is an empty list, read and noted once, not retried
 * every second. */
TEST_F(LogThread, EmptyGuestListIsNotedOnce)
{
    WriteFile("zv_am-guest.ini", "");
    SetMtime("zv_am-guest.ini", 1000000);
    qorb_log_init();
    ASSERT_TRUE(WaitFor("modifytime changed! 1000000 -> 1000000 done"));
    /* a few more once-a-second checks */
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    WriteFile("zv_am-guest.ini", "guest-2\n");
    SetMtime("zv_am-guest.ini", 2000000);
    ASSERT_TRUE(WaitFor("modifytime changed! 2000000 -> 2000000 done"));
    OnThread("guest-2", [] { QORB_LOG(4, "listed now"); });
    qorb_log_fini();

    std::string log = Main();
    EXPECT_EQ(0, Count(log, "fread("));
    EXPECT_EQ(1, Count(log, ">> LOG: zv_am-guest.ini modifytime changed! 0 -> 1000000 | "));
    EXPECT_EQ(1, Count(log, "modifytime changed! 1000000 -> 1000000 done"));
    EXPECT_EQ(1, Count(log, ">> LOG: zv_am-guest.ini modifytime changed! 1000000 -> 2000000 | "));
    EXPECT_EQ(1, Count(File("zv_am-guest-guest-2.log"), "listed now"));
}

void LogLines(int n)
{
    for (int i = 0; i < n; i++)
        QORB_LOG(4, "line %d", i);
}

TEST_F(LogThread, FirstRotationOfAFreshChain)
{
    qorb_log_file_count = 5;
    qorb_log_file_MB = 0;   /* every check finds the file full */
    qorb_log_init();
    LogLines(1);
    qorb_log_fini();

    std::string d = m_dir.Path();
    std::string first = File("zv_am-01.log");
    EXPECT_EQ(1, Count(first, "[zv_am/5] | Check log rotate zv_am 0/5 drop:"));
    for (const char *n : {"03", "02", "01"})
        EXPECT_EQ(1, Count(first, "[zv_am/5] | acceess file " + d + "/zv_am-" + n +
                                      ".log failed (2) No such file or directory | "))
            << n;
    EXPECT_EQ(1, Count(first, "[zv_am/5] | mv " + d + "/zv_am.log -> " + d + "/zv_am-01.log success | "));
    EXPECT_EQ(1, Count(first, "line 0"));
    EXPECT_FALSE(Exists(d + "/zv_am-02.log"));
    EXPECT_EQ("", Main());
}

/* A guest's own line triggers the check of its file as well as the main one. */
TEST_F(LogThread, GuestFilesRotateLikeTheMainFile)
{
    WriteFile("zv_am-guest.ini", "guest-1\n");
    qorb_log_file_count = 2;
    qorb_log_file_MB = 0;
    qorb_log_init();
    OnThread("guest-1", [] { QORB_LOG(4, "first guest line"); });
    qorb_log_fini();

    EXPECT_EQ(1, Count(File("zv_am-guest-guest-1-01.log"), "first guest line"));
    EXPECT_EQ(1, Count(File("zv_am-guest-guest-1-01.log"), "Check log rotate zv_am-guest-guest-1 0/2 drop:"));
    EXPECT_EQ(1, Count(File("zv_am-01.log"), "first guest line"));
    EXPECT_EQ("", File("zv_am-guest-guest-1.log"));
}

/* Rotation is checked on the first and every thousandth line: 3001 lines
 * rotate four times; a chain of three never grows a fourth file. */
TEST_F(LogThread, ChainKeepsTheConfiguredCount)
{
    qorb_log_file_count = 3;
    qorb_log_file_MB = 0;
    qorb_log_queue_size = 1 << 20;
    qorb_log_init();
    LogLines(3001);
    qorb_log_fini();

    EXPECT_TRUE(Exists(m_dir.Path("zv_am.log")));
    EXPECT_TRUE(Exists(m_dir.Path("zv_am-01.log")));
    EXPECT_TRUE(Exists(m_dir.Path("zv_am-02.log")));
    EXPECT_FALSE(Exists(m_dir.Path("zv_am-03.log")));
    std::string newest = File("zv_am-01.log");
    EXPECT_EQ(1000, Count(newest, "[zv_am/4] | line "));
    EXPECT_EQ(1, Count(newest, "[zv_am/4] | line 3000 | "));
    EXPECT_EQ(1, Count(newest, "Check log rotate zv_am 2/3 drop:"));
    EXPECT_EQ(1000, Count(File("zv_am-02.log"), "[zv_am/4] | line "));
}

TEST_F(LogThread, NoRotationBelowLimitOrWithOneFile)
{
    const struct {
        int count, MB;
        const char *note;
    } cases[] = {
        {5, 10, "Check log rotate zv_am 0/5 drop:"},
        {1, 0, "[zv_am/5] | Disable log rotate because log count = 1 | "},
    };
    for (const auto &c : cases) {
        qorb_log_file_count = c.count;
        qorb_log_file_MB = c.MB;
        g_free(qorb_log_path);
        qorb_log_path = g_strdup(m_dir.Path().c_str());
        qorb_log_init();
        LogLines(1001);
        qorb_log_fini();
        std::string log = Main();
        EXPECT_EQ(2, Count(log, c.note)) << c.note;
        EXPECT_FALSE(Exists(m_dir.Path("zv_am-01.log")));
        unlink(m_dir.Path("zv_am.log").c_str());
    }
}

/* A main file removed, or moved aside by an outside rotation, is opened
 * again at the next rotation check: later lines land in a new file at the
 * name, and the old one takes no more. */
TEST_F(LogThread, RemovedOrMovedFileIsOpenedAgain)
{
    for (bool moved : {false, true}) {
        qorb_log_init();
        QORB_LOG(4, "before");
        ASSERT_TRUE(WaitFor("before"));
        if (moved)
            ASSERT_EQ(0, rename(m_dir.Path("zv_am.log").c_str(), m_dir.Path("aside.log").c_str()));
        else
            ASSERT_EQ(0, unlink(m_dir.Path("zv_am.log").c_str()));
        LogLines(2001);
        qorb_log_fini();
        std::string log = Main();
        EXPECT_EQ(1, Count(log, "| line 2000 |")) << moved;
        EXPECT_EQ(1, Count(log, "zv_am.log was removed or moved, opened it again")) << moved;
        if (moved) {
            std::string aside = File("aside.log");
            EXPECT_EQ(1, Count(aside, "| before |"));
            EXPECT_EQ(0, Count(aside, "| line 2000 |"));
        }
        unlink(m_dir.Path("zv_am.log").c_str());
        g_free(qorb_log_path);
        qorb_log_path = g_strdup(m_dir.Path().c_str());
    }
}

/* A file that cannot be opened again (its folder gone, as with no inode
 * left) is tried again each second; the lines lost meanwhile are counted
 * and the first line in the new file tells how many. */
TEST_F(LogThread, FailedOpenIsRetriedAndTheLossTold)
{
    std::string folder = m_dir.Path("logs");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    g_free(qorb_log_path);
    qorb_log_path = g_strdup(folder.c_str());
    qorb_log_set_mask(31);
    qorb_log_init();
    ASSERT_EQ(0, qorb_log_main_error());
    auto drops = [] { return __atomic_load_n(&q_drop_len, __ATOMIC_RELAXED); };
    int dropped = drops();
    ASSERT_EQ(0, rename(folder.c_str(), m_dir.Path("gone").c_str()));
    LogLines(2001);
    /* The folder comes back only once the log thread found it gone. */
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drops() == dropped && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(drops(), dropped);
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Count(log, "| after |") == 0 && std::chrono::steady_clock::now() < deadline) {
        QORB_LOG(4, "after");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = ReadFile(folder + "/zv_am.log");
    }
    qorb_log_fini();
    std::vector<std::string> lost;
    ASSERT_TRUE(Search(log, "^.*\\[zv_am/2\\] \\| (\\d+) log lines lost while .*/logs/zv_am.log "
                            "could not be opened \\| ", &lost))
        << log;
    EXPECT_GT(std::stoi(lost[1]), 0);
    EXPECT_LT(log.find("log lines lost"), log.find("| after |")) << log;
    EXPECT_EQ(0, Count(ReadFile(m_dir.Path("gone/zv_am.log")), "| line 2000 |"));
}

/* The log thread's files are never opened through a link, nor when they
 * are anything but a regular file: the main file's failure is known at
 * once, a guest's lines go to the main file only. */
TEST_F(LogThread, LinksAndOtherFilesAreNeverOpened)
{
    ASSERT_TRUE(WriteFile(m_dir.Path("target"), "keep"));
    ASSERT_EQ(0, symlink("target", m_dir.Path("zv_am.log").c_str()));
    qorb_log_init();
    EXPECT_EQ(ELOOP, qorb_log_main_error());
    qorb_log_fini();
    ASSERT_EQ(0, unlink(m_dir.Path("zv_am.log").c_str()));
    ASSERT_EQ(0, mkfifo(m_dir.Path("zv_am.log").c_str(), 0644));
    g_free(qorb_log_path);
    qorb_log_path = g_strdup(m_dir.Path().c_str());
    qorb_log_init();
    EXPECT_EQ(ENXIO, qorb_log_main_error());   /* never waits for a reader */
    qorb_log_fini();
    ASSERT_EQ(0, unlink(m_dir.Path("zv_am.log").c_str()));

    WriteFile("zv_am-guest.ini", "guest-1\n");
    ASSERT_EQ(0, symlink("target", m_dir.Path("zv_am-guest-guest-1.log").c_str()));
    g_free(qorb_log_path);
    qorb_log_path = g_strdup(m_dir.Path().c_str());
    qorb_log_init();
    ASSERT_EQ(0, qorb_log_main_error());
    OnThread("guest-1", [] { QORB_LOG(4, "guest line"); });
    ASSERT_TRUE(WaitFor("guest line"));
    qorb_log_fini();
    EXPECT_EQ("keep", File("target"));
}

/* The log thread is held on its write to standard output while lines pile
 * up: the bounded queue drops what does not fit and the next batch reports
 * the pressure. */
TEST_F(LogThread, FullQueueDropsAndBatchReportsPressure)
{
    qorb_log_queue_size = 4;
    int dropped = q_drop_len;
    flockfile(stdout);
    qorb_log_init();
    LogLines(12);
    funlockfile(stdout);
    qorb_log_fini();

    std::string log = Main();
    EXPECT_TRUE(Search(log, "\\[zv_am/5\\] \\| >>log queue = \\d+/\\d+/4 drop:\\d+ \\d+/\\d+ \\| "))
        << log;
    int written = Count(log, "[zv_am/4] | line ");
    EXPECT_EQ(12, written + (q_drop_len - dropped));
    EXPECT_GT(q_drop_len - dropped, 0);
}

/* Lines that a full disk takes are counted, and the first line written
 * once there is room again says how many went: the gap is not silent.
 * The disk is /dev/full put in place of the live file's descriptor. */
TEST_F(LogThread, LinesLostOnAFullDiskAreCountedAndTold)
{
    qorb_log_init();
    qorb_log_set_mask(31);   /* no waiting lines of level 7 in between */
    QORB_LOG(4, "before");
    ASSERT_TRUE(WaitFor("before"));
    int file = LiveDescriptor();
    ASSERT_GE(file, 0);
    int saved = dup(file);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(full, 0);
    /* The log thread counts while this one reads. */
    auto drops = [] { return __atomic_load_n(&q_drop_len, __ATOMIC_RELAXED); };
    int dropped = drops();
    ASSERT_EQ(file, dup2(full, file));
    for (int i = 0; i < 5; i++)
        QORB_LOG(4, "lost %d", i);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drops() - dropped < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(5, drops() - dropped);
    ASSERT_EQ(file, dup2(saved, file));
    close(saved);
    close(full);
    QORB_LOG(4, "after");
    ASSERT_TRUE(WaitFor("after"));
    qorb_log_fini();

    std::string log = Main();
    EXPECT_EQ(0, Count(log, "| lost ")) << log;
    EXPECT_TRUE(Search(log, "^.*\\[zv_am/2\\] \\| 5 log lines lost while the log could not be "
                            "written \\| .*\\n.*\\| after \\|"))
        << log;
    EXPECT_EQ(1, Count(log, "log lines lost")) << log;
}

/* Without a log thread to drain it, the handler's queue bound is exact. */
TEST(LogQueue, BoundDropsAndEmptyQueueAccepts)
{
    GAsyncQueue *queue = g_async_queue_new();
    GAsyncQueue *saved_queue = qorb_log_queue;
    int saved_size = qorb_log_queue_size;
    static char fake_thread;
    qorb_log_queue = queue;
    qorb_log_thread = (GThread *)&fake_thread;

    const struct {
        int bound, lines, queued;
    } cases[] = {{5, 6, 5}, {10000, 10001, 10000}, {0, 2, 1}};
    for (const auto &c : cases) {
        qorb_log_queue_size = c.bound;
        int dropped = q_drop_len;
        for (int i = 0; i < c.lines; i++)
            qorb_log_handler(nullptr, G_LOG_LEVEL_MESSAGE, "line", nullptr);
        EXPECT_EQ(c.queued, g_async_queue_length(queue)) << c.bound;
        EXPECT_EQ(c.lines - c.queued, q_drop_len - dropped) << c.bound;
        while (gpointer msg = g_async_queue_try_pop(queue))
            qorb_log_message_delete((qorb_log_message *)msg);
    }

    qorb_log_thread = nullptr;
    int deleted = g_log_delete_count;
    qorb_log_handler(nullptr, G_LOG_LEVEL_MESSAGE, "no thread", nullptr);
    EXPECT_EQ(0, g_async_queue_length(queue));
    EXPECT_EQ(deleted + 1, g_log_delete_count);

    qorb_log_queue = saved_queue;
    qorb_log_queue_size = saved_size;
    g_async_queue_unref(queue);
}

TEST_F(LogThread, FiniFreesWhatIsLeftUnwritten)
{
    qorb_log_init();
    QORB_LOG(4, "written");
    qorb_log_fini();
    QORB_LOG(4, "after fini");   /* no thread: discarded */
    g_async_queue_push(qorb_log_queue, qorb_log_message_new(nullptr, 32, "queued late"));
    int deleted = g_log_delete_count;
    qorb_log_fini();
    EXPECT_EQ(deleted + 1, g_log_delete_count);
    EXPECT_EQ(0, g_async_queue_length(qorb_log_queue));
    EXPECT_EQ(1, Count(Main(), "written"));
    EXPECT_EQ(0, Count(Main(), "after fini"));
    EXPECT_EQ(0, Count(Main(), "queued late"));
    EXPECT_EQ(nullptr, qorb_log_path);
}

TEST(LogMessage, CountersWrapAndTextIsCut)
{
    int saved = g_log_new_count;
    g_log_new_count = INT_MAX - 1;
    qorb_log_message *a = qorb_log_message_new("d", 32, std::string(5000, 'x').c_str());
    qorb_log_message *b = qorb_log_message_new(nullptr, 32, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(INT_MAX, a->seq);
    EXPECT_EQ(1, b->seq);
    EXPECT_EQ((size_t)QORB_LOG_TEXT_MAX, strlen(a->text));
    EXPECT_EQ(nullptr, b->text);
    qorb_log_message_delete(a);
    qorb_log_message_delete(b);
    qorb_log_message_delete(nullptr);
    g_log_new_count = saved;
}

TEST(LogMessage, UuidKeepsOnlyLettersDigitsAndDashes)
{
    const struct {
        const char *set, *get;
    } cases[] = {
        {"abc-123", "abc-123"}, {"", ""}, {"has space", nullptr}, {"under_score", nullptr},
        {"0123456789012345678901234567890123456789012345678901", "01234567890123456789012345678901234567890123456"},
    };
    for (const auto &c : cases) {
        OnThread(c.set, [&] {
            const char *got = qorb_log_get_uuid();
            if (c.get)
                EXPECT_STREQ(c.get, got) << c.set;
            else
                EXPECT_EQ(nullptr, got) << c.set;
        });
    }
    OnThread(nullptr, [] { EXPECT_EQ(nullptr, qorb_log_get_uuid()); });
    EXPECT_EQ(0, qorb_log_key_init());
}

} // namespace

namespace {

/* The line as the daemon has always printed it, with printf. */
std::string PrintfLine(const qorb_log_message *msg)
{
    char when[64] = "";
    char line[QORB_LOG_TEXT_MAX + 256];
    struct tm tm;
    time_t sec = (time_t)msg->sec;
    if (localtime_r(&sec, &tm))
        strftime(when, sizeof(when), "%F %R:%S", &tm);
    snprintf(line, sizeof(line), "%s.%06ld: %s | %X:%X:%d:%s:%s", when, msg->usec,
             msg->text ? msg->text : "", (unsigned)msg->pid, (unsigned)msg->tid, msg->seq,
             msg->uuid ? msg->uuid : "", msg->domain ? msg->domain : "");
    for (char *p = line; *p; p++)
        if (*p == '\r' || *p == '\n')
            *p = ' ';
    return std::string(line) + "\n";
}

std::string Formatted(const qorb_log_message *msg)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    FILE *second = tmpfile();
    int saved_stdout = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    fflush(stdout);
    dup2(null_fd, 1);   /* the echo */
    qorb_log_format_log(fp, msg, 1, second);
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(null_fd);
    fclose(fp);
    std::string out(buf, len);
    free(buf);
    rewind(second);
    std::string copy(len, '\0');
    EXPECT_EQ(len, fread(&copy[0], 1, len, second));
    EXPECT_EQ(out, copy) << "the second stream gets the same line";
    fclose(second);
    return out;
}

/* The log thread puts its lines together without printf: byte for byte
 * what the printf layout gives, whatever the message holds. */
TEST(LogLine, SameBytesAsThePrintfLayout)
{
    std::string longest(QORB_LOG_TEXT_MAX, 'y');
    const struct {
        const char *domain, *text, *uuid;
        gint64 sec;
        long usec;
        int pid, tid, seq;
    } cases[] = {
        {nullptr, "plain", nullptr, 1700000000, 42, 1234, 1235, 1},
        {"log", "", "guest-1", 0, 0, 0x7fffffff, 1, INT_MAX},
        {"GLib", nullptr, "", 1700000000, 999999, 0xABCDEF, 0x10, 0},
        {nullptr, "a\nb\rc\r\n", "g", 1893456000, 7, 1, 2, -5},
        {"d", longest.c_str(), "0123456789012345678901234567890123456789012345", -1, -3, 9, 9,
         INT_MIN},
    };
    for (const auto &c : cases) {
        qorb_log_message *msg = qorb_log_message_new(c.domain, 32, c.text);
        ASSERT_NE(nullptr, msg);
        msg->sec = c.sec;
        msg->usec = c.usec;
        msg->pid = c.pid;
        msg->tid = c.tid;
        msg->seq = c.seq;
        msg->uuid = const_cast<char *>(c.uuid);   /* outlives the message */
        EXPECT_EQ(PrintfLine(msg), Formatted(msg)) << (c.text ? c.text : "(none)");
        qorb_log_message_delete(msg);
    }
}

/* Lines are formatted into a block of standard size first; longer ones
 * again into a block of their own, cut at the text limit. */
TEST_F(LogThread, TextOfEveryLengthIsWrittenWhole)
{
    int made = g_log_new_count, freed = g_log_delete_count;
    qorb_log_init();
    const size_t lengths[] = {0, 1, 300, 450, 500, 520, 560, 600, 700, 2000, 2047, 2048, 2049, 5000};
    for (size_t n : lengths) {
        std::string text = "<" + std::to_string(n) + ">" + std::string(n, 'z');
        OnThread(n % 2 ? "guest-a" : nullptr, [&] { qorb_log_printf("%s", text.c_str()); });
    }
    qorb_log_fini();
    std::string log = Main();
    for (size_t n : lengths) {
        std::string text = "<" + std::to_string(n) + ">" + std::string(n, 'z');
        std::string want = text.substr(0, QORB_LOG_TEXT_MAX) + " | ";
        EXPECT_NE(std::string::npos, log.find(": " + want)) << n;
    }
    EXPECT_EQ(g_log_new_count - made, g_log_delete_count - freed);
}

/* The daemon's calls go past GLib while the log thread runs; a g_log call
 * with the same frame makes the same line. */
TEST_F(LogThread, DaemonCallsAndGLogCallsMakeTheSameLine)
{
    qorb_log_init();
    qorb_log_printf("[zv_am/4] | same %d %s | f.cpp:1:g", 7, "words");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "[zv_am/4] | same %d %s | f.cpp:1:g", 7, "words");
    qorb_log_fini();
    std::vector<std::string> lines;
    std::string log = Main();
    for (size_t at = log.find("same 7"); at != std::string::npos; at = log.find("same 7", at + 1)) {
        size_t end = log.find('\n', at);
        std::string tail = log.substr(at, end - at);
        /* the sequence number differs */
        lines.push_back(std::regex_replace(tail, std::regex(":\\d+::$"), ":N::"));
    }
    ASSERT_EQ(2u, lines.size()) << log;
    EXPECT_EQ(lines[0], lines[1]);
}

/* Ids are read once per thread; a child after fork has its own. */
TEST(LogMessage, IdsAreTheCallersAfterFork)
{
    qorb_log_message *parent = qorb_log_message_new(nullptr, 32, "parent");
    ASSERT_NE(nullptr, parent);
    EXPECT_EQ(getpid(), parent->pid);
    EXPECT_EQ(gettid(), parent->tid);
    EXPECT_EQ(gettid(), get_thread_ID());
    qorb_log_message_delete(parent);
    pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        qorb_log_message *msg = qorb_log_message_new(nullptr, 32, "child");
        bool ok = msg && msg->pid == getpid() && msg->tid == gettid() &&
                  get_thread_ID() == gettid();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::thread([] {
        qorb_log_message *msg = qorb_log_message_new(nullptr, 32, "other thread");
        EXPECT_EQ(gettid(), msg->tid);
        qorb_log_message_delete(msg);
    }).join();
}

/* Many threads log at once, each ending while the log thread still frees
 * its lines: every line is written once, every message freed. */
TEST_F(LogThread, ManyProducersEveryLineWrittenOnce)
{
    qorb_log_queue_size = 1 << 20;
    int made = g_log_new_count, freed = g_log_delete_count;
    qorb_log_init();
    const int threads = 8, lines = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; t++)
        producers.emplace_back([t] {
            for (int i = 0; i < lines; i++)
                QORB_LOG(4, "producer %d line %d end", t, i);
        });
    for (std::thread &p : producers)
        p.join();
    qorb_log_fini();
    std::string log = Main();
    EXPECT_EQ(threads * lines, Count(log, "[zv_am/4] | producer "));
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(1, Count(log, "producer " + std::to_string(t) + " line " +
                                    std::to_string(lines - 1) + " end"));
    EXPECT_EQ(g_log_new_count - made, g_log_delete_count - freed);
}

/* Lines are made whole by their producers and written per batch, one
 * gathered write per output: the echo on standard output still gets every
 * line and every notice of the main file, in the same order, and a guest's
 * file its own lines in their order, also around lines that the log thread
 * puts together itself (GLib's). */
TEST_F(LogThread, EchoAndGuestFileKeepTheMainFilesOrder)
{
    WriteFile("zv_am-guest.ini", "guest-1\n");
    std::string echo_path = m_dir.Path("echo.out");
    fflush(stdout);
    int saved = dup(1);
    int echo_fd = open(echo_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(echo_fd, 0);
    dup2(echo_fd, 1);
    close(echo_fd);

    qorb_log_init();
    QORB_LOG(4, "first, for the main file only");
    OnThread("guest-1", [] {
        for (int i = 0; i < 300; i++) {
            QORB_LOG(4, "guest line %d", i);
            if (i % 100 == 50)
                g_log(nullptr, G_LOG_LEVEL_MESSAGE, "glib line %d", i);
        }
    });
    QORB_LOG(4, "last");
    qorb_log_fini();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    std::string log = Main();
    EXPECT_EQ(log, ReadFile(echo_path));
    EXPECT_EQ(1, Count(log, "[zv_am/5] | >>create log for guest-1 | "));
    std::string guest = File("zv_am-guest-guest-1.log");
    size_t at = 0;
    for (int i = 0; i < 300; i++) {
        std::string line = "guest line " + std::to_string(i) + " | ";
        size_t in_log = log.find(line), in_guest = guest.find(line, at);
        ASSERT_NE(std::string::npos, in_log) << i;
        ASSERT_NE(std::string::npos, in_guest) << i;
        size_t start = guest.rfind('\n', in_guest);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = guest.find('\n', in_guest) + 1;
        EXPECT_NE(std::string::npos, log.find(guest.substr(start, end - start))) << i;
        at = end;
        if (i % 100 == 50) {
            std::string glib = "glib line " + std::to_string(i) + " | ";
            EXPECT_NE(std::string::npos, guest.find(glib, at)) << i;
            EXPECT_LT(in_log, log.find(glib)) << i;
        }
    }
    EXPECT_LT(log.find("guest line 299 | "), log.find("] | last | "));
}

/* A line that its producer made and one that the log thread put together
 * from a GLib call are the same bytes, whatever the text holds. */
TEST_F(LogThread, ProducerMadeLinesAreTheThreadsLayout)
{
    const std::string longest(QORB_LOG_TEXT_MAX + 100, 'w');
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"plain", "plain words"},
        {"empty", ""},
        {"line breaks", "a\nb\rc\r\n"},
        {"cut at the text limit", longest},
    };
    qorb_log_init();
    for (const auto &c : cases) {
        qorb_log_printf("<%s> %s", c.name, c.text.c_str());
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "<%s> %s", c.name, c.text.c_str());
    }
    /* An embedded NUL ends a text either way. */
    qorb_log_printf("<nul> before%cafter", 0);
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "<nul> before%cafter", 0);
    qorb_log_fini();

    std::string log = Main();
    auto lines_of = [&](const std::string &name) {
        std::vector<std::string> found;
        std::string tag = ": <" + name + "> ";
        for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
            size_t end = log.find('\n', at);
            /* the sequence numbers differ */
            found.push_back(std::regex_replace(log.substr(at, end - at),
                                               std::regex(":\\d+::$"), ":N::"));
        }
        return found;
    };
    for (const auto &c : cases) {
        std::vector<std::string> found = lines_of(c.name);
        ASSERT_EQ(2u, found.size()) << c.name;
        EXPECT_EQ(found[0], found[1]) << c.name;
    }
    std::vector<std::string> nul = lines_of("nul");
    ASSERT_EQ(2u, nul.size());
    EXPECT_EQ(nul[0], nul[1]);
    EXPECT_EQ(std::string::npos, nul[0].find("after"));
}

} // namespace
