/* The on-demand scan stand-in: the filter it asks scan control for, the
 * files it sends (regular files under the scan folders, outside the
 * exception folders, symbolic links not followed but counted), what its
 * requests carry (plug-in, flags, modification time), its counters, log
 * lines and status events, cancel, stops and workers. */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "qorb_ctx_int.h"
#include "qorb_event_dispatch.h"
#include "qorb_global_config.h"
#include "qorb_ids.h"
#include "qorb_log_capture.h"
#include "qorb_module.h"
#include "qorb_payload_notice.h"
#include "qorb_rtscan_config.h"
#include "qorb_scan_request.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

/* Scan control as the stand-in sees it. */
struct FakeScanControl {
    std::mutex lock;
    std::string root;
    std::set<std::string> targets;
    std::vector<std::string> contents;
    std::map<std::string, uint32_t> flags;    /* by target below root */
    std::map<std::string, int64_t> mtimes;
    std::vector<uint32_t> registered;         /* events the module registered for */
    std::vector<qorb_scan_progress> progress;
    std::string filter_machine;
    int32_t filter_profile = 0;
    bool stop_ods = false;
    std::function<void()> on_first;          /* run once, on the first request */
    std::function<void()> on_nth;            /* run once, on request number nth */
    size_t nth = 0;
    std::vector<std::string> more_scan_dirs; /* below root, after "/a" and "/b/" */
    qorb_module_operations *ops = nullptr;
    void *ctx = nullptr;

    static FakeScanControl &Get()
    {
        static FakeScanControl f;
        return f;
    }
};

char **Strv(std::vector<std::string> items, int32_t *n)
{
    *n = (int32_t)items.size();
    char **v = (char **)calloc(items.size(), sizeof(char *));
    for (size_t i = 0; i < items.size(); i++)
        v[i] = strdup(items[i].c_str());
    return v;
}

void Answer(qorb_event *ev)
{
    FakeScanControl &f = FakeScanControl::Get();
    qorb_scan_request *q = (qorb_scan_request *)ev->payload;
    std::string target = q->target;
    /* Read the file through the plug-in it came with. */
    std::string content;
    char buf[256];
    uint32_t n = 0;
    int64_t pos = 0;
    q->ioplugin->cf_Seek(q->ioplugin->handle, 0, &pos, 0);
    while (q->ioplugin->cf_Read(q->ioplugin->handle, buf, sizeof buf, &n) == 0 && n > 0)
        content.append(buf, n);
    std::function<void()> first;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        std::string name = target.substr(f.root.size());
        f.targets.insert(name);
        f.contents.push_back(content);
        f.flags[name] = q->scan_flags;
        f.mtimes[name] = q->file_mtime;
        first.swap(f.on_first);
        if (f.contents.size() == f.nth && f.on_nth)
            first.swap(f.on_nth);
    }
    if (first)
        first();
    EventDispatchResult *dr = (EventDispatchResult *)ev->reply;
    if (target.find(".skip") != std::string::npos)
        return;   /* untouched: not scanned */
    bool bad = content.find("BAD") != std::string::npos;
    if (target.find(".big") != std::string::npos) {
        /* Skipped for its size, as scan control answers it. */
        int32_t skipped[4] = {8, 0, 0, 0};
        memcpy(dr->data, skipped, sizeof skipped);
        dr->result = 1;
        return;
    }
    /* "STUCK": the action on the file failed, as a refused quarantine does. */
    int32_t stuck = content.find("STUCK") != std::string::npos ? -98 : 0;
    int32_t data[4] = {bad ? 2 : 1, 0, 1, stuck};
    ASSERT_EQ(dr->size, (uint32_t)QORB_DISPATCH_SCAN_ACTION_DATA_SIZE);
    memcpy(dr->data, data, sizeof data);
    dr->result = bad ? 3 : 1;
}

