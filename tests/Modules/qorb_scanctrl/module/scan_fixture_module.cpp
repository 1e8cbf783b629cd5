/* A test-only daemon module that stands in for the command handler's part
 * in a scan: it stores no configuration and takes no commands, but
 *   - on the reload request 0x11900C sends a global configuration with
 *     quarantine limits, then an assignment for the host "0000-0000-0000"
 *     whose manual and scheduled scans use one configuration (scan folder
 *     from its "scan_dir" argument, "./scan" by default; first action
 *     quarantine, second pass);
 *   - on state ready 0x119016 waits until scan control knows a manual
 *     configuration for the host and then asks the on-demand scan to scan
 *     it (0x232001).
 * The argument "config=0" turns the first part off, for a daemon whose
 * command handler brings the configuration; "scan=0" the second;
 * "actions=0" makes every action a pass, so that no file is touched;
 * "machine=<id>" configures and scans that machine instead of the host (a
 * guest, whose detections go to its own quarantine folder); "sap=1" turns
 * the global configuration's SAP scan feature on. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "qorb_am_config.h"
#include "qorb_event.h"
#include "qorb_event_dispatch.h"
#include "qorb_global_config.h"
#include "qorb_ids.h"
#include "qorb_kvlist.h"
#include "qorb_log.h"
#include "qorb_module.h"
#include "qorb_vm_config.h"

namespace {

/* Below scan control's ID: the daemon starts modules by ID, and this one
 * must be registered for the reload request scan control sends at start. */
const QORB_MODULE_ID FIXTURE_ID = 0x401000;
const char HOST[] = "0000-0000-0000";
const int QUERY_TRIES = 600;   /* of 100 ms */

struct scan_fixture {
    bool config = true;
    bool scan = true;
    bool actions = true;
    bool sap = false;
    std::string scan_dir = "./scan";
    std::string machine = HOST;
    std::mutex lock;
    std::thread configurer;
    std::thread starter;
    std::atomic<bool> stopping{false};
};

int fixture_arg(const char *key, const char *value, void *arg)
{
    scan_fixture *f = (scan_fixture *)arg;
    if (strcmp(key, "config") == 0)
        f->config = atoi(value) != 0;
    else if (strcmp(key, "scan") == 0)
        f->scan = atoi(value) != 0;
    else if (strcmp(key, "actions") == 0)
        f->actions = atoi(value) != 0;
    else if (strcmp(key, "sap") == 0)
        f->sap = atoi(value) != 0;
    else if (strcmp(key, "scan_dir") == 0)
        f->scan_dir = value;
    else if (strcmp(key, "machine") == 0 && *value && strlen(value) < QORB_VM_UUID_LEN)
        f->machine = value;
    return 0;
}

/* Sends payload (owned by the event from now on) synchronously. */
int send_sync(QORB_MODULE_ID to, QORB_EVENT_ID id, void *payload, qorb_release_fn release)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev) {
        if (release)
            release(payload);
        return -1;
    }
    ev->source = FIXTURE_ID;
    ev->destination = to;
    ev->event_id = id;
    ev->payload = payload;
    ev->payload_release = release;
    int rc = send_qorb_event_sync(ev);
    qorb_event_release(ev);
    return rc;
}

void send_global_configuration(const scan_fixture *f)
{
    qorb_global_config *g = qorb_event_new_global_config(0);
    if (!g)
        return;
    g->conf_from_agent = 0;
    g->max_quarantined_space_mb = 100;
    g->max_guest_quarantined_space_mb = 100;
    g->max_quarantined_file_size_b = 10 * 1024 * 1024;
    g->max_file_scan_size_mb = 0;
    g->features[0] = QORB_FEATURE_AM;
    g->sap_feature_on = f->sap ? 1 : 0;
    send_sync(QORB_MODULE_DISPATCHER, QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, g,
              (qorb_release_fn)qorb_event_free_global_config);
}

void send_assignment(const scan_fixture *f)
{
    qorb_vm_config *vm = qorb_event_new_vm_config(f->machine.c_str(), 1);
    qorb_am_config *c = qorb_event_new_am_config();
    if (!vm || !c) {
        qorb_event_free_vm_config(vm);
        qorb_event_free_am_config(c);
        return;
    }
    c->config_id = 1;
    c->scan_dir_list = strdup(f->scan_dir.c_str());
    /* The configuration's own actions, not the engine's recommended ones:
     * quarantine first, then pass; with "actions=0" pass only. */
    uint8_t first = f->actions ? 2 : 25;
    c->active_action_enable = 0;
    c->action_1st = first;
    c->action_2nd = 25;
    memset(c->action_by_type, first, sizeof c->action_by_type);
    memset(c->action2_by_type, 25, sizeof c->action2_by_type);
    memset(c->action_urvo_level, first, sizeof c->action_urvo_level);
    memset(c->action2_urvo_level, 25, sizeof c->action2_urvo_level);
    vm->am_config[0] = c;
    vm->assignment.manual_scan_index = 0;
    vm->assignment.schedule_scan_index = 0;
    send_sync(QORB_MODULE_DISPATCHER, QORB_EVENT_DISPATCHER_VM_CONFIG, vm, (qorb_release_fn)qorb_event_free_vm_config);
}

