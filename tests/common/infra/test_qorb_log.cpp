#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qorb_log.h"
#include "qorb_log_int.h"

namespace {

std::string g_last;

void capture(const gchar *, GLogLevelFlags, const gchar *msg, gpointer)
{
    g_last = msg;
}

TEST(QorbLog, MaskGatesLevelsAndFrameCarriesPlace)
{
    GLogFunc old = g_log_set_default_handler(capture, nullptr);
    int saved = qorb_log_get_mask();

    qorb_log_set_mask(31);
    g_last.clear();
    QORB_LOG(5, "hidden %d", 1);
    EXPECT_TRUE(g_last.empty());

    QORB_LOG(4, "shown %d", 2);
    EXPECT_EQ(0u, g_last.rfind("[zv_am/4] | shown 2 | test_qorb_log.cpp:", 0)) << g_last;
    EXPECT_NE(std::string::npos, g_last.find(":TestBody"));

    qorb_log_set_mask(saved);
    g_log_set_default_handler(old, nullptr);
}

/* Every thread checks the level while another changes it, as the debug-level
 * signals do: each check sees one of the masks set. */
TEST(QorbLog, LevelChangesWhileThreadsCheckIt)
{
    int saved = qorb_log_get_mask();
    qorb_log_set_mask(31);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            started++;
            while (!stop.load()) {
                EXPECT_TRUE(QORB_LOG_ENABLED(QORB_LOG_WARNING));   /* on in both */
                int mask = qorb_log_get_mask();
                EXPECT_TRUE(mask == 31 || mask == 255) << mask;
            }
        });
    while (started.load() < 4)
        std::this_thread::yield();
    for (int i = 0; i < 2000; i++)
        qorb_log_set_mask(i % 2 ? 31 : 255);
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(31, qorb_log_get_mask());
    qorb_log_set_mask(saved);
}

/* A reader that takes only part of a line leaves no half line joined to
 * the next one: the rest of the cut line is dropped and the line ended
 * before anything else is written. */
TEST(QorbLogEcho, ACutLineIsEndedNeverJoinedToTheNext)
{
    int pipefd[2];
    ASSERT_EQ(0, pipe2(pipefd, O_CLOEXEC));
    ASSERT_EQ(8192, fcntl(pipefd[1], F_SETPIPE_SZ, 8192));
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(STDOUT_FILENO, dup2(pipefd[1], STDOUT_FILENO));
    /* Longer than a pipe takes at once (PIPE_BUF), so that a write may be
     * taken in part. */
    std::string line(5999, 'a');
    line += '\n';
    for (int i = 0; i < 3; i++) {   /* more than the pipe holds: one is cut */
        struct iovec iov = {&line[0], line.size()};
        qorb_log_echo_writev(&iov, 1);
    }
    std::string out;
    char buf[8192];
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) > 0;)
        out.append(buf, (size_t)n);
    std::string tail = "bbb\n";
    struct iovec iov = {&tail[0], tail.size()};
    EXPECT_EQ((ssize_t)tail.size(), qorb_log_echo_writev(&iov, 1));
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) > 0;)
        out.append(buf, (size_t)n);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(pipefd[0]);
    close(pipefd[1]);
    /* Whole lines, one cut short and ended, then the next line whole. */
    ASSERT_GT(out.size(), tail.size() + 1);
    EXPECT_EQ("\nbbb\n", out.substr(out.size() - tail.size() - 1));
    size_t first_end = out.find('\n');
    EXPECT_EQ(line.size() - 1, first_end);
    EXPECT_LT(out.size(), 2 * line.size() + tail.size()) << "no line was cut";
    EXPECT_EQ(std::string::npos, out.find("abbb"));
}

} // namespace