int Route(qorb_event *ev, void **, uint64_t *)
{
    FakeScanControl &f = FakeScanControl::Get();
    if (ev->destination == QORB_MODULE_SCANENGINE && ev->event_id == QORB_EVENT_COMMON_START_ODS) {
        std::lock_guard<std::mutex> guard(f.lock);
        f.filter_machine = (const char *)ev->payload;
        memcpy(&f.filter_profile, (const char *)ev->payload + 48, 4);
        qorb_rtscan_filter *filter = (qorb_rtscan_filter *)calloc(1, sizeof *filter);
        std::vector<std::string> dirs = {f.root + "/a", f.root + "/b/"};
        for (const std::string &d : f.more_scan_dirs)
            dirs.push_back(f.root + d);
        filter->scan_dir = Strv(dirs, &filter->n_scan_dir);
        filter->exception_dir = Strv({f.root + "/a/excluded"}, &filter->n_exception_dir);
        ev->reply = filter;
        ev->reply_release = (qorb_release_fn)qorb_event_free_rtscan_filter;
    } else if (ev->destination == QORB_MODULE_SCANENGINE && ev->event_id == QORB_EVENT_SCANENGINE_SCAN_REQC) {
        Answer(ev);
    } else if (ev->destination == QORB_MODULE_SCANENGINE && ev->event_id == QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG) {
        /* Scan control knows every machine but "vm-unknown". */
        int32_t *id = (int32_t *)malloc(sizeof *id);
        *id = strcmp((const char *)ev->payload, "vm-unknown") == 0 ? -2 : 7;
        ev->reply = id;
        ev->reply_size = sizeof *id;
        ev->received = 1;   /* as the module manager marks a delivery */
    } else if (ev->destination == QORB_MODULE_SCANENGINE && ev->event_id == QORB_EVENT_COMMON_STOP_ODS) {
        std::lock_guard<std::mutex> guard(f.lock);
        f.stop_ods = true;
    } else if (ev->destination == QORB_MODULE_DISPATCHER && ev->event_id == QORB_EVENT_DISPATCHER_REGISTER_EVENTS) {
        std::lock_guard<std::mutex> guard(f.lock);
        const QORBDispatchEventList *list = (const QORBDispatchEventList *)ev->payload;
        for (int32_t i = 0; list->module_id == 0x232000 && i < list->count; i++)
            f.registered.push_back(list->entries[i].event_id);
    } else if (ev->destination == QORB_MODULE_CMDHANDLER && ev->payload &&
               ev->payload_size == sizeof(qorb_scan_progress)) {
        std::lock_guard<std::mutex> guard(f.lock);
        qorb_scan_progress p;
        memcpy(&p, ev->payload, sizeof p);
        p.task_alive = (int32_t)ev->event_id;   /* which event, for the test */
        f.progress.push_back(p);
    }
    return 0;
}

class Odscan : public ::testing::Test {
public:   /* the cases' actions reach the module through the fixture */
    qorbtest::TempDir dir{"odscan_test"};
    void *lib = nullptr;
    qorb_module_operations *ops = nullptr;
    void *ctx = nullptr;
    qorb_event_router saved = nullptr;

