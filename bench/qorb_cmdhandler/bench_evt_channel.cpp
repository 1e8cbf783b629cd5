/* Events per second through the event channel to a reading peer, with
 * 100-byte and 8 KB bodies, from one and from eight threads, set against a
 * bare writer doing the same work: the same framed events (header with its
 * own sequence number, then the body) into the same reading peer over one
 * connection, one write per event, the threads taking turns under a mutex
 * as the channel's senders do.  The ratio is the channel's cost over that
 * of the bare write. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "cmd_evt_channel.h"
#include "evt_peer.h"
#include "peer_reporter.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "unix_socket.h"
#include "working_dir.h"

namespace {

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

/* The bare writer's connection to the peer's "am" socket, and its lock. */
int g_writer_fd = -1;
std::mutex g_writer_lock;
int32_t g_writer_seq;

/* The same framed events in one write each: the header numbered under the
 * lock, the frame made once per thread. */
void BM_FramedWriter(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    std::string frame(ZVAM_EVT_HDR_SIZE + size, 'e');
    ZvAmEvtHdr h;
    memset(&h, 0, sizeof(h));
    h.version = ZVAM_EVT_VERSION;
    h.code = 22;
    strcpy(h.vm_id, "0000-0000-0000");
    h.data_len = (int32_t)size;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(g_writer_lock);
        h.seq = g_writer_seq++;
        zvam_evt_hdr_encode(&h, (uint8_t *)&frame[0]);
        if (send(g_writer_fd, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size()) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)frame.size());
}
BENCHMARK(BM_FramedWriter)->ArgName("body")->Arg(100)->Arg(8192)->Threads(1)->UseRealTime();
BENCHMARK(BM_FramedWriter)->ArgName("body")->Arg(100)->Arg(8192)->Threads(8)->UseRealTime();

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
    g_writer_fd = qorbtest::ConnectUnix(base.Path("event_socket_am"));
    if (g_writer_fd < 0) {
        fprintf(stderr, "cannot connect the bare writer\n");
        return 1;
    }

    qorbbench::PeerReporter reporter("items_per_second");
    auto line = [](const char *what) {
        return [what](double ours, double bare) {
            printf("%s: %.0f events/s vs a bare writer of the same frames (one write each) "
                   "%.0f events/s, ratio %.2f\n",
                   what, ours, bare, ours / bare);
        };
    };
    const struct {
        const char *what, *ours, *bare;
    } pairs[] = {
        {"100-byte events, 1 thread", "BM_EvtChannel/body:100/real_time/threads:1",
         "BM_FramedWriter/body:100/real_time/threads:1"},
        {"100-byte events, 8 threads", "BM_EvtChannel/body:100/real_time/threads:8",
         "BM_FramedWriter/body:100/real_time/threads:8"},
        {"8 KB events, 1 thread", "BM_EvtChannel/body:8192/real_time/threads:1",
         "BM_FramedWriter/body:8192/real_time/threads:1"},
        {"8 KB events, 8 threads", "BM_EvtChannel/body:8192/real_time/threads:8",
         "BM_FramedWriter/body:8192/real_time/threads:8"},
    };
    for (const auto &p : pairs)
        reporter.Compare(p.ours, p.bare, line(p.what));
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    close(g_writer_fd);
    peer.Stop();
    return rc;
}
