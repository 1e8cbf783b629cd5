/* A module object with its configuration-info manager and one info, in a
 * working folder with a base pattern family, for the generation tests. */
#ifndef GENERATION_FIXTURE_H
#define GENERATION_FIXTURE_H

#include <string.h>

#include <atomic>
#include <vector>

#include "engine_fixture.h"
#include "events_test_util.h"
#include "qorb_ctx_int.h"
#include "qorb_ids.h"
#include "sctrl_generation.h"

namespace enginetest {

/* Counts the purge events that reach the real-time scan module. */
struct PurgeCounter {
    // A function-local static keeps one counter for every caller, Route and the tests alike. SetUp
    // sets it to 0 before the router is installed, so each test counts from zero.
    static std::atomic<int> &Count()
    {
        static std::atomic<int> n{0};
        return n;
    }
    // Installed as the event router. It counts an event only when all four things hold: it is
    // bound for the real-time scan module, carries the purge-all-cache id, comes from the scan
    // engine and has no payload. Every event, counted or not, gets 0 back.
    static int Route(qorb_event *ev, void **, uint64_t *)
    {
        if (ev->destination == QORB_MODULE_RTSCAN && ev->event_id == QORB_EVENT_RTSCAN_PURGE_ALL_CACHE &&
            ev->source == QORB_MODULE_SCANENGINE && ev->payload == nullptr)
            Count()++;
        return 0;
    }
};

// Builds the module object by hand instead of through the module's start-up, so a test controls
// the object slots and the one configuration info directly.
class GenerationTest : public EngineTest {
protected:
    sctrl_manager_t module;
    scanctrl_am_config_info_t *info = nullptr;
    qorb_event_router saved_router = nullptr;

    // The base family file is written before any pattern is read. The previous router is kept for
    // TearDown. The module starts zeroed, with room for SCTRL_MAX_OBJS objects and SCTRL_NO_OBJ as
    // the current one.
    void SetUp() override
    {
        EngineTest::SetUp();
        Pattern("mox$gar.001", Sig("Base.A", "BASE-SIG"));
        PurgeCounter::Count() = 0;
        saved_router = qorb_event_set_router(PurgeCounter::Route);
        memset(&module, 0, sizeof module);
        module.m_max_objs = SCTRL_MAX_OBJS;
        module.m_cur_obj = SCTRL_NO_OBJ;
        module.m_pconfig_manager = scanctrl_am_config_manager_new();
        ASSERT_NE(module.m_pconfig_manager, nullptr);
        module.m_pconfig_manager->module = &module;
        qorb_am_config *config = qorb_event_new_am_config();
        // The add runs under sctrl_mutex, as every module call made by this fixture does.
        pthread_mutex_lock(&sctrl_mutex);
        info = scanctrl_am_config_add(module.m_pconfig_manager, config);
        pthread_mutex_unlock(&sctrl_mutex);
        qorb_event_free_am_config(config);
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override
    {
        pthread_mutex_lock(&sctrl_mutex);
        // Every slot goes through sctrl_do_end and is set to null, empty or not. This happens
        // before the configuration manager is deleted, all under one hold of the mutex.
        for (sctrl_obj_t *&g : module.m_objs) {
            sctrl_do_end(g);
            g = nullptr;
        }
        scanctrl_am_config_manager_delete(module.m_pconfig_manager);
        pthread_mutex_unlock(&sctrl_mutex);
        /* Purge events still on their way would reach the next router. */
        EXPECT_TRUE(qorb_test::WaitIdle());
        // The saved router comes back only after the event queue is idle, and the working folder
        // is left last.
        qorb_event_set_router(saved_router);
        EngineTest::TearDown();
    }

    // Each of these wrappers holds sctrl_mutex for exactly one module call and releases it before
    // returning. Tests therefore never check results with the mutex held.
    int Restart()
    {
        pthread_mutex_lock(&sctrl_mutex);
        int rc = scanctrl_restart_sctrl(&module);
        pthread_mutex_unlock(&sctrl_mutex);
        return rc;
    }
    void Clean()
    {
        pthread_mutex_lock(&sctrl_mutex);
        sctrl_manager_clean(&module);
        pthread_mutex_unlock(&sctrl_mutex);
    }
    void CheckState()
    {
        pthread_mutex_lock(&sctrl_mutex);
        sctrl_manager_check_state(&module);
        pthread_mutex_unlock(&sctrl_mutex);
    }
    sctrl_obj_t *Current() const
    {
        // An index at or past SCTRL_MAX_OBJS gives nullptr instead of reading past m_objs. Any
        // other index gives its slot, which may itself be null.
        return module.m_cur_obj < SCTRL_MAX_OBJS ? module.m_objs[module.m_cur_obj] : nullptr;
    }
};

}  // namespace enginetest

#endif /* GENERATION_FIXTURE_H */
