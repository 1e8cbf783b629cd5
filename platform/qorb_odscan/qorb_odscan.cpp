/* On-demand scan stand-in (module 0x232000).
 *
 * 0x232001 starts a scan of a machine (payload: its identifier text, at
 * most 47 characters; none or empty: the host "0000-0000-0000"): the scan
 * thread asks scan control for the machine's filter (0xFFFFC09), walks its
 * scan folders outside its exception folders, sends every regular file as
 * a dispatched scan request 0x47D00C with a type-1 dispatch result and a
 * plug-in over the file, on as many workers as set, and tells scan control
 * the end (0xFFFFC0C).  The walk reaches every folder from the one it was
 * listed in, never through a link, and the workers scan while it goes on,
 * each file opened from the folder it was listed in.  Around the walk the command handler gets the scan
 * status events 0x132001 (started) and 0x132004 (stopped, with the reason
 * and the counters).  0x232002 cancels the running scan, 0xFFFFC06 (a
 * machine identifier) and the module's own stop end it as stopped, 0x232005
 * (int32 payload) sets the workers of the next scan.  One scan runs at a
 * time.  The machine query 0x119009 (through the dispatcher) is answered
 * from the running scan: the scanning flag (word 5) and the scan's type
 * (word 0) of a machine scan control knows; any other machine is refused.
 *
 * Request flags: 0x4 (active-content step) and 0x80 (data type
 * re-classification) while the last global configuration has the SAP scan
 * feature on, as the system's other scan senders ask; the module argument
 * "scan_flags" (decimal or 0x hex) gives one flag word for every request
 * instead.
 *
 * Counters of the stopped event: count1 files scanned by scan control,
 * count2 of them infected (status 2), count3 files not scanned (scan
 * control left the dispatch result untouched or answered that it skipped
 * the file for its size or place (status 8), the file could not be
 * opened, or it is a symbolic link, which is never followed, and every
 * folder the walk left out: a scan folder whose path holds a link, one
 * deeper than 64 levels, one that cannot be opened), count4 scans
 * that failed (action 2) or whose action on the file failed (a quarantine
 * refused, a removal that could not be made), count5 folders walked. */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qorb_event.h"
#include "qorb_event_dispatch.h"
#include "qorb_global_config.h"
#include "qorb_ids.h"
#include "qorb_kvlist.h"
#include "qorb_log.h"
#include "qorb_module.h"
#include "qorb_number.h"
#include "qorb_odscan_plugin.h"
#include "qorb_odscan_shown.h"
#include "qorb_odscan_walk.h"
#include "qorb_payload_notice.h"
#include "qorb_rtscan_config.h"
#include "qorb_scan_request.h"

namespace {

const char HOST_MACHINE[] = "0000-0000-0000";
const int32_t PROFILE_MANUAL = 2;
const int MAX_WORKERS = 64;
const int MAX_DEPTH = 64;
const int32_t UNTOUCHED = -1;
/* Scan control's status of a file it left unscanned for its size or place. */
const int32_t STATUS_NOT_SCANNED = 8;
const int32_t NO_CONFIGURATION = -2;     /* scan control's answer for a machine it has none for */
const size_t SCAN_TYPE_AT = 48;

/* Words of the machine query's result, every one filled by this module:
 * the scan type, its status and the scanning flag of the machine's running
 * scan.  No scan running, and the words this module has nothing to tell of
 * (integrity-monitoring and recommendation scans, the active-content
 * adapter, a filter driver: none in this system), are 0, "none". */
const int QUERY_VM_WORDS = 9;
const int QUERY_VM_SCAN_TYPE = 0;
const int QUERY_VM_SCAN_STATUS = 1;
const int QUERY_VM_SCANNING = 5;
const int32_t QUERY_STATUS_RUNNING = 1;

/* The flags scan control reads from a request: the active-content step and
 * the scanner's re-classification of the data type. */
const uint32_t SCAN_FLAG_ACTIVE_CONTENT = 0x04;
const uint32_t SCAN_FLAG_RECLASSIFY = 0x80;

/* How the running scan ends; the first cause to come is kept. */
enum odscan_end { END_COMPLETED = 0, END_CANCELLED = 1, END_STOPPED = 2 };

struct odscan_counts {
    std::atomic<uint32_t> answered{0}, infected{0}, not_scanned{0}, failed{0}, folders{0};
};

struct odscan_context {
    std::mutex lock;
    std::thread scan;
    bool running = false;          /* under lock */
    char scan_vm[QORB_VM_UUID_LEN] = {0};   /* the running scan's machine, under lock */
    int32_t scan_type = 0;                  /* the running scan's request type, under lock */
    std::atomic<int> end{END_COMPLETED};
    std::atomic<bool> stopping{false};      /* from notify-stop or stop to the next start */
    std::atomic<int> workers{1};
    std::atomic<uint32_t> next_scan_id{1};
    std::atomic<uint32_t> sap_flags{0};     /* from the last global configuration */
    bool own_flags = false;                 /* "scan_flags" given: set at init only */
    uint32_t flags = 0;

