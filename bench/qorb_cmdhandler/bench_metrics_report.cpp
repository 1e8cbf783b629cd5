/* Metrics reports per second, next to the `ps -o vsz=,rss= -p PID` run per
 * report that the report's memory figures would otherwise cost: the report
 * (the dispatcher's query, the process's sizes from "/proc/self/status",
 * the thread pools, the document written whole) and the child process,
 * each timed on its own, with their ratio. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cmd_metrics.h"
#include "cmd_reply.h"
#include "file_io.h"
#include "qorb_log.h"
#include "qorb_states.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

bool OneReport()
{
    ZvaPluginAm::CMetricsEvent event;
    if (am_get_metrics(event) != 0)
        return false;
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    cmd_reply_put_xml(&text, event, true);
    bool ok = !text.failed && text.len > 0;
    cmd_reply_text_free(&text);
    return ok;
}

bool OnePs()
{
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "ps -o vsz=,rss= -p %d", (int)getpid());
    FILE *p = popen(cmd, "r");
    if (p == NULL)
        return false;
    long vsz = 0, rss = 0;
    bool ok = fscanf(p, "%ld %ld", &vsz, &rss) == 2;
    pclose(p);
    return ok;
}

void BM_MetricsReport(benchmark::State &state)
{
    qorb_log_set_mask(0);
    for (auto _ : state)
        if (!OneReport())
            state.SkipWithError("metrics report failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MetricsReport)->UseRealTime();

void BM_PsPerReport(benchmark::State &state)
{
    for (auto _ : state)
        if (!OnePs())
            state.SkipWithError("ps failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PsPerReport)->UseRealTime();

/* Both in turn: reports and ps runs per second and how many reports one
 * ps run costs. */
void BM_MetricsReportVsPs(benchmark::State &state)
{
    qorb_log_set_mask(0);
    Clock::duration report{}, ps{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        bool ok = OneReport();
        Clock::time_point t1 = Clock::now();
        ok = OnePs() && ok;
        Clock::time_point t2 = Clock::now();
        if (!ok)
            state.SkipWithError("report or ps failed");
        report += t1 - t0;
        ps += t2 - t1;
    }
    const double n = (double)state.iterations();
    const double report_s = std::chrono::duration<double>(report).count();
    const double ps_s = std::chrono::duration<double>(ps).count();
    if (report_s > 0 && ps_s > 0) {
        state.counters["reports_per_s"] = n / report_s;
        state.counters["ps_per_s"] = n / ps_s;
        state.counters["ps_over_report"] = ps_s / report_s;
    }
}
BENCHMARK(BM_MetricsReportVsPs)->UseRealTime();

} // namespace

/* The report reads the restart counters of the shared states, as in the
 * daemon: a state file in a sandbox of the run's own. */
int main(int argc, char **argv)
{
    qorbtest::TempDir root("qorb_bench_metrics");
    setenv("ZV_AGENT_ROOT", root.Path().c_str(), 1);
    qorbtest::MakeDirs(root.Path("var/opt/zv_agent/am"));
    qorb_log_set_mask(0);
    QORBStates::GetInstance()->SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
    if (!QORBStates::GetInstance()->InitStates())
        fprintf(stderr, "no shared states: the restart counters read as 0\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QORBStates::GetInstance()->DeinitStates();
    return 0;
}
