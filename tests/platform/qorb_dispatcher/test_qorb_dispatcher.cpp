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

TEST(Dispatcher, RegisteredModulesAndScanRequests)
{
    const char *path = getenv("QORB_DISPATCHER_LIB");
    ASSERT_NE(path, nullptr);
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = (qorb_get_operations_fn)dlsym(lib, QORB_GET_OPERATIONS_SYMBOL);
    ASSERT_NE(get, nullptr);
    qorb_module_operations *ops = get();
    void *ctx = ops->init("");
    ASSERT_NE(ctx, nullptr);
    qorb_event_router saved = qorb_event_set_router(Route);

    auto deliver = [&](QORB_EVENT_ID id, void *payload = nullptr, uint64_t size = 0) {
        qorb_event *ev = qorb_event_alloc(0);
        ev->destination = QORB_MODULE_DISPATCHER;
        ev->event_id = id;
        ev->payload = payload;
        ev->payload_size = size;
        void *reply = nullptr;
        uint64_t reply_size = 0;
        ops->receive_event(ctx, ev, &reply, &reply_size);
        ev->payload = nullptr;
        qorb_event_release(ev);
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
    qorb_event_set_router(saved);
    ops->destroy(ctx);
    dlclose(lib);
}

}  // namespace
