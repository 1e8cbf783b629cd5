/* Engine generations: restart into free slots, the clean step that ends
 * only idle shut-down generations, the purge once a new generation is the
 * only one, and engines that live as long as a scan holds them. */
#include "generation_fixture.h"
#include "qtn_test_plugin.h"
#include "am_engine_scanfile.h"

using namespace enginetest;

namespace {

class Generations : public GenerationTest {};

static_assert(sizeof(((sctrl_obj_t *)nullptr)->m_busy) == 4, "busy counts are 32 bits");

}  // namespace

TEST_F(Generations, FirstRestartServesAndPurgesOnce)
{
    EXPECT_EQ(sctrl_obj_take(&module), nullptr);            /* none before the first */
    EXPECT_EQ(info->engine, nullptr);
    ASSERT_EQ(Restart(), 0);
    EXPECT_EQ(module.m_cur_obj, 0);
    EXPECT_EQ(module.m_working, 1);
    sctrl_obj_t *g = Current();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_state, SCTRL_STATE_INIT);
    EXPECT_EQ(g->m_shutdown, 0);
    EXPECT_EQ(g->m_module, &module);
    ASSERT_NE(info->engine, nullptr);                       /* the generation made the info's engine */
    CheckState();
    EXPECT_EQ(PurgeCounter::Count(), 1);
    EXPECT_EQ(g->m_state, SCTRL_STATE_READY);
    CheckState();
    EXPECT_EQ(PurgeCounter::Count(), 1);
    EXPECT_TRUE(log.Has("SCTRL_STATE_INIT send Purge cache event!"));
    EXPECT_TRUE(log.Has("send_qorb_event_sync(QORB_EVENT_RTSCAN_PURGE_ALL_CACHE) finished"));

    /* A configuration added while a generation serves gets its engine at once. */
    qorb_am_config *other = qorb_event_new_am_config();
    other->heuristic_level = 3;
    pthread_mutex_lock(&sctrl_mutex);
    scanctrl_am_config_info_t *added = scanctrl_am_config_add(module.m_pconfig_manager, other);
    pthread_mutex_unlock(&sctrl_mutex);
    qorb_event_free_am_config(other);
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added->engine, nullptr);
    EXPECT_EQ(g_list_length(g->m_engine_manager->m_engine_list), 2u);
}

/* Two slots, two restarts in a row while the first old generation is busy:
 * the second finds no free slot until the clean step freed the old one. */
TEST_F(Generations, TwoSlotsAndABusyOldGeneration)
{
    module.m_max_objs = 2;
    ASSERT_EQ(Restart(), 0);
    CheckState();
    sctrl_obj_t *first = sctrl_obj_take(&module);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Restart(), 0);
    EXPECT_EQ(module.m_cur_obj, 1);
    EXPECT_EQ(first->m_shutdown, 1);
    EXPECT_EQ(module.m_working, 2);
    CheckState();
    EXPECT_EQ(PurgeCounter::Count(), 1);     /* two working: no purge */
    EXPECT_EQ(Restart(), SCTRL_EFULL);
    EXPECT_TRUE(log.Has("SCTRL Object table is full. (Couldn't restart now)"));
    Clean();
    EXPECT_EQ(module.m_objs[0], first);
    EXPECT_TRUE(log.Has("sctrl_manager_clean() - don't clean objects: 0(1,1)"));
    EXPECT_EQ(sctrl_obj_put(first), 0u);
    Clean();
    EXPECT_EQ(module.m_objs[0], nullptr);
    EXPECT_EQ(module.m_working, 1);
    CheckState();
    EXPECT_EQ(PurgeCounter::Count(), 2);     /* the new one is now the only one */
    EXPECT_EQ(Restart(), 0);
    EXPECT_EQ(module.m_cur_obj, 0);
}

TEST_F(Generations, OneSlotNeverRestarts)
{
    module.m_max_objs = 1;
    ASSERT_EQ(Restart(), 0);
    sctrl_obj_t *only = Current();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Restart(), SCTRL_EFULL);
        Clean();
    }
    EXPECT_EQ(Current(), only);
    EXPECT_EQ(only->m_shutdown, 0);
}