    bool halted() const { return end.load() != END_COMPLETED; }
    /* Ends the running scan for why, unless something ended it first. */
    void halt(odscan_end why)
    {
        int none = END_COMPLETED;
        end.compare_exchange_strong(none, why);
    }
    uint32_t request_flags() const { return own_flags ? flags : sap_flags.load(); }
};

/* Scan status names for the per-file line; scan control's statuses. */
const char *const STATUS_NAMES[] = {
    "unknown",          "no threat",         "virus found",          "scan failed",
    "unscannable",      "extension excluded", "directory excluded",  "file name excluded",
    "not scanned by size or place", "blocked extension", "excluded MIME type", "blocked MIME type",
    "active content",   "blocked unsuitable extension", "event type skipped",
};

const char *status_name(int32_t status)
{
    if (status < 0 || (size_t)status >= sizeof STATUS_NAMES / sizeof STATUS_NAMES[0])
        return "other";
    return STATUS_NAMES[status];
}

/* What scan control tells the sender to do with the file. */
const char *action_name(int32_t action)
{
    switch (action) {
    case 1:
        return "allow";
    case 2:
        return "no verdict";
    case 3:
        return "withhold";
    default:
        return "other";
    }
}

void send_progress(const char *vm, QORB_EVENT_ID id, int32_t reason, int32_t rc, const odscan_counts *c)
{
    qorb_event *ev = qorb_event_alloc(sizeof(qorb_scan_progress));
    if (!ev)
        return;
    qorb_scan_progress *p = (qorb_scan_progress *)ev->payload;
    snprintf(p->vm_uuid, sizeof p->vm_uuid, "%s", vm);
    p->profile_type = PROFILE_MANUAL;
    p->scan_type = 0;
    p->reason = reason;
    p->rc = rc;
    p->task_alive = 0;
    if (c) {
        p->count1 = c->answered;
        p->count2 = c->infected;
        p->count3 = c->not_scanned;
        p->count4 = c->failed;
        p->count5 = c->folders;
    }
    ev->payload_size = sizeof(qorb_scan_progress);
    ev->source = QORB_MODULE_ODSCAN;
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->event_id = id;
    /* One serial pool: the start reaches the command handler before the end. */
    ev->flags = QORB_EVENT_FLAG_SINGLE_POOL;
    send_qorb_event_async(ev);
    qorb_event_release(ev);
}

/* The machine's filter from scan control, or NULL. */
/* A question about the machine to scan control, sent: the machine and the
 * manual profile as its payload.  NULL when no event could be made. */
qorb_event *ask_scan_control(const char *vm, QORB_EVENT_ID id)
{
    qorb_event *ev = qorb_event_alloc(QORB_VM_UUID_LEN + sizeof(int32_t));
    if (!ev)
        return NULL;
    snprintf((char *)ev->payload, QORB_VM_UUID_LEN, "%s", vm);
    memcpy((char *)ev->payload + QORB_VM_UUID_LEN, &PROFILE_MANUAL, sizeof PROFILE_MANUAL);
    ev->payload_size = QORB_VM_UUID_LEN + sizeof(int32_t);
    ev->source = QORB_MODULE_ODSCAN;
    ev->destination = QORB_MODULE_SCANENGINE;
    ev->event_id = id;
    send_qorb_event_sync(ev);
    return ev;
}

qorb_rtscan_filter *query_filter(const char *vm)
{
    qorb_event *ev = ask_scan_control(vm, QORB_EVENT_COMMON_START_ODS);
    if (!ev)
        return NULL;
    qorb_rtscan_filter *f = (qorb_rtscan_filter *)ev->reply;
    ev->reply = NULL;
    qorb_event_release(ev);
    return f;
}

void tell_scan_control_end()
{
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev)
        return;
    ev->source = QORB_MODULE_ODSCAN;
    ev->destination = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_COMMON_STOP_ODS;
    send_qorb_event_sync(ev);
    qorb_event_release(ev);
}

