#include <gtest/gtest.h>

#include <thread>

#include "events_test_util.h"

using namespace qorb_test;

namespace {

const QORB_MODULE_ID kId = 0x332000;

extern "C" QORB_MODULE_ID OtherId(void) { return 0x333000; }
extern "C" void *FailInit(const char *) { return nullptr; }
extern "C" int FailStart(void *) { return 5; }
std::atomic<int> g_notified{0};
extern "C" int CountNotify(void *)
{
    g_notified++;
    return 0;
}
extern "C" int ReceiveSeven(void *, qorb_event *, void **, uint64_t *) { return 7; }

/* Tables that must be refused before or at init, and what each logs. */
TEST(QorbModuleMgr, BadTablesAreRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(qorb_module_operations *);
        const char *line;
        int inits;
    } cases[] = {
        {"wrong id", [](qorb_module_operations *o) { o->id = OtherId; },
         "[zv_am/2] | [MODULE] Module ID of test-module mismatched: 0x00332000, 0x00333000", 0},
        {"no id", [](qorb_module_operations *o) { o->id = nullptr; },
         "[MODULE] Module ID of test-module mismatched: 0x00332000, 0x00000000", 0},
        {"no receive", [](qorb_module_operations *o) { o->receive_event = nullptr; },
         "[zv_am/2] | [MODULE] Get module test-module operations failed: operation table incomplete", 0},
        {"init fails", [](qorb_module_operations *o) { o->init = FailInit; },
         "[zv_am/2] | [MODULE] Load module test-module failed", 0},
        {"start fails", [](qorb_module_operations *o) { o->start = FailStart; },
         "[zv_am/3] | [MODULE] Start module test-module failed", 1},
    };
    for (const Case &c : cases) {
        LogCapture log;
        TestModule m;
        m.id = kId;
        NextModule() = &m;
        qorb_module_operations ops = TestOperations();
        c.spoil(&ops);
        EXPECT_FALSE(ModuleMgr::GetInstance()->RegisterModule(kId, "test-module", &ops, "", true))
            << c.what;
        EXPECT_EQ(1u, log.Count(c.line)) << c.what;
        EXPECT_EQ(c.inits, m.inits) << c.what;
        EXPECT_EQ(c.inits, m.destroys) << c.what;   /* whatever was built is undone */
        EXPECT_FALSE(ModuleMgr::GetInstance()->IsModuleStarted(kId)) << c.what;
    }
    EXPECT_FALSE(ModuleMgr::GetInstance()->RegisterModule(kId, "null", nullptr, "", true));
}

TEST(QorbModuleMgr, LifeCycleAndRouting)
{
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule m;
    m.id = kId;
    NextModule() = &m;
    qorb_module_operations ops = TestOperations();
    ops.notify_stop = CountNotify;
    ops.receive_event = ReceiveSeven;
    ASSERT_TRUE(mgr->RegisterModule(kId, "test-module", &ops, "a=b", false));
    EXPECT_FALSE(mgr->RegisterModule(kId, "again", &ops, "", false));   /* one per ID */
    EXPECT_EQ(1, m.inits);
    EXPECT_FALSE(mgr->IsModuleStarted(kId));

    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = kId;
    void *reply = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(0, mgr->HandleEvent(ev, &reply, &size));   /* not started: dropped */
    mgr->UnregisterModule(kId);
    EXPECT_EQ(0, g_notified);   /* never started: no notify, no stop */
    EXPECT_EQ(0, m.stops);
    EXPECT_EQ(1, m.destroys);

    ASSERT_TRUE(mgr->RegisterModule(kId, "test-module", &ops, "", true));
    EXPECT_TRUE(mgr->IsModuleStarted(kId));
    EXPECT_EQ(1, m.starts);
    EXPECT_EQ(7, mgr->HandleEvent(ev, &reply, &size));
    EXPECT_TRUE(mgr->UnregisterModule(kId));
    EXPECT_EQ(1, g_notified);
    EXPECT_EQ(1, m.stops);
    EXPECT_EQ(2, m.destroys);
    EXPECT_FALSE(mgr->UnregisterModule(kId));

    LogCapture log;
    EXPECT_EQ(-1, mgr->HandleEvent(ev, &reply, &size));
    EXPECT_EQ(1u, log.Count("[zv_am/4] | Event to module ID 0x00332000 is not found, skipped"));
    qorb_event_release(ev);
}

/* A table without notify_stop is stopped without a notify call. */
TEST(QorbModuleMgr, NoNotifyStopSlot)
{
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule m;
    ASSERT_TRUE(RegisterTestModule(&m, kId));
    LogCapture log;
    qorb_log_set_mask(0xFF);
    EXPECT_TRUE(mgr->UnregisterModule(kId));
    EXPECT_EQ(0u, log.Count("Notify stop module"));
    EXPECT_EQ(1u, log.Count("[zv_am/5] | [MODULE] Stop module test-module successfully ("));
    EXPECT_EQ(1, m.stops);
}

