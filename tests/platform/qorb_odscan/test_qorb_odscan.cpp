/* The on-demand scan stand-in: the filter it asks scan control for, the
 * files it sends (regular files under the scan folders, outside the
 * exception folders, symbolic links not followed), the plug-in it hands
 * over, its counters and status events, cancel and workers. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "qorb_ctx_int.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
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
    std::vector<qorb_scan_progress> progress;
    std::string filter_machine;
    int32_t filter_profile = 0;
    bool stop_ods = false;
    bool cancel_on_first = false;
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
    bool cancel = false;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        f.targets.insert(target.substr(f.root.size()));
        f.contents.push_back(content);
        cancel = f.cancel_on_first;
        f.cancel_on_first = false;
    }
    if (cancel) {
        qorb_event *stop = qorb_event_alloc(0);
        stop->event_id = QORB_EVENT_ODSCAN_STOP_SCAN;
        void *r = nullptr;
        uint64_t rs = 0;
        f.ops->receive_event(f.ctx, stop, &r, &rs);
        qorb_event_release(stop);
    }
    EventDispatchResult *dr = (EventDispatchResult *)ev->reply;
    if (target.find(".skip") != std::string::npos)
        return;   /* untouched: not scanned */
    bool bad = content.find("BAD") != std::string::npos;
    int32_t data[3] = {bad ? 2 : 1, 0, 1};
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
        filter->scan_dir = Strv({f.root + "/a", f.root + "/b/"}, &filter->n_scan_dir);
        filter->exception_dir = Strv({f.root + "/a/excluded"}, &filter->n_exception_dir);
        ev->reply = filter;
        ev->reply_release = (qorb_release_fn)qorb_event_free_rtscan_filter;
    } else if (ev->destination == QORB_MODULE_SCANENGINE && ev->event_id == QORB_EVENT_SCANENGINE_SCAN_REQC) {
        Answer(ev);
    } else if (ev->destination == QORB_MODULE_SCANENGINE && ev->event_id == QORB_EVENT_COMMON_STOP_ODS) {
        std::lock_guard<std::mutex> guard(f.lock);
        f.stop_ods = true;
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
protected:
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
    EXPECT_EQ(p[1].count3, 1u);   /* untouched: not scanned */
    EXPECT_EQ(p[1].count4, 0u);
    EXPECT_EQ(p[1].count5, 4u);   /* a, a/deep, a/deep/er, b */
    EXPECT_EQ(p[1].path, nullptr);
    /* The plug-in gave every file's bytes. */
    std::vector<std::string> contents = f.contents;
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"has BAD bytes", "plain", "skipped"}));
}

TEST_F(Odscan, CancelAndWorkers)
{
    int32_t workers = 1;
    EXPECT_EQ(Deliver(QORB_EVENT_ODSCAN_SET_NUM_WORKERS, &workers, sizeof workers), 0);
    EXPECT_EQ(Deliver(QORB_EVENT_ODSCAN_SET_NUM_WORKERS, &workers, 2), -1);   /* too short */
    FakeScanControl::Get().cancel_on_first = true;
    ASSERT_EQ(Deliver(QORB_EVENT_ODSCAN_START_SCAN), 0);
    ASSERT_TRUE(qorbtest::WaitFor([&] { return Stopped(); }));
    std::vector<qorb_scan_progress> p = Progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_STREQ(p[1].vm_uuid, "0000-0000-0000");
    EXPECT_EQ(p[1].reason, QORB_SCAN_VM_CANCELLED);
    EXPECT_EQ(FakeScanControl::Get().targets.size(), 1u);   /* one worker stops after its first file */
}

}  // namespace
