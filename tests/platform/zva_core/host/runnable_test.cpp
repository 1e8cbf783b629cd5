/* Threads of the agent core: result hand-back, interruption of blocking
 * calls and the trace switches they log through. */
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "zva_core/log_target.h"
#include "zva_core/runnable.h"
#include "zva_core/settings_domain.h"

namespace {

class ValueThread : public ZvaCore::CRunnable {
public:
    ValueThread() : CRunnable(false, -1, false) {}
    const char *GetName() const override { return "ValueThread"; }
    std::string name;

protected:
    int Run() override
    {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return GetDom() ? static_cast<int>(GetDom()->Get("answer", int64_t(0))) : -5;
    }
};

/* Blocks in read until requestExit interrupts it. */
class BlockedThread : public ZvaCore::CRunnable {
public:
    BlockedThread() : CRunnable(false, -1, false)
    {
        if (pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~BlockedThread() override
    {
        join();
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
    std::atomic<int> interrupted{0};

protected:
    int Run() override
    {
        char c;
        while (!exitRequested()) {
            ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR)
                interrupted++;
        }
        return 3;
    }
};

/* Looks at the flag, then waits for the test before it blocks in read: the
 * interrupt that requestExit sends in between is spent before read begins. */
class LateBlockedThread : public BlockedThread {
public:
    std::atomic<bool> looked{false};
    std::atomic<bool> go{false};

protected:
    int Run() override
    {
        char c;
        while (!exitRequested()) {
            looked = true;
            while (!go.load())
                std::this_thread::yield();
            (void)read(fds[0], &c, 1);
        }
        return 3;
    }
};

TEST(Runnable, HandsBackTheResultOfRun)
{
    ZvaCore::CDom *dom = ZvaCore::CDom::New(nullptr, nullptr, nullptr, false);
    dom->Set("answer", int64_t(42));
    ValueThread thread;
    thread.SetDom(dom);
    dom->Release(); /* the thread keeps its own reference */
    ASSERT_TRUE(thread.start(1000, true, 256 * 1024));
    EXPECT_FALSE(thread.start(0, false, 0)) << "started twice";
    EXPECT_EQ(42, thread.join());
    EXPECT_EQ(42, thread.join());
    EXPECT_EQ("ValueThread", thread.name);

    ValueThread never;
    EXPECT_EQ(-1, never.join());
}

TEST(Runnable, RequestExitInterruptsABlockingCall)
{
    for (int i = 0; i < 20; i++) {
        BlockedThread thread;
        ASSERT_TRUE(thread.start(1000, true, 0));
        /* A signal that lands before read starts is repeated by join. */
        thread.requestExit();
        EXPECT_EQ(3, thread.join());
    }
}

/* The exit is asked for after the thread's look at the flag and before its
 * blocking call: join sends the interrupt again until the thread ends. */
TEST(Runnable, AnInterruptSpentBeforeTheBlockingCallIsRepeated)
{
    LateBlockedThread thread;
    ASSERT_TRUE(thread.start(1000, true, 0));
    while (!thread.looked.load())
        std::this_thread::yield();
    thread.requestExit();
    thread.go = true;
    EXPECT_EQ(3, thread.join());
}

TEST(TraceSwitches, FollowTheDomainTraceLists)
{
    ZvaCore::CDom *dom = ZvaCore::CDom::New(nullptr, nullptr, nullptr, false);
    dom->SetWx("app.trace", "Appl, Cmd");
    dom->SetWx("app.trace+", "");
    EXPECT_TRUE(ZvaCore::LogTraceIsEnabled("Appl"));
    EXPECT_TRUE(ZvaCore::LogTraceIsEnabled("Cmd"));
    EXPECT_FALSE(ZvaCore::LogTraceIsEnabled("Srvc"));
    dom->SetWx("app.trace+", "Srvc");
    EXPECT_TRUE(ZvaCore::LogTraceIsEnabled("Srvc"));
    dom->SetWx("app.trace", "");
    EXPECT_FALSE(ZvaCore::LogTraceIsEnabled("Appl"));
    dom->SetWx("app.trace", "*");
    EXPECT_TRUE(ZvaCore::LogTraceIsEnabled("anything"));
    EXPECT_FALSE(ZvaCore::LogTraceIsEnabled(nullptr));
    dom->SetWx("app.trace", "");
    dom->SetWx("app.trace+", "");
    dom->Release();
}

} // namespace