/* A scan's dispatch result with room for the action's result after the
 * three words every sender gets. */
EventDispatchResult *scan_dispatch_result_new()
{
    EventDispatchResult *dr = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_SCAN);
    void *wide = dr ? calloc(1, QORB_DISPATCH_SCAN_ACTION_DATA_SIZE) : NULL;
    if (!wide) {
        EventDispatchResultFree(dr);
        return NULL;
    }
    free(dr->data);
    dr->data = wide;
    dr->size = QORB_DISPATCH_SCAN_ACTION_DATA_SIZE;
    return dr;
}

/* One file through scan control, opened from the folder it was listed in. */
void scan_file(const char *vm, const odscan_folder &folder, const std::string &name, uint32_t scan_id, uint32_t flags,
               odscan_counts &c)
{
    std::string path = folder.path == "/" ? "/" + name : folder.path + "/" + name;
    qorb_scan_request *q = qorb_event_new_scan_request();
    EventDispatchResult *dr = scan_dispatch_result_new();
    qorb_event *ev = qorb_event_alloc(0);
    if (!q || !dr || !ev) {
        qorb_event_free_scan_request(q);
        EventDispatchResultFree(dr);
        if (ev)
            qorb_event_release(ev);
        c.not_scanned++;
        return;
    }
    snprintf(q->vm_uuid, sizeof q->vm_uuid, "%s", vm);
    q->profile = PROFILE_MANUAL;
    q->scan_id = scan_id;
    q->scan_flags = flags;
    q->target = strdup(path.c_str());
    q->ioplugin = odscan_plugin_open_at(folder.fd, name.c_str(), path.c_str());
    if (!q->ioplugin || !q->target) {
        QORB_LOG(QORB_LOG_WARNING, "[ODS] cannot open %s: %s", odscan_shown(path).c_str(), strerror(errno));
        qorb_event_free_scan_request(q);
        EventDispatchResultFree(dr);
        qorb_event_release(ev);
        c.not_scanned++;
        return;
    }
    uint64_t size = 0;
    if (q->ioplugin->cf_GetSizeEx(q->ioplugin->handle, &size) == 0)
        q->target_size = size;
    int64_t mtime = 0;
    if (odscan_plugin_mtime(q->ioplugin, &mtime) == 0)
        q->file_mtime = mtime;
    dr->result = UNTOUCHED;
    ev->source = QORB_MODULE_ODSCAN;
    ev->destination = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_SCANENGINE_SCAN_REQC;
    ev->payload = q;
    ev->payload_release = (qorb_release_fn)qorb_event_free_scan_request;
    ev->reply = dr;
    ev->reply_release = EventDispatchResultRelease;
    send_qorb_event_sync(ev);
    int32_t data[4] = {0, 0, 0, 0};
    int32_t action = dr->result;
    if (dr->data && dr->size >= sizeof data)
        memcpy(data, dr->data, sizeof data);
    qorb_event_release(ev);
    if (action == UNTOUCHED) {
        c.not_scanned++;
        QORB_LOG(QORB_LOG_INFO, "[ODS] %s: not scanned", odscan_shown(path).c_str());
        return;
    }
    if (data[0] == STATUS_NOT_SCANNED)
        c.not_scanned++;
    else
        c.answered++;
    if (data[0] == 2)
        c.infected++;
    if (action == 2 || data[3] != 0)
        c.failed++;
    char failure[48] = "";
    if (data[3] != 0)
        snprintf(failure, sizeof failure, ", action failed: %d", data[3]);
    QORB_LOG(QORB_LOG_INFO, "[ODS] %s: scan status %d (%s), dispatch action %d (%s), engine step %s%s",
             odscan_shown(path).c_str(),
             data[0], status_name(data[0]), action, action_name(action), data[2] ? "run" : "not run", failure);
}

