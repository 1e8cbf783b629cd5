/* Event dispatcher stand-in.
 *
 * Registrations arrive synchronously (one entry, or a list that lives on
 * the sender's stack for the time of the send) and are copied before the
 * send returns.  Every other event addressed to the dispatcher is passed on,
 * on the thread that delivered it, to each module registered for its ID in
 * ascending priority (ties in registration order), so that a synchronous
 * sender finds the work done when its send returns.  The receivers see the
 * sender's event ID, payload and the reply the sender placed; the first
 * receiver's refusal (a non-zero return) is the dispatcher's own return,
 * so that it reaches the sender; an event that no module received is
 * refused (-1) the same way. */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "qorb_module.h"

/* In-process payload layouts of the registration events. */
#define DISP_REG_SIZE 20          /* event, module, priority, mode, flag */
#define DISP_LIST_SIZE 16         /* module, count, pointer to entries */
#define DISP_ENTRY_SIZE 16        /* event, priority, mode, flag */
#define DISP_LIST_MAX 4096        /* entries in one list */
static_assert(sizeof(void *) == 8, "the registration list holds an 8-byte pointer at offset 8");

struct disp_registration {
    uint32_t event_id;
    uint32_t module_id;
    int32_t priority;
    int32_t mode;
    int32_t flag;
    uint64_t order;   /* registration order, for equal priorities */
};

struct disp_context {
    std::mutex lock;
    std::vector<disp_registration> regs;
    uint64_t next_order = 0;
};

static uint32_t disp_u32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static int32_t disp_i32(const unsigned char *p)
{
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

/* Adds or, for the same event and module, replaces a registration. */
static void disp_add(disp_context *ctx, const disp_registration &reg)
{
    std::lock_guard<std::mutex> guard(ctx->lock);
    for (disp_registration &r : ctx->regs) {
        if (r.event_id == reg.event_id && r.module_id == reg.module_id) {
            r.priority = reg.priority;
            r.mode = reg.mode;
            r.flag = reg.flag;
            return;
        }
    }
    disp_registration copy = reg;
    copy.order = ctx->next_order++;
    ctx->regs.push_back(copy);
    QORB_LOG(7, "[EVTDISP] register event 0x%.08x for module 0x%.08x (priority %d, mode %d, flag %d)",
             reg.event_id, reg.module_id, reg.priority, reg.mode, reg.flag);
}

/* Removes the module's registration of event_id, or all of them for 0. */
static void disp_remove(disp_context *ctx, uint32_t module_id, uint32_t event_id)
{
    std::lock_guard<std::mutex> guard(ctx->lock);
    ctx->regs.erase(std::remove_if(ctx->regs.begin(), ctx->regs.end(),
                                   [&](const disp_registration &r) {
                                       return r.module_id == module_id &&
                                              (event_id == 0 || r.event_id == event_id);
                                   }),
                    ctx->regs.end());
    QORB_LOG(7, "[EVTDISP] unregister event 0x%.08x of module 0x%.08x", event_id, module_id);
}

static int disp_register_one(disp_context *ctx, const qorb_event *ev)
{
    if (ev->payload == NULL || ev->payload_size < DISP_REG_SIZE) {
        QORB_LOG(3, "[EVTDISP] register event from 0x%.08x without a registration", ev->source);
        return -1;
    }
    const unsigned char *p = (const unsigned char *)ev->payload;
    disp_registration reg = {disp_u32(p), disp_u32(p + 4), disp_i32(p + 8), disp_i32(p + 12),
                             disp_i32(p + 16), 0};
    disp_add(ctx, reg);
    return 0;
}

static int disp_unregister_module(disp_context *ctx, const qorb_event *ev)
{
    if (ev->payload == NULL || ev->payload_size < 4) {
        QORB_LOG(3, "[EVTDISP] unregister event from 0x%.08x without a module ID", ev->source);
        return -1;
    }
    disp_remove(ctx, disp_u32((const unsigned char *)ev->payload), 0);
    return 0;
}

/* Register or withdraw a list; withdrawing with no entries withdraws all. */
static int disp_list(disp_context *ctx, const qorb_event *ev, bool add)
{
    if (ev->payload == NULL || ev->payload_size < DISP_LIST_SIZE) {
        QORB_LOG(3, "[EVTDISP] event 0x%.08x from 0x%.08x without a registration list",
                 ev->event_id, ev->source);
        return -1;
    }
    const unsigned char *p = (const unsigned char *)ev->payload;
    uint32_t module_id = disp_u32(p);
    int32_t count = disp_i32(p + 4);
    const unsigned char *entries;
    memcpy(&entries, p + 8, sizeof(entries));

    if (!add && (count == 0 || entries == NULL)) {
        disp_remove(ctx, module_id, 0);
        return 0;
    }
    if (module_id == 0 || count <= 0 || count > DISP_LIST_MAX || entries == NULL) {
        QORB_LOG(3, "[EVTDISP] invalid registration list of module 0x%.08x (%d entries)",
                 module_id, count);
        return -1;
    }
    for (int32_t i = 0; i < count; i++) {
        const unsigned char *e = entries + (size_t)i * DISP_ENTRY_SIZE;
        if (add)
            disp_add(ctx, disp_registration{disp_u32(e), module_id, disp_i32(e + 4),
                                            disp_i32(e + 8), disp_i32(e + 12), 0});
        else
            disp_remove(ctx, module_id, disp_u32(e));
    }
    return 0;
}

static void disp_dump(disp_context *ctx)
{
    std::lock_guard<std::mutex> guard(ctx->lock);
    QORB_LOG(5, "[EVTDISP] %u registrations", (unsigned)ctx->regs.size());
    for (const disp_registration &r : ctx->regs)
        QORB_LOG(5, "[EVTDISP] event 0x%.08x -> module 0x%.08x (priority %d, mode %d, flag %d)",
                 r.event_id, r.module_id, r.priority, r.mode, r.flag);
}

static std::vector<uint32_t> disp_targets(disp_context *ctx, uint32_t event_id)
{
    std::vector<disp_registration> hits;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        for (const disp_registration &r : ctx->regs)
            if (r.event_id == event_id && r.module_id != QORB_MODULE_DISPATCHER)
                hits.push_back(r);
    }
    std::sort(hits.begin(), hits.end(), [](const disp_registration &a, const disp_registration &b) {
        return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
    });
    std::vector<uint32_t> ids;
    for (const disp_registration &r : hits)
        ids.push_back(r.module_id);
    /* The scan requests of the outside scan drivers always reach scan
     * control, which registers for none of them. */
    bool scan_request = event_id == QORB_EVENT_DISPATCHER_SCAN_REQ5 || event_id == QORB_EVENT_DISPATCHER_SCAN_REQ80 ||
                        event_id == QORB_EVENT_DISPATCHER_SCAN_REQ83;
    if (scan_request && std::find(ids.begin(), ids.end(), (uint32_t)QORB_MODULE_SCANENGINE) == ids.end())
        ids.push_back(QORB_MODULE_SCANENGINE);
    return ids;
}