    void SetUp() override
    {
        const char *path = getenv("QORB_ODSCAN_LIB");
        ASSERT_NE(path, nullptr);
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        ops = ((qorb_get_operations_fn)dlsym(lib, QORB_GET_OPERATIONS_SYMBOL))();
        ASSERT_EQ(ops->id(), 0x232000u);
        ctx = ops->init("workers=3");
        ASSERT_NE(ctx, nullptr);
        FakeScanControl &f = FakeScanControl::Get();
        f.root = dir.Path("");
        while (!f.root.empty() && f.root.back() == '/')
            f.root.pop_back();
        f.targets.clear();
        f.contents.clear();
        f.flags.clear();
        f.mtimes.clear();
        f.registered.clear();
        f.on_first = nullptr;
        f.on_nth = nullptr;
        f.nth = 0;
        f.more_scan_dirs.clear();
        f.progress.clear();
        f.stop_ods = false;
        f.ops = ops;
        f.ctx = ctx;
        saved = qorb_event_set_router(Route);
        ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("a/excluded")));
        ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("a/deep/er")));
        ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("b")));
        ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("outside")));
        ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/one.txt"), "plain"));
        ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/deep/er/two.bin"), "has BAD bytes"));
        ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/excluded/no.txt"), "BAD"));
        ASSERT_TRUE(qorbtest::WriteFile(dir.Path("b/three.skip"), "skipped"));
        ASSERT_TRUE(qorbtest::WriteFile(dir.Path("outside/secret.txt"), "BAD"));
        ASSERT_EQ(0, symlink(dir.Path("outside/secret.txt").c_str(), dir.Path("b/link.txt").c_str()));
        ASSERT_EQ(0, symlink(dir.Path("outside").c_str(), dir.Path("b/linkdir").c_str()));
    }
    void TearDown() override
    {
        if (ctx) {
            ops->stop(ctx);
            ops->destroy(ctx);
        }
        qorb_event_set_router(saved);
        if (lib)
            dlclose(lib);
    }
    /* The module again, made with args. */
    void Reinit(const char *args)
    {
        ops->stop(ctx);
        ops->destroy(ctx);
        ctx = ops->init(args);
        ASSERT_NE(ctx, nullptr);
        FakeScanControl::Get().ctx = ctx;
    }
    /* A global configuration as the dispatcher passes it on. */
    void GlobalConfig(bool sap)
    {
        qorb_global_config *g = qorb_event_new_global_config(0);
        ASSERT_NE(g, nullptr);
        g->sap_feature_on = sap ? 1 : 0;
        EXPECT_EQ(Deliver(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, g, sizeof *g), 0);
        qorb_event_free_global_config(g);
    }
    /* One scan to its end; the flags of its requests. */
    std::set<uint32_t> ScanFlags()
    {
        FakeScanControl::Get().progress.clear();
        FakeScanControl::Get().flags.clear();
        EXPECT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), 0);
        EXPECT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
        std::lock_guard<std::mutex> guard(FakeScanControl::Get().lock);
        std::set<uint32_t> seen;
        for (const auto &kv : FakeScanControl::Get().flags)
            seen.insert(kv.second);
        return seen;
    }
    int Deliver(QORB_EVENT_ID id, void *payload = nullptr, uint64_t size = 0)
    {
        qorb_event *ev = qorb_event_alloc(0);
        ev->event_id = id;
        ev->destination = 0x232000;
        ev->payload = payload;
        ev->payload_size = size;
        void *r = nullptr;
        uint64_t rs = 0;
        int rc = ops->receive_event(ctx, ev, &r, &rs);
        ev->payload = nullptr;
        qorb_event_release(ev);
        return rc;
    }
    /* In the order the command handler gets them. */
    std::vector<qorb_scan_progress> Progress()
    {
        std::lock_guard<std::mutex> guard(FakeScanControl::Get().lock);
        return FakeScanControl::Get().progress;
    }
    bool Stopped()
    {
        for (const qorb_scan_progress &p : Progress())
            if (p.task_alive == (int32_t)QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED)
                return true;
        return false;
    }
};

