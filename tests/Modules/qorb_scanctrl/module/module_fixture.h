/* Scan control's module object in a private working folder with a pattern
 * file, events handed to its entry directly, and every event it sends to
 * another module caught on the way (its own are delivered back to it). */
#ifndef MODULE_FIXTURE_H
#define MODULE_FIXTURE_H

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "events_test_util.h"
#include "qorb_ctx_int.h"
#include "qorb_event_dispatch.h"
#include "qorb_global_config.h"
#include "qorb_ids.h"
#include "qorb_scan_result.h"
#include "qorb_vm_config.h"
#include "qtn_test_plugin.h"
#include "scanctrl_module.h"
#include "wait_for.h"

namespace moduletest {

const char HOST[] = "0000-0000-0000";

/* What an event sent to another module carried. */
struct Sent {
    QORB_EVENT_ID id;
    QORB_MODULE_ID source, destination;
    uint32_t flags;
    int32_t virus_found = -1;
    std::string target;
    std::string chain;
    bool has_chain = false;
};

struct Outbox {
    std::mutex lock;
    std::vector<Sent> sent;
    std::atomic<void *> module{nullptr};   /* read by the event pool's threads */

    static Outbox &Get()
    {
        static Outbox box;
        return box;
    }
    static int Route(qorb_event *ev, void **reply, uint64_t *reply_size)
    {
        Outbox &box = Get();
        void *module = box.module.load();
        if (ev->destination == QORB_MODULE_SCANENGINE && module)
            return scanctrl_qorb_module_receive_event(module, ev, reply, reply_size);
        Sent s{ev->event_id, ev->source, ev->destination, ev->flags};
        if (ev->event_id == QORB_EVENT_CMDHANDLER_SCAN_RESULT && ev->payload) {
            const qorb_scan_result *r = (const qorb_scan_result *)ev->payload;
            s.virus_found = r->virus_found;
            s.target = r->target ? r->target : "";
            s.has_chain = r->process_chain_json != nullptr;
            s.chain = r->process_chain_json ? r->process_chain_json : "";
        }
        std::lock_guard<std::mutex> guard(box.lock);
        box.sent.push_back(s);
        return 0;
    }
    std::vector<Sent> Of(QORB_EVENT_ID id)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Sent> out;
        for (const Sent &s : sent)
            if (s.id == id)
                out.push_back(s);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        sent.clear();
    }
};