/* Passes ev on to one module.  The forwarded event borrows the payload and
 * the sender's reply; a reply the receiver makes is handed back.  The
 * receiver's return, -1 when the event could not be passed on. */
static int disp_forward(qorb_event *ev, uint32_t module_id, void **reply, uint64_t *reply_size)
{
    qorb_event *fwd = qorb_event_alloc(0);
    if (fwd == NULL) {
        QORB_LOG(3, "[EVTDISP] no memory to pass event 0x%.08x to 0x%.08x", ev->event_id,
                 module_id);
        return -1;
    }
    void *placed = ev->reply;
    fwd->destination = module_id;
    fwd->source = ev->source;
    fwd->event_id = ev->event_id;
    fwd->payload = ev->payload;
    fwd->payload_size = ev->payload_size;
    fwd->reply = placed;
    fwd->reply_size = ev->reply_size;
    send_qorb_event_sync(fwd);

    if (placed != NULL) {
        ev->reply_size = fwd->reply_size;
        fwd->reply = NULL;
    } else if (fwd->reply != NULL && *reply == NULL) {
        *reply = fwd->reply;
        *reply_size = fwd->reply_size;
        fwd->reply = NULL;
    }
    fwd->payload = NULL;
    /* A module gone meanwhile did nothing: that is no success. */
    int rc = fwd->received ? fwd->receive_result : -1;
    qorb_event_release(fwd);
    return rc;
}

static int disp_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    disp_context *ctx = (disp_context *)context;
    try {
        switch (ev->event_id) {
        case QORB_EVENT_DISPATCHER_REGISTER:
            return disp_register_one(ctx, ev);
        case QORB_EVENT_DISPATCHER_UNREGISTER:
            return disp_unregister_module(ctx, ev);
        case QORB_EVENT_DISPATCHER_REGISTER_EVENTS:
            return disp_list(ctx, ev, true);
        case QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS:
            return disp_list(ctx, ev, false);
        case QORB_EVENT_DISPATCHER_DUMP:
            disp_dump(ctx);
            return 0;
        case QORB_EVENT_DISPATCHER_DISABLE_HOOK:
            /* No hooks here; the modules that own hooks register for it. */
            break;
        default:
            break;
        }
        /* An event no module is registered for was done by nobody: the
         * sender learns so instead of a success. */
        std::vector<uint32_t> targets = disp_targets(ctx, ev->event_id);
        if (targets.empty()) {
            QORB_LOG(4, "[EVTDISP] event 0x%.08x from 0x%.08x: no module receives it", ev->event_id, ev->source);
            return -1;
        }
        int refusal = 0;
        for (uint32_t module_id : targets) {
            int rc = disp_forward(ev, module_id, reply, reply_size);
            if (refusal == 0)
                refusal = rc;
        }
        return refusal;
    } catch (...) {
        QORB_LOG(3, "[EVTDISP] event 0x%.08x failed: out of memory", ev->event_id);
        return -1;
    }
}

static void *disp_init(const char *args)
{
    (void)args;
    return new (std::nothrow) disp_context();
}

static void disp_destroy(void *context)
{
    delete (disp_context *)context;
}

static int disp_start(void *context)
{
    (void)context;
    return 0;
}

static void disp_stop(void *context)
{
    (void)context;
}

static QORB_MODULE_ID disp_id(void)
{
    return QORB_MODULE_DISPATCHER;
}

static qorb_module_operations disp_operations = {
    disp_init, disp_destroy, disp_start, disp_stop, NULL, disp_receive, disp_id, NULL, NULL,
};

extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &disp_operations;
}