TEST_F(Odscan, WalksTheScanFoldersAndCounts)
{
    /* A file's own modification time, to the nanosecond. */
    const struct timespec when[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.Path("a/one.txt").c_str(), when, 0));
    qorbtest::LogCapture log;
    char machine[] = "vm-1234";
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN, machine, sizeof machine), 0);
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    FakeScanControl &f = FakeScanControl::Get();
    EXPECT_EQ(f.filter_machine, "vm-1234");
    EXPECT_EQ(f.filter_profile, 2);
    EXPECT_EQ(f.targets, (std::set<std::string>{"/a/one.txt", "/a/deep/er/two.bin", "/b/three.skip"}));
    EXPECT_TRUE(f.stop_ods);
    std::vector<qorb_scan_progress> p = Progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].task_alive, (int32_t)QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED);
    EXPECT_STREQ(p[0].vm_uuid, "vm-1234");
    EXPECT_EQ(p[0].profile_type, 2);
    EXPECT_EQ(p[1].reason, QORB_SCAN_VM_COMPLETED);
    EXPECT_EQ(p[1].count1, 2u);   /* answered */
    EXPECT_EQ(p[1].count2, 1u);   /* infected */
    EXPECT_EQ(p[1].count3, 3u);   /* untouched, and the two links */
    EXPECT_EQ(p[1].count4, 0u);
    EXPECT_EQ(p[1].count5, 4u);   /* a, a/deep, a/deep/er, b */
    EXPECT_EQ(p[1].path, nullptr);
    /* The plug-in gave every file's bytes. */
    std::vector<std::string> contents = f.contents;
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"has BAD bytes", "plain", "skipped"}));
    EXPECT_EQ(f.mtimes["/a/one.txt"], 1500000000123456789LL);
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path("b/three.skip").c_str(), &st));
    EXPECT_EQ(f.mtimes["/b/three.skip"], (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec);
    /* No global configuration yet: no flags. */
    EXPECT_EQ(f.flags["/a/one.txt"], 0u);

    const std::string root = f.root;
    EXPECT_TRUE(log.Has("[ODS] " + root + "/b/link.txt: symbolic link, not followed: not scanned"));
    EXPECT_TRUE(log.Has("[ODS] " + root + "/b/linkdir: symbolic link, not followed: not scanned"));
    EXPECT_TRUE(log.Has("[ODS] " + root + "/a/one.txt: scan status 1 (no threat), dispatch action 1 (allow), "
                        "engine step run"));
    EXPECT_TRUE(log.Has("[ODS] " + root + "/a/deep/er/two.bin: scan status 2 (virus found), dispatch action 3 "
                        "(withhold), engine step run"));
    EXPECT_TRUE(log.Has("[ODS] " + root + "/b/three.skip: not scanned"));
    EXPECT_TRUE(log.Has("[ODS] scan of machine vm-1234 completed: 2 scanned, 1 infected, 3 not scanned, 0 failed"));
}

/* The SAP scan feature of the global configuration asks for the
 * active-content step and the re-classification; the module argument
 * gives one word for every request instead. */
TEST_F(Odscan, RequestFlags)
{
    struct Case {
        const char *args;
        bool sap;
        uint32_t flags;
    };
    const Case cases[] = {
        {"workers=2", false, 0},
        {"workers=2", true, 0x84},
        {"workers=2,scan_flags=0x1f", false, 0x1f},
        {"workers=2,scan_flags=0x1f", true, 0x1f},
        {"scan_flags=4", true, 4},
        {"scan_flags=0", true, 0},
        {"scan_flags=banana", true, 0x84},     /* no flag word: ignored */
        {"scan_flags=0x100000000", true, 0x84},
        {"scan_flags=-1", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + (c.sap ? ", SAP on" : ", SAP off"));
        Reinit(c.args);
        GlobalConfig(c.sap);
        EXPECT_EQ(ScanFlags(), (std::set<uint32_t>{c.flags}));
    }
    /* A later configuration that turns the feature off clears them. */
    Reinit("workers=1");
    GlobalConfig(true);
    GlobalConfig(false);
    EXPECT_EQ(ScanFlags(), (std::set<uint32_t>{0}));
}

TEST_F(Odscan, StartRegistersForTheGlobalConfiguration)
{
    ASSERT_EQ(ops->start(ctx), 0);
    std::lock_guard<std::mutex> guard(FakeScanControl::Get().lock);
    EXPECT_EQ(FakeScanControl::Get().registered,
              (std::vector<uint32_t>{QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, QORB_EVENT_DISPATCHER_QUERY_VM}));
}

/* Starts from many threads at once: each is refused or starts the one scan,
 * and the module never assigns a second thread over a running one (which
 * ended the process). */