/* The manual configuration id scan control has for the machine: -2 for
 * none, -3 while scan control answers nothing (not started, or no engine
 * generation yet). */
int32_t manual_config_id(const std::string &machine)
{
    qorb_event *ev = qorb_event_alloc(QORB_VM_UUID_LEN + sizeof(int32_t));
    if (!ev)
        return -3;
    int32_t profile = 2;
    memset(ev->payload, 0, QORB_VM_UUID_LEN);
    memcpy(ev->payload, machine.c_str(), machine.size());
    memcpy((char *)ev->payload + QORB_VM_UUID_LEN, &profile, sizeof profile);
    ev->payload_size = QORB_VM_UUID_LEN + sizeof profile;
    ev->source = FIXTURE_ID;
    ev->destination = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG;
    send_qorb_event_sync(ev);
    int32_t id = -3;
    if (ev->reply && ev->reply_size >= sizeof id)
        memcpy(&id, ev->reply, sizeof id);
    qorb_event_release(ev);
    return id;
}

/* The reload request comes from scan control's start, before the daemon
 * passes it events: the global configuration is sent again until scan
 * control answers with its first generation, then the assignment. */
void send_configuration(scan_fixture *f)
{
    for (int i = 0; i < QUERY_TRIES && !f->stopping; i++) {
        send_global_configuration(f);
        if (manual_config_id(f->machine) != -3) {
            send_assignment(f);
            QORB_LOG(QORB_LOG_NOTICE, "[FIXTURE] configuration sent: scan folder %s", f->scan_dir.c_str());
            return;
        }
        usleep(100 * 1000);
    }
    QORB_LOG(QORB_LOG_ERR, "[FIXTURE] scan control took no configuration");
}

void start_scan(scan_fixture *f)
{
    for (int i = 0; i < QUERY_TRIES && !f->stopping; i++) {
        if (manual_config_id(f->machine) >= 0) {
            char *machine = strdup(f->machine.c_str());
            QORB_LOG(QORB_LOG_NOTICE, "[FIXTURE] starting the scan of %s", machine);
            send_sync(QORB_MODULE_ODSCAN, QORB_EVENT_ODSCAN_START_SCAN, machine, free);
            return;
        }
        usleep(100 * 1000);
    }
    QORB_LOG(QORB_LOG_ERR, "[FIXTURE] scan control has no configuration for %s", f->machine.c_str());
}

int fixture_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    (void)reply;
    (void)reply_size;
    scan_fixture *f = (scan_fixture *)context;
    if (ev->event_id == QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG && f->config) {
        std::lock_guard<std::mutex> guard(f->lock);
        if (!f->configurer.joinable()) {
            try {
                f->configurer = std::thread(send_configuration, f);
            } catch (...) {
                QORB_LOG(QORB_LOG_ERR, "[FIXTURE] cannot start the configuration thread");
            }
        }
    } else if (ev->event_id == QORB_EVENT_DISPATCHER_STATE_READY && f->scan) {
        std::lock_guard<std::mutex> guard(f->lock);
        if (!f->starter.joinable()) {
            try {
                f->starter = std::thread(start_scan, f);
            } catch (...) {
                QORB_LOG(QORB_LOG_ERR, "[FIXTURE] cannot start the scan thread");
            }
        }
    }
    return 0;
}

void *fixture_init(const char *args)
{
    scan_fixture *f = new (std::nothrow) scan_fixture;
    if (f && args)
        qorb_kvlist_split(args, fixture_arg, f);
    return f;
}

int fixture_start(void *context)
{
    (void)context;
    QORBDispatchEventEntry entries[] = {
        {QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, 2, 0, 0},
        {QORB_EVENT_DISPATCHER_STATE_READY, 2, 0, 0},
    };
    QORBDispatchEventRegister(FIXTURE_ID, 2, entries);
    return 0;
}

void fixture_stop(void *context)
{
    scan_fixture *f = (scan_fixture *)context;
    f->stopping = true;
    std::thread configurer, starter;
    {
        std::lock_guard<std::mutex> guard(f->lock);
        configurer.swap(f->configurer);
        starter.swap(f->starter);
    }
    if (configurer.joinable())
        configurer.join();
    if (starter.joinable())
        starter.join();
    QORBDispatchEventUnregister(FIXTURE_ID, 0, NULL);
}

void fixture_destroy(void *context)
{
    delete (scan_fixture *)context;
}

QORB_MODULE_ID fixture_id(void)
{
    return FIXTURE_ID;
}

qorb_module_operations fixture_operations = {
    fixture_init, fixture_destroy, fixture_start, fixture_stop, NULL, fixture_receive, fixture_id, NULL, NULL,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &fixture_operations;
}
