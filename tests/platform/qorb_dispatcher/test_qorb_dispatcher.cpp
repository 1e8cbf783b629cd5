/* The dispatcher stand-in passes an event only to the modules registered
 * for it, and the scan requests of the outside scan drivers always to scan
 * control. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "qorb_ctx_int.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
#include "qorb_module.h"

namespace {

std::vector<std::pair<QORB_EVENT_ID, QORB_MODULE_ID>> delivered;

int Route(qorb_event *ev, void **, uint64_t *)
{
    delivered.push_back({ev->event_id, ev->destination});
    return 0;
}

/* The stand-in's library loaded, one context made, and events handed to
 * its receive operation as the module manager would, with the router of
 * the test routing what it passes on. */
struct LoadedDispatcher {
    void *lib = nullptr;
    qorb_module_operations *ops = nullptr;
    void *ctx = nullptr;
    qorb_event_router saved = nullptr;

    explicit LoadedDispatcher(qorb_event_router route)
    {
        lib = dlopen(getenv("QORB_DISPATCHER_LIB"), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << dlerror();
        auto get = lib ? (qorb_get_operations_fn)dlsym(lib, QORB_GET_OPERATIONS_SYMBOL) : nullptr;
        EXPECT_NE(get, nullptr);
        ops = get ? get() : nullptr;
        ctx = ops ? ops->init("") : nullptr;
        EXPECT_NE(ctx, nullptr);
        saved = qorb_event_set_router(route);
    }
    ~LoadedDispatcher()
    {
        qorb_event_set_router(saved);
        if (ctx)
            ops->destroy(ctx);
        if (lib)
            dlclose(lib);
    }
    bool Ok() const { return ctx != nullptr; }
    int Deliver(QORB_EVENT_ID id, void *payload = nullptr, uint64_t size = 0)
    {
        qorb_event *ev = qorb_event_alloc(0);
        ev->destination = QORB_MODULE_DISPATCHER;
        ev->event_id = id;
        ev->payload = payload;
        ev->payload_size = size;
        void *reply = nullptr;
        uint64_t reply_size = 0;
        int rc = ops->receive_event(ctx, ev, &reply, &reply_size);
        ev->payload = nullptr;
        qorb_event_release(ev);
        return rc;
    }
};

TEST(Dispatcher, RegisteredModulesAndScanRequests)
{
    LoadedDispatcher d(Route);
    ASSERT_TRUE(d.Ok());
    auto deliver = [&](QORB_EVENT_ID id, void *payload = nullptr, uint64_t size = 0) {
        d.Deliver(id, payload, size);
    };
    EventDispatchRegisterData reg = {QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, 0x401000, 2, 0, 0};
    deliver(QORB_EVENT_DISPATCHER_REGISTER, &reg, sizeof reg);
    delivered.clear();

    struct Case {
        QORB_EVENT_ID id;
        std::vector<QORB_MODULE_ID> to;
    } cases[] = {
        {QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, {0x401000}},
        {QORB_EVENT_DISPATCHER_VM_CONFIG, {}},
        {QORB_EVENT_DISPATCHER_SCAN_REQ5, {QORB_MODULE_SCANENGINE}},
        {QORB_EVENT_DISPATCHER_SCAN_REQ80, {QORB_MODULE_SCANENGINE}},
        {QORB_EVENT_DISPATCHER_SCAN_REQ83, {QORB_MODULE_SCANENGINE}},
    };
    for (const Case &c : cases) {
        delivered.clear();
        deliver(c.id);
        std::vector<QORB_MODULE_ID> to;
        for (auto &d : delivered) {
            EXPECT_EQ(d.first, c.id);
            to.push_back(d.second);
        }
        EXPECT_EQ(to, c.to) << std::hex << c.id;
    }
}

/* A receiver's refusal comes back as the dispatcher's own return, so that
 * it reaches the sender; the first refusal counts, later receivers still
 * get the event. */
int RefusingRoute(qorb_event *ev, void **, uint64_t *)
{
    delivered.push_back({ev->event_id, ev->destination});
    ev->received = 1;   /* as the module manager marks a delivery */
    ev->receive_result = ev->destination == 0x401000 ? 5 : ev->destination == 0x402000 ? 6 : 0;
    return ev->receive_result;
}

TEST(Dispatcher, FirstRefusalIsItsReturn)
{
    LoadedDispatcher d(RefusingRoute);
    ASSERT_TRUE(d.Ok());
    auto deliver = [&](QORB_EVENT_ID id, void *payload, uint64_t size) { return d.Deliver(id, payload, size); };
    for (uint32_t module : {0x400000u, 0x401000u, 0x402000u}) {
        EventDispatchRegisterData reg = {QORB_EVENT_DISPATCHER_PATTERN_UPDATE, module, 2, 0, 0};
        ASSERT_EQ(0, deliver(QORB_EVENT_DISPATCHER_REGISTER, &reg, sizeof reg));
    }
    delivered.clear();
    EXPECT_EQ(5, deliver(QORB_EVENT_DISPATCHER_PATTERN_UPDATE, nullptr, 0));
    EXPECT_EQ(3u, delivered.size());
    delivered.clear();
    /* Done by nobody is no success: no module registered, or the one
     * registered did not receive it (gone meanwhile). */
    EXPECT_EQ(-1, deliver(QORB_EVENT_DISPATCHER_VM_CONFIG, nullptr, 0));
    EXPECT_EQ(-1, deliver(QORB_EVENT_DISPATCHER_VMOTION_SAVE, nullptr, 0));
    LoadedDispatcher gone(Route);   /* delivers without marking the event received */
    ASSERT_TRUE(gone.Ok());
    EventDispatchRegisterData reg = {QORB_EVENT_DISPATCHER_PATTERN_UPDATE, 0x401000, 2, 0, 0};
    ASSERT_EQ(0, gone.Deliver(QORB_EVENT_DISPATCHER_REGISTER, &reg, sizeof reg));
    EXPECT_EQ(-1, gone.Deliver(QORB_EVENT_DISPATCHER_PATTERN_UPDATE));
}

}  // namespace