TEST_F(Odscan, ConcurrentStartsRunOneScanAtATime)
{
    std::atomic<int> started(0), refused(0), other(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 16; t++)
        senders.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                int rc = Deliver(QORB_EVENT_ODSCAN_START_SCAN);
                (rc == 0 ? started : rc == -1 ? refused : other)++;
            }
        });
    for (std::thread &t : senders)
        t.join();
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(started.load() + refused.load(), 16 * 200);
    /* Each started scan sent its started event before the next began. */
    ASSERT_TRUE(qorbtest::WaitFor([&] {
        size_t stopped = 0;
        for (const qorb_scan_progress &p : Progress())
            stopped += p.task_alive == (int32_t)QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED;
        return stopped == (size_t)started.load();
    }));
    int running = 0;
    for (const qorb_scan_progress &p : Progress()) {
        running += p.task_alive == (int32_t)QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED ? 1 : -1;
        EXPECT_TRUE(running == 0 || running == 1) << running;
    }
}

/* The machine query is answered from the running scan: scanning while the
 * machine's scan runs, with its type and status; not scanning afterwards,
 * every word filled; refused for a machine scan control does not know, the
 * sender's words left. */
TEST_F(Odscan, MachineQueryTellsTheRunningScan)
{
    auto query = [this](const char *vm, int32_t words[9]) {
        EventDispatchResult *r = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_QUERY_VM);
        const int32_t preset[9] = {3, 4, 3, 4, 5, 0, 0, 0, 0};
        memcpy(r->data, preset, sizeof preset);
        r->result = -1;
        qorb_event *ev = qorb_event_alloc(0);
        ev->event_id = QORB_EVENT_DISPATCHER_QUERY_VM;
        ev->destination = 0x232000;
        ev->payload = (void *)vm;
        ev->payload_size = strlen(vm) + 1;
        ev->reply = r;
        ev->reply_size = sizeof *r;
        ev->reply_release = (qorb_release_fn)EventDispatchResultFree;
        void *unused = nullptr;
        uint64_t unused_size = 0;
        int rc = ops->receive_event(ctx, ev, &unused, &unused_size);
        memcpy(words, r->data, 36);
        int filled = r->result;
        ev->payload = nullptr;
        qorb_event_release(ev);
        return rc == 0 && filled == 0 ? 0 : -1;
    };
    std::mutex hold;
    hold.lock();
    FakeScanControl::Get().on_first = [&] {
        std::lock_guard<std::mutex> wait(hold);
    };
    uint8_t request[64] = {0};
    memcpy(request, "vm-a", 4);
    request[48] = 2;   /* manual */
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN, request, sizeof request), 0);
    /* every word is the module's: none of the sender's preset stays */
    const std::vector<int32_t> running = {2, 1, 0, 0, 0, 1, 0, 0, 0}, idle(9, 0);
    int32_t w[9];
    ASSERT_EQ(0, query("vm-a", w));
    EXPECT_TRUE(std::vector<int32_t>(w, w + 9) == running);
    ASSERT_EQ(0, query("vm-b", w));
    EXPECT_TRUE(std::vector<int32_t>(w, w + 9) == idle);
    EXPECT_EQ(-1, query("vm-unknown", w));
    EXPECT_EQ(3, w[0]);
    EXPECT_EQ(0, w[5]);
    hold.unlock();
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    ASSERT_TRUE(qorbtest::WaitFor([&] { return query("vm-a", w) == 0 && w[5] == 0; }));
    EXPECT_TRUE(std::vector<int32_t>(w, w + 9) == idle);
}

/* A machine scan control does not know is refused by every request that
 * names it, as its status is: nothing is started, stopped or cancelled
 * for it. */
TEST_F(Odscan, RequestsForAMachineNotKnownAreRefused)
{
    uint8_t request[64] = {0};
    memcpy(request, "vm-unknown", 10);
    for (uint32_t event : {QORB_EVENT_ODSCAN_START_SCAN, QORB_EVENT_ODSCAN_STOP_SCAN, QORB_EVENT_COMMON_STOP_VM}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(-1, Deliver(event, request, sizeof request));
    }
    EXPECT_TRUE(Progress().empty()) << "no scan ran";
}

/* A scan that a stop cuts short says so: "stopped", and the stopped event
 * reads as terminated, not as completed or cancelled by the user. */