/* The map read without the lock never changes shape while modules run:
 * once one has started, registering is refused, whatever the start flag. */
TEST(QorbModuleMgr, RegisteringIsRefusedOnceAModuleHasStarted)
{
    const QORB_MODULE_ID kLate = 0x334000;
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule first, late;
    ASSERT_TRUE(RegisterTestModule(&first, kId));
    for (bool start : {true, false}) {
        LogCapture log;
        EXPECT_FALSE(RegisterTestModule(&late, kLate, start)) << start;
        EXPECT_EQ(1u, log.Count("[zv_am/3] | [MODULE] Module ID 0x00334000 can not be registered "
                                "while modules run")) << start;
    }
    EXPECT_EQ(0, late.inits);
    EXPECT_FALSE(mgr->UnregisterModule(kLate));   /* never got in */

    EXPECT_TRUE(mgr->UnregisterModule(kId));
    ASSERT_TRUE(RegisterTestModule(&late, kLate));   /* all rest again */
    EXPECT_TRUE(mgr->IsModuleStarted(kLate));
    EXPECT_TRUE(mgr->UnregisterModule(kLate));
}

/* Registered first, started after: several in-process modules run at once. */
TEST(QorbModuleMgr, RegisteredModulesStartedAfterwards)
{
    const QORB_MODULE_ID kSecond = 0x334000;
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule one, two;
    ASSERT_TRUE(RegisterTestModule(&one, kId, false));
    ASSERT_TRUE(RegisterTestModule(&two, kSecond, false));
    EXPECT_TRUE(mgr->StartModule(kId));
    EXPECT_TRUE(mgr->StartModule(kSecond));
    EXPECT_FALSE(mgr->StartModule(kSecond));   /* already started */
    EXPECT_EQ(1, two.starts);
    {
        LogCapture log;
        EXPECT_FALSE(mgr->StartModule(0x335000));
        EXPECT_EQ(1u, log.Count("[zv_am/3] | [MODULE] Invalid module ID (0x00335000) requested"));
    }
    EXPECT_TRUE(mgr->IsModuleStarted(kId));
    EXPECT_TRUE(mgr->IsModuleStarted(kSecond));
    EXPECT_TRUE(mgr->UnregisterModule(kId));
    EXPECT_TRUE(mgr->UnregisterModule(kSecond));
}

/* A module unregistered while another runs is stopped, unloaded and routed
 * to as an unknown ID at once; its entry goes when the others rest. */
TEST(QorbModuleMgr, UnregisteredWhileOthersRunIsGoneForRouting)
{
    const QORB_MODULE_ID kOther = 0x334000;
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule gone, other;
    ASSERT_TRUE(RegisterTestModule(&gone, kId, false));
    ASSERT_TRUE(RegisterTestModule(&other, kOther));
    ASSERT_TRUE(mgr->StartModule(kId));

    EXPECT_TRUE(mgr->UnregisterModule(kId));
    EXPECT_EQ(1, gone.stops);
    EXPECT_EQ(1, gone.destroys);
    EXPECT_FALSE(mgr->IsModuleStarted(kId));
    EXPECT_FALSE(mgr->UnregisterModule(kId));
    EXPECT_FALSE(mgr->StartModule(kId));
    EXPECT_FALSE(mgr->ReloadModule(kId));
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = kId;
    void *reply = nullptr;
    uint64_t size = 0;
    {
        LogCapture log;
        EXPECT_EQ(-1, mgr->HandleEvent(ev, &reply, &size));
        EXPECT_EQ(1u, log.Count("[zv_am/4] | Event to module ID 0x00332000 is not found, skipped"));
    }
    EXPECT_FALSE(RegisterTestModule(&gone, kId));   /* the other still runs */

    EXPECT_TRUE(mgr->UnregisterModule(kOther));
    TestModule again;
    ASSERT_TRUE(RegisterTestModule(&again, kId));
    EXPECT_EQ(0, mgr->HandleEvent(ev, &reply, &size));
    EXPECT_EQ(1, again.received);
    EXPECT_TRUE(mgr->UnregisterModule(kId));
    qorb_event_release(ev);
}

/* A module that unregisters itself from inside its own delivery: the
 * delivery still holds the instance, which must outlive it. */