class ModuleTest : public enginetest::EngineTest {
protected:
    void *module = nullptr;
    qorb_event_router saved_router = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        Pattern("mox$gar.001", enginetest::Sig("Demo.Marker", "QORB-DEMO-MARKER"), 12345678);
        Outbox::Get().Clear();
        saved_router = qorb_event_set_router(Outbox::Route);
    }
    /* The router goes back, and the log capture ends, only once every event
     * the module sent has been delivered: a late one would reach the next
     * test's router, or its log level. */
    void TearDown() override
    {
        if (module)
            Destroy();
        EXPECT_TRUE(qorb_test::WaitIdle());
        qorb_event_set_router(saved_router);
        EngineTest::TearDown();
    }

    void Init(const char *args = nullptr)
    {
        module = scanctrl_qorb_module_init(args);
        ASSERT_NE(module, nullptr);
        Outbox::Get().module = module;
    }
    /* Its own events stop coming back to the module, and the ones on their
     * way have arrived: it can be ended. */
    void Detach()
    {
        Outbox::Get().module = nullptr;
        EXPECT_TRUE(qorb_test::WaitIdle());
    }
    void Destroy()
    {
        scanctrl_qorb_module_stop(module);
        Detach();
        scanctrl_qorb_module_destroy(module);
        module = nullptr;
    }
    sctrl_manager_t *M() const { return (sctrl_manager_t *)module; }

    /* Hands an event to the entry: its result; the event's reply stays in
     * the event. */
    int Send(qorb_event *ev)
    {
        void *reply = nullptr;
        uint64_t size = 0;
        int rc = scanctrl_qorb_module_receive_event(module, ev, &reply, &size);
        if (!ev->reply && reply) {
            ev->reply = reply;
            ev->reply_size = size;
        }
        return rc;
    }
    static qorb_event *Event(QORB_EVENT_ID id, void *payload = nullptr, uint64_t size = 0)
    {
        qorb_event *ev = qorb_event_alloc(0);
        ev->source = 0x401000;
        ev->destination = QORB_MODULE_SCANENGINE;
        ev->event_id = id;
        ev->payload = payload;
        ev->payload_size = size;
        return ev;
    }

    qorb_global_config *Global(int from_agent = 0, int max_mb = 0)
    {
        qorb_global_config *g = qorb_event_new_global_config(0);
        g->conf_from_agent = from_agent;
        g->max_quarantined_space_mb = 100;
        g->max_guest_quarantined_space_mb = 100;
        g->max_quarantined_file_size_b = 1 << 20;
        g->max_file_scan_size_mb = max_mb;
        return g;
    }
    int ApplyGlobal(qorb_global_config *g)
    {
        qorb_event *ev = Event(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, g);
        ev->payload_release = (qorb_release_fn)qorb_event_free_global_config;
        int rc = Send(ev);
        qorb_event_release(ev);
        return rc;
    }
    /* An assignment of n configurations (config_id 100 + i), manual and
     * scheduled scans on the first unless changed by edit. */
    template <typename Edit>
    int Assign(int n, Edit edit, const char *vm = HOST)
    {
        qorb_vm_config *c = qorb_event_new_vm_config(vm, n);
        for (int i = 0; i < n; i++) {
            c->am_config[i] = qorb_event_new_am_config();
            c->am_config[i]->config_id = 100 + i;
            c->am_config[i]->action_1st = 0;
            memset(c->am_config[i]->action_by_type, 0, QORB_AM_VIRUS_TYPES);
            c->am_config[i]->action_2nd = 25;
        }
        c->assignment.manual_scan_index = 0;
        c->assignment.schedule_scan_index = 0;
        edit(c);
        qorb_event *ev = Event(QORB_EVENT_DISPATCHER_VM_CONFIG, c);
        ev->payload_release = (qorb_release_fn)qorb_event_free_vm_config;
        int rc = Send(ev);
        qorb_event_release(ev);
        return rc;
    }
    int Assign(int n = 1)
    {
        return Assign(n, [](qorb_vm_config *) {});
    }
    /* The first global configuration and the host's assignment. */
    void Configure()
    {
        ASSERT_EQ(ApplyGlobal(Global()), 0);
        ASSERT_EQ(Assign(), 0);
    }

    /* The configuration id of a query for the host's profile. */
    int32_t QueryConfig(int32_t profile, const char *vm = HOST, uint64_t size = 52)
    {
        char *p = (char *)calloc(1, 52);
        snprintf(p, 48, "%s", vm);
        memcpy(p + 48, &profile, 4);
        qorb_event *ev = Event(QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG, p, size);
        Send(ev);
        int32_t id = -100;
        if (ev->reply && ev->reply_size == 4)
            memcpy(&id, ev->reply, 4);
        qorb_event_release(ev);
        return id;
    }

    struct Scan {
        int rc = 0;
        bool had_reply = false;
        int32_t action = -1;
        int32_t data[3] = {-1, -1, -1};
    };
    /* A dispatched request (0x47D00C by default) for content, with a type-1
     * dispatch result placed unless told otherwise. */
    Scan Request(const std::string &content, const std::string &target, QORB_EVENT_ID id = QORB_EVENT_SCANENGINE_SCAN_REQC,
                 bool place_result = true, uint64_t target_size = 0, int32_t pid = 0)
    {
        TestPlugin plugin(content);
        qorb_scan_request *q = qorb_event_new_scan_request();
        snprintf(q->vm_uuid, sizeof q->vm_uuid, "%s", HOST);
        q->profile = 2;
        q->scan_id = 0x42;
        q->target = strdup(target.c_str());
        q->target_size = target_size;
        q->ioplugin = plugin.plugin();
        q->process_pid = pid;
        qorb_event *ev = Event(id, q);
        EventDispatchResult *dr = place_result ? EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_SCAN) : nullptr;
        if (dr) {
            dr->result = -1;
            ev->reply = dr;
            ev->reply_release = EventDispatchResultRelease;
        }
        Scan s;
        s.rc = Send(ev);
        if (dr) {
            s.action = dr->result;
            memcpy(s.data, dr->data, sizeof s.data);
        }
        s.had_reply = ev->reply != nullptr;
        ev->payload = nullptr;
        q->ioplugin = nullptr;   /* the test's own */
        qorb_event_free_scan_request(q);
        qorb_event_release(ev);
        return s;
    }
};

}  // namespace moduletest

#endif /* MODULE_FIXTURE_H */