TEST_F(Odscan, StopsEndTheScanAsStopped)
{
    struct Case {
        const char *name;
        std::function<void(Odscan *)> on_first;
        int32_t reason;
        const char *word;
        size_t scanned;
    };
    char running[] = "0000-0000-0000";
    char other[] = "vm-other";
    const Case cases[] = {
        {"notify stop", [](Odscan *t) { t->ops->notify_stop(t->ctx); }, QORB_SCAN_VM_TERMINATED, "stopped", 1},
        {"stop of its machine", [&](Odscan *t) { t->Deliver(QORB_EVENT_COMMON_STOP_VM, running, sizeof running); },
         QORB_SCAN_VM_TERMINATED, "stopped", 1},
        {"stop of another machine", [&](Odscan *t) { t->Deliver(QORB_EVENT_COMMON_STOP_VM, other, sizeof other); },
         QORB_SCAN_VM_COMPLETED, "completed", 3},
        {"cancel", [](Odscan *t) { t->Deliver(QORB_EVENT_ODSCAN_STOP_SCAN); }, QORB_SCAN_VM_CANCELLED, "cancelled", 1},
        {"cancel, then notify stop",
         [](Odscan *t) {
             t->Deliver(QORB_EVENT_ODSCAN_STOP_SCAN);
             t->ops->notify_stop(t->ctx);
         },
         QORB_SCAN_VM_CANCELLED, "cancelled", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reinit("workers=1");
        qorbtest::LogCapture log;
        FakeScanControl &f = FakeScanControl::Get();
        {
            std::lock_guard<std::mutex> guard(f.lock);
            f.progress.clear();
            f.targets.clear();
            f.on_first = [&] { c.on_first(this); };
        }
        ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), 0);
        ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
        std::vector<qorb_scan_progress> p = Progress();
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[1].reason, c.reason);
        EXPECT_EQ(p[1].rc, 0);
        EXPECT_EQ(f.targets.size(), c.scanned);
        EXPECT_EQ(log.Count(std::string("[ODS] scan of machine 0000-0000-0000 ") + c.word + ":"), 1);
    }
    /* A stopping module starts no scan. */
    EXPECT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), -1);
}

TEST_F(Odscan, CancelAndWorkers)
{
    int32_t workers = 1;
    EXPECT_EQ(Deliver(QORB_EVENT_ODSCAN_SET_NUM_WORKERS, &workers, sizeof workers), 0);
    EXPECT_EQ(Deliver(QORB_EVENT_ODSCAN_SET_NUM_WORKERS, &workers, 2), -1);   /* too short */
    FakeScanControl::Get().on_first = [this] { Deliver(QORB_EVENT_ODSCAN_STOP_SCAN); };
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), 0);
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    std::vector<qorb_scan_progress> p = Progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_STREQ(p[1].vm_uuid, "0000-0000-0000");
    EXPECT_EQ(p[1].reason, QORB_SCAN_VM_CANCELLED);
    EXPECT_EQ(FakeScanControl::Get().targets.size(), 1u);   /* one worker stops after its first file */
}

}  // namespace

/* A detection whose action failed counts as failed, and its line says so. */
TEST_F(Odscan, AFailedActionIsCountedAndNamed)
{
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/stuck.bin"), "BAD and STUCK"));
    qorbtest::LogCapture log;
    char machine[] = "vm-1234";
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN, machine, sizeof machine), 0);
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    std::vector<qorb_scan_progress> p = Progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].count2, 2u);
    EXPECT_EQ(p[1].count4, 1u);
    const std::string root = FakeScanControl::Get().root;
    EXPECT_TRUE(log.Has("[ODS] " + root + "/a/stuck.bin: scan status 2 (virus found), dispatch action 3 "
                        "(withhold), engine step run, action failed: -98"));
    EXPECT_TRUE(log.Has("[ODS] " + root + "/a/deep/er/two.bin: scan status 2 (virus found), dispatch action 3 "
                        "(withhold), engine step run"));
    EXPECT_TRUE(log.Has("[ODS] scan of machine vm-1234 completed: 3 scanned, 2 infected, 3 not scanned, 1 failed"));
}