/* A file waiting for a worker, with the folder it was listed in. */
struct odscan_job {
    odscan_folder_ref folder;
    std::string name;
};

/* Files handed from the walk to the workers.  Bounded: every file waiting
 * holds its folder open, so a full queue has the walk scan the file itself
 * rather than hold more. */
struct odscan_queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<odscan_job> jobs;        /* under lock */
    bool walk_done = false;             /* under lock */
    size_t capacity = 0;                /* 0: the walk scans every file itself */
};

const size_t QUEUE_PER_WORKER = 16;

/* The walk's next file: queued for a worker, or scanned here when the
 * queue is full. */
void offer_file(odscan_queue &queue, odscan_job job, const std::function<void(const odscan_job &)> &scan)
{
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (queue.jobs.size() < queue.capacity) {
            queue.jobs.push_back(std::move(job));
            queue.ready.notify_one();
            return;
        }
    }
    scan(job);
}

/* A worker: takes files until the walk is done and none is left, or the
 * scan ends. */
void take_files(odscan_queue &queue, const odscan_context *ctx, const std::function<void(const odscan_job &)> &scan)
{
    for (;;) {
        odscan_job job;
        {
            std::unique_lock<std::mutex> guard(queue.lock);
            queue.ready.wait(guard, [&] { return !queue.jobs.empty() || queue.walk_done; });
            if (queue.jobs.empty() || ctx->halted())
                return;
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        scan(job);
    }
}

/* Walks the scan folders outside the exceptions and scans each regular file
 * on the workers while the walk goes on. */
void walk_and_scan(odscan_context *ctx, const std::string &vm, const qorb_rtscan_filter *f, odscan_counts &c)
{
    /* No exception leaves a worker: a file that cannot be sent for want of
     * memory is counted as not scanned. */
    auto scan = [&](const odscan_job &job) {
        if (ctx->halted())
            return;
        try {
            scan_file(vm.c_str(), *job.folder, job.name, ctx->next_scan_id++, ctx->request_flags(), c);
        } catch (...) {
            c.not_scanned++;
            QORB_LOG(QORB_LOG_ERR, "[ODS] out of memory: %s/%s not scanned",
                     odscan_shown(job.folder->path).c_str(), odscan_shown(job.name).c_str());
        }
    };
    odscan_queue queue;
    std::vector<std::thread> pool;
    for (int i = 1; i < ctx->workers; i++) {
        try {
            pool.emplace_back(take_files, std::ref(queue), ctx, std::cref(scan));
        } catch (...) {
            break;
        }
    }
    queue.capacity = pool.size() * QUEUE_PER_WORKER;
    odscan_walk w;
    w.halted = [&] { return ctx->halted(); };
    w.link = [&](const std::string &path) {
        /* A link may lead out of the scan folders or into the
         * exceptions: it is counted, never followed. */
        c.not_scanned++;
        QORB_LOG(QORB_LOG_INFO, "[ODS] %s: symbolic link, not followed: not scanned",
                 odscan_shown(path).c_str());
    };
    w.file = [&](const odscan_folder_ref &folder, const std::string &name) {
        offer_file(queue, odscan_job{folder, name}, scan);
    };
    try {
        odscan_walk_set_exceptions(&w, f->exception_dir, f->n_exception_dir);
        for (int32_t i = 0; i < f->n_scan_dir && !ctx->halted(); i++) {
            if (f->scan_dir[i] && *f->scan_dir[i])
                odscan_walk_folder(&w, f->scan_dir[i], MAX_DEPTH);
        }
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "[ODS] out of memory: the walk of machine %s ends early", vm.c_str());
    }
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.walk_done = true;
        queue.ready.notify_all();
    }
    take_files(queue, ctx, scan);
    for (std::thread &t : pool)
        t.join();
    c.folders = w.folders;
    c.not_scanned += w.left_out;
}

