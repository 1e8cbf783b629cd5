/* Log throughput: lines per second from QORB_LOG until the log thread has
 * written them, next to formatting the same lines straight into a file with
 * fprintf.  The queued benchmark writes a batch of each kind turn about in
 * every iteration, so that both see the same load, and reports its rate as
 * a ratio to the direct one ("vs_fprintf", above 1: the queue is faster).  Standard output, which the log thread echoes every
 * line to, goes to /dev/null as in the detached daemon; the report goes to
 * the original standard output. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "qorb_log.h"
#include "temp_dir.h"

namespace {

const int kBatch = 10000;
std::string g_dir;
/* Rates of the last queued run: until written, and of the direct writes. */
double g_queued_rate, g_direct_rate;

void WriteDirect(FILE *fp, int i)
{
    char when[64];
    struct timeval tv;
    struct tm tm;
    gettimeofday(&tv, nullptr);
    localtime_r(&tv.tv_sec, &tm);
    strftime(when, sizeof(when), "%F %R:%S", &tm);
    fprintf(fp, "%s.%06ld: [zv_am/4] | bench line %d of the log | %s:%d:%s | %X:%X:%d::\n", when,
            (long)tv.tv_usec, i, __FILE_NAME__, __LINE__, __func__, (unsigned)getpid(),
            (unsigned)gettid(), i);
}

void BM_FprintfDirect(benchmark::State &state)
{
    std::string path = g_dir + "/direct.log";
    FILE *fp = fopen(path.c_str(), "w");
    int i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        WriteDirect(fp, i++);
        if (i % (1 << 17) == 0)
            rewind(fp);   /* bounded disk use; the log rotates too */
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fclose(fp);
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
    state.counters["lines_per_s"] = state.iterations() / std::max(seconds, 1e-9);
}

/* All created messages freed: every queued line has been written. */
void WaitDrained()
{
    while (__atomic_load_n(&g_log_new_count, __ATOMIC_RELAXED) !=
           __atomic_load_n(&g_log_delete_count, __ATOMIC_RELAXED))
        std::this_thread::yield();
}

void BM_QueueAndThread(benchmark::State &state)
{
    qorb_log_path = g_strdup(g_dir.c_str());
    qorb_log_queue_size = 4 * kBatch;   /* room for a batch: nothing dropped */
    qorb_log_init();
    int dropped = q_drop_len;
    double enqueue_seconds = 0, total_seconds = 0, direct_seconds = 0;
    std::string direct_path = g_dir + "/direct.log";
    FILE *direct = fopen(direct_path.c_str(), "w");

    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; i++)
            QORB_LOG(4, "bench line %d of the log", i);
        auto queued = std::chrono::steady_clock::now();
        WaitDrained();
        auto written = std::chrono::steady_clock::now();
        double batch_seconds = std::chrono::duration<double>(written - start).count();
        enqueue_seconds += std::chrono::duration<double>(queued - start).count();
        total_seconds += batch_seconds;
        state.SetIterationTime(batch_seconds);

        auto direct_start = std::chrono::steady_clock::now();
        rewind(direct);
        for (int i = 0; i < kBatch; i++)
            WriteDirect(direct, i);
        fflush(direct);
        direct_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - direct_start).count();
    }
    fclose(direct);
    unlink(direct_path.c_str());
    qorb_log_fini();
    g_log_set_default_handler(g_log_default_handler, nullptr);
    for (const char *f : {"zv_am.log", "zv_am-01.log", "zv_am-02.log", "zv_am-03.log", "zv_am-04.log"})
        unlink((g_dir + "/" + f).c_str());

    double lines = (double)state.iterations() * kBatch;
    state.SetItemsProcessed((int64_t)lines);
    state.counters["caller_lines_per_s"] = benchmark::Counter(lines / std::max(enqueue_seconds, 1e-9));
    state.counters["dropped"] = q_drop_len - dropped;
    state.counters["fprintf_lines_per_s"] = lines / std::max(direct_seconds, 1e-9);
    if (total_seconds > 0)
        state.counters["vs_fprintf"] = direct_seconds / total_seconds;
    g_queued_rate = lines / std::max(total_seconds, 1e-9);
    g_direct_rate = lines / std::max(direct_seconds, 1e-9);
}

} // namespace

BENCHMARK(BM_FprintfDirect);
BENCHMARK(BM_QueueAndThread)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qorbtest::TempDir dir("qorb_bench_log");
    g_dir = dir.Path();
    qorb_log_set_mask(31);

    fflush(stdout);
    int report_fd = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));

    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_direct_rate > 0)
        report << "log lines through the queue and the log thread (main file and the echo): "
               << (long)g_queued_rate
               << " lines/s until written vs fprintf of the same line into one file "
               << (long)g_direct_rate << " lines/s, ratio " << g_queued_rate / g_direct_rate
               << std::endl;
    return 0;
}