/* The worker count of the module argument is read whole: anything else
 * keeps the one there was; a number is held between 1 and the maximum. */
TEST_F(Odscan, WorkerCountIsReadWhole)
{
    for (const char *args : {"workers=abc", "workers=3x", "workers=-2"}) {
        qorbtest::LogCapture log;
        Reinit(args);
        EXPECT_TRUE(log.Has(std::string("[ODS] ") + args + " is no number; 1 kept")) << args;
        EXPECT_FALSE(log.Has("[ODS] workers: ")) << args;
    }
    struct Case {
        const char *args;
        const char *line;
    } cases[] = {{"workers=3", "[ODS] workers: 3"}, {"workers=0", "[ODS] workers: 1"}, {"workers=999", "[ODS] workers: 64"}};
    for (const Case &c : cases) {
        qorbtest::LogCapture log;
        Reinit(c.args);
        EXPECT_TRUE(log.Has(c.line)) << c.args;
    }
}

/* Nothing is left out in silence: a scan folder whose own path holds a
 * link, a folder deeper than 64 levels and a file scan control skipped for
 * its size are each counted as not scanned, with a line.  A name with the
 * line's field separator in it forges no field. */
TEST_F(Odscan, WhatTheScanLeavesOutIsCountedAsNotScanned)
{
    std::string deep = dir.Path("b");
    for (int level = 1; level <= 70; level++)
        deep += "/d";
    ASSERT_TRUE(qorbtest::MakeDirs(deep));
    ASSERT_TRUE(qorbtest::WriteFile(deep + "/marker", "BAD"));
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/huge.big"), "large"));
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/x | forged | y"), "plain"));
    ASSERT_EQ(0, symlink(dir.Path("a").c_str(), dir.Path("alink").c_str()));
    FakeScanControl::Get().more_scan_dirs = {"/alink"};
    qorbtest::LogCapture log;
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), 0);
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    std::vector<qorb_scan_progress> p = Progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].reason, QORB_SCAN_VM_COMPLETED);
    EXPECT_EQ(p[1].count1, 3u);
    /* untouched, two links, the big file, the deep folder, the linked scan folder */
    EXPECT_EQ(p[1].count3, 6u);
    const std::string root = FakeScanControl::Get().root;
    EXPECT_EQ(log.Count("deeper than 64 levels: not scanned"), 1);
    EXPECT_TRUE(log.Has("[ODS] " + root + "/alink: scan folder cannot be opened, "));
    EXPECT_TRUE(log.Has("completed: 3 scanned, 1 infected, 6 not scanned, 0 failed"));
    EXPECT_TRUE(log.Has("[ODS] " + root + "/a/x \\| forged \\| y: scan status 1"));
    EXPECT_FALSE(log.Has("x | forged | y"));
}

/* More files than the workers' queue holds, the scan cancelled while the
 * queue is full: it ends as cancelled, every file counted at most once. */
TEST_F(Odscan, ACancelWithAFullQueueEndsTheScan)
{
    const size_t files = 400;
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("a/many")));
    for (size_t i = 0; i < files; i++)
        ASSERT_TRUE(qorbtest::WriteFile(dir.Path("a/many/f" + std::to_string(i)), "plain"));
    Reinit("workers=4");
    FakeScanControl &f = FakeScanControl::Get();
    f.nth = 60;
    f.on_nth = [this] { Deliver(QORB_EVENT_ODSCAN_STOP_SCAN); };
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), 0);
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    std::vector<qorb_scan_progress> p = Progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].reason, QORB_SCAN_VM_CANCELLED);
    std::lock_guard<std::mutex> guard(f.lock);
    EXPECT_GE(f.contents.size(), 60u);
    EXPECT_LT(f.contents.size(), files);
    EXPECT_EQ(f.targets.size(), f.contents.size());
    EXPECT_LE(p[1].count1 + p[1].count3, files + 5);
}