/* The busy count does not wrap at 256: a generation used by 300 requests is
 * not ended. */
TEST_F(Generations, BusyCountsPastAByte)
{
    ASSERT_EQ(Restart(), 0);
    sctrl_obj_t *old = Current();
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(sctrl_obj_take(&module), old);
    EXPECT_EQ(old->m_busy, 300u);
    ASSERT_EQ(Restart(), 0);
    Clean();
    EXPECT_EQ(module.m_objs[0], old);
    for (int i = 299; i >= 1; i--)
        ASSERT_EQ(sctrl_obj_put(old), (uint32_t)i);
    Clean();
    EXPECT_EQ(module.m_objs[0], old);
    EXPECT_EQ(sctrl_obj_put(old), 0u);
    Clean();
    EXPECT_EQ(module.m_objs[0], nullptr);
    EXPECT_EQ(sctrl_obj_put(nullptr), 0u);
}

/* After a stop drained every generation, the current slot names an emptied
 * slot: a restart then serves with the new generation, like the first. */
TEST_F(Generations, RestartAfterADrainServesWithTheNewGeneration)
{
    struct Case {
        const char *what;
        int restarts_before;
    } cases[] = {
        {"the current slot is the free one", 1},
        {"the current slot is above the free one", 2},
    };
    for (const Case &k : cases) {
        for (int i = 0; i < k.restarts_before; i++)
            ASSERT_EQ(Restart(), 0);
        pthread_mutex_lock(&sctrl_mutex);
        for (sctrl_obj_t *g : module.m_objs)
            if (g)
                g->m_shutdown = 1;           /* as stop does */
        sctrl_manager_clean(&module);
        pthread_mutex_unlock(&sctrl_mutex);
        ASSERT_EQ(module.m_working, 0) << k.what;
        EXPECT_EQ(info->engine, nullptr) << k.what;   /* the ended engine is not named any more */
        ASSERT_EQ(Restart(), 0) << k.what;
        sctrl_obj_t *g = Current();
        ASSERT_NE(g, nullptr) << k.what;
        EXPECT_EQ(g->m_shutdown, 0) << k.what;
        EXPECT_EQ(module.m_working, 1) << k.what;
        EXPECT_NE(info->engine, nullptr) << k.what;
        EXPECT_EQ(sctrl_obj_take(&module), g) << k.what;
        sctrl_obj_put(g);
        Clean();
        EXPECT_EQ(Current(), g) << k.what;            /* still serving */
        /* back to a drained module for the next case */
        pthread_mutex_lock(&sctrl_mutex);
        g->m_shutdown = 1;
        sctrl_manager_clean(&module);
        pthread_mutex_unlock(&sctrl_mutex);
    }
    EXPECT_FALSE(log.Has("illegal when shutdown"));
}

/* A scan holds its engine: a restart and the end of the engine's generation
 * meanwhile leave it usable until the scan lets it go. */
TEST_F(Generations, AnEngineLivesAsLongAsAScanHoldsIt)
{
    ASSERT_EQ(Restart(), 0);
    sctrl_obj_t *g = sctrl_obj_take(&module);
    am_engine_t *held = am_engine_take(info);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->ref, 2);
    sctrl_obj_put(g);                     /* a request that let its generation go early */
    ASSERT_EQ(Restart(), 0);
    EXPECT_NE(info->engine, held);
    Clean();
    EXPECT_EQ(module.m_objs[0], nullptr); /* the old generation ended */
    EXPECT_EQ(held->ref, 1);
    TestPlugin p(EICAR);
    qorb_scan_result *r = qorb_event_new_scan_result();
    r->target = strdup("/scan/eicar.com");
    r->scan_flags = 1;
    r->action_1st = r->action_2nd = 25;
    memset(r->action_by_type, 25, sizeof r->action_by_type);
    memset(r->action2_by_type, 25, sizeof r->action2_by_type);
    EXPECT_EQ(am_engine_scanfile_local(p.plugin(), held, "/scan/eicar.com", r), 0);
    EXPECT_EQ(r->virus_found, 2);
    qorb_event_free_scan_result(r);
    am_engine_put(held);
    am_engine_put(nullptr);
}

