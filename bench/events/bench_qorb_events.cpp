/* Synchronous send latency and asynchronous throughput of event delivery,
 * each next to a plain GThreadPool doing the same work on this machine.
 * The "ratio" counters are event delivery divided by the plain pool: for
 * latency below 1 is faster, for throughput above 1 is faster. */
#include <benchmark/benchmark.h>
#include <glib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "module_mgr.h"
#include "qorb_ctx_int.h"
#include "qorb_event.h"

namespace {

const QORB_MODULE_ID kBenchModule = 0x47D000;
const QORB_EVENT_ID kBenchEvent = 0x47D001;
const size_t kPayloadSize = 64;

std::atomic<long> g_done{0};
/* Threads of the plain pool: the default pool's starting size. */
const int kPlainThreads = 8;
/* Rates of the last asynchronous run per batch size: ours, the plain pool's. */
std::map<long, std::pair<double, double>> g_async_rates;

/* The work of one item: a hash over its payload. */
uint32_t Work(const unsigned char *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

extern "C" {
static int g_context;
static void *bench_init(const char *) { return &g_context; }
static void bench_destroy(void *) {}
static int bench_start(void *) { return 0; }
static void bench_stop(void *) {}
static QORB_MODULE_ID bench_id(void) { return kBenchModule; }
static int bench_receive(void *, qorb_event *ev, void **, uint64_t *)
{
    benchmark::DoNotOptimize(Work((const unsigned char *)ev->payload, ev->payload_size));
    g_done.fetch_add(1, std::memory_order_release);
    return 0;
}
}

void SetUpDelivery()
{
    static bool ready = [] {
        static qorb_module_operations ops = {bench_init, bench_destroy, bench_start,
                                             bench_stop, bench_id,      bench_receive,
                                             bench_id,   nullptr,       nullptr};
        init_qorb_ctx();
        return ModuleMgr::GetInstance()->RegisterModule(kBenchModule, "bench", &ops, "", true);
    }();
    (void)ready;
}

qorb_event *NewBenchEvent()
{
    qorb_event *ev = qorb_event_alloc(kPayloadSize);
    ev->destination = kBenchModule;
    ev->event_id = kBenchEvent;
    memset(ev->payload, 0x5A, kPayloadSize);
    return ev;
}

void WaitDone(long target)
{
    while (g_done.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

/* The plain pool's item: a payload block, freed by the worker as the last
 * release of an event would be. */
void PlainWorker(gpointer data, gpointer)
{
    benchmark::DoNotOptimize(Work((const unsigned char *)data, kPayloadSize));
    free(data);
    g_done.fetch_add(1, std::memory_order_release);
}

void *NewPlainItem()
{
    void *p = malloc(kPayloadSize);
    memset(p, 0x5A, kPayloadSize);
    return p;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/* One synchronous send against one round trip through a plain pool. */
void BM_SyncSendLatency(benchmark::State &state)
{
    SetUpDelivery();
    GThreadPool *pool = g_thread_pool_new(PlainWorker, nullptr, kPlainThreads, TRUE, nullptr);
    double qorb_s = 0, plain_s = 0;
    long rounds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        qorb_event *ev = NewBenchEvent();
        send_qorb_event_sync(ev);
        qorb_event_release(ev);
        auto t1 = Clock::now();
        long target = g_done.load() + 1;
        g_thread_pool_push(pool, NewPlainItem(), nullptr);
        WaitDone(target);
        auto t2 = Clock::now();
        qorb_s += Seconds(t1 - t0);
        plain_s += Seconds(t2 - t1);
        rounds++;
    }
    g_thread_pool_free(pool, FALSE, TRUE);
    state.counters["sync_send_ns"] = qorb_s / rounds * 1e9;
    state.counters["gthreadpool_roundtrip_ns"] = plain_s / rounds * 1e9;
    state.counters["ratio"] = qorb_s / plain_s;
}
BENCHMARK(BM_SyncSendLatency);

/* A batch of asynchronous events against the same batch on a plain pool of
 * the default pool's starting size. */
void BM_AsyncThroughput(benchmark::State &state)
{
    SetUpDelivery();
    const long batch = state.range(0);
    GThreadPool *pool = g_thread_pool_new(PlainWorker, nullptr, kPlainThreads, TRUE, nullptr);
    double qorb_s = 0, plain_s = 0;
    for (auto _ : state) {
        long target = g_done.load() + batch;
        auto t0 = Clock::now();
        for (long i = 0; i < batch; i++) {
            qorb_event *ev = NewBenchEvent();
            send_qorb_event_async(ev);
            qorb_event_release(ev);
        }
        WaitDone(target);
        auto t1 = Clock::now();
        target += batch;
        for (long i = 0; i < batch; i++)
            g_thread_pool_push(pool, NewPlainItem(), nullptr);
        WaitDone(target);
        auto t2 = Clock::now();
        qorb_s += Seconds(t1 - t0);
        plain_s += Seconds(t2 - t1);
    }
    g_thread_pool_free(pool, FALSE, TRUE);
    double items = (double)batch * state.iterations();
    state.counters["events_per_s"] = items / qorb_s;
    state.counters["gthreadpool_items_per_s"] = items / plain_s;
    state.counters["ratio"] = plain_s / qorb_s;
    g_async_rates[batch] = {items / qorb_s, items / plain_s};
}
BENCHMARK(BM_AsyncThroughput)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    /* The last run of each batch size is the one the report shows. */
    for (const auto &r : g_async_rates)
        printf("asynchronous events, batch %ld: %.0f events/s vs a GThreadPool of %d threads "
               "doing the same work (a 64-byte item allocated, hashed and freed) %.0f items/s, "
               "ratio %.2f\n",
               r.first, r.second.first, kPlainThreads, r.second.second,
               r.second.first / r.second.second);
    return 0;
}
