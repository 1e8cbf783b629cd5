/* Events per second through the event channel to a reading peer, with
 * 100-byte and 8 KB bodies, from one and from eight threads, set against
 * socat pushing the same framed bytes into the same peer. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "cmd_evt_channel.h"
#include "evt_peer.h"
#include "peer_reporter.h"
#include "program_runner.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

/* Set up by main: sockets in base/, the channel's working folder base/work. */
qorbtest::TempDir *g_base;
evtpeer::Peer *g_peer;

/* Events of one socat run: enough that starting the program is small
 * beside pushing them. */
int SocatEvents(size_t body)
{
    return body <= 100 ? 200000 : 20000;
}

bool WaitPeer(size_t count)
{
    return g_peer->WaitCount(count, 600);
}

void BM_EvtChannel(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    std::string body(size, 'e');
    ZvAm_VmId vm;
    memset(vm, 0, sizeof(vm));
    strcpy(vm, "0000-0000-0000");
    for (auto _ : state) {
        if (zvamipc_evt_sync(&vm, 22, body.data(), (int32_t)size, "am") <= 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)(size + 68));
}
BENCHMARK(BM_EvtChannel)->ArgName("body")->Arg(100)->Arg(8192)->Threads(1)->UseRealTime();
BENCHMARK(BM_EvtChannel)->ArgName("body")->Arg(100)->Arg(8192)->Threads(8)->UseRealTime();

/* A file of n framed events with body bytes each, made once. */
std::string FramesFile(size_t size, int n)
{
    std::string path = g_base->Path("frames_" + std::to_string(size));
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return path;
    std::string frames;
    frames.reserve((size + ZVAM_EVT_HDR_SIZE) * (size_t)n);
    std::string body(size, 'e');
    for (int i = 0; i < n; i++) {
        ZvAmEvtHdr h;
        memset(&h, 0, sizeof(h));
        h.version = ZVAM_EVT_VERSION;
        h.seq = i;
        h.code = 22;
        strcpy(h.vm_id, "0000-0000-0000");
        h.data_len = (int32_t)size;
        uint8_t raw[ZVAM_EVT_HDR_SIZE];
        zvam_evt_hdr_encode(&h, raw);
        frames.append((const char *)raw, sizeof(raw));
        frames += body;
    }
    g_base->Write("frames_" + std::to_string(size), frames);
    return path;
}

/* socat -u from the file into the peer's socket, timed until the peer has
 * taken the last event apart. */
void BM_Socat(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    const int n = SocatEvents(size);
    const std::string file = FramesFile(size, n);
    const std::string target = "UNIX-CONNECT:" + g_base->Path("event_socket_am");
    qorbtest::ProgramOptions quiet;
    quiet.discard_output = true;
    for (auto _ : state) {
        size_t before = g_peer->Count();
        auto start = std::chrono::steady_clock::now();
        qorbtest::ProgramResult r = qorbtest::RunProgram("/usr/bin/socat", {"-u", "OPEN:" + file, target}, quiet);
        if (r.status != 0 || !WaitPeer(before + (size_t)n)) {
            state.SkipWithError("socat failed (is it installed?)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * (int64_t)(size + ZVAM_EVT_HDR_SIZE));
}
BENCHMARK(BM_Socat)->ArgName("body")->Arg(100)->Arg(8192)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qorb_log_set_mask(0);
    qorbtest::TempDir base("qorb_evt_bench");
    std::string work = base.Path("work");
    mkdir(work.c_str(), 0700);
    qorbtest::WorkingDir here(work);
    evtpeer::Options options;
    options.keep = false;
    evtpeer::Peer peer(base.Path(), options);
    std::string err;
    if (!peer.Start(&err)) {
        fprintf(stderr, "event peer: %s\n", err.c_str());
        return 1;
    }
    g_base = &base;
    g_peer = &peer;

    qorbbench::PeerReporter reporter("items_per_second");
    auto line = [](const char *what) {
        return [what](double ours, double socat) {
            printf("%s: %.0f events/s vs socat -u %.0f events/s, ratio %.2f\n", what, ours, socat,
                   ours / socat);
        };
    };
    reporter.Compare("BM_EvtChannel/body:100/real_time/threads:1", "BM_Socat/body:100/iterations:3/manual_time",
                     line("100-byte events, 1 thread"));
    reporter.Compare("BM_EvtChannel/body:100/real_time/threads:8", "BM_Socat/body:100/iterations:3/manual_time",
                     line("100-byte events, 8 threads"));
    reporter.Compare("BM_EvtChannel/body:8192/real_time/threads:1", "BM_Socat/body:8192/iterations:3/manual_time",
                     line("8 KB events, 1 thread"));
    reporter.Compare("BM_EvtChannel/body:8192/real_time/threads:8", "BM_Socat/body:8192/iterations:3/manual_time",
                     line("8 KB events, 8 threads"));
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    peer.Stop();
    return rc;
}