/* A new engine that cannot be made leaves the info on the old one; when
 * that one ends, the info names none and a scan of it gets 14. */
TEST_F(Generations, AFailedNewEngineLeavesNoStalePointer)
{
    ASSERT_EQ(Restart(), 0);
    am_engine_t *old = info->engine;
    ASSERT_NE(old, nullptr);
    am_engine_manager_t *broken = am_engine_manager_new(0, nullptr);
    ASSERT_NE(broken, nullptr);
    KXHANDLE saved = broken->m_handle;
    broken->m_handle = 0xbad;             /* its patterns cannot be shared */
    pthread_mutex_lock(&sctrl_mutex);
    EXPECT_EQ(am_engine_new(broken, info), nullptr);
    pthread_mutex_unlock(&sctrl_mutex);
    EXPECT_EQ(info->engine, old);
    EXPECT_TRUE(log.Has("am_vm_engine_manager_init(): KXReadVirusPattern() failed. error code: "));
    broken->m_handle = saved;
    am_engine_manager_delete(broken);

    pthread_mutex_lock(&sctrl_mutex);
    Current()->m_shutdown = 1;
    sctrl_manager_clean(&module);
    pthread_mutex_unlock(&sctrl_mutex);
    EXPECT_EQ(info->engine, nullptr);
    EXPECT_EQ(am_engine_take(info), nullptr);
    qorb_scan_result *r = qorb_event_new_scan_result();
    EXPECT_EQ(am_engine_scanfile_local(nullptr, am_engine_take(info), nullptr, r), 14);
    qorb_event_free_scan_result(r);
}

/* The reputation service: each generation gets its handle; without any
 * generation that uses the service its server check stops. */
TEST_F(Generations, ReputationUseAndServerCheck)
{
    Pattern("nebu$oth.001", Sig("Nebu.A", "NEBU-SIG"));
    static int stops = 0, handles = 0, token = 0;
    static const nebu_operations ops = {
        nullptr,
        nullptr,
        nullptr,
        [](void *) { stops++; },
        [](void *) -> KX_NEBU_HANDLE {
            handles++;
            return &token;
        },
        nullptr,
        nullptr,
    };
    stops = handles = 0;
    module.m_nebu.ops = &ops;
    module.m_nebu_enable = 1;
    ASSERT_EQ(Restart(), 0);
    EXPECT_EQ(handles, 1);
    EXPECT_EQ(Current()->m_nebu_enable, 1);
    EXPECT_EQ(Current()->m_engine_manager->m_pnebu_handle, &token);
    Clean();
    EXPECT_EQ(stops, 0);
    module.m_nebu_enable = 0;
    ASSERT_EQ(Restart(), 0);
    EXPECT_EQ(Current()->m_engine_manager->m_pnebu_handle, nullptr);
    Clean();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(log.Has("Do not need to check server, stop it!"));
    module.m_nebu.ops = nullptr;
}

TEST_F(Generations, StepsRefuseAMissingGeneration)
{
    EXPECT_EQ(sctrl_do_start(&module, nullptr), SCTRL_ENOOBJ);
    EXPECT_EQ(sctrl_do_stop(nullptr), SCTRL_ENOOBJ);
    sctrl_do_end(nullptr);
    EXPECT_EQ(scanctrl_restart_sctrl(nullptr), SCTRL_EFULL);
    unlink(Am("mox$gar.001").c_str());
    EXPECT_EQ(Restart(), SCTRL_ECREATE);
    EXPECT_TRUE(log.Has("sctrl_do_init(): am_engine_manager_new() failed."));
    EXPECT_TRUE(log.Has("Create new SCTRL object failed. (unable to restart)"));
    EXPECT_EQ(module.m_working, 0);
    EXPECT_EQ(module.m_cur_obj, SCTRL_NO_OBJ);
    for (sctrl_obj_t *g : module.m_objs)
        EXPECT_EQ(g, nullptr);
}

TEST_F(Generations, PurgeEventResult)
{
    EXPECT_EQ(scanctrl_send_purge_cache_event(nullptr), 0);
    EXPECT_EQ(PurgeCounter::Count(), 1);
}
