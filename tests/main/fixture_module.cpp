/* A small daemon module for the daemon program's tests.  Built twice with
 * different module IDs.  Its argument string picks failures:
 *   fail=init       init returns NULL
 *   fail=start      start returns -1
 *   fail=channel    as the command handler (ID 0x132000) it reports that
 *                   its channel could not start, instead of ready
 *   fail=hang       start never returns
 *   fail=crash      start dies of SIGSEGV
 * It registers with the event dispatcher for the state-ready event and logs
 * what it receives.  After state ready it acts on marker files in the
 * working folder, each used once:
 *   fixture_pool_change  asks the daemon to change the thread-pool mode
 *   fixture_reload       asks the daemon to reload this module (first with a
 *                        payload too short to hold a module ID) */
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "qorb_event.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "qorb_module.h"

#ifndef FIXTURE_ID
#error FIXTURE_ID must name the module ID
#endif

struct fixture {
    std::string args;
};

static bool fixture_has(const fixture *f, const char *pair)
{
    return f != NULL && ("," + f->args + ",").find(std::string(",") + pair + ",") != std::string::npos;
}

static void fixture_send_main(uint32_t event_id, const void *payload, size_t size)
{
    qorb_event *ev = qorb_event_alloc(size);
    if (ev == NULL)
        return;
    ev->destination = QORB_MODULE_MAIN;
    ev->source = FIXTURE_ID;
    ev->event_id = event_id;
    if (size > 0)
        memcpy(ev->payload, payload, size);
    ev->payload_size = size;
    send_qorb_event_async(ev);
    qorb_event_release(ev);
}

static bool fixture_take_marker(const char *name)
{
    return unlink(name) == 0;
}

static void *fixture_init(const char *args)
{
    fixture *f = new (std::nothrow) fixture;
    if (f == NULL)
        return NULL;
    try {
        f->args = args != NULL ? args : "";
    } catch (...) {
        delete f;
        return NULL;
    }
    if (fixture_has(f, "fail=init")) {
        delete f;
        return NULL;
    }
    return f;
}

static void fixture_destroy(void *context)
{
    delete (fixture *)context;
}

static int fixture_start(void *context)
{
    fixture *f = (fixture *)context;
    if (fixture_has(f, "fail=start"))
        return -1;
    if (fixture_has(f, "fail=crash"))
        raise(SIGSEGV);
    while (fixture_has(f, "fail=hang"))
        pause();
    QORBDispatchEventEntry ready = {QORB_EVENT_DISPATCHER_STATE_READY, 1, 1, 0};
    if (QORBDispatchEventRegister(FIXTURE_ID, 1, &ready) != 0)
        return -1;
    QORB_LOG(2, "[FIXTURE] 0x%.08x start", (unsigned)FIXTURE_ID);
    return 0;
}

static void fixture_stop(void *context)
{
    QORBDispatchEventUnregister(FIXTURE_ID, 0, NULL);
    QORB_LOG(2, "[FIXTURE] 0x%.08x stop", (unsigned)FIXTURE_ID);
}

/* With the command handler's ID it stands in for the command channel,
 * which tells the daemon program once it listens. */
static void fixture_channel_report(const fixture *f)
{
    if (FIXTURE_ID != QORB_MODULE_CMDHANDLER)
        return;
    static const char refused[] = "[FIXTURE] channel refused";
    if (fixture_has(f, "fail=channel"))
        fixture_send_main(QORB_EVENT_MAIN_START_FAILED, refused, sizeof(refused) - 1);
    else
        fixture_send_main(QORB_EVENT_MAIN_CHANNEL_READY, NULL, 0);
}

static void fixture_state_ready(const fixture *f)
{
    QORB_LOG(2, "[FIXTURE] 0x%.08x state ready", (unsigned)FIXTURE_ID);
    fixture_channel_report(f);
    if (fixture_take_marker("fixture_pool_change"))
        fixture_send_main(QORB_EVENT_MAIN_CHANGE_THREAD_POOL_MODE, NULL, 0);
    if (fixture_take_marker("fixture_reload")) {
        uint32_t id = FIXTURE_ID;
        fixture_send_main(QORB_EVENT_MAIN_RELOAD_MODULE, &id, 2);
        fixture_send_main(QORB_EVENT_MAIN_RELOAD_MODULE, &id, sizeof(id));
    }
}

static int fixture_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    if (ev->event_id == QORB_EVENT_DISPATCHER_STATE_READY)
        fixture_state_ready((const fixture *)context);
    else if (ev->event_id == QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG)
        QORB_LOG(2, "[FIXTURE] 0x%.08x reload all config", (unsigned)FIXTURE_ID);
    return 0;
}

static QORB_MODULE_ID fixture_id(void)
{
    return FIXTURE_ID;
}

static qorb_module_operations fixture_operations = {
    fixture_init, fixture_destroy, fixture_start, fixture_stop, NULL,
    fixture_receive, fixture_id, NULL, NULL,
};

extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &fixture_operations;
}