void run_scan(odscan_context *ctx, std::string vm)
{
    odscan_counts c;
    qorb_rtscan_filter *f = query_filter(vm.c_str());
    if (!f) {
        QORB_LOG(QORB_LOG_ERR, "[ODS] no scan configuration for machine %s", vm.c_str());
        send_progress(vm.c_str(), QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, QORB_SCAN_VM_START_FAILED, -1, &c);
    } else {
        QORB_LOG(QORB_LOG_NOTICE, "[ODS] scan of machine %s started", vm.c_str());
        send_progress(vm.c_str(), QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED, 0, 0, NULL);
        walk_and_scan(ctx, vm, f, c);
        qorb_event_free_rtscan_filter(f);
        tell_scan_control_end();
        int end = ctx->end;
        QORB_LOG(QORB_LOG_NOTICE, "[ODS] scan of machine %s %s: %u scanned, %u infected, %u not scanned, %u failed",
                 vm.c_str(), end == END_STOPPED ? "stopped" : end == END_CANCELLED ? "cancelled" : "completed",
                 (unsigned)c.answered, (unsigned)c.infected, (unsigned)c.not_scanned, (unsigned)c.failed);
        send_progress(vm.c_str(), QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED,
                      end == END_STOPPED     ? QORB_SCAN_VM_TERMINATED
                      : end == END_CANCELLED ? QORB_SCAN_VM_CANCELLED
                                             : QORB_SCAN_VM_COMPLETED,
                      0, &c);
    }
    std::lock_guard<std::mutex> guard(ctx->lock);
    ctx->running = false;
    ctx->scan_vm[0] = '\0';
}

void join_scan(odscan_context *ctx)
{
    std::thread old;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        old.swap(ctx->scan);
    }
    if (old.joinable())
        old.join();
}

/* The machine id an event's payload names, cut to the id's size; empty
 * without a payload. */
void payload_vm(const qorb_event *ev, char (&vm)[QORB_VM_UUID_LEN])
{
    memset(vm, 0, sizeof vm);
    if (ev->payload) {
        size_t limit = ev->payload_size ? (size_t)std::min<uint64_t>(ev->payload_size, sizeof vm - 1) : sizeof vm - 1;
        memcpy(vm, ev->payload, strnlen((const char *)ev->payload, limit));
    }
}

/* The scan type of a start request (the command handler's 64-byte
 * request: the type at byte 48); 0 when the payload has none. */
int32_t request_scan_type(const qorb_event *ev)
{
    int32_t type = 0;
    if (ev->payload && ev->payload_size >= SCAN_TYPE_AT + sizeof type)
        memcpy(&type, (const char *)ev->payload + SCAN_TYPE_AT, sizeof type);
    return type;
}

bool machine_known(const char *vm);

/* The check for a running scan and the start of the next are one step
 * under the lock: two starts that both saw no scan would both assign the
 * thread, and assigning to a joinable thread ends the process.  With no
 * scan running the last scan's thread has nothing left but to return, so
 * it is joined under the lock. */
int start_scan(odscan_context *ctx, const qorb_event *ev)
{
    char vm[QORB_VM_UUID_LEN];
    payload_vm(ev, vm);
    if (!vm[0])
        snprintf(vm, sizeof vm, "%s", HOST_MACHINE);
    /* Asked before the lock: scan control is not waited for under it. */
    if (!machine_known(vm)) {
        QORB_LOG(QORB_LOG_WARNING, "[ODS] start of machine %s refused: not known", vm);
        return -1;
    }
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (ctx->stopping) {
        QORB_LOG(QORB_LOG_WARNING, "[ODS] the module is stopping; start of %s refused", vm);
        return -1;
    }
    if (ctx->running) {
        QORB_LOG(QORB_LOG_WARNING, "[ODS] a scan is running; start of %s refused", vm);
        return -1;
    }
    if (ctx->scan.joinable())
        ctx->scan.join();
    ctx->end = END_COMPLETED;
    try {
        ctx->scan = std::thread(run_scan, ctx, std::string(vm));
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "[ODS] cannot start the scan thread");
        return -1;
    }
    ctx->running = true;
    snprintf(ctx->scan_vm, sizeof ctx->scan_vm, "%s", vm);
    ctx->scan_type = request_scan_type(ev);
    return 0;
}

/* Whether scan control holds a configuration for the machine: one it has
 * none for is not known to the system, and has no scan state to tell. */
bool machine_known(const char *vm)
{
    qorb_event *ev = ask_scan_control(vm, QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG);
    if (!ev)
        return false;
    int32_t id = NO_CONFIGURATION;
    if (ev->received && ev->receive_result == 0 && ev->reply && ev->reply_size >= sizeof id)
        memcpy(&id, ev->reply, sizeof id);
    qorb_event_release(ev);
    return id != NO_CONFIGURATION;
}