TEST(QorbModuleMgr, UnregisterFromInsideItsOwnDelivery)
{
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule m;
    std::atomic<int> unregistered{-1};
    m.on_event = [&](qorb_event *, void **, uint64_t *) {
        unregistered = ModuleMgr::GetInstance()->UnregisterModule(kId);
        return 0;
    };
    ASSERT_TRUE(RegisterTestModule(&m, kId));
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = kId;
    EXPECT_EQ(0, send_qorb_event_sync(ev));
    EXPECT_EQ(1, unregistered.load());
    EXPECT_EQ(1, m.received.load());
    EXPECT_EQ(1, m.destroys.load());
    EXPECT_FALSE(mgr->IsModuleStarted(kId));
    void *reply = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(-1, mgr->HandleEvent(ev, &reply, &size));
    qorb_event_release(ev);

    TestModule again;   /* every module rests: the old entry goes now */
    ASSERT_TRUE(RegisterTestModule(&again, kId));
    EXPECT_TRUE(mgr->UnregisterModule(kId));
}

/* A synchronous sender learns whether a module received its event and
 * what it returned: a refusal is not lost on the way, and "nobody was
 * there" is not "done". */
TEST(QorbModuleMgr, SynchronousSenderSeesTheReceiversReturn)
{
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule m;
    m.on_event = [](qorb_event *, void **, uint64_t *) { return 4; };
    ASSERT_TRUE(RegisterTestModule(&m, kId));
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = kId;
    EXPECT_EQ(0, ev->received);
    EXPECT_EQ(0, send_qorb_event_sync(ev));
    EXPECT_EQ(1, ev->received);
    EXPECT_EQ(4, ev->receive_result);
    EXPECT_TRUE(mgr->UnregisterModule(kId));
    LogCapture quiet;
    EXPECT_EQ(0, send_qorb_event_sync(ev));   /* sent again: only this delivery counts */
    EXPECT_EQ(0, ev->received);
    EXPECT_EQ(0, ev->receive_result);
    qorb_event_release(ev);
}

/* A module whose stop waits for a thread that changes the active features
 * (the command handler waits so for its command threads): the feature
 * change is refused once the stop began, instead of waiting for the lock
 * the stopping thread holds, and every stop runs. */
static std::thread g_feature_thread;
static std::atomic<int> g_feature_answer{-1};

extern "C" int StartFeatureChange(void *)
{
    g_feature_thread = std::thread([] {
        std::vector<std::string> none;
        g_feature_answer = ModuleMgr::GetInstance()->ReactToActiveFeatures(none) ? 1 : 0;
    });
    return 0;
}

extern "C" void JoinFeatureChange(void *ctx)
{
    g_feature_thread.join();
    static_cast<TestModule *>(ctx)->stops++;
}

TEST(QorbModuleMgr, StopIsNotHeldByAFeatureChangeItWaitsFor)
{
    ModuleMgr *mgr = ModuleMgr::GetInstance();
    TestModule m;
    m.id = kId;
    NextModule() = &m;
    qorb_module_operations ops = TestOperations();
    ops.notify_stop = StartFeatureChange;
    ops.stop = JoinFeatureChange;
    ASSERT_TRUE(mgr->RegisterModule(kId, "test-module", &ops, "", true));
    LogCapture log;
    mgr->StopAllModules();
    EXPECT_EQ(0, g_feature_answer.load());
    EXPECT_EQ(1, m.stops.load());
    EXPECT_EQ(1u, log.Count("[MODULE] Active features not applied: the modules are stopping"));
    EXPECT_TRUE(mgr->UnregisterModule(kId));
    mgr->ReleaseAllModules();
}

/* The event core routes through the router it is given, and names no
 * module manager: the manager's own router goes in at load. */
extern "C" int CountingRouter(qorb_event *ev, void **reply, uint64_t *size)
{
    static char text[] = "routed";
    *reply = text;
    *size = sizeof(text);
    return ev->destination == 0x7FF000 ? 0 : 1;
}

TEST(QorbEventRouter, EventsGoThroughTheInstalledRouter)
{
    qorb_event_router manager = qorb_event_set_router(CountingRouter);
    ASSERT_NE(nullptr, manager);
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = 0x7FF000;
    ev->reply_release = [](void *) {};   /* the router's reply is static */
    EXPECT_EQ(0, send_qorb_event_sync(ev));
    EXPECT_STREQ("routed", (const char *)ev->reply);
    EXPECT_EQ(CountingRouter, qorb_event_set_router(manager));
    qorb_event_release(ev);

    LogCapture log;   /* the manager routes again */
    ev = qorb_event_alloc(0);
    ev->destination = 0x7FF000;
    EXPECT_EQ(0, send_qorb_event_sync(ev));
    EXPECT_EQ(nullptr, ev->reply);
    EXPECT_EQ(1u, log.Count("Event to module ID 0x007ff000 is not found, skipped"));
    qorb_event_release(ev);
}

/* Lock classes: a scope holds the lock, NULL holds nothing. */
TEST(QorbLockMutex, ScopeLockHoldsForItsScope)
{
    LockMutex lock;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        ScopeLock scope(&lock);
        other = std::thread([&] {
            ScopeLock inner(&lock);
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(entered);
    }
    other.join();
    EXPECT_TRUE(entered);
    ScopeLock none(nullptr);
}

} // namespace
