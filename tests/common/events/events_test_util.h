/* Shared fixtures of the event tests: a log capture, an in-process test
 * module and a wait for the pending count. */
#ifndef EVENTS_TEST_UTIL_H
#define EVENTS_TEST_UTIL_H

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module_mgr.h"
#include "qorb_ctx_int.h"
#include "qorb_event.h"
#include "qorb_log.h"

namespace qorb_test {

/* Collects every log line while alive; lines may come from any thread. */
class LogCapture {
public:
    LogCapture() : saved_mask_(qorb_log_get_mask())
    {
        Instance() = this;
        old_ = g_log_set_default_handler(&LogCapture::Handler, nullptr);
    }
    ~LogCapture()
    {
        g_log_set_default_handler(old_, nullptr);
        Instance() = nullptr;
        qorb_log_set_mask(saved_mask_);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    size_t Count(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &line : Lines())
            if (line.find(text) != std::string::npos)
                n++;
        return n;
    }

private:
    static LogCapture *&Instance()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static void Handler(const gchar *, GLogLevelFlags, const gchar *msg, gpointer)
    {
        LogCapture *self = Instance();
        if (self == nullptr)
            return;
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->lines_.push_back(msg);
    }
    GLogFunc old_;
    int saved_mask_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

/* One in-process module; the behaviour is set before registration and not
 * changed while events are routed to it. */
struct TestModule {
    QORB_MODULE_ID id = 0;
    std::atomic<int> received{0};
    std::atomic<int> inits{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> destroys{0};
    std::function<int(qorb_event *, void **, uint64_t *)> on_event;
};

inline TestModule *&NextModule()
{
    static TestModule *next = nullptr;
    return next;
}

extern "C" {
static void *tm_init(const char *)
{
    TestModule *m = NextModule();
    m->inits++;
    return m;
}
static void tm_destroy(void *ctx) { static_cast<TestModule *>(ctx)->destroys++; }
static int tm_start(void *ctx)
{
    static_cast<TestModule *>(ctx)->starts++;
    return 0;
}
static void tm_stop(void *ctx) { static_cast<TestModule *>(ctx)->stops++; }
static QORB_MODULE_ID tm_interested(void) { return NextModule()->id; }
static int tm_receive(void *ctx, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    TestModule *m = static_cast<TestModule *>(ctx);
    int rc = m->on_event ? m->on_event(ev, reply, reply_size) : 0;
    m->received.fetch_add(1, std::memory_order_acq_rel);
    return rc;
}
static QORB_MODULE_ID tm_id(void) { return NextModule()->id; }
}

inline qorb_module_operations TestOperations()
{
    return qorb_module_operations{tm_init, tm_destroy, tm_start, tm_stop, tm_interested,
                                  tm_receive, tm_id, nullptr, nullptr};
}

inline bool RegisterTestModule(TestModule *m, QORB_MODULE_ID id, bool start = true)
{
    static qorb_module_operations ops = TestOperations();
    m->id = id;
    NextModule() = m;
    return ModuleMgr::GetInstance()->RegisterModule(id, "test-module", &ops, "", start);
}

inline int32_t Pending()
{
    return __atomic_load_n(&get_qorb_ctx()->pending, __ATOMIC_ACQUIRE);
}

/* Waits until done() holds, or for every submitted event to be finished;
 * the bound only turns a hang into a failure. */
inline bool WaitFor(const std::function<bool()> &done,
                    std::chrono::seconds bound = std::chrono::seconds(120))
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool WaitIdle(std::chrono::seconds bound = std::chrono::seconds(120))
{
    return WaitFor([] { return Pending() == 0; }, bound);
}

/* A latch that receivers block on until the test opens it. */
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_++;
        cond_.wait(lock, [this] { return open_; });
        waiting_--;
    }
    /* Receivers blocked in Wait right now. */
    int Waiting()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return waiting_;
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
    int waiting_ = 0;
};

} // namespace qorb_test

#endif /* EVENTS_TEST_UTIL_H */