/* A cancel names its machine as a start does (none: the host). */
bool cancel_known(const qorb_event *ev)
{
    char vm[QORB_VM_UUID_LEN];
    payload_vm(ev, vm);
    if (!vm[0])
        snprintf(vm, sizeof vm, "%s", HOST_MACHINE);
    if (machine_known(vm))
        return true;
    QORB_LOG(QORB_LOG_WARNING, "[ODS] cancel for machine %s refused: not known", vm);
    return false;
}

void put_word(EventDispatchResult *r, int i, int32_t v)
{
    uint8_t *p = (uint8_t *)r->data + 4 * i;
    for (int b = 0; b < 4; b++)
        p[b] = (uint8_t)((uint32_t)v >> (8 * b));
}

/* The machine query: every word of the result the sender placed, from
 * this module's state; the result's own code says that it was filled.  A
 * machine scan control does not know (also one the start's reload has not
 * applied yet) is refused, and the result is left as the sender made it. */
int answer_machine_query(odscan_context *ctx, const qorb_event *ev)
{
    EventDispatchResult *r = (EventDispatchResult *)ev->reply;
    if (!r || ev->reply_size < sizeof *r || !IsValidEventDispatchResult(r, QORB_DISPATCH_RESULT_TYPE_QUERY_VM) ||
        r->size < QUERY_VM_WORDS * 4)
        return -1;
    char vm[QORB_VM_UUID_LEN];
    payload_vm(ev, vm);
    if (!vm[0] || !machine_known(vm)) {
        QORB_LOG(QORB_LOG_WARNING, "[ODS] status of machine %s: not known", vm);
        return -1;
    }
    std::lock_guard<std::mutex> guard(ctx->lock);
    bool scanning = ctx->running && strcmp(vm, ctx->scan_vm) == 0;
    for (int i = 0; i < QUERY_VM_WORDS; i++)
        put_word(r, i, 0);
    if (scanning) {
        put_word(r, QUERY_VM_SCANNING, 1);
        put_word(r, QUERY_VM_SCAN_TYPE, ctx->scan_type);
        put_word(r, QUERY_VM_SCAN_STATUS, QUERY_STATUS_RUNNING);
    }
    r->result = 0;
    return 0;
}

/* A stopped machine's running scan ends as stopped; a machine not known
 * is refused, as its status is. */
int stop_machine(odscan_context *ctx, const qorb_event *ev)
{
    char vm[QORB_VM_UUID_LEN];
    payload_vm(ev, vm);
    if (!vm[0] || !machine_known(vm)) {
        QORB_LOG(QORB_LOG_WARNING, "[ODS] stop of machine %s refused: not known", vm);
        return -1;
    }
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (ctx->running && vm[0] && strcmp(vm, ctx->scan_vm) == 0) {
        ctx->halt(END_STOPPED);
        QORB_LOG(QORB_LOG_NOTICE, "[ODS] machine %s stopped: its scan ends", vm);
    }
    return 0;
}

/* The SAP scan feature of a global configuration decides the flags of the
 * requests sent from now on. */
void take_global_config(odscan_context *ctx, const qorb_event *ev)
{
    const qorb_global_config *g = (const qorb_global_config *)ev->payload;
    if (!g || (ev->payload_size != 0 && ev->payload_size < sizeof *g))
        return;
    uint32_t flags = g->sap_feature_on ? SCAN_FLAG_ACTIVE_CONTENT | SCAN_FLAG_RECLASSIFY : 0;
    if (ctx->sap_flags.exchange(flags) != flags)
        QORB_LOG(QORB_LOG_NOTICE, "[ODS] SAP scan feature %s: request flags 0x%x%s", flags ? "on" : "off",
                 (unsigned)ctx->request_flags(), ctx->own_flags ? ", as the module argument scan_flags sets" : "");
}

/* The workers of the next scans: at least one, at most MAX_WORKERS. */
void set_workers(odscan_context *ctx, long long n)
{
    ctx->workers = n < 1 ? 1 : n > MAX_WORKERS ? MAX_WORKERS : (int)n;
    QORB_LOG(QORB_LOG_NOTICE, "[ODS] workers: %d", (int)ctx->workers);
}

