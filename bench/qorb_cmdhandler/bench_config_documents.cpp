/* The worker's peak while many large configuration documents arrive at
 * once: VM_CONFIG bodies of several MB through the command table on as
 * many threads, as many connections would send them.  A document's parse
 * and conversion take about ten times its body; the command handler lets
 * a bounded budget of them work at once, so the peak stays near the bodies
 * themselves plus one budget's work, whatever the number of senders.  The
 * counters give the process's peak resident size (VmHWM, reset before the
 * round) and how many commands answered 0.  A second benchmark does the
 * same for bodies whose cost is not their bytes. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd_doc_work.h"
#include "cmd_reply.h"
#include "cmd_rq.h"
#include "file_io.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

/* A machine configuration of about mb MB, its exclusion lists filled with
 * paths, no value larger than a command may send. */
std::string Document(int mb)
{
    const size_t half = (size_t)mb * 1024 * 1024 / 2;
    std::string files, dirs;
    for (int i = 0; files.size() < half; i++)
        files += "/srv/data/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bin;";
    for (int i = 0; dirs.size() < half; i++)
        dirs += "/srv/data/folder" + std::to_string(i) + ";";
    return "<AmSecurityConfig tenantId=\"3\" excludedScanFileList=\"" + files + "\" excludedScanDirList=\"" + dirs +
           "\"/>";
}

int RunCommand(int32_t code, const std::string &vm, const std::string &body)
{
    ZvAmRqHdr hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.version = 1;
    hdr.code = code;
    hdr.data_len = (int32_t)body.size();
    snprintf(hdr.vm_id, sizeof(hdr.vm_id), "%s", vm.c_str());
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    void *bin = NULL;
    int32_t bin_len = 0;
    int rc = do_rq(&hdr, (const uint8_t *)body.data(), hdr.data_len, &text, &bin, &bin_len);
    cmd_reply_text_free(&text);
    free(bin);
    return rc;
}

int RunVmConfig(const std::string &vm, const std::string &body)
{
    return RunCommand(ZvAmRqHdr::VM_CONFIG, vm, body);
}

void BM_ConcurrentVmConfig(benchmark::State &state)
{
    qorb_log_set_mask(0);
    const int senders = (int)state.range(0);
    const std::string body = Document((int)state.range(1));
    qorbtest::TempDir dir("qorb_bench_docs");
    for (int i = 0; i < senders; i++)
        qorbtest::MakeDirs(dir.Path("guests/vm-" + std::to_string(i)));
    qorbtest::MakeDirs(dir.Path("am"));
    qorbtest::WorkingDir here(dir.Path("am"));
    /* Each sender holds its body, as a connection holds the one it read. */
    std::vector<std::string> bodies(senders, body);
    std::atomic<int> answered(0);
    long long before_kb = 0, peak_kb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        before_kb = qorbtest::ProcStatusValue(0, "VmRSS");
        std::vector<std::thread> ts;
        for (int i = 0; i < senders; i++)
            ts.emplace_back([&, i] {
                if (RunVmConfig("vm-" + std::to_string(i), bodies[i]) == 0)
                    answered++;
            });
        for (std::thread &t : ts)
            t.join();
        peak_kb = qorbtest::ProcStatusValue(0, "VmHWM");
    }
    state.counters["body_MB"] = (double)body.size() / (1024 * 1024);
    state.counters["rss_before_MB"] = (double)before_kb / 1024;
    state.counters["peak_MB"] = (double)peak_kb / 1024;
    state.counters["answered_0"] = answered.load();
    printf("%d concurrent VM_CONFIG of %.1f MB: peak %lld MB (before %lld MB), %d answered 0\n", senders,
           (double)body.size() / (1024 * 1024), peak_kb / 1024, before_kb / 1024, answered.load());
}
BENCHMARK(BM_ConcurrentVmConfig)->Args({40, 6})->Args({4, 7})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/* Bodies whose cost is not their bytes, several at once: a VM_CONFIG of
 * 63 MB of empty elements (refused before its parse) and synchronous
 * manual scans of 16 MB of paths (the JSON list and its copies).  The
 * counters give the peak and what the process holds once all answered;
 * the allocator's thresholds are the command handler's own, as its start
 * sets them. */
void BM_CostlyBodies(benchmark::State &state)
{
    qorb_log_set_mask(0);
    cmd_doc_memory_policy();
    const int senders = (int)state.range(1);
    std::string body;
    int32_t code;
    if (state.range(0) == 0) {
        code = ZvAmRqHdr::VM_CONFIG;
        body = "<AmSecurityConfig>";
        while (body.size() < (size_t)63 * 1024 * 1024)
            body += "<x/>";
        body += "</AmSecurityConfig>";
    } else {
        code = ZvAmRqHdr::SCAN_SYNC_MANUAL;
        body = "{\"batchID\":\"b\",\"traceID\":\"t\",\"action\":1,\"fileLists\":[";
        for (int i = 0; body.size() < (size_t)16 * 1024 * 1024; i++)
            body += (i ? ",\"" : "\"") + std::string("/srv/data/folder") + std::to_string(i % 100) + "/file" +
                    std::to_string(i) + ".bin\"";
        body += "]}";
    }
    qorbtest::TempDir dir("qorb_bench_costly");
    for (int i = 0; i < senders; i++)
        qorbtest::MakeDirs(dir.Path("guests/vm-" + std::to_string(i)));
    qorbtest::MakeDirs(dir.Path("am"));
    qorbtest::WorkingDir here(dir.Path("am"));
    std::vector<std::string> bodies(senders, body);
    std::atomic<int> answered(0);
    long long before_kb = 0, peak_kb = 0, after_kb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        before_kb = qorbtest::ProcStatusValue(0, "VmRSS");
        std::vector<std::thread> ts;
        for (int i = 0; i < senders; i++)
            ts.emplace_back([&, i] {
                if (RunCommand(code, "vm-" + std::to_string(i), bodies[i]) == 0)
                    answered++;
            });
        for (std::thread &t : ts)
            t.join();
        peak_kb = qorbtest::ProcStatusValue(0, "VmHWM");
        after_kb = qorbtest::ProcStatusValue(0, "VmRSS");
    }
    state.counters["peak_MB"] = (double)peak_kb / 1024;
    state.counters["held_after_MB"] = (double)(after_kb - before_kb) / 1024;
    printf("%d concurrent %s of %.1f MB: peak %lld MB (before %lld MB, bodies held by the senders included), "
           "%lld MB held afterwards beyond what was before, %d answered 0\n",
           senders, code == ZvAmRqHdr::VM_CONFIG ? "VM_CONFIG of <x/>" : "SCAN_SYNC_MANUAL",
           (double)body.size() / (1024 * 1024), peak_kb / 1024, before_kb / 1024, (after_kb - before_kb) / 1024,
           answered.load());
}
BENCHMARK(BM_CostlyBodies)->Args({0, 1})->Args({1, 4})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