int odscan_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    (void)reply;
    (void)reply_size;
    odscan_context *ctx = (odscan_context *)context;
    switch (ev->event_id) {
    case QORB_EVENT_ODSCAN_START_SCAN:
        return start_scan(ctx, ev);
    case QORB_EVENT_ODSCAN_STOP_SCAN:
        if (!cancel_known(ev))
            return -1;
        ctx->halt(END_CANCELLED);
        QORB_LOG(QORB_LOG_NOTICE, "[ODS] cancel requested");
        return 0;
    case QORB_EVENT_COMMON_STOP_VM:
        return stop_machine(ctx, ev);
    case QORB_EVENT_DISPATCHER_GLOBAL_CONFIG:
        take_global_config(ctx, ev);
        return 0;
    case QORB_EVENT_DISPATCHER_QUERY_VM:
        return answer_machine_query(ctx, ev);
    case QORB_EVENT_ODSCAN_SET_NUM_WORKERS: {
        int32_t n = 0;
        if (!ev->payload || (ev->payload_size != 0 && ev->payload_size < sizeof n))
            return -1;
        memcpy(&n, ev->payload, sizeof n);
        set_workers(ctx, n);
        return 0;
    }
    default:
        return 0;
    }
}

int odscan_arg(const char *key, const char *value, void *context)
{
    odscan_context *ctx = (odscan_context *)context;
    if (strcmp(key, "workers") == 0) {
        unsigned long n;
        if (qorb_parse_ulong(value, INT32_MAX, &n))
            set_workers(ctx, (long long)n);
        else
            QORB_LOG(QORB_LOG_WARNING, "[ODS] workers=%s is no number; %d kept", value, (int)ctx->workers);
    } else if (strcmp(key, "scan_flags") == 0) {
        unsigned long flags;
        if (qorb_parse_ulong(value, UINT32_MAX, &flags)) {
            ctx->flags = (uint32_t)flags;
            ctx->own_flags = true;
            QORB_LOG(QORB_LOG_NOTICE, "[ODS] request flags 0x%x from the module argument", (unsigned)ctx->flags);
        } else {
            QORB_LOG(QORB_LOG_WARNING, "[ODS] scan_flags=%s is no flag word; ignored", value);
        }
    }
    return 0;
}

void *odscan_init(const char *args)
{
    odscan_context *ctx = new (std::nothrow) odscan_context();
    if (ctx && args)
        qorb_kvlist_split(args, odscan_arg, ctx);
    return ctx;
}

void odscan_destroy(void *context)
{
    odscan_context *ctx = (odscan_context *)context;
    if (!ctx)
        return;
    ctx->halt(END_STOPPED);
    join_scan(ctx);
    delete ctx;
}

int odscan_start(void *context)
{
    odscan_context *ctx = (odscan_context *)context;
    ctx->stopping = false;
    QORBDispatchEventEntry entries[] = {{QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, 2, 0, 0},
                                        {QORB_EVENT_DISPATCHER_QUERY_VM, 2, 0, 0}};
    QORBDispatchEventRegister(QORB_MODULE_ODSCAN, 2, entries);
    return 0;
}

/* The daemon announces its stop to every module before stopping any: scan
 * control, told first, refuses the files that are still to come. */
int odscan_notify_stop(void *context)
{
    odscan_context *ctx = (odscan_context *)context;
    std::lock_guard<std::mutex> guard(ctx->lock);   /* a start is refused or halted, never half of each */
    ctx->stopping = true;
    ctx->halt(END_STOPPED);
    return 0;
}

void odscan_stop(void *context)
{
    odscan_context *ctx = (odscan_context *)context;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        ctx->stopping = true;
        ctx->halt(END_STOPPED);
    }
    join_scan(ctx);
    QORBDispatchEventUnregister(QORB_MODULE_ODSCAN, 0, NULL);
}

QORB_MODULE_ID odscan_id(void)
{
    return QORB_MODULE_ODSCAN;
}

qorb_module_operations odscan_operations = {
    odscan_init, odscan_destroy, odscan_start, odscan_stop, NULL, odscan_receive, odscan_id, NULL, odscan_notify_stop,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &odscan_operations;
}
